// Library edits sent with the key of a library that is no longer open, as a
// dialog or a view opened before a switch sends them: each is refused with the
// switch text before it runs, and neither library changes.

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/assembly/headless_app.hpp"
#include "app/runtime/dispatch.hpp"
#include "app/runtime/library_registry.hpp"
#include "app/runtime/state.hpp"
#include "core/database/library_db.hpp"
#include "platform/os/volumes.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using marlun::testing::TempDir;
using marlun::testing::write_file;

// Every row of every table, read through a connection of its own.
std::string dump_library(const fs::path& file) {
  sqlite3* db = nullptr;
  std::string out;
  // SQLite can hand back a handle even when the open fails, so the failure path closes it too;
  // closing a null handle does nothing.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    ADD_FAILURE() << "cannot open " << file;
    return out;
  }
  // Prepares one statement, hands each result row to the callback and finalizes the statement.
  // ASSERT_EQ needs a function that returns void, which this lambda is and dump_library is not. A
  // statement that fails to prepare is therefore reported and skipped, and the dump goes on.
  auto each_row = [&](const std::string& sql, auto&& row) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db);
    while (sqlite3_step(st) == SQLITE_ROW) row(st);
    sqlite3_finalize(st);
  };
  std::vector<std::string> tables;
  // Ordering by name gives two dumps of one library the same table sequence, so they can be
  // compared as plain strings. SQLite's internal tables are left out.
  each_row("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name",
           [&](sqlite3_stmt* st) { tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))); });
  for (const std::string& table : tables) {
    out += "[" + table + "]\n";
    each_row("SELECT * FROM \"" + table + "\"", [&](sqlite3_stmt* st) {
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const unsigned char* text = sqlite3_column_text(st, c);
        // A NULL column has no text and would be a null pointer here, so it is spelled out.
        // Numbers come back as decimal text: 0 gives "0|" while NULL gives "NULL|".
        out += text ? reinterpret_cast<const char*>(text) : "NULL";
        out += '|';
      }
      out += '\n';
    });
  }
  sqlite3_close(db);
  return out;
}

// Builds two libraries with the same rows, switches from the first to the second and keeps the
// first one's key in stale_key_. A test body starts with the second library open, its start-up
// work done, no scans counted and no events recorded.
class StaleLibraryKeyTest : public ::testing::Test {
 protected:
  StaleLibraryKeyTest()
      : app_(
            [this](std::string_view name, std::string_view) {
              // Events may arrive on other threads than the test's, so the list is reached only
              // under the mutex, here and in the test. Only the name is kept, as the payload plays
              // no part in the checks.
              std::lock_guard lock(mutex_);
              events_.emplace_back(name);
            },
            {}, services()) {}

  Services services() {
    Services s;
    s.volumes = std::make_shared<platform::FakeVolumeProvider>();
    // Stands in for the real folder scan and only counts, so a scan that a refused call had
    // started would show in scans_.
    s.scanning.run_folder_scan = [this](Application&, const SessionHandle&, std::int64_t) { ++scans_; };
    return s;
  }

  void SetUp() override {
    // "more" and "auto" are the folders that add_folder and set_auto_import name later. They exist
    // on disk, so a refusal of those calls cannot be put down to a missing path.
    fs::create_directories(photos_ / "shoot");
    fs::create_directories(photos_ / "more");
    fs::create_directories(photos_ / "auto");
    write_file(photos_ / "shoot/a.jpg", "jpeg");
    ::testing::internal::CaptureStderr();
    auto started = app_.start(SetupOptions{tmp_ / "data"});
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started.has_value()) << started.error();
    ASSERT_TRUE(opened());

    first_ = tmp_ / "data/library.sqlite";
    // The key is derived from the path, so it can be kept as text and sent after the session it
    // belonged to is gone.
    stale_key_ = library_key_for_path(first_);
    seed(app_.app().app_state()->session()->db());
    ASSERT_TRUE(app_.call("create_library", json::Value::object({{"name", "Trip"}})));
    second_ = tmp_ / "data/libraries/Trip.sqlite";
    {
      // The same rows under the same ids: what the stale page names exists here too.
      auto trip = open_library(second_);
      // The second library is filled through a handle of its own before the switch. The block ends
      // that handle's scope, and the switch then opens a file that already holds the rows.
      ASSERT_TRUE(trip) << trip.error().display();
      seed(**trip);
    }
    auto switched = app_.call("switch_library", json::Value::object({{"path", second_.string()}}));
    ASSERT_TRUE(switched) << json::to_text(switched.error());
    // Proves that the switch took effect. Were the first library still open, its key would not be
    // stale and the edits would be allowed.
    ASSERT_EQ(app_.app().app_state()->session()->key(), library_key_for_path(second_));
    ASSERT_TRUE(opened());
    // Cleared only after opened() has seen the start-up jobs end. Done earlier, a late scan or
    // event of the switch would be counted against the stale calls.
    scans_ = 0;
    std::lock_guard lock(mutex_);
    events_.clear();
  }

  // Whether the open library's start-up work (its item index, volume check and
  // first scans) ended within 30 s; its watchers run on.
  bool opened() {
    // 3000 rounds with a pause of 10 ms make up the 30 s. An idle application returns in the first
    // round without any pause.
    for (int i = 0; i < 3000; ++i) {
      bool busy = false;
      for (const std::string& job : app_.app().jobs().running())
        busy =
            busy || job == "open-library" || job == "item-index" || job == "volume-check" || job.starts_with("scan-");
      if (!busy) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // A source folder with an item, its comment and tag, a tag group, a virtual
  // folder in quick access and a smart folder.
  void seed(LibraryDb& db) {
    const std::string shoot = (photos_ / "shoot").string();
    // Parents go in before the rows that point at them: folder, item, then comment and tag link.
    // TRY leaves the lambda at the first failed statement, and the error reaches the assertion
    // below. The ids are fixed at 1, so both libraries answer to the same ones.
    auto r = db.write([&](db::Connection& c) -> Result<void> {
      TRY(c.execute("INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,?,'shoot',0)", shoot));
      TRY(
          c.execute_batch("INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,path_key) "
                          "VALUES(1,1,'a.jpg','a.jpg','jpg',4,1000,1,'a.jpg');"
                          "INSERT INTO comments(id,item_id,text,created_ms) VALUES(1,1,'Cần chỉnh sáng',0);"
                          "INSERT INTO tags(id,name) VALUES(1,'Biển');"
                          "INSERT INTO item_tags(item_id,tag_id) VALUES(1,1);"
                          "INSERT INTO tag_groups(id,name,color) VALUES(1,'Nơi chốn','aqua');"
                          "INSERT INTO tag_group_members(group_id,tag_id) VALUES(1,1);"
                          "INSERT INTO vfolders(id,name,created_ms) VALUES(1,'Chọn',0);"
                          "INSERT INTO quick_access(kind,target_id,sort_order) VALUES('vfolder',1,0);"
                          "INSERT INTO smart_folders(id,name,created_ms) VALUES(1,'Năm sao',0);"));
      return {};
    });
    // A failure here leaves only seed(); the rest of SetUp still runs, but GoogleTest then skips
    // the test body.
    ASSERT_TRUE(r) << r.error().display();
  }

  // The call's answer under the stale key: "ok <json>" or "err <json>".
  std::string stale_call(const std::string& name, std::string args_json) {
    // Splices the key in behind the first brace: {"id":1} becomes {"lib":"<key>","id":1}. The text
    // must contain a brace, since replace throws when find has no match.
    args_json.replace(args_json.find('{'), 1, R"({"lib":")" + stale_key_ + R"(",)");
    // Empty arguments {} have become {"lib":"<key>",} by now; the comma before the closing brace
    // is dropped to make it valid JSON.
    if (args_json.ends_with(",}")) args_json.replace(args_json.size() - 2, 1, "");
    auto args = json::parse_value(args_json);
    EXPECT_TRUE(args.has_value()) << args_json;
    const Answer a = app_.call(name, args ? *args : json::Value());
    return a ? "ok " + *a : "err " + json::to_text(a.error());
  }

  TempDir tmp_;
  TempDir photos_;
  fs::path first_, second_;
  std::string stale_key_;
  std::atomic<int> scans_ = 0;
  std::mutex mutex_;
  std::vector<std::string> events_;
  // Declared last on purpose of order: the constructor's callbacks use mutex_, events_ and scans_,
  // which are thus built before the application and destroyed after it.
  HeadlessApp app_;
};

TEST_F(StaleLibraryKeyTest, EditsUnderTheKeyOfTheLibraryLeftAreRefusedAndChangeNothing) {
  struct Case {
    const char* command;
    std::string args;
  };
  // The ids are all 1, which seed() put into both libraries. A call that slipped past the key
  // check would find its row in the open library and change it, instead of failing for a missing
  // one.
  const Case cases[] = {
      {"add_comment", R"({"itemId":1,"text":"x"})"},
      {"update_comment", R"({"id":1,"text":"x"})"},
      {"delete_comment", R"({"id":1})"},
      {"set_primary_color", R"({"id":1,"rgb":[1,2,3]})"},
      {"add_folder", R"({"path":")" + (photos_ / "more").string() + R"("})"},
      {"remove_folder", R"({"folderId":1})"},
      {"rescan_folder", R"({"folderId":1})"},
      {"rescan_all", "{}"},
      {"set_quick_access", R"({"kind":"vfolder","ids":[1],"on":false})"},
      {"reorder_quick_access", R"({"entries":[{"kind":"smart","id":1},{"kind":"vfolder","id":1}]})"},
      {"set_tag_starred", R"({"names":["Biển"],"starred":true})"},
      {"create_tag_group", R"({"name":"Người","color":null})"},
      {"set_tag_group_color", R"({"id":1,"color":"red"})"},
      {"add_tags_to_group", R"({"id":1,"names":["Núi"]})"},
      {"remove_tags_from_group", R"({"id":1,"names":["Biển"]})"},
      {"create_vfolder", R"({"name":"Tuyển chọn"})"},
      {"set_vfolder_props", R"({"id":1,"props":{"color":"green"}})"},
      {"create_smart_folder", R"({"name":"Một sao","isGroup":false,"rules":null})"},
      {"set_auto_import",
       R"({"settings":{"enabled":true,"folder":")" + (photos_ / "auto").string() + R"(","notify":true}})"},
      {"set_xmp_settings", R"({"settings":{"read":false,"write":true}})"},
      {"sync_xmp_folder", R"({"folderId":1})"},
      {"set_collect_dir", R"({"folderId":1})"},
  };
  const std::string first_before = dump_library(first_);
  const std::string second_before = dump_library(second_);
  // The whole answer is compared, so an error raised for another reason does not pass as a
  // refusal.
  const std::string refused = "err " + json::to_text(json::Value(std::string(kLibraryChangedText)));
  for (const Case& c : cases) EXPECT_EQ(stale_call(c.command, c.args), refused) << c.command;

  // Both files are checked, because a stale edit could land in the library it was meant for or in
  // the one now open.
  EXPECT_EQ(dump_library(first_), first_before);
  EXPECT_EQ(dump_library(second_), second_before);
  EXPECT_EQ(scans_, 0);  // a refused call started nothing: the refusal comes before the body
  // This is a file beside the databases, so the dumps above would not show it.
  EXPECT_FALSE(fs::exists(tmp_ / "data/collect-dirs.json"));
  std::lock_guard lock(mutex_);
  // The message is evaluated only when the check fails, and then the list has a first element.
  EXPECT_TRUE(events_.empty()) << events_.front();
}

}  // namespace
}  // namespace marlun::app
