#include "app/commands/libraries/library_commands.hpp"

#include <algorithm>
#include <expected>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/commands/scanning/scanning_commands.hpp"
#include "core/base/threads.hpp"
#include "core/scan/auto_import_settings.hpp"
#include "tests/app/library_commands_fixture.hpp"
#include "tests/support/diag_lines.hpp"

namespace marlun::app::library_test {
namespace {

// Nothing is created first: the list already holds the default library, marked current. An empty
// `lib` is accepted by this command, which does not need one.
TEST_F(LibraryCommandsTest, FirstRunListsTheDefaultLibraryAsCurrent) {
  const fs::path def = tmp_ / "library.sqlite";
  auto a = call("list_libraries", R"({"lib":""})");
  ASSERT_TRUE(a) << error_of(a);
  EXPECT_EQ(*a, R"([{"key":")" + library_key_for_path(def) + R"(","name":"Marlun","path":)" + quoted(def) +
                    R"(,"current":true}])");
}

// The name is cleaned before use: "  My:Lib  " loses its outer spaces and the colon, and "MyLib"
// names both the entry and the file. Creating only registers: the registry's current library and
// the open session both stay on library.sqlite.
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

  // Names are compared without regard to case, so "mylib" collides with "MyLib", and the refusal
  // comes before any file is made. The message repeats the name as it was asked for.
  EXPECT_EQ(error_of(call("create_library", R"({"name":"mylib"})")), "Đã có kho ảnh tên \"mylib\"");
  EXPECT_FALSE(fs::exists(tmp_ / "libraries/mylib.sqlite"));
  // Once cleaned, " .. " leaves no usable name. It is refused rather than turned into a path that
  // climbs out of the libraries folder.
  EXPECT_EQ(error_of(call("create_library", R"({"name":" .. "})")), "Tên kho ảnh không hợp lệ");
  EXPECT_EQ(error_of(call("create_library", "{}")),
            "invalid args `name` for command `create_library`: command create_library missing required key name");
  // Neither the successful creation nor the refused ones announce anything; only a switch changes
  // what the window shows.
  EXPECT_TRUE(take_events().empty());
}

TEST_F(LibraryCommandsTest, SwitchOpensTheListedLibraryAndAnnouncesIt) {
  ASSERT_TRUE(call("create_library", R"({"name":"Trip"})"));
  const fs::path trip = tmp_ / "libraries/Trip.sqlite";
  const SessionHandle before = state().session();
  // Taking the events also empties the list, so the exact comparison below sees what the switch
  // sent and nothing earlier.
  take_events();
  // The path is spelled with "//./" on purpose. It must be normalised before it is looked up, and
  // the session, the event and the registry must all carry the plain spelling.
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

  // A refused switch must leave the very same session in place, not a reopened one on the same
  // path, so the handles are compared and not just the paths.
  const SessionHandle trip_session = state().session();
  EXPECT_EQ(error_of(call("switch_library", R"({"path":"/elsewhere/x.sqlite"})")),
            "Không có kho ảnh này trong danh sách");
  EXPECT_EQ(state().session(), trip_session);
  EXPECT_TRUE(take_events().empty());
}

// The registry decides what may be opened, not the disk: an entry whose file was removed still
// switches, and opening makes the file anew.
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
  // The open library is recognised through the "./" spelling too. A plain text comparison would
  // miss it and let the delete go on under an open session.
  EXPECT_EQ(error_of(call("delete_library", R"({"path":)" + quoted(tmp_ / "libraries/./Old.sqlite") + "}")),
            "cannot delete the library that is open");
  ASSERT_TRUE(call("switch_library", R"({"path":)" + quoted(tmp_ / "library.sqlite") + "}"));
  // The switch back opened the old one's handle last; its side files stay behind.
  write_file(fs::path(old.string() + "-wal"), "w");
  // With -wal written and -shm removed, the set is exactly two files, Old.sqlite and
  // Old.sqlite-wal. That is why the trash must hold entries 0 and 1 and no entry 2.
  fs::remove(fs::path(old.string() + "-shm"));
  ASSERT_TRUE(call("delete_library", R"({"path":)" + quoted(old) + "}"));
  EXPECT_FALSE(fs::exists(old));
  EXPECT_FALSE(fs::exists(old.string() + "-wal"));
  EXPECT_TRUE(fs::exists(photos_ / "trash/0/entry"));
  EXPECT_TRUE(fs::exists(photos_ / "trash/1/entry"));
  EXPECT_FALSE(fs::exists(photos_ / "trash/2"));
  EXPECT_EQ(load_library_registry(tmp_.path()).libraries.size(), 1u);
  // The entry went with the files, so a second delete stops at the registry lookup.
  EXPECT_EQ(error_of(call("delete_library", R"({"path":)" + quoted(old) + "}")), "library not found");
}

// The cover beside site.url must be found both in the library open at the start and in one opened
// by a switch. A switch makes a new session, so a set-up done just once for the first session
// would fail the second lookup.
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
  // Only the registry is pointed at Cur; the open session is still library.sqlite. The delete must
  // go by the session, or it would refuse here as if Cur were open.
  reg.current = tmp_ / "libraries/Cur.sqlite";
  ASSERT_TRUE(save_library_registry(tmp_.path(), reg));
  fs::remove(tmp_ / "libraries/Cur.sqlite");
  ASSERT_TRUE(call("delete_library", R"({"path":)" + quoted(tmp_ / "libraries/Cur.sqlite") + "}"));
  // The file was already gone, so the delete succeeds without sending anything to the trash.
  EXPECT_FALSE(fs::exists(photos_ / "trash/0"));
  // The file's text is read instead of loading the registry, so the check sees the null as it was
  // written and not what the loader makes of it.
  std::ifstream in(tmp_ / "libraries.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("\"current\": null"), std::string::npos) << text;
}

// Each path argument is tried twice: once with a NUL inside and once relative. The NUL must be
// refused everywhere, while a relative path is refused only where `absolute` is set.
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
  // Arguments besides the one under test are valid, so the refusal can only be about $P. In the
  // lists, $P stands second after a good path: one bad element refuses the whole list.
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
  // Puts the JSON value in place of the two characters "$P". The value brings its own quotes. A
  // row without $P would make `replace` throw, since `find` then gives npos.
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
    // Where relative paths are allowed, the command may still fail for its own reasons, so the
    // check is only that the argument itself was not refused.
    const std::string relative = error_of(call(c.command, with(c.args, R"("shoot/x")")));
    if (c.absolute)
      EXPECT_EQ(relative, prefix + "invalid value: string \"shoot/x\", expected an absolute path");
    else
      EXPECT_FALSE(relative.starts_with("invalid args")) << relative;
  }
  // No refused call may have acted. A path cut at the NUL would have added the existing "shoot"
  // folder, which would show up here; the library count, session and events cover the other
  // commands.
  EXPECT_EQ(*call("list_folders"), "[]");
  EXPECT_EQ(load_library_registry(tmp_.path()).libraries.size(), 1u);
  EXPECT_EQ(state().session()->path(), tmp_ / "library.sqlite");
  EXPECT_TRUE(take_events().empty());
}

TEST_F(LibraryCommandsTest, ArgumentsAreReadInOrderAndTheLibraryCheckedAfterThem) {
  const std::string key = state().session()->key();
  struct Case {
    const char* command;
    std::string args;
    std::string want;
  };
  // Several rows hold two faults at once, and the message tells which was met first. {"lib":5} for
  // copy_into_library complains of `dest`, so `lib` is read later; for merge_library it complains
  // of `lib`. A well-formed key of another library with `path` missing still complains of `path`,
  // so keys are matched only after all arguments are read.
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
  // With the open library's real key the same empty import goes through, so the refusals above
  // came from the arguments and not from an import of nothing.
  EXPECT_EQ(*call("import_dropped", R"({"paths":[],"lib":")" + key + R"("})"), "[]");
  EXPECT_TRUE(take_events().empty());
}

// ---- What set-up shows at once ----

class LibraryAtStart : public ::testing::Test {
 protected:
  // Starts the app with its stderr held back, then runs one command without arguments. The capture
  // must be ended before anything can return, as googletest allows one stderr capture at a time.
  Answer start_and_call(HeadlessApp& app, const SetupOptions& options, std::string name) {
    ::testing::internal::CaptureStderr();
    auto started = app.start(options);
    (void)::testing::internal::GetCapturedStderr();
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot stand in
    // a function that returns an Answer. After a failed start the call is still made.
    EXPECT_TRUE(started) << started.error();
    return app.call(std::move(name), json::Value(json::Object{}));
  }
  // One row of the list_libraries reply, in its exact key order. The path is encoded as JSON but
  // the name goes in as it is, so pass only names that need no escaping.
  static std::string entry(const fs::path& path, std::string_view name, bool current) {
    return R"({"key":")" + library_key_for_path(path) + R"(","name":")" + std::string(name) + R"(","path":)" +
           json::to_text(json::Value(path.string())) + R"(,"current":)" + (current ? "true" : "false") + "}";
  }
  TempDir data_;
  TempDir elsewhere_;
};

TEST_F(LibraryAtStart, ALibraryOpenedByPathIsTheCurrentOneEvenUnregistered) {
  // The file lies outside the data folder and in no registry. It is listed after the registered
  // libraries, under a name taken from its file: wedding.sqlite gives "wedding".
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
  // The registry's `current` is left on the default library while Studio is added, so Studio can
  // be marked current only through the path given at the start.
  records::Registry reg = load_library_registry(data_.path());
  reg.libraries.push_back({"Studio", studio});
  ASSERT_TRUE(save_library_registry(data_.path(), reg));
  HeadlessApp again;
  const Answer relisted = start_and_call(again, SetupOptions{data_.path(), studio}, "list_libraries");
  ASSERT_TRUE(relisted) << error_of(relisted);
  EXPECT_EQ(*relisted,
            "[" + entry(data_ / "library.sqlite", "Marlun", false) + "," + entry(studio, "Studio", true) + "]");
}

// A library the start cannot open (here a file cut to 0 bytes) is told to
// the window with why, instead of an empty library whose every command
// fails; the registry's libraries can be listed and made from there, and the
// first one opened finishes the start. The refused file stays as it is.
TEST_F(LibraryAtStart, ALibraryThatCannotOpenIsToldAndAnotherOpenedFromTheWindowFinishesTheStart) {
  const fs::path refused = data_ / "library.sqlite";
  // Opening makes a real library file, and the unnamed result is let go at the end of this line.
  // The file is therefore closed before it is cut to 0 bytes.
  ASSERT_TRUE(open_library(refused));
  fs::resize_file(refused, 0);
  const fs::path studio = data_ / "libraries/Studio.sqlite";
  records::Registry reg = load_library_registry(data_.path());
  reg.libraries.push_back({"Studio", studio});
  ASSERT_TRUE(save_library_registry(data_.path(), reg));
  ASSERT_TRUE(open_library(studio));

  std::vector<std::string> events;
  // Only event names are kept. The vector is declared before the app so that it outlives it: the
  // handler may still be called while the app shuts down.
  HeadlessApp app([&](std::string_view name, std::string_view) { events.emplace_back(name); });
  const Answer told = start_and_call(app, SetupOptions{data_.path()}, "library_not_opened");
  ASSERT_TRUE(told) << error_of(told);
  // Doubled braces are fmt's way to write one brace. The inner message is formatted first and then
  // encoded as JSON, so a path that needs escaping still matches.
  EXPECT_EQ(
      *told,
      fmt::format(R"({{"name":"Marlun","path":{},"error":{},"code":"library-emptied","detail":null,"backup":null}})",
                  json::to_text(json::Value(refused.string())),
                  json::to_text(json::Value(
                      fmt::format("sqlite: library damaged: {}: the file is empty (0 bytes) and was left as it is; "
                                  "no backup of it was found",
                                  refused.string())))));
  const auto call = [&](std::string name, std::string args = "{}") {
    return app.call(std::move(name), *json::parse_value(args));
  };
  // The start itself succeeded, but there is no session: commands that need a library fail, while
  // those that work on the registry alone answer. The refused library is still listed as current,
  // as the registry names it.
  EXPECT_EQ(error_of(call("list_folders")), "library not open");
  const Answer listed = call("list_libraries");
  ASSERT_TRUE(listed) << error_of(listed);
  EXPECT_EQ(*listed, "[" + entry(refused, "Marlun", true) + "," + entry(studio, "Studio", false) + "]");
  const Answer made = call("create_library", R"({"name":"Mới"})");
  ASSERT_TRUE(made) << error_of(made);
  // Three entries: the default library, Studio and the one just made.
  EXPECT_EQ(load_library_registry(data_.path()).libraries.size(), 3u);
  EXPECT_EQ(app.app().app_state(), nullptr) << "making a library opens nothing";

  const Answer switched =
      call("switch_library", fmt::format(R"({{"path":{}}})", json::to_text(json::Value(studio.string()))));
  ASSERT_TRUE(switched) << error_of(switched);
  // The first successful switch builds the state that the start could not. From then on
  // library_not_opened answers null and the commands that need a library work.
  ASSERT_NE(app.app().app_state(), nullptr);
  EXPECT_EQ(app.app().app_state()->session()->path(), studio);
  EXPECT_EQ(*call("library_not_opened"), "null");
  EXPECT_EQ(*call("list_folders"), "[]");
  EXPECT_EQ(load_library_registry(data_.path()).current, studio);
  EXPECT_NE(std::find(events.begin(), events.end(), "library-switched"), events.end());
  // Another switch is an ordinary one from here on.
  const fs::path fresh = data_ / "libraries/Mới.sqlite";
  ASSERT_TRUE(call("switch_library", fmt::format(R"({{"path":{}}})", json::to_text(json::Value(fresh.string())))));
  EXPECT_EQ(app.app().app_state()->session()->path(), fresh);
  EXPECT_EQ(fs::file_size(refused), 0u) << "the refused file is left as it is";
}

// ---- Single functions ----

TEST(LibrarySwitch, ADeleteNeverTrashesTheLibraryBeingOpened) {
  // Races a switch to a library against its delete. Either may win, but never both: that would
  // leave a session open on files that are in the trash.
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
      // The registry lock is held while both workers start, so they line up behind it and neither
      // wins merely by being started first. It must be released before the wait, or workers that
      // need it could never finish.
      std::unique_lock hold(state->registry_lock);
      WorkerGroup both(threads);
      both.start("test-switch", [&] { switched = switch_registered_library(app, target); });
      both.start("test-delete", [&] { deleted = delete_registered_library(*state, &trash, target); });
      hold.unlock();
      both.wait();
    }
    // Both results are written by the workers and read only after the wait. Ruling out a double
    // success also makes `deleted.error()` valid below, as `error()` may be read only when there
    // is no value.
    ASSERT_FALSE(switched && deleted) << "round " << round;
    if (switched) {
      EXPECT_EQ(deleted.error(), "cannot delete the library that is open");
      EXPECT_TRUE(fs::exists(target));
      // Going back to the default library closes T again, so the next round starts with T listed
      // but not open.
      ASSERT_TRUE(switch_registered_library(app, data / "library.sqlite"));
    } else {
      EXPECT_EQ(switched.error(), "Không có kho ảnh này trong danh sách");
      EXPECT_EQ(state->session()->path(), data / "library.sqlite");
      // The delete came first and removed the entry, so it is put back for the next round. The
      // file need not be: a listed library without a file can be opened, and deleted, all the
      // same.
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
  // The order of these members matters: `db` opens a file inside `data`, so the folder must be
  // made first, and since members are destroyed in reverse it is removed last.
  TempDir data;
  Result<std::shared_ptr<LibraryDb>> db = open_library(data / "library.sqlite");
  TestApp test;
  const fs::path target = data / "libraries/T.sqlite";
};

TEST_F(LibraryDelete, WithoutATrashTheEntryAndItsFilesStay) {
  // A null trash means the desktop has none. The files are not deleted for good instead, and the
  // entry must survive the failure, or the library would vanish from the list while its file
  // stays.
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
  // Gives the closed library both side files, so the delete has three files to move and two of
  // them will vanish on the way.
  for (const char* side : {"-wal", "-shm"}) std::ofstream(target.string() + side) << "x";
  // The trash as it meets such a file: already removed when it comes to move it.
  struct VanishingSidecars final : platform::TrashBackend {
    platform::FolderTrash inner;
    explicit VanishingSidecars(fs::path dir) : inner(std::move(dir)) {}
    std::expected<void, std::string> trash(const fs::path& path) override {
      // The extension of T.sqlite-wal is ".sqlite-wal", not ".sqlite", so only the main file
      // reaches the real trash. A side file is removed here and then reported as failed, just as
      // if SQLite had been quicker.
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
  // The same kind of error now counts, because U.sqlite is still on disk afterwards. What tells
  // the two cases apart is whether the file still exists, not the wording of the error.
  EXPECT_EQ(delete_registered_library(*test.state(), &refusing, other).error(), "move to Trash: refused");
  EXPECT_TRUE(fs::exists(other));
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
  // The "off" folder is never made on disk, so it counts as offline and must not be scanned.
  const auto off = w.lib.folder((photos / "off").string(), 1);
  // Auto-import set on a file: its watcher cannot start, and the opening says why.
  write_file(photos / "on" / "note.txt", "x");
  // The path is resolved first because the temporary folder may lie behind a symbolic link, and
  // the message is compared to the letter.
  const std::string note = fs::canonical(photos / "on" / "note.txt").string();
  ASSERT_TRUE(save_auto_import_settings(*w.lib.db, {true, note, true}));
  marlun::testing::DiagLines lines;
  finish_library_open(w.app, w.session);
  const std::string err = lines.stderr_text();
  // The whole output is compared, so an extra line fails too. The failed watcher is only reported:
  // the opening goes on and the scan still runs.
  EXPECT_EQ(err, "[library] Test (" + w.lib.path().string() + ")\n[auto-import] " + note +
                     ": invalid argument: not a directory: " + note + "\n");
  while (!w.session->running_scans.with([](auto& s) { return s.empty(); })) std::this_thread::yield();
  // The loop above waits until no scan is running; read sooner, the list could still be empty.
  // Exactly one id is expected, that of the online folder.
  std::lock_guard lock(m);
  EXPECT_EQ(scanned, std::vector<std::int64_t>{on});
  EXPECT_FALSE(is_folder_online(*w.lib.db, off));
}

TEST(LibraryCommandGroup, DescribesEveryCommandWithUnambiguousTypes) {
  // One collection of types is shared by all the commands of both groups, so clashing declarations
  // meet here instead of passing one command at a time.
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
  // `operator[]` adds an empty pair for a name that was not described, so a command missing from
  // the groups shows up as a failed comparison with "".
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
}  // namespace marlun::app::library_test
