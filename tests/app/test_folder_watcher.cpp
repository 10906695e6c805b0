#include "app/commands/scanning/folder_watcher.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/scanning/folder_starters.hpp"
#include "app/runtime/library_hooks.hpp"
#include "tests/app/test_app.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {

namespace fs = std::filesystem;
using marlun::testing::TempDir;
using marlun::testing::TestApp;
using marlun::testing::TestLibrary;
using marlun::testing::write_file;
using namespace std::chrono_literals;

namespace {

// Scans of folders, as the scan job would be asked for them.
struct ScanLog {
  // Guards folders; changed is notified while it is held.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::int64_t> folders;

  // Returns true at once if count scans are already logged, and false if 30 seconds pass without
  // reaching it. More scans than count also satisfy it, so callers check the exact list
  // afterwards.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return folders.size() >= count; });
  }
};

Services watching_services(ScanLog& log) {
  Services s;
  // The log is captured by reference, so it must outlive the application that holds these
  // services. The tests declare it before their TestApp, which is therefore destroyed first.
  s.scanning.run_folder_scan = [&log](Application&, const SessionHandle&, std::int64_t folder_id) {
    std::lock_guard lock(log.mutex);
    log.folders.push_back(folder_id);
    log.changed.notify_all();
  };
  s.scanning.open_folder_watcher = open_media_folder_watcher;
  return s;
}

FolderRow local_folder(std::int64_t id, const fs::path& path) {
  return FolderRow{id, path.string(), path.filename().string(), 0, "dir", true, "local", std::nullopt};
}

}  // namespace

TEST(MediaFolderWatcher, PassesTheMediaChangesOfEachBatch) {
  Threads threads;
  TempDir dir;
  std::mutex m;
  std::condition_variable cv;
  std::vector<WatchChange> got;
  auto watcher = open_media_folder_watcher(threads, dir.path(), [&](std::vector<WatchChange> changes) {
    std::lock_guard lock(m);
    got.insert(got.end(), changes.begin(), changes.end());
    cv.notify_all();
  });
  ASSERT_TRUE(watcher) << watcher.error().display();
  // The two files that must not be reported are written before a.jpg, whose arrival ends the wait
  // below.
  write_file(dir / ".thumbs" / "t.jpg", "t");
  write_file(dir / "notes.txt", "n");
  write_file(dir / "a.jpg", "a");
  // Held until the end of the test, so got cannot grow while the loop walks it. Being declared
  // after the watcher, it is released before the watcher is destroyed, and a callback blocked on
  // the mutex can still finish.
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, 30s, [&] {
    return std::find(got.begin(), got.end(), WatchChange{WatchChange::Created{dir / "a.jpg"}}) != got.end();
  }));
  // Repeated reports of a.jpg pass; a change of another kind or for another path fails.
  for (const auto& change : got) {
    const auto* c = std::get_if<WatchChange::Created>(&change.value);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->path, dir / "a.jpg");
  }
}

TEST(MediaFolderWatcher, AMissingFolderIsAWatchError) {
  Threads threads;
  TempDir dir;
  auto watcher = open_media_folder_watcher(threads, dir / "absent", [](std::vector<WatchChange>) {});
  ASSERT_FALSE(watcher);
  EXPECT_EQ(watcher.error().display(), CoreError::watch("No such file or directory (os error 2)").display());
}

TEST(MediaFolderWatcher, AMediaChangeScansTheFolder) {
  ScanLog scans;
  TestLibrary lib;
  TempDir photos;
  TestApp test(watching_services(scans));
  auto session = marlun::testing::test_session(lib.db);
  test.register_state(session);
  start_folder_watcher(test.app, session, local_folder(7, photos.path()));
  // The photo lies in a subfolder, yet the scan expected is that of the watched folder, id 7.
  write_file(photos / "2024" / "IMG_0001.CR3", "raw");
  ASSERT_TRUE(scans.wait_for(1));
  std::lock_guard lock(scans.mutex);
  EXPECT_EQ(scans.folders, std::vector<std::int64_t>{7});
}

TEST(MediaFolderWatcher, ALibrarySwitchLetsGoOfTheOldLibraryWithoutAFurtherChange) {
  ScanLog scans;
  TestLibrary lib, other_lib;
  TempDir photos;
  TestApp test(watching_services(scans));
  auto session = marlun::testing::test_session(lib.db);
  test.register_state(session);
  start_folder_watcher(test.app, session, local_folder(3, photos.path()));
  // The watcher works, and its folder then stays quiet.
  write_file(photos / "a.jpg", "a");
  // The id is logged from inside the scan, so the scan may still be running here; the loop below
  // waits until the session lists none.
  ASSERT_TRUE(scans.wait_for(1));
  while (!session->running_scans.with([](auto& s) { return s.empty(); })) std::this_thread::yield();

  std::weak_ptr<LibrarySession> old = session;
  // The test's own handle goes here and the one returned by replace_session on the next line, so
  // whatever still keeps the weak pointer alive belongs to the watcher or its jobs.
  session.reset();
  test.state()->replace_session(marlun::testing::test_session(other_lib.db, "00000000000000bb")).reset();
  // The folder's threads end on their own; nothing of the old library stays behind.
  ASSERT_TRUE(test.app.jobs().wait_idle(30s)) << "still running: " << test.app.jobs().running().size();
  EXPECT_TRUE(old.expired());
  std::lock_guard lock(scans.mutex);
  // Still the one scan from a.jpg: the switch itself starts no other.
  EXPECT_EQ(scans.folders.size(), 1u);
}

// A change seen in the quiet period just before the folder's watcher ends is
// scanned when the folder went offline (the scan finds it so), and dropped
// with the folder when it was removed from the library: no scan of a folder
// that is no longer there, and no "not found" error on screen.
TEST(MediaFolderWatcher, AChangeJustBeforeTheEndIsScannedOnlyForAFolderGoneOffline) {
  for (WatcherEnd end : {WatcherEnd::FolderOffline, WatcherEnd::FolderRemoved}) {
    ScanLog scans;
    TestLibrary lib;
    TempDir photos;
    Services services = watching_services(scans);
    std::vector<WatchChanges> sinks;
    // Keeps the callback for the test and watches nothing, so the only change is the one sent
    // below; a.jpg is never written.
    services.scanning.open_folder_watcher = [&](Workers&, const fs::path&,
                                                WatchChanges on_changes) -> Result<std::unique_ptr<WatcherHandle>> {
      sinks.push_back(std::move(on_changes));
      return std::make_unique<WatcherHandle>();
    };
    TestApp test(std::move(services));
    auto session = marlun::testing::test_session(lib.db);
    test.register_state(session);
    start_folder_watcher(test.app, session, local_folder(5, photos.path()));
    ASSERT_EQ(sinks.size(), 1u);
    sinks[0]({WatchChange{WatchChange::Created{photos / "a.jpg"}}});
    stop_folder_watcher(session, 5, end);
    // Without this wait, an empty log in the removed case could just mean that the scan had not
    // run yet.
    ASSERT_TRUE(test.app.jobs().wait_idle(30s));
    std::lock_guard lock(scans.mutex);
    // Offline gives {5}, removed gives an empty list.
    EXPECT_EQ(scans.folders,
              end == WatcherEnd::FolderOffline ? std::vector<std::int64_t>{5} : std::vector<std::int64_t>{})
        << (end == WatcherEnd::FolderOffline ? "offline" : "removed");
    // Both ends must also take the folder's entry out of the session's watchers.
    EXPECT_TRUE(session->folder_watchers.with([](auto& m) { return m.empty(); }));
  }
}

}  // namespace marlun::app
