// bench-merge: a library merged into another library and into a copy of
// itself, against the sqlite3 shell copying the same rows in one transaction.
//
//   bench-merge [--items 100000] [--rounds 3] [--data DIR] [--genlib PATH]
//
// The source is marlun-genlib's library of N items with seed 3, the other
// library the one with seed 4. Each timed round works on fresh copies:
//   into another   merge_library_into(copy of seed 4, seed 3 library)
//   into itself    merge_library_into(copy of seed 3, seed 3 library): all matched
//   floor          sqlite3 <copy of seed 4> < script: ATTACH the source and
//                  INSERT ... SELECT folders, tags, items, item_tags, comments,
//                  vfolders and vfolder_items, ids mapped by path and name,
//                  in one transaction
// Each merge runs in a child process, so its peak memory is its own; a probe
// thread there asks for the writer lock over and over, and the longest wait
// is the longest hold another writer would see. Shown apart: the backup, and
// the time up to the last item page. The last line is the merge into another
// library divided by the floor.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/processes.hpp"
#include "core/base/threads.hpp"
#include "core/database/library_db.hpp"
#include "core/merge/library_merge.hpp"
#include "core/merge/merge_types.hpp"

namespace fs = std::filesystem;
using namespace marlun;

namespace {

struct Options {
  long items = 100000;
  int rounds = 3;
  fs::path data;
  fs::path genlib;
};

struct MergeRun {
  double total = 0;      // whole merge_library_into
  double backup = 0;     // its backup copy alone
  double to_pages = 0;   // from the start to the last item page
  double lock_wait = 0;  // longest wait of the probe for the writer lock
  long peak_kib = 0;     // peak resident memory of the child
  std::uint64_t added = 0, merged = 0;
  bool ok = false;
};

void copy_library(const fs::path& from, const fs::path& to) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::path t = to;
    t += suffix;
    fs::remove(t);
  }
  fs::copy_file(from, to);
}

void remove_backups(const fs::path& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().starts_with("backup-merge-")) fs::remove(e.path());
}

// The child: one merge of the library argv[3] into argv[2], its figures
// written to descriptor 3.
int run_merge_child(char** argv) {
  const fs::path target = argv[2], source = argv[3];
  // The merge's page reader and log copier, on threads as the application lends them.
  Threads threads;
  MergeRun run;
  auto lib = open_library(target);
  if (lib) {
    std::atomic<bool> done{false};
    double longest = 0;
    WorkerGroup probe(threads);
    probe.start("bench-probe", [&] {
      while (!done.load()) {
        const auto asked = std::chrono::steady_clock::now();
        (void)(*lib)->write([](db::Connection&) { return 0; });
        longest = std::max(longest, bench::seconds_since(asked));
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    const auto start = std::chrono::steady_clock::now();
    auto report = merge_library_into(threads, **lib, source, [&](std::uint64_t d, std::uint64_t t) {
      // The call after the last page is the first with done == total.
      if (d == t && t > 0 && run.to_pages == 0) run.to_pages = bench::seconds_since(start);
    });
    run.total = bench::seconds_since(start);
    done = true;
    probe.wait();
    run.lock_wait = longest;
    if (report) {
      run.ok = true;
      run.added = report->items_added;
      run.merged = report->items_merged;
    } else {
      std::fprintf(stderr, "merge failed: %s\n", report.error().display().c_str());
    }
    // The backup alone, on the merged target: the same size of copy.
    const auto b = std::chrono::steady_clock::now();
    auto backup = back_up_merge_target(**lib);
    run.backup = bench::seconds_since(b);
    if (backup) fs::remove(*backup);
  }
  (void)!::write(3, &run, sizeof run);
  return run.ok ? 0 : 1;
}

// One merge in a child process, this program started again, so that its
// peak memory is its own; the child writes its figures into a pipe.
MergeRun run_merge(const fs::path& target, const fs::path& source) {
  MergeRun run;
  auto pipe = testing::Pipe::make();
  if (!pipe) return run;
  testing::Child child =
      testing::spawn({.argv = {testing::own_program(), "--child-merge", target.string(), source.string()},
                      .pass_fds = {pipe->write.get()},
                      .what = "the merge into " + target.string()});
  pipe->write.reset();
  const auto deadline = testing::SpawnClock::now() + bench::kToolDeadline;
  if (!child.started() || testing::read_by(pipe->read.get(), &run, sizeof run, deadline).got != sizeof run)
    run.ok = false;
  auto ended = child.wait(std::chrono::duration_cast<std::chrono::milliseconds>(
      std::max(deadline - testing::SpawnClock::now(), testing::SpawnClock::duration::zero())));
  if (!ended) {
    std::fprintf(stderr, "%s\n", ended.error().c_str());
    run.ok = false;
    return run;
  }
  run.peak_kib = ended->peak_kib;
  return run;
}

std::string floor_script(const fs::path& source) {
  constexpr const char* cols =
      "rel_path,name,ext,size,mtime_ms,dev,inode,file_id,quick_hash,width,height,rating,label,missing,added_at_ms,"
      "title,note,url,trashed_at_ms,viewed_at_ms,palette_json,import_id,import_mtime,created_ms,path_key,duration_ms,"
      "camera,read_failures,media_checked,xmp_mtime_ms,lens,focal_mm,aperture,shutter,iso,taken_at,exif_checked";
  std::string si_cols;
  for (std::string_view c(cols); !c.empty();) {
    const auto comma = c.find(',');
    si_cols += fmt::format("{}si.{}", si_cols.empty() ? "" : ",", c.substr(0, comma));
    c = comma == std::string_view::npos ? std::string_view() : c.substr(comma + 1);
  }
  const std::string item_join =
      "JOIN s.items si ON si.id={0} JOIN s.folders sf ON sf.id=si.folder_id JOIN main.folders mf ON mf.path=sf.path "
      "JOIN main.items mi ON mi.folder_id=mf.id AND mi.rel_path=si.rel_path";
  return fmt::format(
      "ATTACH '{0}' AS s;\n"
      "BEGIN IMMEDIATE;\n"
      "INSERT INTO main.folders(path,name,added_at_ms,kind,volume_key,volume_kind,volume_name) "
      "SELECT path,name,added_at_ms,kind,volume_key,volume_kind,volume_name FROM s.folders "
      "WHERE path NOT IN (SELECT path FROM main.folders);\n"
      "INSERT OR IGNORE INTO main.tags(name,starred) SELECT name,starred FROM s.tags;\n"
      "INSERT OR IGNORE INTO main.items(folder_id,{1}) SELECT mf.id,{2} FROM s.items si "
      "JOIN s.folders sf ON sf.id=si.folder_id JOIN main.folders mf ON mf.path=sf.path;\n"
      "INSERT OR IGNORE INTO main.item_tags(item_id,tag_id) SELECT mi.id, mt.id FROM s.item_tags sit {3} "
      "JOIN s.tags st ON st.id=sit.tag_id JOIN main.tags mt ON mt.name=st.name;\n"
      "INSERT INTO main.comments(item_id,text,x,y,w,h,created_ms) SELECT mi.id,c.text,c.x,c.y,c.w,c.h,c.created_ms "
      "FROM s.comments c {4};\n"
      "CREATE TEMP TABLE vmap AS SELECT id AS old, id + (SELECT COALESCE(MAX(id),0) FROM main.vfolders) AS new "
      "FROM s.vfolders;\n"
      "INSERT INTO main.vfolders(id,parent_id,name,sort_order,description,created_ms,color,icon,auto_tags,"
      "show_subfolder_content) SELECT vm.new,pm.new,v.name,v.sort_order,v.description,v.created_ms,v.color,v.icon,"
      "v.auto_tags,v.show_subfolder_content FROM s.vfolders v JOIN temp.vmap vm ON vm.old=v.id "
      "LEFT JOIN temp.vmap pm ON pm.old=v.parent_id ORDER BY v.id;\n"
      "INSERT OR IGNORE INTO main.vfolder_items(vfolder_id,item_id) SELECT vm.new, mi.id FROM s.vfolder_items vi "
      "JOIN temp.vmap vm ON vm.old=vi.vfolder_id {5};\n"
      "COMMIT;\n",
      source.string(), cols, si_cols, fmt::format(fmt::runtime(item_join), "sit.item_id"),
      fmt::format(fmt::runtime(item_join), "c.item_id"), fmt::format(fmt::runtime(item_join), "vi.item_id"));
}

bool run_floor(const fs::path& target, const fs::path& script) {
  return bench::run_quietly(
      {"/bin/sh", "-c", fmt::format("sqlite3 -bail '{}' < '{}'", target.string(), script.string())});
}

fs::path library_of(const Options& o, int seed) {
  const fs::path p = o.data / fmt::format("lib-{}-seed{}.sqlite", o.items, seed);
  if (!fs::exists(p)) {
    std::fprintf(stderr, "making %s\n", p.c_str());
    if (!bench::run_quietly(
            {o.genlib.string(), "--items", std::to_string(o.items), "--seed", std::to_string(seed), p.string()}))
      std::fprintf(stderr, "marlun-genlib failed for seed %d\n", seed);
  }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--child-merge") return run_merge_child(argv);
  Options o;
  o.genlib = fs::path(argv[0]).parent_path() / "marlun-genlib";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--items")
      o.items = std::atol(argv[i + 1]);
    else if (a == "--rounds")
      o.rounds = std::atoi(argv[i + 1]);
    else if (a == "--data")
      o.data = argv[i + 1];
    else if (a == "--genlib")
      o.genlib = argv[i + 1];
    else {
      std::fprintf(stderr, "usage: bench-merge [--items N] [--rounds R] [--data DIR] [--genlib PATH]\n");
      return 2;
    }
  }
  if (o.data.empty()) {
    const char* home = std::getenv("HOME");
    o.data = fs::path(home ? home : "/tmp") / ".cache" / "marlun-bench" / "merge";
  }
  fs::create_directories(o.data);
  const fs::path source = library_of(o, 3);
  const fs::path other = library_of(o, 4);
  const fs::path work = o.data / "work";
  fs::create_directories(work);
  const fs::path target = work / "target.sqlite";
  const fs::path script = work / "floor.sql";
  {
    FILE* f = std::fopen(script.c_str(), "w");
    const std::string text = floor_script(source);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }

  std::vector<MergeRun> into_other, into_self;
  std::vector<double> floor_times;
  for (int r = 0; r <= o.rounds; ++r) {  // round 0 warms the files and is not counted
    copy_library(other, target);
    remove_backups(work);
    MergeRun a = run_merge(target, source);
    copy_library(source, target);
    remove_backups(work);
    MergeRun b = run_merge(target, source);
    copy_library(other, target);
    const auto start = std::chrono::steady_clock::now();
    const bool floor_ok = run_floor(target, script);
    const double floor_time = bench::seconds_since(start);
    if (!a.ok || !b.ok || !floor_ok) {
      std::fprintf(stderr, "round %d failed (merge %d, self %d, floor %d)\n", r, a.ok, b.ok, floor_ok);
      return 1;
    }
    if (r == 0) continue;
    into_other.push_back(a);
    into_self.push_back(b);
    floor_times.push_back(floor_time);
  }
  remove_backups(work);
  auto med = [](std::vector<MergeRun> runs, double MergeRun::*f) {
    std::vector<double> v;
    for (const auto& r : runs) v.push_back(r.*f);
    return bench::median(v);
  };
  const double floor_median = bench::median(floor_times);
  std::printf("items %ld, rounds %d (medians)\n", o.items, o.rounds);
  std::printf("%-22s %9s %9s %11s %12s %10s %9s %9s\n", "case", "total s", "backup s", "to pages s", "lock max ms",
              "peak MiB", "added", "merged");
  for (const auto& [name, runs] :
       {std::pair{"into another library", &into_other}, {"into a copy of itself", &into_self}}) {
    std::printf("%-22s %9.3f %9.3f %11.3f %12.1f %10.1f %9llu %9llu\n", name, med(*runs, &MergeRun::total),
                med(*runs, &MergeRun::backup), med(*runs, &MergeRun::to_pages), med(*runs, &MergeRun::lock_wait) * 1000,
                static_cast<double>(runs->back().peak_kib) / 1024.0,
                static_cast<unsigned long long>(runs->back().added),
                static_cast<unsigned long long>(runs->back().merged));
  }
  std::printf("%-22s %9.3f\n", "floor (sqlite3)", floor_median);
  std::printf("ratio: %.2f\n", med(into_other, &MergeRun::total) / floor_median);
  return 0;
}
