/*
 * Exercises the folder side of a library: the commands that add, list and remove folders, the
 * Quick Access list, the starting of scans and watchers, the volume check, and the lookup of item
 * files. The command tests send JSON and compare the answer, the error text and the events since
 * the last look. The others call the functions directly and replace the scan, the watcher or the
 * check with hooks that can be held on a condition variable, so the overlaps they test don't
 * depend on timing.
 */
#include "app/commands/libraries/folder_commands.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/items/item_files.hpp"
#include "app/commands/libraries/copy_import.hpp"
#include "app/commands/libraries/drop_import.hpp"
#include "app/commands/libraries/quick_access_commands.hpp"
#include "app/commands/libraries/volume_watch.hpp"
#include "app/commands/scanning/folder_starters.hpp"
#include "tests/app/answer_or_give_up.hpp"
#include "tests/app/library_commands_fixture.hpp"
#include "tests/support/diag_lines.hpp"
#include "tests/support/warning_log.hpp"

namespace marlun::app::library_test {
namespace {

TEST_F(LibraryCommandsTest, FolderCommands) {
  const fs::path dir = photos_ / "shoot";
  fs::create_directories(dir / "day1");
  write_file(photos_ / "plain.txt", "x");
  // The path goes in with ".." and has to come back resolved, as the check on "path" shows; the
  // same folder written in two ways is then one entry.
  auto added = call("add_folder", R"({"path":)" + quoted(photos_ / "shoot/day1/..") + "}");
  ASSERT_TRUE(added) << error_of(added);
  EXPECT_NE(added->find(R"("path":)" + quoted(dir) + R"(,"name":"shoot","itemCount":0,"kind":"dir","online":true)"),
            std::string::npos)
      << *added;
  // Taking the events also empties the list, so each later check sees only what happened since
  // this one.
  EXPECT_EQ(take_events(), std::vector<std::string>{R"({"event":"library-changed","payload":null})"});

  EXPECT_EQ(error_of(call("add_folder", R"({"path":)" + quoted(photos_ / "plain.txt") + "}")),
            "không phải thư mục: " + (photos_ / "plain.txt").string());
  EXPECT_EQ(error_of(call("add_folder", R"({"path":"/no/such/dir"})")),
            "/no/such/dir: No such file or directory (os error 2)");
  // day1 lies inside the folder just added, and the message names the folder it collides with.
  EXPECT_EQ(error_of(call("add_folder", R"({"path":)" + quoted(dir / "day1") + "}")),
            "invalid argument: overlaps a folder already in the library: " + dir.string());
  // None of the three refused calls may announce a change.
  EXPECT_TRUE(take_events().empty());

  auto listed = call("list_folders");
  ASSERT_TRUE(listed);
  // A folder is described by the same JSON in the answer to `add_folder` and in the list.
  EXPECT_EQ(*listed, "[" + *added + "]");
  EXPECT_EQ(*call("dir_tree", R"({"folderId":1})"), R"({"relPath":"","name":"shoot","itemCount":0,"children":[]})");
  EXPECT_EQ(error_of(call("dir_tree", R"({"folderId":42})")), "not found: folder 42");

  LibraryDb& db = state().session()->db();
  const auto folder_id = (*list_source_folders(db))[0].id;
  // Puts one item and one event for it straight into the tables, so that the removal below has
  // dependent rows to take along.
  ASSERT_TRUE(db.write([&](db::Connection& c) -> Status {
    TRY(
        c.execute("INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms) "
                  "VALUES(?, 'a.jpg', 'a.jpg', 'jpg', 1, 0, 0)",
                  folder_id));
    // The last row id is that of the item just inserted; another insert between the two statements
    // would tie the event to the wrong row.
    TRY(c.execute("INSERT INTO events(item_id, kind, payload_json, at_ms, actor) VALUES(?, 'rating', '{}', 0, 'user')",
                  c.last_insert_rowid()));
    return {};
  }));
  // Refused for an unknown id and without an event: the check after the real removal expects
  // exactly one.
  EXPECT_EQ(error_of(call("remove_folder", R"({"folderId":42})")), "not found: folder 42");
  ASSERT_TRUE(call("remove_folder", "{\"folderId\":" + std::to_string(folder_id) + "}"));
  EXPECT_EQ(take_events(), std::vector<std::string>{R"({"event":"library-changed","payload":null})"});
  // Removing the folder takes its items and also their events; rows left behind would refer to
  // items that no longer exist.
  EXPECT_EQ(*db.read([](db::Connection& c) { return c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM items"); }), 0);
  EXPECT_EQ(*db.read([](db::Connection& c) { return c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM events"); }), 0);
  EXPECT_EQ(*call("list_folders"), "[]");
  // A scan of one unknown folder is an error, whereas a scan of all folders succeeds when there
  // are none.
  EXPECT_EQ(error_of(call("rescan_folder", R"({"folderId":7})")), "not found: folder 7");
  EXPECT_EQ(*call("rescan_all"), "null");
  EXPECT_EQ(*call("unhashed_count"), "0");
  // An empty path answers null and not an error.
  EXPECT_EQ(*call("disk_free", R"({"path":""})"), "null");
}

TEST_F(LibraryCommandsTest, FolderPathsMustBeAbsolute) {
  fs::create_directories(photos_ / "work");
  {
    // A relative path was resolved against the working directory: ".." added its parent.
    const marlun::testing::ScopedCwd cwd(photos_ / "work");
    // From the working directory `work`, the first three name folders that exist, so they are
    // refused for being relative and not for being missing. The message repeats the path as it was
    // given.
    for (const std::string path : {"..", ".", "../work", ""})
      EXPECT_EQ(error_of(call("add_folder", R"({"path":")" + path + R"("})")),
                "invalid args `path` for command `add_folder`: invalid value: string \"" + path +
                    "\", expected an absolute path");
  }
  // Nothing was stored for any of the four, above all not the parent that ".." would have led to.
  EXPECT_EQ(*call("list_folders"), "[]");
  EXPECT_TRUE(take_events().empty());
  // Absolute, ".." inside it is fine: the canonical path is what is stored.
  auto added = call("add_folder", R"({"path":)" + quoted(photos_ / "work/..") + "}");
  ASSERT_TRUE(added) << error_of(added);
  EXPECT_NE(added->find(R"("path":)" + quoted(photos_.path())), std::string::npos) << *added;
}

TEST_F(LibraryCommandsTest, FolderRootsThatAreNotUtf8AreRefused) {
  // JSON text is UTF-8 only, so such a folder comes in through a link that resolves to it. Stored
  // with U+FFFD for the bad byte, the two would have been one row.
  const std::string bad_names[] = {"a\xff", "a\xfe"};
  // Two different names whose last byte is not valid UTF-8. Both are shown with U+FFFD in its
  // place, which is why the expected message is the same for both.
  for (std::size_t i = 0; i < std::size(bad_names); ++i) {
    fs::create_directories(photos_ / bad_names[i] / "inside");
    const fs::path link = photos_ / ("link" + std::to_string(i));
    fs::create_directory_symlink(photos_ / bad_names[i], link);
    const std::string want = "invalid argument: folder path is not valid UTF-8: " + (photos_ / "a").string() + "\uFFFD";
    EXPECT_EQ(error_of(call("add_folder", R"({"path":)" + quoted(link) + "}")), want);
    // Here the bad byte is in a middle part of the path, so the check has to cover the whole
    // resolved path and not just its last name.
    EXPECT_EQ(error_of(call("add_folder", R"({"path":)" + quoted(link / "inside") + "}")), want + "/inside");
  }
  EXPECT_EQ(*call("list_folders"), "[]");
  EXPECT_TRUE(take_events().empty());
}

TEST_F(LibraryCommandsTest, QuickAccessCommands) {
  LibraryDb& db = state().session()->db();
  ASSERT_TRUE(db.write([](db::Connection& c) {
    return c.execute_batch(
        "INSERT INTO vfolders(id, name, created_ms, icon, color) VALUES(3, 'Best', 0, 'star', 'red');"
        "INSERT INTO vfolders(id, name, created_ms) VALUES(4, 'Plain', 0);"
        "INSERT INTO smart_folders(id, name, created_ms) VALUES(5, 'Smart', 0);");
  }));
  EXPECT_EQ(*call("list_quick_access"), "[]");
  // Kinds are matched by exact case: "VFolder" is unknown, "vfolder" is known.
  EXPECT_EQ(error_of(call("set_quick_access", R"({"kind":"VFolder","ids":[3],"on":true})")),
            "invalid argument: unknown Quick Access kind \"VFolder\"");
  // 3 exists and 99 does not. The call is refused as a whole, and the empty list after it shows
  // that 3 was not kept.
  EXPECT_EQ(error_of(call("set_quick_access", R"({"kind":"vfolder","ids":[3,99],"on":true})")),
            "not found: vfolder 99");
  EXPECT_EQ(*call("list_quick_access"), "[]");
  EXPECT_TRUE(take_events().empty());
  ASSERT_TRUE(call("set_quick_access", R"({"kind":"vfolder","ids":[3,4],"on":true})"));
  ASSERT_TRUE(call("set_quick_access", R"({"kind":"smart","ids":[5],"on":true})"));
  // One event for each call and not for each id: two calls changed three entries.
  EXPECT_EQ(take_events().size(), 2u);
  // An entry may be an array or an object, and further members of the object are ignored. Entry 3
  // is not named here; it stays in the list, behind those that are.
  ASSERT_TRUE(call("reorder_quick_access",
                   R"({"entries":[["smart",5],{"kind":"vfolder","id":4,"name":"ignored","icon":null}]})"));
  // Name, icon and color come from the tables: entry 4 is "Plain", although the reorder call named
  // it "ignored".
  EXPECT_EQ(*call("list_quick_access"),
            R"([{"kind":"smart","id":5,"name":"Smart","icon":null,"color":null,"lockedBy":null},)"
            R"({"kind":"vfolder","id":4,"name":"Plain","icon":null,"color":null,"lockedBy":null},)"
            R"({"kind":"vfolder","id":3,"name":"Best","icon":"star","color":"red","lockedBy":null}])");
  EXPECT_EQ(error_of(call("reorder_quick_access", R"({"entries":[{"kind":"vfolder"}]})")),
            "invalid args `entries` for command `reorder_quick_access`: missing field `id`");
  // The array form needs both elements, kind and id; its error speaks of the length, while the
  // object form names the missing field.
  EXPECT_EQ(error_of(call("reorder_quick_access", R"({"entries":[["vfolder"]]})")),
            "invalid args `entries` for command `reorder_quick_access`: invalid length 1, expected struct "
            "QuickAccessKey with 2 elements");
}

// ---- Single functions ----

TEST(FolderStarters, ScansAskedForDuringAScanRunItOnceMore) {
  // Guards `started` and `release`, which the scan hook shares with the test thread.
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  bool release = false;
  AppWithState w(with_scanning({[&](Application&, const SessionHandle&, std::int64_t id) {
                                  EXPECT_EQ(id, 12);
                                  std::unique_lock lock(m);
                                  ++started;
                                  cv.notify_all();
                                  // Holds the scan open until the test lets go. The wait gives up
                                  // the mutex, so the test can read `started` meanwhile. `release`
                                  // stays true afterwards, and a second scan passes straight
                                  // through.
                                  cv.wait(lock, [&] { return release; });
                                },
                                {},
                                {}}));
  start_folder_scan(w.app, w.session, 12);
  {
    // The further requests must come while the first scan is running, so the test waits until the
    // hook has been entered.
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return started == 1; });
  }
  // Five requests during the running scan fold into a single repeat.
  for (int i = 0; i < 5; ++i) start_folder_scan(w.app, w.session, 12);
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  // Waits for the session to have no running scan left; counting earlier could miss the repeat.
  for (;;) {
    const bool done = w.session->running_scans.with([](auto& s) { return s.empty(); });
    if (done) break;
    std::this_thread::yield();
  }
  std::lock_guard lock(m);
  // The first scan plus one repeat makes 2; a scan for each request would make 6.
  EXPECT_EQ(started, 2);
}

TEST(FolderStarters, OneWatcherPerOnlineLocalFolder) {
  // Counts the calls of the hook that opens a watcher.
  std::atomic<int> opened{0};
  struct Dummy : WatcherHandle {};
  AppWithState w(with_scanning({{},
                                [&](Workers&, const fs::path&, WatchChanges) -> Result<std::unique_ptr<WatcherHandle>> {
                                  ++opened;
                                  return std::make_unique<Dummy>();
                                },
                                {}}));
  // The offline and network rows are copies of this one, each with its own id and the one field
  // changed that should keep it from being watched.
  FolderRow local{1, "/p/a", "a", 0, "dir", true, "local", std::nullopt};
  FolderRow offline = local;
  offline.id = 2;
  offline.online = false;
  FolderRow network = local;
  network.id = 3;
  network.volume_kind = "network";
  // Four calls open one watcher: the second finds folder 1 already watched, and the offline and
  // the network folder are passed over.
  start_folder_watcher(w.app, w.session, local);
  start_folder_watcher(w.app, w.session, local);
  start_folder_watcher(w.app, w.session, offline);
  start_folder_watcher(w.app, w.session, network);
  EXPECT_EQ(opened.load(), 1);
  EXPECT_EQ(w.session->folder_watchers.with([](auto& m) { return m.size(); }), 1u);
  w.session->folder_watchers.with([](auto& m) { m.clear(); });  // closes the channel: the watch thread ends
}

// A change that arrives just before its watcher goes (the folder's volume
// went away, the library closes its watchers) is still scanned, once.
TEST(FolderStarters, AWatcherClosedInItsQuietPeriodStillHasItsChangeScanned) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::int64_t> scanned;
  // Keeps the callback that the watcher is given, so the test can report a change as a real
  // watcher would.
  WatchChanges changes;
  struct Dummy : WatcherHandle {};
  AppWithState w(
      with_scanning({[&](Application&, const SessionHandle&, std::int64_t id) {
                       std::lock_guard lock(m);
                       scanned.push_back(id);
                       cv.notify_all();
                     },
                     [&](Workers&, const fs::path&, WatchChanges on) -> Result<std::unique_ptr<WatcherHandle>> {
                       changes = std::move(on);
                       return std::make_unique<Dummy>();
                     },
                     {}}));
  const FolderRow folder{7, "/p/a", "a", 0, "dir", true, "local", std::nullopt};
  start_folder_watcher(w.app, w.session, folder);
  ASSERT_TRUE(changes);
  // The change is reported and the watcher is closed right after it, before the quiet period that
  // gathers changes has run out.
  changes({WatchChange{WatchChange::Rescan{}}});
  w.session->folder_watchers.with([](auto& watchers) { watchers.clear(); });
  std::unique_lock lock(m);
  // Bounded to 10 seconds, so a lost change fails the test instead of hanging it.
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !scanned.empty(); }));
  // A second scan, if one were wrongly started, would need this mutex to record itself; holding it
  // while waiting for the jobs would block that scan and hide it.
  lock.unlock();
  EXPECT_TRUE(w.app.jobs().wait_idle(std::chrono::seconds(10)));
  lock.lock();
  // Read once the jobs are idle, so exactly one entry means the change was scanned and was not
  // scanned twice.
  EXPECT_EQ(scanned, std::vector<std::int64_t>{7});
}

// What failed is named where the user or a test can find it: each source a
// drop could not register and each a copy could not take is one warning,
// and a folder that cannot be watched is named by its path.
TEST(FailureLines, EachFailureNamesWhatFailed) {
  TempDir t;
  write_file(t / "lib/a.jpg", "a");
  write_file(t / "outside/b.jpg", "b");
  write_file(t / "card/notes.txt", "x");
  fs::create_directories(t / "lib/dest");
  // The watcher hook fails on every call, the scan hook is empty and the registrar is real enough
  // to refuse a file outside the library.
  AppWithState w(with_scanning({{},
                                [](Workers&, const fs::path&, WatchChanges) -> Result<std::unique_ptr<WatcherHandle>> {
                                  return fail(CoreError::watch("No such file or directory (os error 2)"));
                                },
                                register_for_test}));
  w.lib.folder((t / "lib").string());
  const std::string outside = (t / "outside/b.jpg").string();
  // Takes the refusal's text from the registrar itself, so the case checks how the line is put
  // together and not the wording of that error.
  const std::string not_inside = register_for_test(*w.lib.db, outside).error().display();
  auto copy = [&](const std::vector<std::string>& paths) {
    (void)copy_sources_into_library(w.app, w.session, (t / "lib/dest").string(), paths, false, std::nullopt,
                                    [] { return std::chrono::steady_clock::time_point{}; });
  };
  // One failure to provoke and the lines it must leave. `on_stderr` says where they are looked
  // for: the standard error stream, or else the warning log.
  struct Case {
    const char* what;
    std::function<void()> run;
    bool on_stderr;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a drop outside the library",
       [&] {
         (void)register_dropped_files(register_for_test, *w.session, {outside, (t / "lib/a.jpg").string()});
       },
       false,
       {fmt::format("import_dropped {}: {}", outside, not_inside)}},
      {"a copy of what is no photo and of what is gone",
       [&] {
         // Two sources fail in one copy, and each gets its own line, in the order given.
         copy({(t / "card/notes.txt").string(), (t / "card/gone.jpg").string()});
       },
       false,
       {"copy_into: notes.txt: not a media file", "copy_into: gone.jpg: No such file or directory (os error 2)"}},
      {"a folder that cannot be watched",
       [&] {
         start_folder_watcher(w.app, w.session, FolderRow{9, "/p/gone", "gone", 0, "dir", true, "local", {}});
       },
       true,
       {"[watch] /p/gone: watcher: No such file or directory (os error 2)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both captures are made anew for each case, so no line of an earlier case is counted here.
    marlun::testing::WarningLog log;
    marlun::testing::DiagLines captured;
    c.run();
    const std::string err = captured.stderr_text();
    std::vector<std::string> lines = log.lines();
    if (c.on_stderr) {
      // Replaces the log's lines by those of the stream that carry the watch prefix; other output
      // on the stream is not compared.
      lines.clear();
      std::istringstream in(err);
      for (std::string line; std::getline(in, line);)
        if (line.starts_with("[watch] ")) lines.push_back(line);
    }
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(VolumeWatch, ChangedFoldersAreAnnouncedAndAHungCheckIsNeverDoubled) {
  AppWithState w;
  // Stands in for the wait on a check: with `give_up` unset a cycle gets the answer, with it set
  // the cycle behaves as if the time had run out.
  AnswerOrGiveUp timer;
  FolderRow back{5, "/p/b", "b", 0, "dir", true, "local", std::nullopt};
  // Atomic, since the check that is left behind raises it on another thread than the one that
  // reads it.
  std::atomic<int> checks{0};
  volume_watch_cycle(w.app, timer, [&](LibraryDb&) -> VolumeCheckResult {
    ++checks;
    return std::vector<FolderRow>{back};
  });
  ASSERT_EQ(w.events().size(), 1u);
  EXPECT_EQ(w.events()[0].name, "folders-status");
  EXPECT_NE(w.events()[0].payload.find(R"("id":5,"path":"/p/b")"), std::string::npos);
  // A check that has answered clears its mark, which lets the next cycle start one.
  EXPECT_FALSE(w.state().volume_check_running.load());

  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  // Blocks until released, like a volume that does not respond. It counts itself first, so the
  // test can see that it has started.
  auto hung = [&](LibraryDb&) -> VolumeCheckResult {
    std::unique_lock lock(m);
    ++checks;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return std::vector<FolderRow>{};
  };
  timer.give_up = true;
  marlun::testing::DiagLines lines;
  volume_watch_cycle(w.app, timer, hung);
  volume_watch_cycle(w.app, timer, hung);  // skipped: the first still runs
  // One line for two cycles: the first reports the timeout, the second says nothing.
  EXPECT_EQ(lines.stderr_text(), "[volumes] " + std::string(kVolumeTimeoutText) + "\n");
  // Giving up the wait does not end the check, so the mark has to stay while the check is still
  // blocked.
  EXPECT_TRUE(w.state().volume_check_running.load());
  {
    std::unique_lock lock(m);
    // The earlier check made 1, so 2 means the hung one has been entered.
    cv.wait(lock, [&] { return checks.load() >= 2; });
    release = true;
  }
  cv.notify_all();
  while (w.state().volume_check_running.load()) std::this_thread::yield();
  // By now the loop above has seen the mark cleared; had the next cycle come earlier, it would
  // have been skipped like the second one.
  timer.give_up = false;
  volume_watch_cycle(w.app, timer, hung);
  // The answered check, the hung one and this last one make 3; the skipped cycle added none. The
  // last does not block because `release` is still true.
  EXPECT_EQ(checks.load(), 3);
  EXPECT_EQ(w.events().size(), 1u);  // nothing changed
}

TEST(ItemFiles, ExtensionsAndDataUrls) {
  // Case does not matter, only the last extension counts (x.tar.gz is judged by "gz"), and a name
  // that is nothing but a dot and an extension has none.
  const std::pair<const char*, bool> cases[] = {{"a.JPG", true},   {"b.woff2", true}, {".jpg", false},
                                                {"README", false}, {"a.url", false},  {"x.tar.gz", false},
                                                {"c.Cr3", true}};
  for (auto [name, want] : cases) EXPECT_EQ(has_supported_extension(name), want) << name;
  // The first one, two and three bytes cover each kind of base64 ending. One byte, ff, splits into
  // 63 and 48 and gives "/w==". Two give 63, 61, 32 and "/9g=". Three give 63, 61, 35, 63 and
  // "/9j/" without padding.
  const std::uint8_t bytes[] = {0xff, 0xd8, 0xff};
  EXPECT_EQ(to_jpeg_data_url({}), "data:image/jpeg;base64,");
  EXPECT_EQ(to_jpeg_data_url(std::span(bytes, 1)), "data:image/jpeg;base64,/w==");
  EXPECT_EQ(to_jpeg_data_url(std::span(bytes, 2)), "data:image/jpeg;base64,/9g=");
  EXPECT_EQ(to_jpeg_data_url(bytes), "data:image/jpeg;base64,/9j/");
}

TEST(ItemFiles, LockedAndUnreachableItems) {
  AppWithState w;
  TempDir t;
  write_file(t / "lib/a.jpg", "a");
  write_file(t / "lib/b.txt", "b");
  w.lib.folder((t / "lib").string());
  const auto a = register_for_test(*w.lib.db, t / "lib/a.jpg");
  ASSERT_TRUE(a);
  EXPECT_EQ(resolve_item_file_path(*w.session, a->id), t / "lib/a.jpg");
  EXPECT_EQ(resolve_item_file_path(*w.session, 999).error(), "không tìm thấy ảnh");
  // The item is still in the library but its file is gone, so the message names the path, unlike
  // the one for an unknown id.
  fs::remove(t / "lib/a.jpg");
  EXPECT_EQ(resolve_item_file_path(*w.session, a->id).error(),
            "Không thấy file " + (t / "lib/a.jpg").string() + " (ổ chưa gắn?)");
  // Puts the item into a folder whose lock is closed.
  w.lib.sql(
      "INSERT INTO vfolders(id, name, created_ms) VALUES(1, 'P', 0);"
      "INSERT INTO vfolder_items(vfolder_id, item_id) VALUES(1, " +
      std::to_string(a->id) +
      ");"
      "INSERT INTO vfolder_locks(vfolder_id, hash, hint, unlocked) VALUES(1, '$argon2id$x', '', 0);");
  // The file is put back, so the refusal that follows can come only from the lock.
  write_file(t / "lib/a.jpg", "a");
  // Word for word the answer for the unknown id 999: a locked item looks as if it did not exist.
  EXPECT_EQ(resolve_item_file_path(*w.session, a->id).error(), "không tìm thấy ảnh");
  // Asked for several items, the lookup leaves out a locked one and reports no error.
  EXPECT_TRUE(collect_item_file_paths(*w.session, std::vector<std::int64_t>{a->id}).empty());
}

}  // namespace
}  // namespace marlun::app::library_test
