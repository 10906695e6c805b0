#include "app/commands/libraries/library_commands.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/assembly/headless_app.hpp"
#include "app/commands/items/item_files.hpp"
#include "app/commands/libraries/copy_import.hpp"
#include "app/commands/libraries/drop_import.hpp"
#include "app/commands/libraries/folder_commands.hpp"
#include "app/commands/libraries/merge_commands.hpp"
#include "app/commands/libraries/quick_access_commands.hpp"
#include "app/commands/libraries/volume_watch.hpp"
#include "app/commands/scanning/folder_starters.hpp"
#include "app/commands/scanning/scanning_commands.hpp"
#include "app/runtime/library_hooks.hpp"
#include "app/runtime/library_registry.hpp"
#include "core/base/threads.hpp"
#include "core/database/folders.hpp"
#include "core/database/items.hpp"
#include "core/json/value.hpp"
#include "core/paths/paths.hpp"
#include "core/scan/auto_import_settings.hpp"
#include "platform/desktop/trash.hpp"
#include "tests/app/no_volumes.hpp"
#include "tests/app/test_app.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using marlun::testing::TempDir;
using marlun::testing::TestApp;
using marlun::testing::TestLibrary;
using marlun::testing::write_file;

json::Value parse(std::string_view text) {
  auto v = json::parse_value(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

using marlun::testing::kNoVolumes;

std::string error_of(const Answer& a) {
  if (a) return "(ok) " + *a;
  return a.error().is_string() ? a.error().as_string() : json::to_text(a.error());
}

// A registrar as scanning will install: the file's item in the folder that holds it.
Result<ItemRow> register_for_test(LibraryDb& db, const fs::path& file) {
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

Services with_scanning(FolderScanHooks hooks) {
  Services s;
  s.scanning = std::move(hooks);
  return s;
}

Services with_merging(LibraryMergeHooks hooks) {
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

TEST_F(LibraryCommandsTest, FirstRunListsTheDefaultLibraryAsCurrent) {
  const fs::path def = tmp_ / "library.sqlite";
  auto a = call("list_libraries", R"({"lib":""})");
  ASSERT_TRUE(a) << error_of(a);
  EXPECT_EQ(*a, R"([{"key":")" + library_key_for_path(def) + R"(","name":"Marlun","path":)" + quoted(def) +
                    R"(,"current":true}])");
}

TEST_F(LibraryCommandsTest, CreateAddsAClosedLibraryAtTheEnd) {
  auto a = call("create_library", R"({"name":"  My:Lib  "})");
  ASSERT_TRUE(a) << error_of(a);
  const fs::path made = tmp_ / "libraries/MyLib.sqlite";
  EXPECT_EQ(*a, R"({"key":")" + library_key_for_path(made) + R"(","name":"MyLib","path":)" + quoted(made) +
                    R"(,"current":false})");
  EXPECT_TRUE(fs::exists(made));
  const auto reg = load_library_registry(tmp_.path());
  ASSERT_EQ(reg.libraries.size(), 2u);
  EXPECT_EQ(reg.libraries[1].name, "MyLib");
  EXPECT_EQ(reg.current, tmp_ / "library.sqlite");
  EXPECT_EQ(state().session()->path(), tmp_ / "library.sqlite");

  EXPECT_EQ(error_of(call("create_library", R"({"name":"mylib"})")), "Đã có kho ảnh tên \"mylib\"");
  EXPECT_FALSE(fs::exists(tmp_ / "libraries/mylib.sqlite"));
  EXPECT_EQ(error_of(call("create_library", R"({"name":" .. "})")), "Tên kho ảnh không hợp lệ");
  EXPECT_EQ(error_of(call("create_library", "{}")),
            "invalid args `name` for command `create_library`: command create_library missing required key name");
  EXPECT_TRUE(take_events().empty());
}

TEST_F(LibraryCommandsTest, SwitchOpensTheListedLibraryAndAnnouncesIt) {
  ASSERT_TRUE(call("create_library", R"({"name":"Trip"})"));
  const fs::path trip = tmp_ / "libraries/Trip.sqlite";
  const SessionHandle before = state().session();
  take_events();
  auto a = call("switch_library", R"({"path":)" + quoted(tmp_ / "libraries//./Trip.sqlite") + "}");
  ASSERT_TRUE(a) << error_of(a);
  EXPECT_EQ(*a, "null");
  EXPECT_NE(state().session(), before);
  EXPECT_EQ(state().session()->path(), trip);
  EXPECT_EQ(state().session()->key(), library_key_for_path(trip));
  EXPECT_EQ(take_events(),
            std::vector<std::string>{R"({"event":"library-switched","payload":{"key":")" + library_key_for_path(trip) +
                                     R"(","name":"Trip","path":)" + quoted(trip) + "}}"});
  EXPECT_EQ(load_library_registry(tmp_.path()).current, trip);
  auto listed = call("list_libraries");
  ASSERT_TRUE(listed);
  EXPECT_NE(listed->find(R"("name":"Trip","path":)" + quoted(trip) + R"(,"current":true)"), std::string::npos);

  const SessionHandle trip_session = state().session();
  EXPECT_EQ(error_of(call("switch_library", R"({"path":"/elsewhere/x.sqlite"})")),
            "Không có kho ảnh này trong danh sách");
  EXPECT_EQ(state().session(), trip_session);
  EXPECT_TRUE(take_events().empty());
}

TEST_F(LibraryCommandsTest, SwitchToAListedLibraryWhoseFileIsGoneCreatesIt) {
  ASSERT_TRUE(call("create_library", R"({"name":"Gone"})"));
  fs::remove(tmp_ / "libraries/Gone.sqlite");
  ASSERT_TRUE(call("switch_library", R"({"path":)" + quoted(tmp_ / "libraries/Gone.sqlite") + "}"));
  EXPECT_TRUE(fs::exists(tmp_ / "libraries/Gone.sqlite"));
}

TEST_F(LibraryCommandsTest, DeleteMovesTheFileSetToTheTrashAndUnregisters) {
  ASSERT_TRUE(call("create_library", R"({"name":"Old"})"));
  const fs::path old = tmp_ / "libraries/Old.sqlite";
  ASSERT_TRUE(call("switch_library", R"({"path":)" + quoted(old) + "}"));
  EXPECT_EQ(error_of(call("delete_library", R"({"path":)" + quoted(tmp_ / "libraries/./Old.sqlite") + "}")),
            "cannot delete the library that is open");
  ASSERT_TRUE(call("switch_library", R"({"path":)" + quoted(tmp_ / "library.sqlite") + "}"));
  // The switch back opened the old one's handle last; its side files stay behind.
  write_file(fs::path(old.string() + "-wal"), "w");
  fs::remove(fs::path(old.string() + "-shm"));
  ASSERT_TRUE(call("delete_library", R"({"path":)" + quoted(old) + "}"));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_FALSE(fs::exists(old.string() + "-wal"));
  EXPECT_TRUE(fs::exists(photos_ / "trash/0/entry"));
  EXPECT_TRUE(fs::exists(photos_ / "trash/1/entry"));
  EXPECT_FALSE(fs::exists(photos_ / "trash/2"));
  EXPECT_EQ(load_library_registry(tmp_.path()).libraries.size(), 1u);
  EXPECT_EQ(error_of(call("delete_library", R"({"path":)" + quoted(old) + "}")), "library not found");
}

TEST_F(LibraryCommandsTest, BookmarksOfEveryOpenedLibraryUseTheApplicationsCovers) {
  write_file(photos_ / "marks/site.url", "u");
  write_file(photos_ / "marks/site.url.jpg", "cover");
  const auto at_start = bookmark_source(photos_ / "marks");
  ASSERT_TRUE(at_start);
  EXPECT_EQ(at_start->path, photos_ / "marks/site.url.jpg");
  ASSERT_TRUE(call("create_library", R"({"name":"Trip"})"));
  ASSERT_TRUE(call("switch_library", R"({"path":)" + quoted(tmp_ / "libraries/Trip.sqlite") + "}"));
  const auto switched = bookmark_source(photos_ / "marks");
  ASSERT_TRUE(switched);
  EXPECT_EQ(switched->path, photos_ / "marks/site.url.jpg");
}

TEST_F(LibraryCommandsTest, DeleteOfTheCurrentButClosedLibraryClearsCurrent) {
  ASSERT_TRUE(call("create_library", R"({"name":"Cur"})"));
  auto reg = load_library_registry(tmp_.path());
  reg.current = tmp_ / "libraries/Cur.sqlite";
  ASSERT_TRUE(save_library_registry(tmp_.path(), reg));
  fs::remove(tmp_ / "libraries/Cur.sqlite");
  ASSERT_TRUE(call("delete_library", R"({"path":)" + quoted(tmp_ / "libraries/Cur.sqlite") + "}"));
  EXPECT_FALSE(fs::exists(photos_ / "trash/0"));
  std::ifstream in(tmp_ / "libraries.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("\"current\": null"), std::string::npos) << text;
}

TEST_F(LibraryCommandsTest, FolderCommands) {
  const fs::path dir = photos_ / "shoot";
  fs::create_directories(dir / "day1");
  write_file(photos_ / "plain.txt", "x");
  auto added = call("add_folder", R"({"path":)" + quoted(photos_ / "shoot/day1/..") + "}");
  ASSERT_TRUE(added) << error_of(added);
  EXPECT_NE(added->find(R"("path":)" + quoted(dir) + R"(,"name":"shoot","itemCount":0,"kind":"dir","online":true)"),
            std::string::npos)
      << *added;
  EXPECT_EQ(take_events(), std::vector<std::string>{R"({"event":"library-changed","payload":null})"});

  EXPECT_EQ(error_of(call("add_folder", R"({"path":)" + quoted(photos_ / "plain.txt") + "}")),
            "không phải thư mục: " + (photos_ / "plain.txt").string());
  EXPECT_EQ(error_of(call("add_folder", R"({"path":"/no/such/dir"})")),
            "/no/such/dir: No such file or directory (os error 2)");
  EXPECT_EQ(error_of(call("add_folder", R"({"path":)" + quoted(dir / "day1") + "}")),
            "invalid argument: overlaps a folder already in the library: " + dir.string());
  EXPECT_TRUE(take_events().empty());

  auto listed = call("list_folders");
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, "[" + *added + "]");
  EXPECT_EQ(*call("dir_tree", R"({"folderId":1})"), R"({"relPath":"","name":"shoot","itemCount":0,"children":[]})");
  EXPECT_EQ(error_of(call("dir_tree", R"({"folderId":42})")), "not found: folder 42");

  LibraryDb& db = state().session()->db();
  const auto folder_id = (*list_source_folders(db))[0].id;
  ASSERT_TRUE(db.write([&](db::Connection& c) -> Status {
    TRY(
        c.execute("INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms) "
                  "VALUES(?, 'a.jpg', 'a.jpg', 'jpg', 1, 0, 0)",
                  folder_id));
    TRY(c.execute("INSERT INTO events(item_id, kind, payload_json, at_ms, actor) VALUES(?, 'rating', '{}', 0, 'user')",
                  c.last_insert_rowid()));
    return {};
  }));
  EXPECT_EQ(error_of(call("remove_folder", R"({"folderId":42})")), "not found: folder 42");
  ASSERT_TRUE(call("remove_folder", "{\"folderId\":" + std::to_string(folder_id) + "}"));
  EXPECT_EQ(take_events(), std::vector<std::string>{R"({"event":"library-changed","payload":null})"});
  EXPECT_EQ(*db.read([](db::Connection& c) { return c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM items"); }), 0);
  EXPECT_EQ(*db.read([](db::Connection& c) { return c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM events"); }), 0);
  EXPECT_EQ(*call("list_folders"), "[]");
  EXPECT_EQ(error_of(call("rescan_folder", R"({"folderId":7})")), "not found: folder 7");
  EXPECT_EQ(*call("rescan_all"), "null");
  EXPECT_EQ(*call("unhashed_count"), "0");
  EXPECT_EQ(*call("disk_free", R"({"path":""})"), "null");
}

TEST_F(LibraryCommandsTest, FolderPathsMustBeAbsolute) {
  fs::create_directories(photos_ / "work");
  {
    // A relative path was resolved against the working directory: ".." added its parent.
    const marlun::testing::ScopedCwd cwd(photos_ / "work");
    for (const std::string path : {"..", ".", "../work", ""})
      EXPECT_EQ(error_of(call("add_folder", R"({"path":")" + path + R"("})")),
                "invalid args `path` for command `add_folder`: invalid value: string \"" + path +
                    "\", expected an absolute path");
  }
  EXPECT_EQ(*call("list_folders"), "[]");
  EXPECT_TRUE(take_events().empty());
  // Absolute, ".." inside it is fine: the canonical path is what is stored.
  auto added = call("add_folder", R"({"path":)" + quoted(photos_ / "work/..") + "}");
  ASSERT_TRUE(added) << error_of(added);
  EXPECT_NE(added->find(R"("path":)" + quoted(photos_.path())), std::string::npos) << *added;
}

TEST_F(LibraryCommandsTest, PathArgumentsAreTakenWholeOrRefused) {
  fs::create_directories(photos_ / "shoot");
  const std::string key = state().session()->key();
  const std::string options = R"({"format":"jpeg","quality":90,"keepMetadata":false,"stripGps":false})";
  struct Case {
    const char* command;
    const char* key;
    std::string args;  // $P: the path under test
    bool absolute;     // relative paths refused too
  };
  const Case cases[] = {
      {"add_folder", "path", R"({"path":$P})", true},
      {"delete_library", "path", R"({"path":$P})", true},
      {"switch_library", "path", R"({"path":$P})", true},
      {"merge_library_preview", "path", R"({"path":$P})", true},
      {"merge_library", "path", R"({"lib":")" + key + R"(","path":$P})", true},
      {"add_to_other_library", "target", R"({"target":$P,"scope":{"kind":"items","ids":[1]}})", true},
      {"classify_drop", "paths", R"({"paths":["/ok.jpg",$P]})", true},
      {"import_dropped", "paths", R"({"paths":["/ok.jpg",$P],"lib":")" + key + R"("})", true},
      {"copy_into_library", "dest", R"({"dest":$P,"paths":[],"lib":")" + key + R"("})", true},
      {"copy_into_library", "paths", R"({"dest":"/x","paths":["/ok.jpg",$P],"lib":")" + key + R"("})", true},
      {"reveal_path", "path", R"({"path":$P})", true},
      {"export_conflicts", "destDir", R"({"lib":")" + key + R"(","ids":[1],"options":)" + options + R"(,"destDir":$P})",
       true},
      {"export_items", "destDir", R"({"lib":")" + key + R"(","ids":[1],"options":)" + options + R"(,"destDir":$P})",
       true},
      // A starting folder or a place to measure may be relative, never cut.
      {"plugin:dialog|open", "defaultPath", R"({"defaultPath":$P})", false},
      {"plugin:dialog|save", "defaultPath", R"({"defaultPath":$P})", false},
      {"disk_free", "path", R"({"path":$P})", false},
  };
  auto with = [](const std::string& args, const std::string& path) {
    std::string out = args;
    out.replace(out.find("$P"), 2, path);
    return out;
  };
  // Cut at the NUL, the path would name a folder that exists.
  const std::string cut = (photos_ / "shoot").string();
  const std::string nul_json = R"(")" + cut + R"(\u0000/more")";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.key);
    const std::string prefix = std::string("invalid args `") + c.key + "` for command `" + c.command + "`: ";
    EXPECT_EQ(error_of(call(c.command, with(c.args, nul_json))),
              prefix + "invalid value: string \"" + cut + "\\0/more\", expected a path without NUL bytes");
    const std::string relative = error_of(call(c.command, with(c.args, R"("shoot/x")")));
    if (c.absolute)
      EXPECT_EQ(relative, prefix + "invalid value: string \"shoot/x\", expected an absolute path");
    else
      EXPECT_FALSE(relative.starts_with("invalid args")) << relative;
  }
  EXPECT_EQ(*call("list_folders"), "[]");
  EXPECT_EQ(load_library_registry(tmp_.path()).libraries.size(), 1u);
  EXPECT_EQ(state().session()->path(), tmp_ / "library.sqlite");
  EXPECT_TRUE(take_events().empty());
}

TEST_F(LibraryCommandsTest, FolderRootsThatAreNotUtf8AreRefused) {
  // JSON text is UTF-8 only, so such a folder comes in through a link that resolves to it. Stored
  // with U+FFFD for the bad byte, the two would have been one row.
  const std::string bad_names[] = {"a\xff", "a\xfe"};
  for (std::size_t i = 0; i < std::size(bad_names); ++i) {
    fs::create_directories(photos_ / bad_names[i] / "inside");
    const fs::path link = photos_ / ("link" + std::to_string(i));
    fs::create_directory_symlink(photos_ / bad_names[i], link);
    const std::string want = "invalid argument: folder path is not valid UTF-8: " + (photos_ / "a").string() + "\uFFFD";
    EXPECT_EQ(error_of(call("add_folder", R"({"path":)" + quoted(link) + "}")), want);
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
  EXPECT_EQ(error_of(call("set_quick_access", R"({"kind":"VFolder","ids":[3],"on":true})")),
            "invalid argument: unknown Quick Access kind \"VFolder\"");
  EXPECT_EQ(error_of(call("set_quick_access", R"({"kind":"vfolder","ids":[3,99],"on":true})")),
            "not found: vfolder 99");
  EXPECT_EQ(*call("list_quick_access"), "[]");
  EXPECT_TRUE(take_events().empty());
  ASSERT_TRUE(call("set_quick_access", R"({"kind":"vfolder","ids":[3,4],"on":true})"));
  ASSERT_TRUE(call("set_quick_access", R"({"kind":"smart","ids":[5],"on":true})"));
  EXPECT_EQ(take_events().size(), 2u);
  ASSERT_TRUE(call("reorder_quick_access",
                   R"({"entries":[["smart",5],{"kind":"vfolder","id":4,"name":"ignored","icon":null}]})"));
  EXPECT_EQ(*call("list_quick_access"), R"([{"kind":"smart","id":5,"name":"Smart","icon":null,"color":null},)"
                                        R"({"kind":"vfolder","id":4,"name":"Plain","icon":null,"color":null},)"
                                        R"({"kind":"vfolder","id":3,"name":"Best","icon":"star","color":"red"}])");
  EXPECT_EQ(error_of(call("reorder_quick_access", R"({"entries":[{"kind":"vfolder"}]})")),
            "invalid args `entries` for command `reorder_quick_access`: missing field `id`");
  EXPECT_EQ(error_of(call("reorder_quick_access", R"({"entries":[["vfolder"]]})")),
            "invalid args `entries` for command `reorder_quick_access`: invalid length 1, expected struct "
            "QuickAccessKey with 2 elements");
}

TEST_F(LibraryCommandsTest, ArgumentsAreReadInOrderAndTheLibraryCheckedAfterThem) {
  const std::string key = state().session()->key();
  struct Case {
    const char* command;
    std::string args;
    std::string want;
  };
  const Case cases[] = {
      // `lib` is read after everything else for the commands that never read it themselves.
      {"copy_into_library", R"({"lib":5})",
       "invalid args `dest` for command `copy_into_library`: command copy_into_library missing required key dest"},
      {"copy_into_library", R"({"dest":"/x","paths":[],"copies":"yes","lib":5})",
       "invalid args `copies` for command `copy_into_library`: invalid type: string \"yes\", expected a boolean"},
      {"copy_into_library", R"({"dest":"/x","paths":[],"lib":5})",
       "invalid args `lib` for command `copy_into_library`: invalid type: integer `5`, expected a string"},
      {"copy_into_library", R"({"dest":"/x","paths":[],"lib":"0000000000000000"})", "Kho ảnh vừa đổi, thao tác bị huỷ"},
      {"import_dropped", R"({"lib":5})",
       "invalid args `paths` for command `import_dropped`: command import_dropped missing required key paths"},
      {"import_dropped", R"({"paths":[],"lib":5})",
       "invalid args `lib` for command `import_dropped`: invalid type: integer `5`, expected a string"},
      // merge_library reads `lib` first.
      {"merge_library", R"({"lib":5})",
       "invalid args `lib` for command `merge_library`: invalid type: integer `5`, expected a string"},
      {"merge_library", R"({"lib":"0000000000000000"})",
       "invalid args `path` for command `merge_library`: command merge_library missing required key path"},
      {"merge_library", R"({"lib":"0000000000000000","path":"/x"})", "Kho ảnh vừa đổi, thao tác bị huỷ"},
      {"set_quick_access", R"({"kind":"smart","on":true})",
       "invalid args `ids` for command `set_quick_access`: command set_quick_access missing required key ids"},
      {"add_to_other_library", R"({"target":"/x","scope":{"kind":"items"}})",
       "invalid args `scope` for command `add_to_other_library`: missing field `ids`"},
      {"add_to_other_library", R"({"target":"/x","scope":{"kind":"vFolder","id":"a"}})",
       "invalid args `scope` for command `add_to_other_library`: invalid type: string \"a\", expected i64"},
      {"remove_folder", R"({"folderId":"1"})",
       "invalid args `folderId` for command `remove_folder`: invalid type: string \"1\", expected i64"},
      {"disk_free", "{}", "invalid args `path` for command `disk_free`: command disk_free missing required key path"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(call(c.command, c.args)), c.want) << c.command << " " << c.args;
  EXPECT_EQ(*call("import_dropped", R"({"paths":[],"lib":")" + key + R"("})"), "[]");
  EXPECT_TRUE(take_events().empty());
}

TEST_F(LibraryCommandsTest, MergePreviewRefusals) {
  const fs::path own = tmp_ / "library.sqlite";
  EXPECT_EQ(error_of(call("merge_library_preview", R"({"path":)" + quoted(tmp_ / "./library.sqlite") + "}")),
            "invalid argument: same library");
  EXPECT_TRUE(error_of(call("merge_library_preview", R"({"path":"/no/such.sqlite"})")).starts_with("io: "));
  for (auto [version, want] : std::vector<std::pair<int, std::string>>{
           {0, "invalid argument: not a Marlun Studio library"},
           {2, "invalid argument: source library schema v2 is too old, open it once in this app to upgrade it first"},
           {9, "database schema version 9 is newer than this app supports"}}) {
    const fs::path other = photos_ / ("v" + std::to_string(version) + ".sqlite");
    {
      auto c = db::Connection::open(other.string(), kWriterOpenFlags);
      ASSERT_TRUE(c);
      ASSERT_TRUE(c->execute_batch("CREATE TABLE x(a); PRAGMA user_version=" + std::to_string(version) + ";"));
    }
    EXPECT_EQ(error_of(call("merge_library_preview", R"({"path":)" + quoted(other) + "}")), want);
  }
  {
    auto other = open_library(photos_ / "other.sqlite");
    ASSERT_TRUE(other);
    ASSERT_TRUE((*other)->write([](db::Connection& c) {
      return c.execute_batch(
          "INSERT INTO folders(path, name, added_at_ms) VALUES('/p', 'p', 0);"
          "INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, missing) "
          "VALUES(1, 'a.jpg', 'a.jpg', 'jpg', 1, 0, 0, 1);");
    }));
  }
  EXPECT_EQ(*call("merge_library_preview", R"({"path":)" + quoted(photos_ / "other.sqlite") + "}"),
            R"({"folders":1,"vfolders":0,"items":1})");
  EXPECT_EQ(state().session()->path(), own);
}

TEST_F(LibraryCommandsTest, MergeRunsOnItsOwnThreadOneAtATime) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  merging() = {[&](LibraryDb&, const fs::path&, const MergeProgress& progress) -> MergeOutcome {
                 progress(0, 3);
                 std::unique_lock lock(m);
                 cv.wait(lock, [&] { return release; });
                 progress(3, 3);
                 MergeReport r;
                 r.items_added = 3;
                 r.source_folders = {7, 8};
                 r.errors = {"tag x: skipped"};
                 return MergeOutcome{r, std::nullopt};
               },
               {}};
  const std::string key = state().session()->key();
  EXPECT_EQ(error_of(call("merge_library", R"({"lib":"","path":"/x.sqlite"})")), "Kho ảnh vừa đổi, thao tác bị huỷ");
  ASSERT_TRUE(call("merge_library", R"({"lib":")" + key + R"(","path":"/x.sqlite"})"));
  EXPECT_EQ(error_of(call("merge_library", R"({"path":"/x.sqlite"})")), "a merge is already running");
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  app_.shell().run_until([&] {
    std::lock_guard lock(mutex_);
    return events_.size() >= 3;
  });
  // (0, 3) is below the first step and stays silent.
  EXPECT_EQ(take_events(),
            (std::vector<std::string>{
                R"({"event":"merge-progress","payload":{"done":3,"total":3}})",
                R"({"event":"merge-done","payload":{"errors":["tag x: skipped"],"itemsAdded":3,"itemsMerged":0,)"
                R"("smartFolders":0,"sourceFolders":2,"tags":0,"vfolders":0}})",
                R"({"event":"library-changed","payload":null})"}));
  // The flag is clear again; without a merge body the failure arrives as "merge-done".
  merging() = {};
  ASSERT_TRUE(call("merge_library", R"({"path":"/x.sqlite"})"));
  app_.shell().run_until([&] {
    std::lock_guard lock(mutex_);
    return events_.size() >= 2;
  });
  EXPECT_EQ(take_events()[0],
            R"({"event":"merge-done","payload":{"errors":[],"failed":"invalid argument: merge is not available",)"
            R"("itemsAdded":0,"itemsMerged":0,"smartFolders":0,"sourceFolders":0,"tags":0,"vfolders":0}})");
}

TEST_F(LibraryCommandsTest, AMergeThatThrowsStillEndsWithMergeDone) {
  merging() = {[&](LibraryDb&, const fs::path&, const MergeProgress&) -> MergeOutcome {
                 throw std::runtime_error("out of memory");
               },
               {}};
  for (int round = 0; round < 2; ++round) {
    // The flag was cleared: the second merge is not refused.
    ASSERT_TRUE(call("merge_library", R"({"path":"/x.sqlite"})")) << round;
    app_.shell().run_until([&] {
      std::lock_guard lock(mutex_);
      return events_.size() >= 2;
    });
    EXPECT_EQ(take_events(),
              (std::vector<std::string>{
                  R"({"event":"merge-done","payload":{"errors":[],"failed":"merge: out of memory","itemsAdded":0,)"
                  R"("itemsMerged":0,"smartFolders":0,"sourceFolders":0,"tags":0,"vfolders":0}})",
                  R"({"event":"library-changed","payload":null})"}));
  }
}

// A merge that fails says why and what it had written, and starts no scan
// of the folders it added.
TEST_F(LibraryCommandsTest, AFailedMergeSaysWhatItWrote) {
  merging() = {[&](LibraryDb&, const fs::path&, const MergeProgress&) {
                 MergeReport written;
                 written.items_added = 500;
                 written.source_folders = {7, 8};
                 return MergeOutcome{written, CoreError::not_found("a folder was removed during the merge")};
               },
               {}};
  ASSERT_TRUE(call("merge_library", R"({"path":"/x.sqlite"})"));
  app_.shell().run_until([&] {
    std::lock_guard lock(mutex_);
    return events_.size() >= 2;
  });
  EXPECT_EQ(take_events(),
            (std::vector<std::string>{
                R"({"event":"merge-done","payload":{"errors":[],"failed":"not found: a folder was removed during )"
                R"(the merge","itemsAdded":500,"itemsMerged":0,"smartFolders":0,"sourceFolders":2,"tags":0,)"
                R"("vfolders":0}})",
                R"({"event":"library-changed","payload":null})"}));
}

TEST_F(LibraryCommandsTest, MergeAndPreviewOfARealLibraryFile) {
  const fs::path other = photos_ / "other.sqlite";
  {
    auto lib = open_library(other);
    ASSERT_TRUE(lib) << lib.error().display();
    auto r = (*lib)->write([&](db::Connection& c) {
      return c.execute_batch(
          "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/nowhere/trip','trip',1);"
          "INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) VALUES"
          "(1,'a.jpg','a.jpg','jpg',1,1,1),(1,'b.jpg','b.jpg','jpg',1,1,1);"
          "INSERT INTO vfolders(name,created_ms) VALUES('Album',1);");
    });
    ASSERT_TRUE(r) << r.error().display();
  }
  auto preview = call("merge_library_preview", R"({"path":)" + quoted(other) + "}");
  ASSERT_TRUE(preview) << error_of(preview);
  EXPECT_EQ(*preview, R"({"folders":1,"vfolders":1,"items":2})");
  ASSERT_TRUE(call("merge_library", R"({"path":)" + quoted(other) + "}"));
  app_.shell().run_until([&] {
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(events_, [](const std::string& e) { return e.find("library-changed") != e.npos; });
  });
  const auto events = take_events();
  EXPECT_NE(std::ranges::find(events, R"({"event":"merge-done","payload":{"errors":[],"itemsAdded":2,"itemsMerged":0,)"
                                      R"("smartFolders":0,"sourceFolders":1,"tags":0,"vfolders":1}})"),
            events.end())
      << events.size();
  std::size_t backups = 0;
  for (const auto& e : fs::directory_iterator(tmp_.path()))
    backups += e.path().filename().string().starts_with("backup-merge-");
  EXPECT_EQ(backups, 1u);
}

TEST_F(LibraryCommandsTest, AddToOtherLibraryCopiesThroughAPrivateFolder) {
  ASSERT_TRUE(call("create_library", R"({"name":"Target"})"));
  const fs::path target = tmp_ / "libraries/Target.sqlite";
  fs::path seen_copy;
  unsigned seen_mode = 0;
  OtherLibraryScope seen_scope;
  merging() = LibraryMergeHooks{
      {},
      [&](LibraryDb&, const fs::path& t, const OtherLibraryScope& scope, const fs::path& copy) -> Result<MergeReport> {
        EXPECT_EQ(t, target);
        seen_copy = copy;
        seen_scope = scope;
        write_file(copy, "a copy with lock hashes");
        struct stat st {};
        ::stat(copy.parent_path().c_str(), &st);
        seen_mode = st.st_mode & 07777;
        MergeReport r;
        r.items_added = 2;
        r.smart_folders = 9;
        r.source_folders = {1};
        return r;
      }};
  auto a = call("add_to_other_library", R"({"target":)" + quoted(target) + R"(,"scope":{"kind":"items","ids":[1,2]}})");
  ASSERT_TRUE(a) << error_of(a);
  EXPECT_EQ(*a, R"({"itemsAdded":2,"itemsMerged":0,"vfolders":0,"tags":0,"sourceFolders":1,"errors":[]})");
  EXPECT_EQ(seen_scope, (OtherLibraryScope{OtherLibraryScope::Kind::Items, 0, {1, 2}}));
  EXPECT_EQ(seen_mode, 0700u);
  EXPECT_TRUE(seen_copy.filename().string().starts_with("marlun-quarn-export-"));
  EXPECT_FALSE(fs::exists(seen_copy.parent_path()));

  EXPECT_EQ(error_of(call("add_to_other_library", R"({"target":)" + quoted(tmp_ / "library.sqlite") +
                                                      R"(,"scope":{"kind":"vFolder","id":3}})")),
            "same library");
  EXPECT_EQ(
      error_of(call("add_to_other_library", R"({"target":"/tmp/x.sqlite","scope":{"kind":"tagGroups","ids":[]}})")),
      "library not found");
  EXPECT_EQ(error_of(call("add_to_other_library", R"({"target":"/tmp/x.sqlite","scope":{"kind":"folder","id":3}})")),
            "invalid args `scope` for command `add_to_other_library`: unknown variant `folder`, expected one of "
            "`vFolder`, `tagGroups`, `items`");
}

// ---- What set-up shows at once ----

class LibraryAtStart : public ::testing::Test {
 protected:
  Answer start_and_call(HeadlessApp& app, const SetupOptions& options, std::string name) {
    ::testing::internal::CaptureStderr();
    auto started = app.start(options);
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(started) << started.error();
    return app.call(std::move(name), json::Value(json::Object{}));
  }
  static std::string entry(const fs::path& path, std::string_view name, bool current) {
    return R"({"key":")" + library_key_for_path(path) + R"(","name":")" + std::string(name) + R"(","path":)" +
           json::to_text(json::Value(path.string())) + R"(,"current":)" + (current ? "true" : "false") + "}";
  }
  TempDir data_;
  TempDir elsewhere_;
};

TEST_F(LibraryAtStart, ALibraryOpenedByPathIsTheCurrentOneEvenUnregistered) {
  const fs::path wanted = elsewhere_ / "wedding.sqlite";
  HeadlessApp app;
  const Answer listed = start_and_call(app, SetupOptions{data_.path(), wanted}, "list_libraries");
  ASSERT_TRUE(listed) << error_of(listed);
  EXPECT_EQ(*listed,
            "[" + entry(data_ / "library.sqlite", "Marlun", false) + "," + entry(wanted, "wedding", true) + "]");
  // Listed, not registered.
  EXPECT_EQ(load_library_registry(data_.path()).libraries.size(), 1u);

  // A registered one is current under its own name, whatever the file says.
  const fs::path studio = data_ / "libraries/Studio.sqlite";
  records::Registry reg = load_library_registry(data_.path());
  reg.libraries.push_back({"Studio", studio});
  ASSERT_TRUE(save_library_registry(data_.path(), reg));
  HeadlessApp again;
  const Answer relisted = start_and_call(again, SetupOptions{data_.path(), studio}, "list_libraries");
  ASSERT_TRUE(relisted) << error_of(relisted);
  EXPECT_EQ(*relisted,
            "[" + entry(data_ / "library.sqlite", "Marlun", false) + "," + entry(studio, "Studio", true) + "]");
}

// ---- Single functions ----

TEST(LibrarySwitch, ADeleteNeverTrashesTheLibraryBeingOpened) {
  TempDir data;
  TempDir trash_dir;
  platform::FolderTrash trash(trash_dir.path());
  auto db = open_library(data / "library.sqlite");
  ASSERT_TRUE(db);
  TestApp test;
  test.register_state(marlun::testing::test_session(*db, library_key_for_path(data / "library.sqlite")), data.path());
  Application& app = test.app;
  AppState* state = test.state();
  const fs::path target = data / "libraries/T.sqlite";
  ASSERT_TRUE(create_registered_library(*state, kNoVolumes, "T"));
  Threads threads;
  for (int round = 0; round < 20; ++round) {
    std::expected<SessionHandle, std::string> switched;
    std::expected<void, std::string> deleted;
    {
      std::unique_lock hold(state->registry_lock);
      WorkerGroup both(threads);
      both.start("test-switch", [&] { switched = switch_registered_library(app, target); });
      both.start("test-delete", [&] { deleted = delete_registered_library(*state, &trash, target); });
      hold.unlock();
      both.wait();
    }
    ASSERT_FALSE(switched && deleted) << "round " << round;
    if (switched) {
      EXPECT_EQ(deleted.error(), "cannot delete the library that is open");
      EXPECT_TRUE(fs::exists(target));
      ASSERT_TRUE(switch_registered_library(app, data / "library.sqlite"));
    } else {
      EXPECT_EQ(switched.error(), "Không có kho ảnh này trong danh sách");
      EXPECT_EQ(state->session()->path(), data / "library.sqlite");
      records::Registry reg = load_library_registry(data.path());
      reg.libraries.push_back({"T", target});
      ASSERT_TRUE(save_library_registry(data.path(), reg));
    }
  }
}

// The default library open, and one more registered beside it to delete.
class LibraryDelete : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(db);
    test.register_state(marlun::testing::test_session(*db, library_key_for_path(data / "library.sqlite")), data.path());
    ASSERT_TRUE(create_registered_library(*test.state(), kNoVolumes, "T"));
  }
  TempDir data;
  Result<std::shared_ptr<LibraryDb>> db = open_library(data / "library.sqlite");
  TestApp test;
  const fs::path target = data / "libraries/T.sqlite";
};

TEST_F(LibraryDelete, WithoutATrashTheEntryAndItsFilesStay) {
  EXPECT_EQ(delete_registered_library(*test.state(), nullptr, target).error(),
            "move to Trash: no trash on this desktop");
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(load_library_registry(data.path()).libraries.size(), 2u);
  // With no file left there is nothing to trash.
  fs::remove(target);
  ASSERT_TRUE(delete_registered_library(*test.state(), nullptr, target));
  EXPECT_EQ(load_library_registry(data.path()).libraries.size(), 1u);
}

// SQLite removes a closed library's -wal and -shm by itself: one gone before its turn in the
// trash must not fail the delete half done (the entry already removed, files left behind).
TEST_F(LibraryDelete, ASidecarGoneBeforeItsTurnIsNoFailure) {
  TempDir trash_dir;
  for (const char* side : {"-wal", "-shm"}) std::ofstream(target.string() + side) << "x";
  // The trash as it meets such a file: already removed when it comes to move it.
  struct VanishingSidecars final : platform::TrashBackend {
    platform::FolderTrash inner;
    explicit VanishingSidecars(fs::path dir) : inner(std::move(dir)) {}
    std::expected<void, std::string> trash(const fs::path& path) override {
      if (path.extension() == ".sqlite") return inner.trash(path);
      fs::remove(path);
      return std::unexpected("Error trashing file " + path.string() + ": No such file or directory");
    }
    std::expected<void, std::string> restore(const fs::path& original) override { return inner.restore(original); }
  } trash(trash_dir.path());
  const auto deleted = delete_registered_library(*test.state(), &trash, target);
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(load_library_registry(data.path()).libraries.size(), 1u);
  // A file that is still there when the trash refuses it is a failure.
  ASSERT_TRUE(create_registered_library(*test.state(), kNoVolumes, "U"));
  const fs::path other = data / "libraries/U.sqlite";
  struct Refusing final : platform::TrashBackend {
    std::expected<void, std::string> trash(const fs::path&) override { return std::unexpected("refused"); }
    std::expected<void, std::string> restore(const fs::path&) override { return std::unexpected("refused"); }
  } refusing;
  EXPECT_EQ(delete_registered_library(*test.state(), &refusing, other).error(), "move to Trash: refused");
  EXPECT_TRUE(fs::exists(other));
}

TEST(AddToOtherLibrary, OneRunAtATime) {
  TempDir data;
  auto db = open_library(data / "library.sqlite");
  ASSERT_TRUE(db);
  std::mutex m;
  std::condition_variable cv;
  bool inside = false;
  bool release = false;
  TestApp test(with_merging(
      {{}, [&](LibraryDb&, const fs::path&, const OtherLibraryScope&, const fs::path&) -> Result<MergeReport> {
         std::unique_lock lock(m);
         inside = true;
         cv.notify_all();
         cv.wait(lock, [&] { return release; });
         return fail(CoreError::invalid_argument("no item"));
       }}));
  test.register_state(marlun::testing::test_session(*db, library_key_for_path(data / "library.sqlite")), data.path());
  Application& app = test.app;
  records::Registry reg = load_library_registry(data.path());
  reg.libraries.push_back({"T", data / "libraries/T.sqlite"});
  ASSERT_TRUE(save_library_registry(data.path(), reg));
  const OtherLibraryScope scope{OtherLibraryScope::Kind::Items, 0, {1}};
  std::expected<MergeReport, std::string> first;
  Threads threads;
  WorkerGroup runner(threads);
  ASSERT_TRUE(runner.try_start("test-runner",
                               [&] { first = add_alone_to_other_library(app, data / "libraries/T.sqlite", scope); }));
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return inside; });
  }
  EXPECT_EQ(add_alone_to_other_library(app, data / "libraries/T.sqlite", scope).error(), "already running");
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  runner.wait();
  EXPECT_EQ(first.error(), "invalid argument: no item");
  // Cleared after the failure: the next run gets to the registry check.
  EXPECT_EQ(add_alone_to_other_library(app, data / "libraries/Other.sqlite", scope).error(), "library not found");
}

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

TEST(FolderStarters, ScansAskedForDuringAScanRunItOnceMore) {
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  bool release = false;
  AppWithState w(with_scanning({[&](Application&, const SessionHandle&, std::int64_t id) {
                                  EXPECT_EQ(id, 12);
                                  std::unique_lock lock(m);
                                  ++started;
                                  cv.notify_all();
                                  cv.wait(lock, [&] { return release; });
                                },
                                {},
                                {}}));
  start_folder_scan(w.app, w.session, 12);
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return started == 1; });
  }
  for (int i = 0; i < 5; ++i) start_folder_scan(w.app, w.session, 12);
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  for (;;) {
    const bool done = w.session->running_scans.with([](auto& s) { return s.empty(); });
    if (done) break;
    std::this_thread::yield();
  }
  std::lock_guard lock(m);
  EXPECT_EQ(started, 2);
}

TEST(FolderStarters, OneWatcherPerOnlineLocalFolder) {
  std::atomic<int> opened{0};
  struct Dummy : WatcherHandle {};
  AppWithState w(with_scanning({{},
                                [&](Workers&, const fs::path&, WatchChanges) -> Result<std::unique_ptr<WatcherHandle>> {
                                  ++opened;
                                  return std::make_unique<Dummy>();
                                },
                                {}}));
  FolderRow local{1, "/p/a", "a", 0, "dir", true, "local", std::nullopt};
  FolderRow offline = local;
  offline.id = 2;
  offline.online = false;
  FolderRow network = local;
  network.id = 3;
  network.volume_kind = "network";
  start_folder_watcher(w.app, w.session, local);
  start_folder_watcher(w.app, w.session, local);
  start_folder_watcher(w.app, w.session, offline);
  start_folder_watcher(w.app, w.session, network);
  EXPECT_EQ(opened.load(), 1);
  EXPECT_EQ(w.session->folder_watchers.with([](auto& m) { return m.size(); }), 1u);
  w.session->folder_watchers.with([](auto& m) { m.clear(); });  // closes the channel: the watch thread ends
}

TEST(LibraryOpen, WatchesAndScansOnlineFoldersThenStartsAutoImport) {
  std::mutex m;
  std::vector<std::int64_t> scanned;
  AppWithState w(with_scanning({[&](Application&, const SessionHandle&, std::int64_t id) {
                                  std::lock_guard lock(m);
                                  scanned.push_back(id);
                                },
                                {},
                                {}}));
  TempDir photos;
  fs::create_directories(photos / "on");
  const auto on = w.lib.folder((photos / "on").string());
  const auto off = w.lib.folder((photos / "off").string(), 1);
  // Auto-import set on a file: its watcher cannot start, and the opening says why.
  write_file(photos / "on" / "note.txt", "x");
  const std::string note = fs::canonical(photos / "on" / "note.txt").string();
  ASSERT_TRUE(save_auto_import_settings(*w.lib.db, {true, note, true}));
  ::testing::internal::CaptureStderr();
  finish_library_open(w.app, w.session);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[library] Test (" + w.lib.path().string() + ")\n[auto-import] " + note +
                     ": invalid argument: not a directory: " + note + "\n");
  while (!w.session->running_scans.with([](auto& s) { return s.empty(); })) std::this_thread::yield();
  std::lock_guard lock(m);
  EXPECT_EQ(scanned, std::vector<std::int64_t>{on});
  EXPECT_FALSE(is_folder_online(*w.lib.db, off));
}

class ManualTimer : public VolumeLoopTimer {
 public:
  bool sleep(std::chrono::milliseconds) override { return true; }
  std::optional<VolumeCheckResult> wait(VolumeCheckChannel& channel, std::chrono::milliseconds) override {
    if (give_up) return std::nullopt;
    std::unique_lock lock(channel.mutex);
    channel.arrived.wait(lock, [&] { return channel.message.has_value(); });
    return std::move(channel.message);
  }
  bool give_up = false;
};

TEST(VolumeWatch, ChangedFoldersAreAnnouncedAndAHungCheckIsNeverDoubled) {
  AppWithState w;
  ManualTimer timer;
  FolderRow back{5, "/p/b", "b", 0, "dir", true, "local", std::nullopt};
  std::atomic<int> checks{0};
  volume_watch_cycle(w.app, timer, [&](LibraryDb&) -> VolumeCheckResult {
    ++checks;
    return std::vector<FolderRow>{back};
  });
  ASSERT_EQ(w.events().size(), 1u);
  EXPECT_EQ(w.events()[0].name, "folders-status");
  EXPECT_NE(w.events()[0].payload.find(R"("id":5,"path":"/p/b")"), std::string::npos);
  EXPECT_FALSE(w.state().volume_check_running.load());

  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  auto hung = [&](LibraryDb&) -> VolumeCheckResult {
    std::unique_lock lock(m);
    ++checks;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return std::vector<FolderRow>{};
  };
  timer.give_up = true;
  ::testing::internal::CaptureStderr();
  volume_watch_cycle(w.app, timer, hung);
  volume_watch_cycle(w.app, timer, hung);  // skipped: the first still runs
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), kVolumeTimeoutLine);
  EXPECT_TRUE(w.state().volume_check_running.load());
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return checks.load() >= 2; });
    release = true;
  }
  cv.notify_all();
  while (w.state().volume_check_running.load()) std::this_thread::yield();
  timer.give_up = false;
  volume_watch_cycle(w.app, timer, hung);
  EXPECT_EQ(checks.load(), 3);
  EXPECT_EQ(w.events().size(), 1u);  // nothing changed
}

TEST(DropClassification, SortsTheDroppedPaths) {
  AppWithState w;
  TempDir t;
  fs::create_directories(t / "lib/sub");
  fs::create_directories(t / "Downloads");
  fs::create_directories(t / "outside");
  write_file(t / "lib/sub/in.JPG", "1");
  write_file(t / "Downloads/new.jpg", "12345");
  write_file(t / "outside/notes.txt", "x");
  write_file(t / "outside/.jpg", "x");
  w.lib.folder((t / "lib").string());
  const char* old_home = std::getenv("HOME");
  const std::string saved = old_home ? old_home : "";
  ::setenv("HOME", t.path().c_str(), 1);
  auto d = classify_dropped_paths(*w.lib.db, kNoVolumes,
                                  {(t / "lib/sub").string(), (t / "outside").string(), (t / "lib/sub/in.JPG").string(),
                                   (t / "Downloads/new.jpg").string(), (t / "outside/notes.txt").string(),
                                   (t / "outside/.jpg").string(), (t / "missing.jpg").string()},
                                  kClassifyBudget);
  if (old_home) ::setenv("HOME", saved.c_str(), 1);
  ASSERT_TRUE(d) << d.error().display();
  EXPECT_EQ(d->known_dirs, std::vector<std::string>{(t / "lib/sub").string()});
  EXPECT_EQ(d->new_dirs, std::vector<std::string>{(t / "outside").string()});
  EXPECT_EQ(d->in_source, std::vector<std::string>{(t / "lib/sub/in.JPG").string()});
  EXPECT_EQ(d->new_files, std::vector<std::string>{(t / "Downloads/new.jpg").string()});
  EXPECT_EQ(d->new_bytes, 5u);
  EXPECT_EQ(d->ignored, 3u);
  EXPECT_EQ(d->parent, (t / "Downloads").string());
  EXPECT_EQ(d->parent_name, "Downloads");
  EXPECT_EQ(d->parent_media, 1u);
  EXPECT_TRUE(d->downloads_or_desktop);
  EXPECT_EQ(d->suggest, "copy");
}

TEST(DropClassification, ManyMediaFilesSuggestACopy) {
  AppWithState w;
  TempDir t;
  for (int i = 0; i < 501; ++i) write_file(t / ("big/" + std::to_string(i) + ".jpg"), "");
  write_file(t / "big/.hidden.jpg", "");
  auto at = [&](int n) {
    fs::remove(t / ("big/" + std::to_string(n) + ".jpg"));
    return classify_dropped_paths(*w.lib.db, kNoVolumes, {(t / "big/0.jpg").string()}, kClassifyBudget);
  };
  auto many = classify_dropped_paths(*w.lib.db, kNoVolumes, {(t / "big/0.jpg").string()}, kClassifyBudget);
  ASSERT_TRUE(many);
  EXPECT_EQ(many->parent_media, 501u);
  EXPECT_EQ(many->suggest, "copy");
  auto fewer = at(500);
  ASSERT_TRUE(fewer);
  EXPECT_EQ(fewer->parent_media, 500u);
  EXPECT_FALSE(fewer->parent_capped);
  EXPECT_EQ(fewer->suggest, "inplace");

  // A clock past the deadline stops the count at the 64th entry.
  auto start = std::chrono::steady_clock::now();
  int calls = 0;
  auto late = classify_dropped_paths(*w.lib.db, kNoVolumes, {(t / "big/0.jpg").string()}, kClassifyBudget,
                                     [&] { return calls++ == 0 ? start : start + std::chrono::seconds(1); });
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->parent_capped);
  EXPECT_LT(late->parent_media, 64u);
  EXPECT_EQ(late->suggest, "copy");

  auto nothing = classify_dropped_paths(*w.lib.db, kNoVolumes, {(t / "big/none.txt").string()}, kClassifyBudget);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(json::to_json(*nothing),
            R"({"newDirs":[],"knownDirs":[],"inSource":[],"newFiles":[],"newBytes":0,"ignored":1,"parent":null,)"
            R"("parentName":null,"parentMedia":0,"parentCapped":false,"volumeKind":"","downloadsOrDesktop":false,)"
            R"("suggest":"inplace"})");
}

TEST(DropImport, RegistersEachFileOnceAndSkipsFailures) {
  AppWithState w;
  TempDir t;
  write_file(t / "lib/a.jpg", "a");
  write_file(t / "elsewhere/b.jpg", "b");
  w.lib.folder((t / "lib").string());
  const auto ids = register_dropped_files(
      register_for_test, *w.session,
      {(t / "lib/a.jpg").string(), (t / "elsewhere/b.jpg").string(), (t / "lib/a.jpg").string()});
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_TRUE(register_dropped_files(register_for_test, *w.session, {}).empty());
  // Without a registrar nothing is registered.
  EXPECT_TRUE(register_dropped_files({}, *w.session, {(t / "lib/a.jpg").string()}).empty());
}

class CopyTest : public ::testing::Test {
 protected:
  CopyTest() : w_(with_scanning({{}, {}, register_for_test})) {
    fs::create_directories(t_ / "lib/dest");
    w_.lib.folder((t_ / "lib").string());
  }
  std::expected<CopyReport, std::string> copy(std::vector<std::string> paths, bool copies = false,
                                              std::optional<std::vector<std::int64_t>> ids = std::nullopt) {
    return copy_sources_into_library(w_.app, w_.session, (t_ / "lib/dest").string(), paths, copies, ids,
                                     [this] { return clock_; });
  }
  AppWithState w_;
  TempDir t_;
  std::chrono::steady_clock::time_point clock_{};
};

TEST_F(CopyTest, FreeNamesDuplicatesAndErrorsNamedByFile) {
  write_file(t_ / "lib/dest/IMG_1.jpg", "old content");
  write_file(t_ / "card/IMG_1.jpg", "new content");
  write_file(t_ / "card2/IMG_1.jpg", "new content");  // same content: a duplicate of the first copy
  write_file(t_ / "card/README", "x");
  write_file(t_ / "card/notes.txt", "x");
  auto r = copy({(t_ / "card/IMG_1.jpg").string(), (t_ / "card2/IMG_1.jpg").string(), (t_ / "card/notes.txt").string(),
                 (t_ / "card/gone.jpg").string()});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->copied, std::vector<std::string>{(t_ / "lib/dest/IMG_1 (2).jpg").string()});
  EXPECT_EQ(r->duplicates, std::vector<std::string>{(t_ / "card2/IMG_1.jpg").string()});
  ASSERT_EQ(r->item_ids.size(), 1u);
  EXPECT_EQ(r->bytes, 11u);
  EXPECT_EQ(r->errors, (std::vector<std::string>{"notes.txt: not a media file",
                                                 "gone.jpg: No such file or directory (os error 2)"}));
  EXPECT_EQ(w_.events().size(), 1u);  // one "copy-progress": the last, the clock never moved
  EXPECT_EQ(w_.events()[0].payload, R"({"done":4,"total":4})");

  // Without `copies` the library's own content is a duplicate; a file already
  // in the destination is registered where it lies.
  auto again = copy({(t_ / "card/IMG_1.jpg").string(), (t_ / "lib/dest/IMG_1.jpg").string()});
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->copied.empty());
  EXPECT_EQ(again->duplicates, std::vector<std::string>{(t_ / "card/IMG_1.jpg").string()});
  EXPECT_EQ(again->item_ids.size(), 2u);
  EXPECT_EQ(again->item_ids[0], r->item_ids[0]);
}

TEST_F(CopyTest, CopiesOfItemsSkipLockedOnesAndCheckOnlyTheDestination) {
  write_file(t_ / "lib/a.jpg", "aaa");
  write_file(t_ / "lib/secret.jpg", "sss");
  const auto a = register_for_test(*w_.lib.db, t_ / "lib/a.jpg");
  const auto s = register_for_test(*w_.lib.db, t_ / "lib/secret.jpg");
  ASSERT_TRUE(a && s);
  w_.lib.sql(
      "INSERT INTO vfolders(id, name, created_ms) VALUES(1, 'Private', 0);"
      "INSERT INTO vfolder_items(vfolder_id, item_id) VALUES(1, " +
      std::to_string(s->id) +
      ");"
      "INSERT INTO vfolder_locks(vfolder_id, hash, hint, unlocked) VALUES(1, '$argon2id$x', '', 0);");
  auto r = copy({}, true, std::vector<std::int64_t>{a->id, s->id, 999});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->copied, std::vector<std::string>{(t_ / "lib/dest/a.jpg").string()});
  EXPECT_FALSE(fs::exists(t_ / "lib/dest/secret.jpg"));
  EXPECT_TRUE(r->errors.empty());
  auto twice = copy({}, true, std::vector<std::int64_t>{a->id});
  ASSERT_TRUE(twice);
  EXPECT_TRUE(twice->copied.empty());
  EXPECT_EQ(twice->duplicates, std::vector<std::string>{(t_ / "lib/a.jpg").string()});
}

TEST_F(CopyTest, DestinationStep) {
  write_file(t_ / "plain", "x");
  fs::create_directories(t_ / "new/inner");
  auto inside = ensure_copy_destination(*w_.session, kNoVolumes, (t_ / "lib/dest").string());
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_FALSE(inside->has_value());
  EXPECT_EQ(ensure_copy_destination(*w_.session, kNoVolumes, "/no/dir").error(),
            "/no/dir: No such file or directory (os error 2)");
  EXPECT_EQ(ensure_copy_destination(*w_.session, kNoVolumes, (t_ / "plain").string()).error(),
            "không phải thư mục: " + (t_ / "plain").string());
  EXPECT_EQ(ensure_copy_destination(*w_.session, kNoVolumes, t_.path().string()).error(),
            "invalid argument: overlaps a folder already in the library: " + (t_ / "lib").string());
  auto added = ensure_copy_destination(*w_.session, kNoVolumes, (t_ / "new/inner/..").string());
  ASSERT_TRUE(added && *added);
  EXPECT_EQ((*added)->path, (t_ / "new").string());
  auto empty = copy({});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, CopyReport{});
  EXPECT_TRUE(w_.events().empty());
}

TEST(CopyProgress, AtMostOnePer150msAndTheLastAlways) {
  AppWithState w;
  auto now = std::chrono::steady_clock::time_point{};
  CopyProgressReporter report(w.app, w.session, [&] { return now; });
  report(1, 5);
  now += std::chrono::milliseconds(149);
  report(2, 5);
  now += std::chrono::milliseconds(1);
  report(3, 5);
  report(4, 5);
  report(5, 5);
  std::vector<std::string> got;
  for (const auto& e : w.events()) got.push_back(e.payload);
  EXPECT_EQ(got, (std::vector<std::string>{R"({"done":3,"total":5})", R"({"done":5,"total":5})"}));
  // A switched library stays silent.
  w.state().replace_session(marlun::testing::test_session(w.lib.db, "ffffffffffffffff"));
  report(5, 5);
  EXPECT_EQ(w.events().size(), 2u);
}

TEST(MergeProgress, StepsOfAHundredthAndTheEnd) {
  TestApp app;
  std::uint64_t last = 0;
  for (std::uint64_t d = 0; d <= 250; ++d) emit_merge_progress(app.app, last, d, 250);
  const auto events = app.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().payload, R"({"done":2,"total":250})");
  EXPECT_EQ(events.back().payload, R"({"done":250,"total":250})");
  EXPECT_EQ(events.size(), 125u);
  app.sink->clear();
  last = 0;
  emit_merge_progress(app.app, last, 0, 0);
  emit_merge_progress(app.app, last, 0, 0);
  EXPECT_EQ(app.events().size(), 2u);
}

TEST(MergeReportJson, FailedAndCounted) {
  EXPECT_EQ(json::to_json(merge_done_payload(std::nullopt, std::string("io: x"))),
            R"({"errors":[],"failed":"io: x","itemsAdded":0,"itemsMerged":0,"smartFolders":0,"sourceFolders":0,)"
            R"("tags":0,"vfolders":0})");
  MergeReport r;
  r.source_folders = {1, 2, 3};
  r.vfolders = 4;
  EXPECT_EQ(json::to_json(merge_done_payload(r, std::nullopt)),
            R"({"errors":[],"itemsAdded":0,"itemsMerged":0,"smartFolders":0,"sourceFolders":3,"tags":0,"vfolders":4})");
}

TEST(ItemFiles, ExtensionsAndDataUrls) {
  const std::pair<const char*, bool> cases[] = {{"a.JPG", true},   {"b.woff2", true}, {".jpg", false},
                                                {"README", false}, {"a.url", false},  {"x.tar.gz", false},
                                                {"c.Cr3", true}};
  for (auto [name, want] : cases) EXPECT_EQ(has_supported_extension(name), want) << name;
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
  fs::remove(t / "lib/a.jpg");
  EXPECT_EQ(resolve_item_file_path(*w.session, a->id).error(),
            "Không thấy file " + (t / "lib/a.jpg").string() + " (ổ chưa gắn?)");
  w.lib.sql(
      "INSERT INTO vfolders(id, name, created_ms) VALUES(1, 'P', 0);"
      "INSERT INTO vfolder_items(vfolder_id, item_id) VALUES(1, " +
      std::to_string(a->id) +
      ");"
      "INSERT INTO vfolder_locks(vfolder_id, hash, hint, unlocked) VALUES(1, '$argon2id$x', '', 0);");
  write_file(t / "lib/a.jpg", "a");
  EXPECT_EQ(resolve_item_file_path(*w.session, a->id).error(), "không tìm thấy ảnh");
  EXPECT_TRUE(collect_item_file_paths(*w.session, std::vector<std::int64_t>{a->id}).empty());
}

TEST(OtherLibraryScopes, ReadBackWhatTheyWrite) {
  const OtherLibraryScope scopes[] = {{OtherLibraryScope::Kind::VFolder, 3, {}},
                                      {OtherLibraryScope::Kind::TagGroups, 0, {}},
                                      {OtherLibraryScope::Kind::Items, 0, {1, 2}}};
  const char* written[] = {R"({"kind":"vFolder","id":3})", R"({"kind":"tagGroups","ids":[]})",
                           R"({"kind":"items","ids":[1,2]})"};
  for (std::size_t i = 0; i < std::size(scopes); ++i) {
    EXPECT_EQ(json::to_json(scopes[i]), written[i]);
    auto back = json::Codec<OtherLibraryScope>::read(parse(written[i]), json::Source());
    ASSERT_TRUE(back) << written[i];
    EXPECT_EQ(*back, scopes[i]);
  }
  // Array form: the tag, then the members in order.
  auto array = json::Codec<OtherLibraryScope>::read(parse(R"(["items",[4]])"), json::Source());
  ASSERT_TRUE(array);
  EXPECT_EQ(array->ids, std::vector<std::int64_t>{4});
}

TEST(LibraryCommandGroup, DescribesEveryCommandWithUnambiguousTypes) {
  json::TsTypes types;
  std::map<std::string, std::pair<std::string, std::string>> described;
  // The source folders' rescans are declared beside the scans.
  for (const CommandGroup* group : {&kLibraryCommands, &kRescanCommands}) {
    for (const CommandUnit& unit : group->units) {
      std::string args, reply;
      ASSERT_NO_THROW(unit.describe(types, args, reply)) << unit.spec.name;
      described[std::string(unit.spec.name)] = {args, reply};
    }
  }
  EXPECT_EQ(described["list_libraries"].second, "LibraryListEntry[]");
  EXPECT_EQ(described["unhashed_count"].second, "number");
  EXPECT_EQ(described["disk_free"].second, "null");
  EXPECT_EQ(described["add_to_other_library"].first, "AddToOtherLibraryArgs");
  EXPECT_EQ(described["rescan_folder"].first, "RescanFolderArgs");
  const std::string text = types.text();
  EXPECT_NE(text.find("OtherLibraryScope ="), std::string::npos) << text;
  // The library key is the rows' to declare, never a record's.
  EXPECT_EQ(text.find("lib?:"), std::string::npos) << text;
}

}  // namespace
}  // namespace marlun::app
