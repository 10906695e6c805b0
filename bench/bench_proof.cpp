// bench-proof: the local proof store on a library of marlun-genlib, against
// the sqlite3 shell writing and reading the same rows.
//
//   bench-proof [--items 100000] [--photos 5000] [--albums 300] [--rounds 5] [--data DIR] [--genlib PATH]
//
// The library is marlun-genlib's of N items with seed 5, its files made
// (--root DIR/root --files), so that quick hashes are read from real files.
//   create   create_proof_album of the first P visible items, on a fresh copy
//            of the library whose items have no quick hash yet: the hashes
//            are computed before the writer is taken. A probe thread asks for
//            the writer lock over and over; its longest wait is the longest
//            hold another writer of the library sees.
//   floor    sqlite3 <copy> < script: the same hashes stored on the items
//            and the same album and photo rows inserted, by UPDATE and
//            INSERT ... SELECT in one transaction
//   list     list_proof_albums with A albums (about 140 photos each, in all
//            states), against the sqlite3 shell running the same id query
//            and album statement for every album
// Times are medians of the rounds. The last line is the create's longest
// writer hold divided by the floor's transaction.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/fatal.hpp"
#include "bench/processes.hpp"
#include "bench/shell_timing.hpp"
#include "bench/writer_probe.hpp"
#include "core/base/diag.hpp"
#include "core/database/folder_locks.hpp"
#include "core/database/library_db.hpp"
#include "core/proof/albums.hpp"

namespace fs = std::filesystem;
using namespace marlun;

namespace {

constexpr bench::Fatal fatal{"bench-proof"};

struct Options {
  long items = 100000;
  long photos = 5000;
  long albums = 300;
  int rounds = 5;
  fs::path data;
  fs::path genlib;
};

std::vector<std::int64_t> visible_ids(LibraryDb& db, long limit) {
  return fatal.must(db.read([&](db::Connection& c) -> Result<std::vector<std::int64_t>> {
    // Items that a closed folder lock hides are never sent: genlib's library has such locks.
    auto st = TRY(c.prepare(fmt::format(
        "SELECT i.id FROM items i WHERE i.missing=0 AND i.trashed_at_ms IS NULL AND i.companion_of IS NULL AND {} "
        "ORDER BY i.folder_id, i.rel_path LIMIT ?",
        LOCK_EXCLUSION_SQL)));
    TRY_VOID(st.bind_args(static_cast<std::int64_t>(limit)));
    return st.collect([](db::Row r) { return r.i64(0); });
  }),
                    "chosen items");
}

// Per "Run Time" line of the shell: real seconds and CPU (user + sys) seconds.
struct ShellTimes {
  std::vector<double> real, cpu;
};
ShellTimes run_shell_script(const fs::path& db, const std::string& script_text, bool readonly) {
  const fs::path script = fs::temp_directory_path() / fmt::format("bench-proof-{}.sql", getpid());
  std::ofstream(script) << ".timer on\n.output /dev/null\n" << script_text;
  const std::string cmd =
      fmt::format("sqlite3 {} '{}' < '{}' 2>&1", readonly ? "-readonly" : "-bail", db.string(), script.string());
  ShellTimes out;
  auto run = marlun::testing::run_capturing({.argv = {"/bin/sh", "-c", cmd}, .what = "the sqlite3 shell"},
                                            std::chrono::minutes(30));
  if (!run) std::fprintf(stderr, "%s\n", run.error().c_str());
  std::istringstream lines(run ? run->out : std::string());
  for (std::string line; std::getline(lines, line);) {
    double real = 0, user = 0, sys = 0;
    if (std::sscanf(line.c_str(), "Run Time: real %lf user %lf sys %lf", &real, &user, &sys) == 3) {
      out.real.push_back(real);
      out.cpu.push_back(user + sys);
    } else if (line.starts_with("Parse error") || line.starts_with("Error") || line.starts_with("Runtime error")) {
      std::fprintf(stderr, "sqlite3: %s\n", line.c_str());
    }
  }
  fs::remove(script);
  return out;
}

struct CreateRun {
  double total = 0;
  double longest_hold = 0;
  std::int64_t photos = 0, twins = 0;
  std::vector<std::int64_t> photo_items;  // the photos' items, in album order
};

CreateRun run_create(const fs::path& base, const fs::path& work, const std::vector<std::int64_t>& ids) {
  fs::copy_file(base, work, fs::copy_options::overwrite_existing);
  auto lib = fatal.must(open_library(work), "open");
  CreateRun run;
  Threads threads;
  bench::WriterHoldProbe probe(threads, *lib);
  std::atomic<int> warnings{0};
  auto old = diag::set_receiver([&](const diag::Line& line) {
    if (line.level == diag::Level::Warn && warnings++ < 3) std::fprintf(stderr, "%s\n", diag::said(line).c_str());
  });
  const auto start = std::chrono::steady_clock::now();
  const std::int64_t album = fatal.must(
      create_proof_album(*lib, "https://proof.example", "bench", json::Value(json::Object{}), ids), "create");
  run.total = bench::seconds_since(start);
  diag::set_receiver(std::move(old));
  if (warnings > 0) std::fprintf(stderr, "bench-proof: %d warnings\n", warnings.load());
  run.longest_hold = probe.stop();
  auto photos = fatal.must(list_proof_photos(*lib, album), "photos");
  run.photos = static_cast<std::int64_t>(photos.size());
  for (const auto& p : photos) {
    run.twins += static_cast<std::int64_t>(p.twin_item_ids.size());
    if (p.item_id) run.photo_items.push_back(*p.item_id);
  }
  return run;
}

// The floor: the same rows by plain SQL on a copy whose items have no quick
// hash yet, as ours had: the hashes stored (16 hex digits, as ours are), the
// album and its photos inserted, in one transaction.
double run_floor(const fs::path& base, const fs::path& work, const std::vector<std::int64_t>& ids) {
  fs::copy_file(base, work, fs::copy_options::overwrite_existing);
  std::string json = "[";
  for (std::size_t k = 0; k < ids.size(); ++k) json += (k ? "," : "") + std::to_string(ids[k]);
  json += "]";
  const std::string script = fmt::format(
      "BEGIN IMMEDIATE;\n"
      "INSERT INTO proof_albums(server_url,title,access_code,settings_json,status,created_ms) "
      "VALUES('https://proof.example','floor',NULL,'{{}}','draft',1);\n"
      "UPDATE items SET quick_hash=printf('%016x', id * 2654435761) "
      "WHERE id IN (SELECT value FROM json_each('{0}')) AND quick_hash IS NULL;\n"
      "INSERT INTO proof_photos(album_id,item_id,quick_hash,file_name,sort_order,state,base_rating,updated_ms) "
      "SELECT (SELECT MAX(id) FROM proof_albums), i.id, i.quick_hash, i.name, j.key, 'queued', i.rating, 1 "
      "FROM json_each('{0}') j JOIN items i ON i.id=j.value;\n"
      "COMMIT;\n",
      json);
  const ShellTimes t = run_shell_script(work, script, false);
  if (t.real.size() != 5) fatal.die("the floor's script did not run");
  double sum = 0;
  for (double r : t.real) sum += r;
  return sum;
}

void make_albums(LibraryDb& db, long count) {
  const std::vector<std::int64_t> pool = visible_ids(db, 20000);
  std::size_t at = 0;
  for (long k = 0; k < count; ++k) {
    const std::size_t n = 50 + static_cast<std::size_t>(k % 10) * 20;
    std::vector<std::int64_t> ids;
    for (std::size_t j = 0; j < n; ++j) ids.push_back(pool[(at + j) % pool.size()]);
    at += n;
    const std::string settings = fmt::format(R"({{"coverItemId":{},"quarn":{{"pickedTag":"T"}}}})", ids[n / 2]);
    fatal.must(
        create_proof_album(db, "https://proof.example", fmt::format("Album {}", k), *json::parse_value(settings), ids),
        "album");
  }
  // Photos in every state, as albums that are sent and zoomed.
  fatal.must(db.write([](db::Connection& c) -> Result<std::int64_t> {
    return c.execute(
        "UPDATE proof_photos SET state=CASE id % 7 WHEN 0 THEN 'queued' WHEN 1 THEN 'encoding' WHEN 2 THEN "
        "'uploading' WHEN 3 THEN 'ready' WHEN 4 THEN 'zoom_queued' WHEN 5 THEN 'done' ELSE 'failed' END, "
        "error=CASE WHEN id % 11 = 3 THEN 'zoom failed' END");
  }),
             "states");
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  o.genlib = fs::path(argv[0]).parent_path() / "marlun-genlib";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--items")
      o.items = std::atol(argv[i + 1]);
    else if (a == "--photos")
      o.photos = std::atol(argv[i + 1]);
    else if (a == "--albums")
      o.albums = std::atol(argv[i + 1]);
    else if (a == "--rounds")
      o.rounds = std::atoi(argv[i + 1]);
    else if (a == "--data")
      o.data = argv[i + 1];
    else if (a == "--genlib")
      o.genlib = argv[i + 1];
    else
      fatal.die("usage: bench-proof [--items N] [--photos P] [--albums A] [--rounds R] [--data DIR] [--genlib PATH]");
  }
  if (o.rounds < 1) fatal.die("--rounds must be at least 1");
  if (o.data.empty()) o.data = fs::temp_directory_path() / "bench-proof";
  fs::create_directories(o.data);
  const fs::path base = o.data / fmt::format("lib-{}-seed5.sqlite", o.items);
  if (!fs::exists(base)) {
    std::fprintf(stderr, "making %s\n", base.c_str());
    if (!bench::run_quietly({o.genlib.string(), "--items", std::to_string(o.items), "--seed", "5", "--root",
                             (o.data / "root").string(), "--files", base.string()}))
      fatal.die("marlun-genlib failed");
  }
  const fs::path work = o.data / "work.sqlite";

  // ---- create ----
  std::vector<std::int64_t> ids, photo_items;
  {
    auto lib = fatal.must(open_library(base), "open");
    ids = visible_ids(*lib, o.photos);
  }
  {
    // An untimed first run: the photos' items, in album order, for the floor.
    photo_items = run_create(base, work, ids).photo_items;
  }
  std::vector<double> totals, holds, floors;
  CreateRun last;
  for (int r = 0; r < o.rounds; ++r) {
    last = run_create(base, work, ids);
    totals.push_back(last.total);
    holds.push_back(last.longest_hold);
    floors.push_back(run_floor(base, work, photo_items));
  }
  const double total = bench::median(totals) * 1000, hold = bench::median(holds) * 1000,
               floor = bench::median(floors) * 1000;
  std::printf("library of %ld items; create_proof_album of %zu chosen items: %lld photos, %lld twins; median of %d\n",
              o.items, ids.size(), static_cast<long long>(last.photos), static_cast<long long>(last.twins), o.rounds);
  std::printf("%-44s %10s\n", "case", "ms");
  std::printf("%-44s %10.2f\n", "create: whole call (hashes computed)", total);
  std::printf("%-44s %10.2f\n", "create: longest writer hold (probe)", hold);
  std::printf("%-44s %10.2f\n", "floor: sqlite3 transaction, same rows", floor);

  // ---- list ----
  fs::copy_file(base, work, fs::copy_options::overwrite_existing);
  {
    auto lib = fatal.must(open_library(work), "open");
    make_albums(*lib, o.albums);
  }
  auto lib = fatal.must(open_library(work), "open");
  const auto warm = fatal.must(list_proof_albums(*lib), "list");
  std::int64_t photos = 0;
  for (const auto& a : warm) photos += a.photo_count;
  std::vector<double> ours;
  for (int r = 0; r < o.rounds; ++r) {
    const double t0 = bench::thread_cpu_seconds();
    auto albums = fatal.must(list_proof_albums(*lib), "list");
    ours.push_back(bench::thread_cpu_seconds() - t0);
    if (albums.size() != warm.size()) fatal.die("the list changed");
  }
  // The shell: the id query and each album's statement, the rounds one after another.
  const std::string ids_sql =
      "SELECT id FROM proof_albums WHERE status<>'deleted' ORDER BY created_ms DESC, id DESC;\n";
  const std::string album_sql =
      R"(SELECT a.id, a.remote_id, a.server_url, a.title, a.slug, a.url, NULL, a.settings_json, a.status, a.last_seq,
       a.last_sync_ms, a.created_ms, a.published_ms,
       (SELECT COUNT(*) FROM proof_photos p WHERE p.album_id=a.id),
       (SELECT COUNT(*) FROM proof_photos p WHERE p.album_id=a.id AND p.state IN ('ready','zoom_queued','done')),
       (SELECT COUNT(*) FROM proof_photos p WHERE p.album_id=a.id AND p.state='failed'),
       (SELECT COUNT(*) FROM proof_photos p WHERE p.album_id=a.id AND p.state='done'),
       (SELECT COUNT(*) FROM proof_photos p WHERE p.album_id=a.id AND p.state='ready' AND p.error IS NOT NULL),
       (SELECT group_concat(item_id) FROM (SELECT p.item_id FROM proof_photos p
         WHERE p.album_id=a.id AND p.item_id IS NOT NULL ORDER BY p.sort_order, p.id LIMIT 4))
  FROM proof_albums a WHERE a.id={};
)";
  std::string round_sql = ids_sql;
  for (const auto& a : warm) round_sql += fmt::format(fmt::runtime(album_sql), a.id);
  std::string script;
  for (int r = 0; r < o.rounds + 1; ++r) script += round_sql;
  const ShellTimes shell = run_shell_script(work, script, true);
  const std::size_t per_round = warm.size() + 1;
  if (shell.cpu.size() != per_round * static_cast<std::size_t>(o.rounds + 1)) fatal.die("the shell's list did not run");
  std::vector<double> theirs;
  for (int r = 1; r <= o.rounds; ++r) {
    double sum = 0;
    for (std::size_t k = 0; k < per_round; ++k) sum += shell.cpu[static_cast<std::size_t>(r) * per_round + k];
    theirs.push_back(sum);
  }
  const double list_ours = bench::median(ours) * 1000, list_theirs = bench::median(theirs) * 1000;
  std::printf("list_proof_albums of %zu albums (%lld photos), CPU time:\n", warm.size(),
              static_cast<long long>(photos));
  std::printf("%-44s %10.2f\n", "list: list_proof_albums", list_ours);
  std::printf("%-44s %10.2f\n", "list: sqlite3, same statements", list_theirs);
  std::printf("list ratio: %.2f\n", list_theirs > 0 ? list_ours / list_theirs : 0);
  std::printf("ratio: %.2f\n", floor > 0 ? hold / floor : 0);
  fs::remove(work);
  return 0;
}
