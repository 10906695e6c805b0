// bench-xmp: the first sync of a folder's XMP sidecars into a fresh library
// (reads and database writes) against exiftool reading the same four
// properties of the same sidecars, in one run.
//
//   bench-xmp [--photos 10000] [--folders 20] [--rounds 3] [--data DIR]
//
// Every photo is a small file with a camera-raw name (the sync never decodes
// it) and a sidecar with a rating, a colour label, subjects and hierarchical
// subjects, as photo tools write them. The library's items come from a scan
// that is not timed; each round copies that library, so every timed sync is
// a first sync. exiftool runs as
//   exiftool -j -XMP:Rating -XMP:Label -XMP:Subject -XMP:HierarchicalSubject -r -ext xmp DIR
// with its output thrown away. Both sides read the tree warm (one untimed
// round first). Also shown, not in the ratio: a sync with nothing changed,
// and writing every sidecar back from the library after all values changed.
// The last line is the first sync's time divided by exiftool's.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/processes.hpp"
#include "core/database/folders.hpp"
#include "core/database/library_db.hpp"
#include "core/scan/rescan.hpp"
#include "core/xmp/sidecar_writer.hpp"
#include "core/xmp/xmp_sync.hpp"
#include "platform/os/volumes.hpp"

namespace fs = std::filesystem;
using namespace marlun;

namespace {

constexpr const char* kLabels[] = {"Red", "Yellow", "Green", "Blue", "Purple", "Cyan", "Orange", ""};
constexpr const char* kPlaces[] = {"Hà Nội", "Đà Lạt", "Huế", "Paris", "Kyoto", "Lima", "Oslo", "Quito"};
constexpr const char* kSubjects[] = {"beach", "family", "sunset", "portrait", "street", "food", "R&D", "travel"};

std::string sidecar_text(int i) {
  std::string subjects, hier;
  for (int k = 0; k < 1 + i % 4; ++k) {
    const char* s = kSubjects[(i + k * 3) % 8];
    subjects += fmt::format("     <rdf:li>{}</rdf:li>\n", std::string_view(s) == "R&D" ? "R&amp;D" : s);
  }
  const char* place = kPlaces[i % 8];
  subjects += fmt::format("     <rdf:li>{}</rdf:li>\n", place);
  hier += fmt::format("     <rdf:li>Places|{}</rdf:li>\n", place);
  hier += fmt::format("     <rdf:li>Year|{}</rdf:li>\n", 2000 + i % 25);
  return fmt::format(
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"XMP Core 6.0.0\">\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"\"\n"
      "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
      "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
      "    xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\"\n"
      "    xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"\n"
      "   xmp:Rating=\"{}\"\n"
      "   xmp:Label=\"{}\"\n"
      "   xmp:CreatorTool=\"Photo Tool 13.1\"\n"
      "   crs:Version=\"15.4\"\n"
      "   crs:Exposure2012=\"+0.35\"\n"
      "   crs:Contrast2012=\"+12\">\n"
      "   <dc:subject>\n    <rdf:Bag>\n{}    </rdf:Bag>\n   </dc:subject>\n"
      "   <lr:hierarchicalSubject>\n    <rdf:Bag>\n{}    </rdf:Bag>\n   </lr:hierarchicalSubject>\n"
      "  </rdf:Description>\n"
      " </rdf:RDF>\n"
      "</x:xmpmeta>\n"
      "{}"
      "<?xpacket end=\"w\"?>\n",
      1 + i % 5, kLabels[i % 8], subjects, hier, std::string(2048, ' ') + "\n");
}

bool make_tree(const fs::path& root, int photos, int folders) {
  const fs::path stamp = root / fmt::format(".made-{}x{}-xmp", photos, folders);
  if (fs::exists(stamp)) return true;
  fs::remove_all(root);
  for (int i = 0; i < photos; ++i) {
    const fs::path dir = root / fmt::format("shoot-{:03}", i % folders);
    if (i < folders) fs::create_directories(dir);
    std::ofstream(dir / fmt::format("IMG_{:05}.CR2", i), std::ios::binary) << fmt::format("raw {:08}", i);
    std::ofstream out(dir / fmt::format("IMG_{:05}.xmp", i), std::ios::binary);
    out << sidecar_text(i);
    if (!out) return false;
  }
  std::ofstream(stamp) << "made\n";
  return true;
}

void remove_library(const fs::path& p) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(fs::path(p.string() + suffix), ec);
}

}  // namespace

int main(int argc, char** argv) {
  int photos = 10000, folders = 20, rounds = 3;
  std::optional<fs::path> data;
  if (!bench::read_options(argc, argv, {{"--photos", &photos}, {"--folders", &folders}, {"--rounds", &rounds}}, data))
    return 2;
  if (photos < 1 || folders < 1 || rounds < 1) {
    fmt::print(stderr, "--photos, --folders and --rounds must be positive\n");
    return 2;
  }
  const fs::path base = fs::temp_directory_path() / fmt::format("bench-xmp-{}", ::getpid());
  bench::Scratch scratch(base);
  const fs::path tree = data ? *data : base / "tree";
  const auto made_at = std::chrono::steady_clock::now();
  if (!make_tree(tree, photos, folders)) {
    fmt::print(stderr, "cannot write the tree under {}\n", tree.string());
    return 1;
  }
  const fs::path root = fs::canonical(tree);
  fmt::print("{} photos with sidecars in {} folders ready in {:.1f} s\n", photos, folders,
             bench::seconds_since(made_at));

  const auto volumes = platform::linux_volume_provider();
  Threads threads;

  // The items, once: a scan without the sidecar step.
  const fs::path template_lib = base / "template.db";
  std::int64_t folder_id = 0;
  {
    auto db = open_library(template_lib);
    if (!db) {
      fmt::print(stderr, "{}\n", db.error().display());
      return 1;
    }
    auto folder = add_source_folder(**db, *volumes, root, "dir");
    if (!folder) {
      fmt::print(stderr, "{}\n", folder.error().display());
      return 1;
    }
    folder_id = folder->id;
    auto scanned = rescan_library_folder(threads, **db, *volumes, folder_id, {});
    if (!scanned || scanned->added != static_cast<std::uint64_t>(photos)) {
      fmt::print(stderr, "the scan did not add every photo\n");
      return 1;
    }
    auto checkpoint =
        (*db)->write([](db::Connection& c) { return c.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"); });
    if (!checkpoint) return 1;
  }

  const std::vector<std::string> exiftool_args = {
      "/usr/bin/exiftool",        "-j", "-XMP:Rating", "-XMP:Label", "-XMP:Subject",
      "-XMP:HierarchicalSubject", "-r", "-ext",        "xmp",        root.string()};
  const double t_exiftool = bench::time_median(rounds, [&] { return bench::run_quietly(exiftool_args); });
  if (t_exiftool < 0) {
    fmt::print(stderr, "exiftool failed (libimage-exiftool-perl installed?)\n");
    return 1;
  }

  // One round more than timed: the first warms the code, the allocator and the tree.
  std::vector<double> first_times;
  std::shared_ptr<LibraryDb> last;
  XmpSyncStats first_stats;
  for (int i = 0; i <= rounds; ++i) {
    last.reset();
    const fs::path lib = base / fmt::format("lib-{}.db", i);
    fs::copy_file(template_lib, lib);
    auto db = open_library(lib);
    if (!db) return 1;
    const auto start = std::chrono::steady_clock::now();
    auto stats = sync_folder_from_xmp(**db, *volumes, folder_id);
    const double t = bench::seconds_since(start);
    if (!stats) {
      fmt::print(stderr, "{}\n", stats.error().display());
      return 1;
    }
    if (stats->read != static_cast<std::uint64_t>(photos) || stats->errors != 0) {
      fmt::print(stderr, "the first sync read {} of {} sidecars with {} errors\n", stats->read, photos, stats->errors);
      return 1;
    }
    first_stats = *stats;
    if (i > 0) first_times.push_back(t);
    last = *db;
    if (i < rounds) {
      last.reset();
      remove_library(lib);
    }
  }
  const double t_first = bench::median(first_times);

  std::uint64_t resync_reads = 0;
  const double t_resync = bench::time_median(rounds, [&] {
    auto stats = sync_folder_from_xmp(*last, *volumes, folder_id);
    if (!stats) return false;
    resync_reads += stats->read + stats->errors;
    return true;
  });
  if (t_resync < 0 || resync_reads != 0) {
    fmt::print(stderr, "the re-sync failed or read {} sidecars\n", resync_reads);
    return 1;
  }

  // Every value changes, so every sidecar is rewritten; the tree is no longer
  // the generated one afterwards.
  std::error_code ec;
  fs::remove(root / fmt::format(".made-{}x{}-xmp", photos, folders), ec);
  auto changed = last->write([](db::Connection& c) {
    return c.execute_batch("UPDATE items SET rating = 5 - rating % 5, label = CASE WHEN label IS NULL THEN 'pink' END");
  });
  auto ids = last->read([](db::Connection& c) -> Result<std::vector<std::int64_t>> {
    auto st = TRY(c.prepare("SELECT id FROM items ORDER BY id"));
    return st.collect([](const db::Row& r) { return r.i64(0); });
  });
  if (!changed || !ids) return 1;
  const auto write_start = std::chrono::steady_clock::now();
  auto written = write_item_xmp_sidecars(*last, *ids);
  const double t_write = bench::seconds_since(write_start);
  if (!written) {
    fmt::print(stderr, "{}\n", written.error().display());
    return 1;
  }

  fmt::print(
      "{} sidecars read by each first sync ({} tags linked); median of {} rounds, warm, {} cores\n", first_stats.read,
      last->read([](db::Connection& c) { return c.query_scalar<std::int64_t>("SELECT count(*) FROM item_tags"); })
          .value_or(-1),
      rounds, std::thread::hardware_concurrency());
  fmt::print("{:<44} {:>9} {:>9}\n", "case", "s", "÷ exiftool");
  fmt::print("{:<44} {:>9.3f} {:>9}\n", "exiftool -j -XMP:Rating,Label,Subject,Hier.", t_exiftool, "1.000");
  fmt::print("{:<44} {:>9.3f} {:>9.4f}\n", "first sync into a fresh library", t_first, t_first / t_exiftool);
  fmt::print("{:<44} {:>9.3f} {:>9.4f}\n", "re-sync, nothing changed", t_resync, t_resync / t_exiftool);
  fmt::print(
      "{:<44} {:>9.3f} {:>9}\n",
      fmt::format("write-back of {} sidecars ({} written, {} failed)", ids->size(), written->written, written->failed),
      t_write, "-");
  fmt::print("target: first sync <= 0.05x exiftool\n");
  fmt::print("ratio: {:.4f}\n", t_first / t_exiftool);
  return 0;
}
