#pragma once
// A running headless application over a small generated library: one source
// folder with real files, items inserted with plain SQL, and every event the
// pages would get recorded.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/assembly/headless_app.hpp"
#include "app/commands/items/item_services.hpp"
#include "app/runtime/item_platform.hpp"
#include "app/runtime/state.hpp"
#include "core/library_db.hpp"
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
  }

  void TearDown() override {
    app::install_media_readers(nullptr);
    app::install_thumbnail_service(nullptr);
    app::install_export_engine(nullptr);
    app::install_xmp_services(nullptr);
    app::install_proof_star_sync(nullptr);
    app::install_item_platform(nullptr);
    app_.reset();
  }

  // Starts the application on the library; items can be added before or after.
  void start() {
    app_ = std::make_unique<app::HeadlessApp>([this](std::string_view name, std::string_view payload) {
      std::lock_guard lock(events_mutex_);
      events_.push_back(std::string(name) + " " + std::string(payload));
    });
    ::testing::internal::CaptureStderr();
    auto r = app_->start(app::SetupOptions{tmp_ / "data", tmp_ / "lib.sqlite"});
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error();
    folder_ = insert_folder(photos_.string());
  }

  app::AppState& state() { return *app_->shell().states().try_get<app::AppState>(); }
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
  std::string call(std::string_view cmd, std::string_view args = "{}") {
    return app_->call_line(std::string(R"({"cmd":")") + std::string(cmd) + R"(","args":)" + std::string(args) + "}");
  }

  std::vector<std::string> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }
  void clear_events() {
    std::lock_guard lock(events_mutex_);
    events_.clear();
  }
  // Runs the main loop until an event line starting with `prefix` arrived.
  bool wait_for_event(std::string_view prefix) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    return app_->shell().run_until([&] {
      for (const auto& e : events())
        if (e.starts_with(prefix)) return true;
      return std::chrono::steady_clock::now() > deadline;
    });
  }

  TempDir tmp_;
  std::filesystem::path photos_;
  std::unique_ptr<app::HeadlessApp> app_;
  std::int64_t folder_ = 0;
  std::int64_t next_added_ = 1;
  std::mutex events_mutex_;
  std::vector<std::string> events_;
};

}  // namespace marlun::testing
