#pragma once
// An application over a small generated library, called through the real
// dispatcher: one source folder with real files, items inserted with plain
// SQL, the services a test gives it (fakes of the later subsystems), and every
// event the pages would get recorded.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/items/item_frame.hpp"
#include "app/commands/items/item_services.hpp"
#include "app/runtime/item_platform.hpp"
#include "app/runtime/services.hpp"
#include "app/runtime/state.hpp"
#include "core/database/library_db.hpp"
#include "tests/app/test_app.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::testing {

struct NewItem {
  std::string rel;  // relative path, also the name
  std::string ext;
  std::int64_t size = 100;
  bool write_file = true;  // create the file on disk
};

class ItemAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    photos_ = tmp_ / "photos";
    std::filesystem::create_directories(photos_);
    auto db = open_library(tmp_ / "lib.sqlite");
    ASSERT_TRUE(db) << db.error().display();
    db_ = std::move(*db);
  }

  void TearDown() override { app_.reset(); }

  // Starts the application on the library with the services filled in by
  // then and the item windows state the assembly manages; items can be added
  // before or after.
  void start() {
    app_ = std::make_unique<TestApp>(services_);
    app_->app.states().emplace<app::ItemWindows>();
    app_->register_state(test_session(db_), tmp_ / "data");
    folder_ = insert_folder(photos_.string());
  }

  app::AppState& state() { return *app_->state(); }
  LibraryDb& db() { return state().session()->db(); }
  std::string key() { return state().session()->key(); }

  void sql(std::string_view text) {
    auto r = db().write([&](db::Connection& c) { return c.execute_batch(text); });
    ASSERT_TRUE(r) << r.error().display() << "\n" << text;
  }

  template <class T>
  T scalar(std::string_view text) {
    auto r = db().read([&](db::Connection& c) { return c.query_scalar<T>(text); });
    EXPECT_TRUE(r) << r.error().display() << "\n" << text;
    return r ? *r : T{};
  }

  std::int64_t insert_folder(const std::string& path) {
    auto id = db().write([&](db::Connection& c) -> Result<std::int64_t> {
      TRY(c.execute("INSERT INTO folders(path,name,added_at_ms) VALUES(?,?,0)", path, path));
      return c.last_insert_rowid();
    });
    EXPECT_TRUE(id) << id.error().display();
    return id ? *id : 0;
  }

  std::int64_t add_item(const NewItem& item) {
    if (item.write_file) write_file(photos_ / item.rel, std::string(static_cast<std::size_t>(item.size), 'x'));
    auto id = db().write([&](db::Connection& c) -> Result<std::int64_t> {
      TRY(
          c.execute("INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,path_key) "
                    "VALUES(?,?,?,?,?,?,?,?)",
                    folder_, item.rel, item.rel, item.ext, item.size, 1000, next_added_++, item.rel));
      return c.last_insert_rowid();
    });
    EXPECT_TRUE(id) << id.error().display();
    return id ? *id : 0;
  }

  // A closed lock on a new virtual folder holding the items.
  std::int64_t lock_items(const std::vector<std::int64_t>& ids) {
    auto vf = db().write([&](db::Connection& c) -> Result<std::int64_t> {
      TRY(c.execute("INSERT INTO vfolders(name,created_ms) VALUES('Secret',0)"));
      const std::int64_t v = c.last_insert_rowid();
      for (auto id : ids) TRY(c.execute("INSERT INTO vfolder_items(vfolder_id,item_id) VALUES(?,?)", v, id));
      TRY(c.execute("INSERT INTO vfolder_locks(vfolder_id,hash,hint,unlocked) VALUES(?,'h','',0)", v));
      return v;
    });
    EXPECT_TRUE(vf) << vf.error().display();
    return vf ? *vf : 0;
  }

  // The call's reply line: {"ok":...} or {"err":...}.
  std::string call(std::string_view cmd, std::string_view args = "{}") { return reply_line(app_->call(cmd, args)); }
  // The same as the page in the window `label` makes it.
  std::string call_from(std::string_view label, std::string_view cmd, std::string_view args = "{}") {
    return reply_line(app_->call(cmd, args, std::string(label)));
  }

  // Each event as "name payload".
  std::vector<std::string> events() {
    std::vector<std::string> out;
    for (const auto& e : app_->events()) out.push_back(e.name + " " + e.payload);
    return out;
  }
  void clear_events() { app_->sink->clear(); }
  // Waits until the background jobs the calls started have ended.
  bool wait_for_jobs() { return app_->app.jobs().wait_idle(std::chrono::seconds(20)); }

  TempDir tmp_;
  app::Services services_;
  std::filesystem::path photos_;
  std::shared_ptr<LibraryDb> db_;
  std::unique_ptr<TestApp> app_;
  std::int64_t folder_ = 0;
  std::int64_t next_added_ = 1;

 private:
  // "ok <json>" as {"ok":<json>}, "err <json>" as {"err":<json>}.
  static std::string reply_line(const std::string& answer) {
    const auto space = answer.find(' ');
    return "{\"" + answer.substr(0, space) + "\":" + answer.substr(space + 1) + "}";
  }
};

}  // namespace marlun::testing
