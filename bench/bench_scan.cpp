// bench-scan: a folder scan (walk, comparison and writes into the library)
// against `find -printf '%s %T@ %p\n'` over the same tree, in one run.
//
//   bench-scan [--folders 1000] [--per-folder 100] [--rounds 3] [--data DIR]
//
// The tree holds small JPEG-named files spread over the folders; with --data
// it is kept in DIR and reused by later runs. Both sides read the tree warm
// (one untimed find first). "first scan" is a scan into an empty library
// (a fresh library file each round, its creation not timed), to completion
// with every item written; "rescan" scans the same folder again with nothing
// changed. Times are wall-clock medians over the rounds. The last line is the
// first scan's time divided by find's.
//
// A large first scan leaves the list indexes and the search rows to the
// start of the passes: they are timed on their own after each round ("made
// after the scan"), outside the ratio. Further rounds run the first scan with
// probes beside it: the longest wait of another writer for the writer lock,
// the longest read of another connection, and the longest gap between two
// progress calls (the job turns them into "scan-progress" events), from the
// scan's start to its end.
//
// The files are one small real JPEG (160 × 120), so the post-scan passes that
// follow a scan in the application (dimensions, 512-pixel thumbnails, media
// and EXIF facts, quick hashes) do real work; they are timed once, on their
// own, over the last first scan's library, and are not part of the ratio.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/assembly/headless_app.hpp"
#include "app/commands/scanning/scan_job.hpp"
#include "bench/processes.hpp"
#include "bench/writer_probe.hpp"
#include "core/database/folders.hpp"
#include "core/database/library_db.hpp"
#include "core/scan/rescan.hpp"
#include "platform/os/volumes.hpp"
#include "tests/support/jpeg_encoder.hpp"

namespace fs = std::filesystem;
using namespace marlun;

namespace {

bool make_tree(const fs::path& root, int folders, int per_folder) {
  const fs::path stamp = root / fmt::format(".made-{}x{}-jpeg", folders, per_folder);
  if (fs::exists(stamp)) return true;
  fs::remove_all(root);
  const std::vector<std::uint8_t> jpeg = testing::encode_jpeg({.width = 160, .height = 120, .quality = 80});
  for (int f = 0; f < folders; ++f) {
    const fs::path dir = root / fmt::format("shoot-{:04}", f);
    fs::create_directories(dir);
    for (int i = 0; i < per_folder; ++i) {
      std::ofstream out(dir / fmt::format("IMG_{:05}.jpg", f * per_folder + i), std::ios::binary);
      out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
      // Trailing bytes after the picture make every file's content, and so its hash, its own.
      out << fmt::format("{:0>{}}", f * per_folder + i, 64 + (i % 7) * 32);
      if (!out) return false;
    }
  }
  std::ofstream(stamp) << "made\n";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int folders = 1000, per_folder = 100, rounds = 3;
  std::optional<fs::path> data;
  if (!bench::read_options(argc, argv, {{"--folders", &folders}, {"--per-folder", &per_folder}, {"--rounds", &rounds}},
                           data))
    return 2;
  const fs::path base = fs::temp_directory_path() / fmt::format("bench-scan-{}", ::getpid());
  bench::Scratch scratch(base);
  const fs::path tree = data ? *data : base / "tree";
  const auto made_at = std::chrono::steady_clock::now();
  if (!make_tree(tree, folders, per_folder)) {
    fmt::print(stderr, "cannot write the tree under {}\n", tree.string());
    return 1;
  }
  const fs::path root = fs::canonical(tree);
  fmt::print("{} files in {} folders ready in {:.1f} s\n", folders * per_folder, folders,
             bench::seconds_since(made_at));

  const auto volumes = platform::linux_volume_provider();
  const std::vector<std::string> find_args = {"/usr/bin/find", root.string(), "-printf", "%s %T@ %p\n"};

  // time_median runs one untimed round first: that is find's warm-up and
  // leaves the tree in the page cache for the scans too.
  const double t_find = bench::time_median(rounds, [&] { return bench::run_quietly(find_args); });
  if (t_find < 0) {
    fmt::print(stderr, "find failed\n");
    return 1;
  }

  std::size_t walked = 0;
  const double t_walk = bench::time_median(rounds, [&] {
    walked = walk_scan_folder(root, ScanWalkOptions{}, {}).entries.size();
    return walked > 0;
  });

  Threads threads;
  int round = 0;
  std::uint64_t added = 0;
  std::shared_ptr<LibraryDb> last;
  std::int64_t last_folder = 0;
  // Library creation stays outside the timing: each round's scan is timed on its own.
  std::vector<double> first_times, deferred_times, writer_waits, reads, progress_gaps;
  for (int i = 0; i <= 2 * rounds; ++i) {
    const bool probed = i > rounds;
    const fs::path lib_path = base / fmt::format("lib-{}.db", round++);
    auto db = open_library(lib_path);
    if (!db) return 1;
    auto folder = add_source_folder(**db, *volumes, root, "dir");
    if (!folder) {
      fmt::print(stderr, "{}\n", folder.error().display());
      return 1;
    }
    std::optional<bench::WriterHoldProbe> writer_probe;
    std::optional<bench::ReadProbe> read_probe;
    if (probed) {
      writer_probe.emplace(threads, **db);
      read_probe.emplace(threads, **db, folder->id);
    }
    const auto start = std::chrono::steady_clock::now();
    auto last_call = start;
    double gap = 0;
    const ScanProgress progress = [&](std::uint64_t) {
      const auto now = std::chrono::steady_clock::now();
      gap = std::max(gap, std::chrono::duration<double>(now - last_call).count());
      last_call = now;
    };
    const ScanProgress none;
    auto stats = rescan_library_folder(threads, **db, *volumes, folder->id, probed ? progress : none, {}, {},
                                       probed ? progress : none);
    const double t = bench::seconds_since(start);
    if (probed) {
      gap = std::max(gap, bench::seconds_since(last_call));
      writer_waits.push_back(writer_probe->stop());
      reads.push_back(read_probe->stop());
      progress_gaps.push_back(gap);
    }
    if (!stats) {
      fmt::print(stderr, "{}\n", stats.error().display());
      return 1;
    }
    added = stats->added;
    const auto finish_start = std::chrono::steady_clock::now();
    if (auto finished = finish_deferred_scan_writes(**db); !finished) {
      fmt::print(stderr, "{}\n", finished.error().display());
      return 1;
    }
    // The first round warms the library code and the allocator.
    if (i > 0 && !probed) {
      first_times.push_back(t);
      deferred_times.push_back(bench::seconds_since(finish_start));
    }
    if (i == rounds) {  // the last timed round's library serves the rescans and the passes
      last = *db;
      last_folder = folder->id;
    } else {
      db->reset();
      fs::remove(lib_path);
      fs::remove(fs::path(lib_path.string() + "-wal"));
      fs::remove(fs::path(lib_path.string() + "-shm"));
    }
  }
  const double t_first = bench::median(first_times);
  const double t_deferred = bench::median(deferred_times);

  std::uint64_t rescan_writes = 0;
  const double t_rescan = bench::time_median(rounds, [&] {
    auto stats = rescan_library_folder(threads, *last, *volumes, last_folder, {});
    if (!stats) return false;
    rescan_writes += stats->added + stats->updated + stats->removed;
    return true;
  });
  if (t_rescan < 0 || rescan_writes != 0) {
    fmt::print(stderr, "the rescan failed or wrote {} changes\n", rescan_writes);
    return 1;
  }

  // The passes through the application, as a scan job runs them; its own
  // start-up scans are left out so only the passes are timed.
  const fs::path lib_file = last->path();
  last.reset();
  double t_passes = -1;
  {
    app::Services services;
    services.scanning.run_folder_scan = [](app::Application&, const app::SessionHandle&, std::int64_t) {};
    app::HeadlessApp headless({}, {}, std::move(services));
    if (auto started = headless.start({.data_dir = base / "data", .library = lib_file}); !started) {
      fmt::print(stderr, "{}\n", started.error());
      return 1;
    }
    app::AppState* state = headless.app().app_state();
    if (state == nullptr || !state->session()) {
      fmt::print(stderr, "the library did not open in the application\n");
      return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    app::run_post_scan_passes(headless.app(), state->session(), last_folder);
    t_passes = bench::seconds_since(start);
  }

  fmt::print("{} items added by each first scan; median of {} rounds, warm, {} cores\n", added, rounds,
             std::thread::hardware_concurrency());
  fmt::print("{:<34} {:>9} {:>8}\n", "case", "s", "÷ find");
  fmt::print("{:<34} {:>9.3f} {:>8}\n", "find -printf '%s %T@ %p\\n'", t_find, "1.000");
  fmt::print("{:<34} {:>9.3f} {:>8.3f}\n", "walk alone (no library)", t_walk, t_walk / t_find);
  fmt::print("{:<34} {:>9.3f} {:>8.3f}\n", "first scan into an empty library", t_first, t_first / t_find);
  fmt::print("{:<34} {:>9.3f} {:>8.3f}\n", "rescan, nothing changed", t_rescan, t_rescan / t_find);
  fmt::print("{:<34} {:>9.3f} {:>8}\n", "made after the scan (not in ratio)", t_deferred, "-");
  fmt::print("{:<34} {:>9.3f} {:>8}\n", "post-scan passes (not in ratio)", t_passes, "-");
  fmt::print("during a probed first scan (median of {} rounds):\n", rounds);
  fmt::print("{:<34} {:>9.3f}\n", "longest writer wait", bench::median(writer_waits));
  fmt::print("{:<34} {:>9.3f}\n", "longest read", bench::median(reads));
  fmt::print("{:<34} {:>9.3f}\n", "longest gap between progress", bench::median(progress_gaps));
  fmt::print("target: first scan <= 2x find, rescan <= 1x find; waits <= 0.250 s\n");
  fmt::print("ratio: {:.4f}\n", t_first / t_find);
  return 0;
}
