/*
 * Runs the auto-import commands inside a started application and checks their replies, events and
 * stored settings. A fake watcher factory and a fake registration are put into the services before
 * the application starts, so no real folder watching takes place. A test plays the watcher by
 * calling the feed the application handed over; the changes then go through the import job and the
 * fake registration into the database, and come back as events. The fakes are used by the test and
 * by the application's threads, so their lists are read under a mutex. Tests wait for jobs or
 * events before looking at work done on another thread.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/scanning/auto_import.hpp"
#include "app/runtime/jobs.hpp"
#include "core/database/folders.hpp"
#include "core/database/items.hpp"
#include "core/scan/auto_import_settings.hpp"
#include "platform/desktop/open.hpp"
#include "tests/app/item_fixture.hpp"

namespace marlun::testing {
namespace {

namespace fs = std::filesystem;

// The watchers the application opened, each with the callback that feeds it.
struct FakeWatchers {
  // An entry stays in the list after its watcher is closed; the alive flag tells whether it still
  // counts.
  struct Opened {
    fs::path root;
    app::WatchChanges feed;
    // Shared with the Handle, so it can still be read once the application has destroyed that
    // handle.
    std::shared_ptr<std::atomic<bool>> alive;
  };
  // Destroying the handle is how a watcher ends; the destructor records that by clearing the flag.
  class Handle final : public app::WatcherHandle {
   public:
    explicit Handle(std::shared_ptr<std::atomic<bool>> alive) : alive_(std::move(alive)) {}
    ~Handle() override { alive_->store(false); }

   private:
    std::shared_ptr<std::atomic<bool>> alive_;
  };

  // Guards both fields below; the opener installed in SetUp takes it too.
  std::mutex mutex;
  std::vector<Opened> opened;
  // While not empty, each attempt to open a watcher fails with this text and leaves no entry in
  // the list.
  std::string fail_with;

  // Roots come in the order of opening, and a root with two live watchers appears twice.
  std::vector<fs::path> live_roots() {
    std::lock_guard lock(mutex);
    std::vector<fs::path> out;
    for (const Opened& o : opened)
      if (o.alive->load()) out.push_back(o.root);
    return out;
  }
  // The feed of the live watcher on `root`.
  app::WatchChanges feed_of(const fs::path& root) {
    // If two live watchers share the root, the one opened first is taken. The feed is returned as
    // a copy, so the caller runs it without holding the mutex. With no live watcher the result is
    // an empty feed, which tests as false.
    std::lock_guard lock(mutex);
    for (const Opened& o : opened)
      if (o.root == root && o.alive->load()) return o.feed;
    return {};
  }
};

// Each registered path gets an item row, as registration would make it.
struct FakeRegistration {
  std::mutex mutex;
  std::vector<fs::path> paths;
  // Set by SetUp once the application has started; they are read when a file is registered, not
  // before.
  std::int64_t folder_id = 0;
  fs::path folder;

  Result<ItemRow> operator()(LibraryDb& db, const fs::path& file) {
    {
      // The lock covers just the list and is released before the database write. The path is noted
      // first, so an attempt is recorded even if the insert fails.
      std::lock_guard lock(mutex);
      paths.push_back(file);
    }
    // Computed from the path text alone: photos/in/a.jpg relative to photos gives in/a.jpg.
    const std::string rel = file.lexically_relative(folder).string();
    const std::int64_t id = TRY(db.write([&](db::Connection& c) -> Result<std::int64_t> {
      TRY(
          c.execute("INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,path_key) "
                    "VALUES(?,?,?,?,?,?,?,?)",
                    folder_id, rel, file.filename().string(), "jpg", 1, 1000, 1, rel));
      return c.last_insert_rowid();
    }));
    // The row is read back from the database, so it also carries the values the insert left to the
    // schema.
    auto row = TRY(get_item_row(db, id));
    return std::move(*row);
  }
};

class AutoImportTest : public ItemAppTest {
 protected:
  // The order matters: the base SetUp prepares services_, the fakes replace parts of it, and only
  // then does start() bring up the application with them.
  void SetUp() override {
    ItemAppTest::SetUp();
    fs::create_directories(photos_ / "in");
    opener_ = std::make_shared<platform::RecordingOpener>();
    services_.opener = opener_;
    // The lambda holds the fake by shared pointer, so the fake lives at least as long as the
    // services that call it.
    services_.scanning.open_folder_watcher =
        [w = watchers_](Workers&, const fs::path& root,
                        app::WatchChanges feed) -> Result<std::unique_ptr<app::WatcherHandle>> {
      std::lock_guard lock(w->mutex);
      if (!w->fail_with.empty()) return std::unexpected(CoreError::watch(w->fail_with));
      auto alive = std::make_shared<std::atomic<bool>>(true);
      w->opened.push_back({root, std::move(feed), alive});
      return std::make_unique<FakeWatchers::Handle>(alive);
    };
    services_.scanning.register_file_path = [r = registration_](LibraryDb& db, const fs::path& file) {
      return (*r)(db, file);
    };
    // Every reading of the clock is a second later: files settle on their second look.
    services_.clock = [tick = std::make_shared<std::atomic<std::int64_t>>(0)] {
      // Readings run 1000 s, 1001 s, 1002 s and so on, and one step is longer than the settle time
      // of 800 ms. The counter is atomic because the clock may be read on several threads.
      return std::chrono::steady_clock::time_point(std::chrono::seconds(1000 + tick->fetch_add(1)));
    };
    ::testing::internal::CaptureStderr();
    start();
    registration_->folder = photos_;
    registration_->folder_id = folder_;
    // Drops what was sent during start-up, so a test compares just the events it caused.
    clear_events();
  }
  void TearDown() override {
    // The application goes first, so whatever its threads print while stopping still lands in the
    // captured output.
    app_.reset();
    ::testing::internal::GetCapturedStderr();
  }

  // An empty folder becomes JSON null. The path is not escaped, so it must hold no quote or
  // backslash.
  std::string settings_json(bool enabled, const std::string& folder, bool notify) {
    return std::string(R"({"settings":{"enabled":)") + (enabled ? "true" : "false") + R"(,"folder":)" +
           (folder.empty() ? "null" : "\"" + folder + "\"") + R"(,"notify":)" + (notify ? "true" : "false") + "}}";
  }
  // Reuses the request text without its wrapper: the 12 characters of {"settings": are cut from
  // the front and one closing brace from the end.
  std::string reply_json(bool enabled, const std::string& folder, bool notify) {
    const std::string args = settings_json(enabled, folder, notify);
    return args.substr(std::string(R"({"settings":)").size(), args.size() - std::string(R"({"settings":)").size() - 1);
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (const auto& e : app_->events()) out.push_back(e.name);
    return out;
  }
  // Waits (without timing anything) until an event of that name was sent.
  std::optional<std::string> wait_for_event(const std::string& name) {
    // Gives up after 2000 rounds of 10 ms, about 20 seconds. Events sent earlier match too, so a
    // test clears them before the action it waits for.
    for (int i = 0; i < 2000; ++i) {
      for (const auto& e : app_->events())
        if (e.name == name) return e.payload;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }
  // The name stays in the list until the job has ended, so after switching off a test has to wait
  // for the jobs before it expects false.
  bool auto_import_running() {
    const auto names = app_->app.jobs().running();
    return std::find(names.begin(), names.end(), "auto-import") != names.end();
  }

  std::shared_ptr<platform::RecordingOpener> opener_;
  std::shared_ptr<FakeWatchers> watchers_ = std::make_shared<FakeWatchers>();
  std::shared_ptr<FakeRegistration> registration_ = std::make_shared<FakeRegistration>();
};

TEST_F(AutoImportTest, AFreshLibraryHasItOffWithNoticesOn) {
  EXPECT_EQ(call("get_auto_import"), R"({"ok":{"enabled":false,"folder":null,"notify":true}})");
}

TEST_F(AutoImportTest, SettingsAreStoredInTheirCanonicalFormAndAnnounced) {
  fs::create_symlink(photos_ / "in", tmp_ / "link");
  // A ".." component, a "." component and a link on the way.
  const std::string asked = (photos_ / ".." / "link").string() + "/./";
  // photos_ lies directly in the temporary folder, so photos_/../link/./ leads through the link to
  // photos_/in.
  const std::string canonical = (photos_ / "in").string();
  EXPECT_EQ(call("set_auto_import", settings_json(true, asked, false)),
            "{\"ok\":" + reply_json(true, canonical, false) + "}");
  EXPECT_EQ(call("get_auto_import"), "{\"ok\":" + reply_json(true, canonical, false) + "}");
  // A single event: the folder is already inside the source folder photos_, so the library itself
  // does not change.
  EXPECT_EQ(events(), std::vector<std::string>{"auto-import-changed " + reply_json(true, canonical, false)});
  EXPECT_EQ(watchers_->live_roots(), std::vector<fs::path>{photos_ / "in"});
  EXPECT_TRUE(auto_import_running());

  // Turned off: the watcher goes at once, its thread at its next turn.
  EXPECT_EQ(call("set_auto_import", settings_json(false, canonical, true)),
            "{\"ok\":" + reply_json(false, canonical, true) + "}");
  // Checked before waiting for the jobs, because the watcher must be gone when the command
  // returns.
  EXPECT_TRUE(watchers_->live_roots().empty());
  EXPECT_TRUE(wait_for_jobs());
  EXPECT_FALSE(auto_import_running());
}

// An empty string and an absent folder both read as null. The enabled switch is kept as asked, but
// without a folder there is nothing to watch.
TEST_F(AutoImportTest, AnEmptyFolderIsNone) {
  EXPECT_EQ(call("set_auto_import", R"({"settings":{"enabled":true,"folder":"","notify":true}})"),
            R"({"ok":{"enabled":true,"folder":null,"notify":true}})");
  EXPECT_EQ(call("set_auto_import", R"({"settings":{"enabled":true,"notify":true}})"),
            R"({"ok":{"enabled":true,"folder":null,"notify":true}})");
  EXPECT_EQ(call("get_auto_import"), R"({"ok":{"enabled":true,"folder":null,"notify":true}})");
  EXPECT_TRUE(watchers_->live_roots().empty());
}

TEST_F(AutoImportTest, AFolderThatCannotBeWatchedIsRefusedAndNothingIsStored) {
  write_file(photos_ / "in" / "a.jpg", "x");
  const std::string file = (photos_ / "in" / "a.jpg").string();
  const std::string missing = (photos_ / "nowhere").string();
  struct Case {
    std::string folder;
    std::string refusal;
  };
  // One case each for a plain file, a path that does not exist and a relative path. The messages
  // are compared in full.
  const Case cases[] = {
      {file, "không phải thư mục: " + file},
      {missing, missing + ": No such file or directory (os error 2)"},
      {"in", "in: path is not absolute"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(call("set_auto_import", settings_json(true, c.folder, true)), "{\"err\":\"" + c.refusal + "\"}");
  EXPECT_EQ(call("get_auto_import"), R"({"ok":{"enabled":false,"folder":null,"notify":true}})");
  EXPECT_TRUE(events().empty());
}

// Either switch missing, or one of the wrong type, refuses the whole argument; "yes" is not taken
// as true. The folder is the one field that may be left out.
TEST_F(AutoImportTest, SettingsWithoutBothSwitchesDoNotRead) {
  for (const char* args : {R"({"settings":{"folder":null,"notify":true}})", R"({"settings":{"enabled":true}})",
                           R"({"settings":{"enabled":"yes","notify":true}})", R"({})"}) {
    const std::string reply = call("set_auto_import", args);
    EXPECT_TRUE(reply.starts_with(R"({"err":"invalid args `settings` for command `set_auto_import`)"))
        << args << " " << reply;
  }
  EXPECT_EQ(call("get_auto_import"), R"({"ok":{"enabled":false,"folder":null,"notify":true}})");
}

TEST_F(AutoImportTest, AFolderOutsideTheLibraryBecomesASourceFolderOnce) {
  fs::create_directories(tmp_ / "incoming");
  const std::string folder = (tmp_ / "incoming").string();
  EXPECT_EQ(call("set_auto_import", settings_json(true, folder, true)),
            "{\"ok\":" + reply_json(true, folder, true) + "}");
  EXPECT_EQ(event_names(), (std::vector<std::string>{"library-changed", "auto-import-changed"}));
  auto folders = list_source_folders(db());
  ASSERT_TRUE(folders);
  // photos_ from the fixture and the new folder.
  ASSERT_EQ(folders->size(), 2u);
  EXPECT_EQ(folders->back().path, folder);
  EXPECT_EQ(folders->back().kind, "dir");
  // Its folder watcher and the auto-import watcher.
  EXPECT_EQ(watchers_->live_roots(), (std::vector<fs::path>{tmp_ / "incoming", tmp_ / "incoming"}));

  clear_events();
  EXPECT_EQ(call("set_auto_import", settings_json(true, folder, false)),
            "{\"ok\":" + reply_json(true, folder, false) + "}");
  // The folder is a source folder by now, so no library-changed is sent and no second row is made.
  EXPECT_EQ(event_names(), std::vector<std::string>{"auto-import-changed"});
  EXPECT_EQ(list_source_folders(db())->size(), 2u);
}

TEST_F(AutoImportTest, AWatcherThatCannotStartPutsThePreviousSettingsBack) {
  const std::string before = (photos_ / "in").string();
  ASSERT_EQ(call("set_auto_import", settings_json(true, before, true)),
            "{\"ok\":" + reply_json(true, before, true) + "}");
  clear_events();

  // A folder that holds a source folder cannot become one itself.
  const std::string outer = tmp_.path().string();
  // The temporary folder contains photos_, which is already a source folder, so it is refused.
  const std::string reply = call("set_auto_import", settings_json(true, outer, false));
  EXPECT_TRUE(reply.starts_with("{\"err\":\"" + outer + ": invalid argument: ")) << reply;
  EXPECT_EQ(call("get_auto_import"), "{\"ok\":" + reply_json(true, before, true) + "}");
  // Still exactly one live watcher, on the previous folder: the failed change neither lost it nor
  // left another behind.
  EXPECT_EQ(watchers_->live_roots(), std::vector<fs::path>{photos_ / "in"});
  EXPECT_TRUE(events().empty());

  {
    std::lock_guard lock(watchers_->mutex);
    watchers_->fail_with = "no more watches";
  }
  // Lies inside photos_, so it needs no source folder of its own and the failure comes from
  // opening the watcher.
  const std::string inner = (photos_ / "in" / "deeper").string();
  fs::create_directories(inner);
  EXPECT_EQ(call("set_auto_import", settings_json(true, inner, true)),
            "{\"err\":\"" + inner + ": watcher: no more watches\"}");
  EXPECT_EQ(call("get_auto_import"), "{\"ok\":" + reply_json(true, before, true) + "}");
}

TEST_F(AutoImportTest, TheFolderIsOpenedInTheFileManager) {
  EXPECT_EQ(call("open_auto_import_folder"), R"({"err":"Chưa chọn thư mục theo dõi"})");

  const std::string folder = (photos_ / "in").string();
  // Stored with auto-import switched off: opening the folder does not depend on the switch.
  ASSERT_EQ(call("set_auto_import", settings_json(false, folder, true)),
            "{\"ok\":" + reply_json(false, folder, true) + "}");
  EXPECT_EQ(call("open_auto_import_folder"), R"({"ok":null})");
  EXPECT_EQ(opener_->requests, (std::vector<platform::RecordingOpener::Request>{{"open", folder}}));

  opener_->fail_with = "no application";
  EXPECT_EQ(call("open_auto_import_folder"), R"({"err":"file-manager: no application"})");

  // The drive went away: nothing is started.
  opener_->fail_with.clear();
  fs::remove_all(photos_ / "in");
  EXPECT_EQ(call("open_auto_import_folder"), "{\"err\":\"Không mở được thư mục (ổ chưa gắn?): " + folder + "\"}");
  // Still the one request from the first success; neither the failing opener nor the missing
  // folder added another.
  EXPECT_EQ(opener_->requests.size(), 1u);
}

TEST_F(AutoImportTest, SettledFilesAreRegisteredInOneBatchInPathOrder) {
  const fs::path in = photos_ / "in";
  ASSERT_EQ(call("set_auto_import", settings_json(true, in.string(), false)),
            "{\"ok\":" + reply_json(true, in.string(), false) + "}");
  clear_events();
  // The feed is the way in for changes, as no real watcher looks at the files written below.
  app::WatchChanges feed = watchers_->feed_of(in);
  ASSERT_TRUE(feed);

  write_file(in / "b.jpg", "bbbb");
  write_file(in / "a.jpg", "aa");
  write_file(in / "~a.jpg", "aa");
  write_file(in / "empty.jpg", "");
  write_file(in / "sub" / "c.jpg", "cc");
  // All five changes go in as one call and out of path order. "~a.jpg" is left out for its name
  // and "empty.jpg" for having no content, which leaves three files.
  feed({WatchChange{WatchChange::Created{in / "b.jpg"}}, WatchChange{WatchChange::Created{in / "~a.jpg"}},
        WatchChange{WatchChange::Modified{in / "a.jpg"}}, WatchChange{WatchChange::Created{in / "empty.jpg"}},
        WatchChange{WatchChange::Created{in / "sub" / "c.jpg"}}});

  const auto added = wait_for_event("auto-import-added");
  ASSERT_TRUE(added);
  {
    std::lock_guard lock(registration_->mutex);
    EXPECT_EQ(registration_->paths, (std::vector<fs::path>{in / "a.jpg", in / "b.jpg", in / "sub" / "c.jpg"}));
  }
  // The ids come from the database in path order, the order the event must list them in.
  const auto ids = scalar<std::string>(
      "SELECT group_concat(id, ',') FROM (SELECT id FROM items WHERE rel_path LIKE 'in/%' ORDER BY rel_path)");
  // importMs is a measured time that differs from run to run, so the payload is compared up to
  // that point.
  EXPECT_EQ(added->substr(0, added->find(R"(,"importMs":)")), R"({"count":3,"ids":[)" + ids + R"(],"notify":false)");
  EXPECT_EQ(event_names(), (std::vector<std::string>{"library-changed", "auto-import-added"}));
  const auto* state = app_->state();
  ASSERT_NE(state, nullptr);
  // stoll stops at the first comma, so the lookup is for the first of the three ids.
  EXPECT_TRUE(app::peek_item_source(*state->session(), std::stoll(ids)).has_value());
}

}  // namespace
}  // namespace marlun::testing
