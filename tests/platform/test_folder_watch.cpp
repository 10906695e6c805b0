/*
 * Checks the folder watcher on two levels. WatchDebouncer gets raw events with made-up times, so
 * its waiting and merging are tested without sleeping. open_folder_watch runs on real temporary
 * folders: its handler passes batches from the watcher's thread to a Recorder, and the test's
 * thread blocks in wait_for until the wanted event is there. Where one path changes several times,
 * the test waits for each event before the next change, because changes within the debounce time
 * merge. What the callbacks refer to is declared before the watch, so that it outlives the
 * watcher.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/folder_watch.hpp"
#include "tests/support/process_threads.hpp"
#include "tests/support/temp_dir.hpp"

using namespace marlun::platform;
namespace fs = std::filesystem;
using marlun::testing::TempDir;
using marlun::testing::write_file;
using namespace std::chrono_literals;

namespace {

using Raw = RawWatchEvent::Kind;
using Clock = WatchDebouncer::Clock;

// `modify`, `rename` and `needs_rescan` keep their defaults, and they are compared too: the code
// under test must leave them alone in events of other kinds.
WatchEvent event(WatchEvent::Kind kind, std::vector<fs::path> paths) {
  WatchEvent e;
  e.kind = kind;
  e.paths = std::move(paths);
  return e;
}
WatchEvent modified(WatchEvent::ModifyKind modify, std::vector<fs::path> paths,
                    WatchEvent::RenameMode rename = WatchEvent::RenameMode::Any) {
  WatchEvent e = event(WatchEvent::Kind::Modify, std::move(paths));
  e.modify = modify;
  e.rename = rename;
  return e;
}
// A rename is a Modify of the Name kind; only with the mode Both does it carry two paths, the old
// one first.
WatchEvent renamed(WatchEvent::RenameMode mode, std::vector<fs::path> paths) {
  return modified(WatchEvent::ModifyKind::Name, std::move(paths), mode);
}
// Asks the receiver to read the folder anew, as single changes below it may have been missed.
WatchEvent rescan(fs::path path) {
  WatchEvent e = event(WatchEvent::Kind::Other, {std::move(path)});
  e.needs_rescan = true;
  return e;
}

// Gives kind/modify/rename as numbers, then the paths. The merge test compares these texts and not
// the events, so a field added to WatchEvent must be added here as well or that test will not
// notice it.
std::string describe(const WatchEvent& e) {
  std::string s = std::to_string(static_cast<int>(e.kind)) + "/" + std::to_string(static_cast<int>(e.modify)) + "/" +
                  std::to_string(static_cast<int>(e.rename)) + (e.needs_rescan ? "/rescan" : "");
  for (const auto& p : e.paths) s += " " + p.string();
  return s;
}

}  // namespace

TEST(WatchDebouncer, HoldsAPathBackUntilItHasBeenQuietForTheDebounceTime) {
  WatchDebouncer d(500ms);
  // A fixed point and not the real time: the debouncer knows the time only from its arguments, so
  // the limits can be tested to the millisecond.
  const auto t0 = Clock::time_point{} + 10s;
  d.add({Raw::Create, "/r/a.jpg", 0}, t0);
  d.add({Raw::Modify, "/r/a.jpg", 0}, t0 + 400ms);  // restarts the wait
  // The wait is kept per path. b.jpg was touched last at 100 ms and is due at 600, although a.jpg
  // came first; the change at 400 ms moves a.jpg from 500 to 900. The limit is inclusive: 599
  // gives nothing, 600 does.
  d.add({Raw::Modify, "/r/b.jpg", 0}, t0 + 100ms);
  EXPECT_TRUE(d.take_due(t0 + 599ms).empty());
  auto due = d.take_due(t0 + 600ms);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0], modified(WatchEvent::ModifyKind::Data, {"/r/b.jpg"}));
  EXPECT_TRUE(d.take_due(t0 + 899ms).empty());
  due = d.take_due(t0 + 900ms);
  ASSERT_EQ(due.size(), 1u);
  // The later Modify is swallowed: to a receiver that has not heard of the file, it is simply new.
  EXPECT_EQ(due[0], event(WatchEvent::Kind::Create, {"/r/a.jpg"}));
  EXPECT_TRUE(d.empty());
  EXPECT_TRUE(d.take_due(t0 + 10s).empty());
}

TEST(WatchDebouncer, MergesEachPathsBurstIntoOneEvent) {
  struct Case {
    const char* name;
    // The number in each raw event is the rename cookie, which ties a MovedFrom to its MovedTo;
    // other kinds have 0.
    std::vector<RawWatchEvent> raw;  // 10 ms apart
    std::vector<WatchEvent> expected;
  };
  using M = WatchEvent::ModifyKind;
  using R = WatchEvent::RenameMode;
  // What comes out is the net change against what the receiver last knew. Renaming a to b and then
  // removing b gives Remove of a, since b was never reported; a to b to c gives one rename from a
  // to c. A new a.tmp renamed to a.jpg is a creation of a.jpg, as the temporary name was never
  // reported either. A Rescan does not merge with the change of the same path: both are kept.
  const Case cases[] = {
      {"written after creation",
       {{Raw::Create, "/r/a", 0}, {Raw::Modify, "/r/a", 0}, {Raw::Attrib, "/r/a", 0}},
       {event(WatchEvent::Kind::Create, {"/r/a"})}},
      {"created and removed again", {{Raw::Create, "/r/a", 0}, {Raw::Modify, "/r/a", 0}, {Raw::Delete, "/r/a", 0}}, {}},
      {"removed and made anew", {{Raw::Delete, "/r/a", 0}, {Raw::Create, "/r/a", 0}}, {modified(M::Data, {"/r/a"})}},
      {"modified and removed",
       {{Raw::Modify, "/r/a", 0}, {Raw::Delete, "/r/a", 0}},
       {event(WatchEvent::Kind::Remove, {"/r/a"})}},
      {"attributes, then data", {{Raw::Attrib, "/r/a", 0}, {Raw::Modify, "/r/a", 0}}, {modified(M::Data, {"/r/a"})}},
      {"attributes only", {{Raw::Attrib, "/r/a", 0}}, {modified(M::Metadata, {"/r/a"})}},
      {"rename within the tree",
       {{Raw::MovedFrom, "/r/a", 7}, {Raw::MovedTo, "/r/b", 7}},
       {renamed(R::Both, {"/r/a", "/r/b"})}},
      {"rename pairs by cookie only",
       {{Raw::MovedFrom, "/r/a", 7}, {Raw::MovedTo, "/r/b", 8}},
       {renamed(R::From, {"/r/a"}), renamed(R::To, {"/r/b"})}},
      {"saved through a temporary file",
       {{Raw::Create, "/r/a.tmp", 0},
        {Raw::Modify, "/r/a.tmp", 0},
        {Raw::MovedFrom, "/r/a.tmp", 3},
        {Raw::MovedTo, "/r/a.jpg", 3}},
       {event(WatchEvent::Kind::Create, {"/r/a.jpg"})}},
      {"renamed, then removed",
       {{Raw::MovedFrom, "/r/a", 4}, {Raw::MovedTo, "/r/b", 4}, {Raw::Delete, "/r/b", 0}},
       {event(WatchEvent::Kind::Remove, {"/r/a"})}},
      {"renamed twice",
       {{Raw::MovedFrom, "/r/a", 4}, {Raw::MovedTo, "/r/b", 4}, {Raw::MovedFrom, "/r/b", 5}, {Raw::MovedTo, "/r/c", 5}},
       {renamed(R::Both, {"/r/a", "/r/c"})}},
      {"renamed, then moved out",
       {{Raw::MovedFrom, "/r/a", 4}, {Raw::MovedTo, "/r/b", 4}, {Raw::MovedFrom, "/r/b", 5}},
       {renamed(R::From, {"/r/a"})}},
      {"lost events of a path keep its own change",
       {{Raw::Modify, "/r", 0}, {Raw::Rescan, "/r", 0}, {Raw::Create, "/r/x", 0}},
       {modified(M::Data, {"/r"}), rescan("/r"), event(WatchEvent::Kind::Create, {"/r/x"})}},
      {"in order of the first change",
       {{Raw::Create, "/r/b", 0}, {Raw::Create, "/r/a", 0}, {Raw::Modify, "/r/b", 0}},
       {event(WatchEvent::Kind::Create, {"/r/b"}), event(WatchEvent::Kind::Create, {"/r/a"})}},
  };
  for (const Case& c : cases) {
    WatchDebouncer d(500ms);
    auto t = Clock::time_point{} + 1s;
    // At 10 ms a step even the longest row, four events, spans 30 ms and stays well within the 500
    // ms.
    for (const auto& raw : c.raw) {
      d.add(raw, t);
      t += 10ms;
    }
    // A second later all is due, so one call returns the whole row, in the order of first change.
    const auto due = d.take_due(t + 1s);
    // Compared as texts, so that a mismatch can be read in the test's output.
    std::vector<std::string> got, want;
    for (const auto& e : due) got.push_back(describe(e));
    for (const auto& e : c.expected) want.push_back(describe(e));
    EXPECT_EQ(got, want) << c.name;
    // Holds also for rows that report nothing: a file created and removed again must leave no
    // entry behind.
    EXPECT_TRUE(d.empty()) << c.name;
  }
}

namespace {

// Collects a real watcher's batches; waits for them without a time bound of
// its own beyond a generous guard against a hang.
class Recorder {
 public:
  // The handler holds a bare pointer to this object, so the Recorder must outlive the watcher. It
  // is called on the watcher's thread while the test reads on its own, hence the mutex around all
  // fields.
  WatchHandler handler() {
    return [this](const WatchBatch& batch) {
      std::lock_guard lock(mutex_);
      if (closed_) ++after_close_;
      for (const auto& e : batch.events) events_.push_back(e);
      for (const auto& e : batch.errors) errors_.push_back(e);
      changed_.notify_all();
    };
  }
  // Waits until an event like `wanted` has arrived, and forgets what came before it.
  bool wait_for(const WatchEvent& wanted) {
    std::unique_lock lock(mutex_);
    // The condition runs with the mutex held, so it may change events_. It drops the match along
    // with what came before it: with Create and Modify of a file waiting, asking for Modify first
    // uses up both, and a later wait for Create fails. Waits must follow the order in which events
    // arrive.
    const bool seen = changed_.wait_for(lock, 20s, [&] {
      for (std::size_t i = 0; i < events_.size(); ++i) {
        if (events_[i] == wanted) {
          events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
          return true;
        }
      }
      return false;
    });
    // Lists what is still there; events dropped by earlier waits are not shown.
    if (!seen) {
      std::string all;
      for (const auto& e : events_) all += "\n  " + describe(e);
      ADD_FAILURE() << "waited in vain for " << describe(wanted) << "; got:" << all;
    }
    return seen;
  }
  // Only sets a mark: batches from here on count as late, so call it after the watcher is gone.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  int calls_after_close() {
    std::lock_guard lock(mutex_);
    return after_close_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WatchEvent> events_;
  std::vector<std::string> errors_;
  bool closed_ = false;
  int after_close_ = 0;
};

// A short tick keeps the tests quick, and warnings go nowhere; tests that look at them put in
// their own `warn`.
FolderWatchOptions quick_options() {
  FolderWatchOptions o;
  o.tick = 5ms;
  o.warn = [](const std::string&) {};
  return o;
}

// The debounce time for real watchers, six ticks of 5 ms: long enough for both halves of a rename
// to meet, short enough not to slow the tests.
constexpr auto kQuick = 30ms;

}  // namespace

TEST(FolderWatch, ReportsChangesInNewNestedFolders) {
  marlun::Threads threads;
  TempDir dir;
  Recorder rec;
  auto watch = open_folder_watch(threads, dir.path(), kQuick, rec.handler(), quick_options());
  ASSERT_TRUE(watch) << watch.error();
  // The file is written before the watcher can have seen its folders appear.
  const fs::path deep = dir / "a" / "b" / "c";
  fs::create_directories(deep);
  write_file(deep / "x.jpg", "1");
  // inotify watches single folders and not trees, so the file may be written before "c" has its
  // watch. The watcher must look through a new folder for content that raised no event of its own.
  ASSERT_TRUE(rec.wait_for(event(WatchEvent::Kind::Create, {deep / "x.jpg"})));

  // Only now that the creation is reported does a write count as a change; sooner, it would merge
  // into the Create.
  write_file(deep / "x.jpg", "22");
  ASSERT_TRUE(rec.wait_for(modified(WatchEvent::ModifyKind::Data, {deep / "x.jpg"})));

  fs::rename(deep / "x.jpg", deep / "y.jpg");
  ASSERT_TRUE(rec.wait_for(renamed(WatchEvent::RenameMode::Both, {deep / "x.jpg", deep / "y.jpg"})));

  fs::remove(deep / "y.jpg");
  ASSERT_TRUE(rec.wait_for(event(WatchEvent::Kind::Remove, {deep / "y.jpg"})));
}

TEST(FolderWatch, FollowsRenamedFoldersAndFoldersMovedIn) {
  marlun::Threads threads;
  // `outside` is not watched, so a move between the two shows only its half inside `dir`. Both
  // must lie on one file system, or fs::rename fails.
  TempDir dir, outside;
  fs::create_directories(dir / "old" / "inner");
  write_file(outside / "shoot" / "sub" / "p.cr3", "raw");
  Recorder rec;
  auto watch = open_folder_watch(threads, dir.path(), kQuick, rec.handler(), quick_options());
  ASSERT_TRUE(watch) << watch.error();

  // An inotify watch stays with the folder when its name changes, so the watcher has to update the
  // paths it keeps for "old" and for "inner" below it.
  fs::rename(dir / "old", dir / "new");
  ASSERT_TRUE(rec.wait_for(renamed(WatchEvent::RenameMode::Both, {dir / "old", dir / "new"})));
  // Events below the renamed folder carry its new name.
  write_file(dir / "new" / "inner" / "z.jpg", "z");
  ASSERT_TRUE(rec.wait_for(event(WatchEvent::Kind::Create, {dir / "new" / "inner" / "z.jpg"})));

  // A folder moved in brings its content along, and is watched from then on.
  fs::rename(outside / "shoot", dir / "shoot");
  ASSERT_TRUE(rec.wait_for(event(WatchEvent::Kind::Create, {dir / "shoot" / "sub" / "p.cr3"})));
  // Written once the folder's first content is reported, so this one comes from a watch and not
  // from reading the folder on arrival.
  write_file(dir / "shoot" / "sub" / "q.cr3", "raw");
  ASSERT_TRUE(rec.wait_for(event(WatchEvent::Kind::Create, {dir / "shoot" / "sub" / "q.cr3"})));

  // A folder moved out is no longer watched under its old name.
  fs::rename(dir / "shoot", outside / "gone");
  // The other half went to an unwatched place, so the rename has no partner and is reported as
  // From with the old path alone.
  ASSERT_TRUE(rec.wait_for(renamed(WatchEvent::RenameMode::From, {dir / "shoot"})));
  write_file(outside / "gone" / "sub" / "late.jpg", "l");
  write_file(dir / "marker.jpg", "m");
  ASSERT_TRUE(rec.wait_for(event(WatchEvent::Kind::Create, {dir / "marker.jpg"})));
}

TEST(FolderWatch, AFolderThatCannotBeWatchedAsksForARescan) {
  marlun::Threads threads;
  TempDir dir;
  // There before the watcher starts, so it is refused during the first walk; "full-later" below is
  // refused while the loop runs.
  fs::create_directories(dir / "full-at-start");
  std::mutex m;
  std::vector<std::string> warnings;
  FolderWatchOptions options = quick_options();
  // Returns the errno to pretend for a subfolder, or 0 to let it be watched. ENOSPC is what
  // inotify gives when the user's watches are used up.
  options.refuse_subfolder = [](const fs::path& p) { return p.filename().string().starts_with("full") ? ENOSPC : 0; };
  options.warn = [&](const std::string& text) {
    // Warnings can come from the watcher's thread, so the list needs a lock of its own.
    std::lock_guard lock(m);
    warnings.push_back(text);
  };
  Recorder rec;
  auto watch = open_folder_watch(threads, dir.path(), kQuick, rec.handler(), options);
  // A refused subfolder does not make opening fail: the rest is watched and a rescan is asked for
  // that folder.
  ASSERT_TRUE(watch) << watch.error();
  ASSERT_TRUE(rec.wait_for(rescan(dir / "full-at-start")));

  fs::create_directories(dir / "full-later");
  ASSERT_TRUE(rec.wait_for(rescan(dir / "full-later")));
  // Declared after `watch`, so it is released first; held while the watcher shuts down, it could
  // block a thread that is inside `warn`.
  std::lock_guard lock(m);
  ASSERT_EQ(warnings.size(), 2u);
  // Warnings come once per refused folder, so the second is about "full-later". It names the
  // folder, the system's error and, below, the kernel setting to raise.
  EXPECT_NE(warnings[1].find((dir / "full-later").string() + ": cannot watch: No space left on device (os error 28)"),
            std::string::npos)
      << warnings[1];
  EXPECT_NE(warnings[1].find("max_user_watches"), std::string::npos);
}

TEST(FolderWatch, LostNotificationsAskForARescanOfTheRoot) {
  marlun::Threads threads;
  TempDir dir;
  std::mutex m;
  std::vector<std::string> warnings;
  FolderWatchOptions options = quick_options();
  options.warn = [&](const std::string& text) {
    std::lock_guard lock(m);
    warnings.push_back(text);
  };
  Recorder rec;
  auto watch = open_folder_watch(threads, dir.path(), kQuick, rec.handler(), options);
  ASSERT_TRUE(watch) << watch.error();
  (*watch)->simulate_overflow();
  // Nothing tells which paths the lost events were about, so the rescan covers the whole root.
  ASSERT_TRUE(rec.wait_for(rescan(dir.path())));
  std::lock_guard lock(m);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], dir.path().string() + ": change notifications were lost; rescanning");
}

TEST(FolderWatch, AMissingRootIsRefusedWithTheSystemsText) {
  marlun::Threads threads;
  TempDir dir;
  auto watch = open_folder_watch(threads, dir / "absent", kQuick, [](const WatchBatch&) {});
  // Unlike a refused subfolder, a root that cannot be watched is an error from the call itself.
  ASSERT_FALSE(watch);
  EXPECT_EQ(watch.error(), "No such file or directory (os error 2)");
}

TEST(FolderWatch, DestroyingStopsTheThreadAndReleasesTheHandler) {
  marlun::Threads threads;
  TempDir dir;
  Recorder rec;
  // Counts the living copies of the handler: each copy of the lambda holds the token once more.
  auto token = std::make_shared<int>(0);
  auto watch = open_folder_watch(
      threads, dir.path(), kQuick, [token, inner = rec.handler()](const WatchBatch& b) { inner(b); }, quick_options());
  ASSERT_TRUE(watch) << watch.error();
  write_file(dir / "a.jpg", "a");
  ASSERT_TRUE(rec.wait_for(event(WatchEvent::Kind::Create, {dir / "a.jpg"})));
  write_file(dir / "b.jpg", "b");  // may be pending while the watcher goes
  // Destroys the watcher inside the result and must not return before its thread is done. Closing
  // the Recorder comes after it, because a batch with b.jpg may still rightly arrive until then.
  watch->reset();
  rec.close();
  // Nothing of the handler is left on a thread that still runs.
  EXPECT_EQ(token.use_count(), 1);
  write_file(dir / "c.jpg", "c");
  EXPECT_EQ(rec.calls_after_close(), 0);
}

// The loop of each watcher is a thread of the caller's, named as the kernel
// shows it, and the handler runs there; none of them is left once the
// watchers are gone.
TEST(FolderWatch, EachLoopIsAThreadOfTheCallersUntilItsWatcherGoes) {
  marlun::Threads threads;
  TempDir dir;
  Recorder rec;
  // Written on the watcher's thread and read on the test's, hence atomic.
  std::atomic<pid_t> handled_on{0};
  auto first = open_folder_watch(
      threads, dir.path(), kQuick,
      [&, inner = rec.handler()](const WatchBatch& b) {
        // Stored before the event is passed on, so the id is there once wait_for has returned.
        handled_on = ::gettid();
        inner(b);
      },
      quick_options());
  auto second = open_folder_watch(
      threads, dir.path(), kQuick, [](const WatchBatch&) {}, quick_options());
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  // Two watchers of the same folder do not share a loop.
  EXPECT_EQ(marlun::testing::count_named(threads, "folder-watch"), 2u);

  write_file(dir / "a.jpg", "a");
  ASSERT_TRUE(rec.wait_for(event(WatchEvent::Kind::Create, {dir / "a.jpg"})));
  // Taken while both watchers live, so the thread that ran the handler cannot have ended in
  // between.
  const auto kernel = marlun::testing::process_threads();
  bool listed = false;
  for (const auto& t : threads.alive()) {
    // The second watcher's thread has the same name, so the handler's thread is found by its id.
    if (t.tid != handled_on.load()) continue;
    listed = true;
    EXPECT_EQ(t.name, "folder-watch");
    ASSERT_TRUE(kernel.contains(t.tid));
    EXPECT_EQ(kernel.at(t.tid), "folder-watch");
  }
  EXPECT_TRUE(listed) << "the handler ran on a thread the caller does not own";

  // Both must go before the count: either one would leave a thread with that name.
  first->reset();
  second->reset();
  EXPECT_TRUE(marlun::testing::none_left_named(threads, "folder-watch"));
}

TEST(FolderWatch, WithoutAThreadToLendNothingIsWatched) {
  marlun::NoThreads none;
  TempDir dir;
  // The folder exists, so only the lack of a thread can fail here. The caller gets an error and
  // not a watcher that would stay silent.
  auto watch = open_folder_watch(none, dir.path(), kQuick, [](const WatchBatch&) {});
  ASSERT_FALSE(watch);
  EXPECT_EQ(watch.error(), "no threads to lend");
}
