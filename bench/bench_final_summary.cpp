// bench-final-summary: the finished-folder summary of a proof album, which
// the send dialog asks for on every window focus, against find(1) listing
// the same finished files with their sizes and times plus the sqlite3 shell
// reading the album's photo paths.
//
//   bench-final-summary [--photos 5000] [--finished 500] [--folders 20] [--rounds 7] [--data DIR]
//
// The album's photos lie in F day folders; each folder's "Hoàn thiện" holds
// its share of the finished files (64 KiB each, written long ago).
//   cold     summarize_final_folder the first time: every quick hash computed
//            from the files and stored
//   warm     the same with the hashes stored, as on every later focus
//   find     find <root> -path '*/Hoàn thiện/*' -type f -printf '%s %T@'
//   sqlite3  the album's photos joined with their items and folders
// Times are medians of the rounds. The last line is warm / (find + sqlite3).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/fatal.hpp"
#include "bench/processes.hpp"
#include "bench/shell_timing.hpp"
#include "core/database/library_db.hpp"
#include "core/proof/finals.hpp"
#include "core/proof/finals_summary.hpp"

namespace fs = std::filesystem;
using namespace marlun;

namespace {

constexpr bench::Fatal fatal{"bench-final-summary"};
constexpr std::int64_t kWrittenMs = 1'700'000'000'000;
constexpr std::size_t kFinishedBytes = 64 * 1024;

struct Shape {
  int photos = 5000;
  int finished = 500;
  int folders = 20;
};

// The library, the source tree and the album; the album's id.
std::int64_t make_album(LibraryDb& db, const fs::path& root, const Shape& shape) {
  std::mt19937_64 random(7);
  std::string bytes(kFinishedBytes, '\0');
  const auto written = std::chrono::file_clock::from_sys(
      std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(kWrittenMs)));
  std::vector<std::string> finished;
  for (int i = 0; i < shape.finished; ++i) {
    // Spread evenly over the folders (photo n lies in folder n % F), each the
    // edit of one photo of its folder.
    const int photo = i;
    const std::string rel =
        fmt::format("Day{:02}/{}/IMG_{:05}-edit.jpg", photo % shape.folders, kFinishedFolderName, photo);
    for (char& c : bytes) c = static_cast<char>(random());
    fs::create_directories((root / rel).parent_path());
    FILE* f = std::fopen((root / rel).c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) fatal.die("cannot write " + rel);
    std::fclose(f);
    fs::last_write_time(root / rel, written);
    finished.push_back(rel);
  }
  return fatal.must(db.write_transaction([&](db::Connection& c) -> Result<std::int64_t> {
    TRY(c.execute("INSERT INTO folders(path,name,added_at_ms) VALUES(?,'shoot',0)", root.string()));
    const std::int64_t folder = c.last_insert_rowid();
    TRY(
        c.execute("INSERT INTO proof_albums(server_url,title,settings_json,status,created_ms,remote_id) "
                  "VALUES('https://proof.example','bench','{}','published',1,'r1')"));
    const std::int64_t album = c.last_insert_rowid();
    auto item = TRY(c.prepare(
        "INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,path_key) VALUES(?,?,?,?,?,?,1,?)"));
    auto photo =
        TRY(c.prepare("INSERT INTO proof_photos(album_id,item_id,quick_hash,file_name,sort_order,state,updated_ms) "
                      "VALUES(?,?,'h',?,?,'done',1)"));
    for (int n = 0; n < shape.photos; ++n) {
      const std::string name = fmt::format("IMG_{:05}.CR3", n);
      const std::string rel = fmt::format("Day{:02}/{}", n % shape.folders, name);
      TRY(item.execute(folder, rel, name, "cr3", 25'000'000, kWrittenMs, rel));
      TRY(photo.execute(album, c.last_insert_rowid(), name, n));
    }
    for (const std::string& rel : finished) {
      const std::string name = fs::path(rel).filename().string();
      TRY(item.execute(folder, rel, name, "jpg", static_cast<std::int64_t>(kFinishedBytes), kWrittenMs, rel));
    }
    return album;
  }),
                    "library");
}

}  // namespace

int main(int argc, char** argv) {
  Shape shape;
  int rounds = 7;
  std::optional<fs::path> data;
  if (!bench::read_options(argc, argv,
                           {{"--photos", &shape.photos},
                            {"--finished", &shape.finished},
                            {"--folders", &shape.folders},
                            {"--rounds", &rounds}},
                           data))
    return 2;
  if (shape.photos < 1 || shape.finished < 1 || shape.finished > shape.photos || shape.folders < 1 || rounds < 1)
    fatal.die("needs 1 <= finished <= photos, folders >= 1, rounds >= 1");
  bench::Scratch scratch(data.value_or(fs::temp_directory_path() / fmt::format("bench-final-summary-{}", getpid())));
  const fs::path root = scratch.dir / "shoot";
  const fs::path library = scratch.dir / "library.sqlite";
  auto db = fatal.must(open_library(library), "open");
  const std::int64_t album = make_album(*db, root, shape);
  const std::int64_t now = kWrittenMs + 86'400'000;

  FinalSummary summary;
  const auto summarize = [&] {
    auto s = summarize_final_folder(*db, album, now);
    if (!s) fatal.die("summary: " + s.error().display());
    summary = std::move(*s);
    return true;
  };
  const auto cold_start = std::chrono::steady_clock::now();
  summarize();
  const double cold = bench::seconds_since(cold_start);
  if (summary.total != static_cast<std::uint64_t>(shape.finished) ||
      summary.roots.size() != static_cast<std::size_t>(std::min(shape.folders, shape.finished)))
    fatal.die(fmt::format("summary counted {} files in {} folders", summary.total, summary.roots.size()));
  const double warm = bench::time_median(rounds, summarize);

  const std::string pattern = fmt::format("*/{}/*", kFinishedFolderName);
  const double find = bench::time_median(rounds, [&] {
    return bench::run_quietly({"/usr/bin/find", root.string(), "-path", pattern, "-type", "f", "-printf", "%s %T@\n"});
  });
  const std::vector<double> shell = bench::sqlite3_cpu_times(
      "sqlite3", library.string(), "",
      fmt::format("SELECT p.id, f.path, i.rel_path, i.name FROM proof_photos p JOIN items i ON i.id=p.item_id "
                  "JOIN folders f ON f.id=i.folder_id WHERE p.album_id={} ORDER BY p.sort_order, p.id",
                  album),
      rounds, "bench-final-summary");
  if (find < 0 || shell.empty()) fatal.die("the reference tools did not run (find, sqlite3)");
  const double sqlite = bench::median(shell);

  std::printf("%d photos, %d finished files in %d folders, %d rounds\n", shape.photos, shape.finished, shape.folders,
              rounds);
  std::printf("%-10s %10s\n", "case", "ms");
  std::printf("%-10s %10.2f\n", "cold", cold * 1e3);
  std::printf("%-10s %10.2f\n", "warm", warm * 1e3);
  std::printf("%-10s %10.2f\n", "find", find * 1e3);
  std::printf("%-10s %10.2f\n", "sqlite3", sqlite * 1e3);
  std::printf("ratio: %.2f\n", warm / (find + sqlite));
  return 0;
}
