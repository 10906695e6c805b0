#pragma once
// What the library commands' tests share: the application started over a
// test's own data folder and called through the dispatcher, the application
// over an open library for the single functions, and a registrar as scanning
// installs. Its own namespace keeps these short names from the other tests of
// a unity batch.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/assembly/headless_app.hpp"
#include "app/runtime/library_hooks.hpp"
#include "app/runtime/library_registry.hpp"
#include "app/runtime/services.hpp"
#include "app/runtime/state.hpp"
#include "core/database/folders.hpp"
#include "core/database/items.hpp"
#include "core/json/value.hpp"
#include "core/paths/paths.hpp"
#include "platform/desktop/trash.hpp"
#include "tests/app/no_volumes.hpp"
#include "tests/app/test_app.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app::library_test {

namespace fs = std::filesystem;
using marlun::testing::TempDir;
using marlun::testing::TestApp;
using marlun::testing::TestLibrary;
using marlun::testing::write_file;

inline json::Value parse(std::string_view text) {
  auto v = json::parse_value(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

using marlun::testing::kNoVolumes;

inline std::string error_of(const Answer& a) {
  if (a) return "(ok) " + *a;
  return a.error().is_string() ? a.error().as_string() : json::to_text(a.error());
}

// A registrar as scanning will install: the file's item in the folder that holds it.
inline Result<ItemRow> register_for_test(LibraryDb& db, const fs::path& file) {
  const auto folders = TRY(list_source_folders(db));
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return fail(CoreError::invalid_argument("not a file: " + file.string()));
  for (const auto& f : folders) {
    if (!path_lies_inside(file.native(), f.path)) continue;
    const std::string rel = fs::relative(file, f.path).generic_string();
    const auto size = static_cast<std::int64_t>(fs::file_size(file));
    std::string ext = file.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    TRY(db.write([&](db::Connection& c) -> Result<std::int64_t> {
      return c.execute(
          "INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms) VALUES(?,?,?,?,?,0,0) "
          "ON CONFLICT(folder_id, rel_path) DO NOTHING",
          f.id, rel, file.filename().string(), ext, size);
    }));
    const auto id = TRY(db.read([&](db::Connection& c) {
      return c.query_scalar<std::int64_t>("SELECT id FROM items WHERE folder_id=? AND rel_path=?", f.id, rel);
    }));
    auto row = TRY(get_item_row(db, id));
    if (!row) return fail(CoreError::not_found("item"));
    return *row;
  }
  return fail(CoreError::invalid_argument("not inside a source folder: " + file.string()));
}

inline Services with_scanning(FolderScanHooks hooks) {
  Services s;
  s.scanning = std::move(hooks);
  return s;
}

inline Services with_merging(LibraryMergeHooks hooks) {
  Services s;
  s.merging = std::move(hooks);
  return s;
}

// ---- Commands through the dispatcher ----

class LibraryCommandsTest : public ::testing::Test {
 protected:
  LibraryCommandsTest()
      : app_(
            [this](std::string_view name, std::string_view payload) {
              std::lock_guard lock(mutex_);
              events_.push_back(event_line(name, payload));
            },
            {}, services()) {}

  Services services() {
    Services s;
    s.trash = trash_;
    s.volumes = std::make_shared<platform::FakeVolumeProvider>();
    s.bookmark_cover = cover_beside;
    // Scans have tests of their own; here their events would race the commands'.
    s.scanning.run_folder_scan = [](Application&, const SessionHandle&, std::int64_t) {};
    return s;
  }

  // A bookmark's cover lies beside it, named after it.
  static std::optional<fs::path> cover_beside(const fs::path& bookmark) { return bookmark.string() + ".jpg"; }

  // The source of a bookmark added to the open library.
  std::optional<ItemSource> bookmark_source(const fs::path& folder) {
    LibraryDb& db = state().session()->db();
    auto id = db.write([&](db::Connection& c) -> Result<std::int64_t> {
      TRY(c.execute("INSERT INTO folders(path, name, added_at_ms) VALUES(?, 'marks', 0)", folder.string()));
      TRY(
          c.execute("INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms) "
                    "VALUES(?, 'site.url', 'site.url', 'url', 1, 0, 0)",
                    c.last_insert_rowid()));
      return c.last_insert_rowid();
    });
    EXPECT_TRUE(id) << id.error().display();
    return id ? cached_item_source(*state().session(), *id) : std::nullopt;
  }

  void SetUp() override {
    ::testing::internal::CaptureStderr();
    SetupOptions options;
    options.data_dir = tmp_.path();
    auto r = app_.start(options);
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r.has_value()) << r.error();
  }

  Answer call(std::string name, std::string_view args = "{}") { return app_.call(std::move(name), parse(args)); }
  std::vector<std::string> take_events() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }
  AppState& state() { return *app_.app().app_state(); }
  // Given before the first call that uses them; nothing reads them before.
  LibraryMergeHooks& merging() { return app_.app().services().merging; }
  std::string quoted(const fs::path& p) { return json::to_text(json::Value(p.string())); }

  TempDir tmp_;
  TempDir photos_;
  std::shared_ptr<platform::FolderTrash> trash_ = std::make_shared<platform::FolderTrash>(photos_ / "trash");
  std::mutex mutex_;
  std::vector<std::string> events_;
  HeadlessApp app_;
};

// The application over an open library, as set-up leaves it.
struct AppWithState {
  TestLibrary lib;
  TempDir data;
  TestApp test;
  Application& app = test.app;
  SessionHandle session;
  explicit AppWithState(Services services = {}) : test(std::move(services)) {
    session = marlun::testing::test_session(lib.db, library_key_for_path(lib.path()));
    test.register_state(session, data.path());
  }
  AppState& state() { return *test.state(); }
  std::vector<RecordingEventSink::Event> events() const { return test.events(); }
};

}  // namespace marlun::app::library_test
