/*
 * Sends request lines to a HeadlessApp through call_line and compares the whole JSON answers, so
 * that the order of the checks in front of a command shows: the shape of the line, the app lock,
 * the table, the library key. The table holds three small commands, which keeps the answers
 * predictable. A test first writes the files that set-up should find, then calls start(), then
 * sends lines. Events end in events_, and what set-up wrote to standard error is kept in stderr_.
 */
#include "app/assembly/headless_app.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/all.hpp"
#include "app/runtime/command.hpp"
#include "app/runtime/events.hpp"
#include "app/runtime/library_registry.hpp"
#include "app/runtime/state.hpp"
#include "tests/support/diag_lines.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using marlun::testing::TempDir;
using marlun::testing::write_file;

// Commands of the test's own: one synchronous, one that checks `lib` and
// sends an event, and an unlock side that passes the app lock; the
// application's other commands are not in the table.
CommandResult<std::string> answer_sync(CallContext&, const NoArgs&) { return std::string("sync"); }
CommandResult<std::string> answer_unlock(CallContext&, const NoArgs&) { return std::string("unlock side"); }
CommandResult<Null> send_library_changed(CallContext& ctx, const NoArgs&) {
  (void)emit_app_event(ctx.app(), "library-changed", json::Value(nullptr));
  return Null{};
}
constexpr CommandUnit kInvokeUnits[] = {
    command<answer_sync>({"app_folder_name", BodyPlace::OnCaller, LibCheck::Ignored}),
    command<send_library_changed>({"open_default", BodyPlace::InTask, LibCheck::Checked}),
    command<answer_unlock>({"app_unlock", BodyPlace::InTask, LibCheck::Ignored, Callers::Main, LockGate::Passes}),
};
const CommandGroup kInvokeGroups[] = {{CommandOwner::Shell, kInvokeUnits}};

// A function-local static is built on first use and outlives the fixtures, so each application
// built here may refer to the same table.
const CommandTable& test_commands() {
  static const CommandTable table(kInvokeGroups);
  return table;
}

class InvokeTest : public ::testing::Test {
 protected:
  InvokeTest()
      : app_([this](std::string_view name, std::string_view payload) { events_.push_back(event_line(name, payload)); },
             {}, {}, test_commands()) {}

  // A failed ASSERT here leaves this helper only, and the test body runs on. The captured text is
  // stored before the check, so it is there for the test in either case.
  void start() {
    marlun::testing::DiagLines lines;
    auto r = app_.start(SetupOptions{tmp_.path()});
    stderr_ = lines.stderr_text();
    ASSERT_TRUE(r.has_value()) << r.error();
  }
  std::string key() const { return library_key_for_path(tmp_ / "library.sqlite"); }

  // The order of the members matters: app_ comes after events_ and tmp_, so it is destroyed before
  // the list that its event callback writes to and before the folder it works in.
  TempDir tmp_;
  std::vector<std::string> events_;
  HeadlessApp app_;
  std::string stderr_;
};

TEST_F(InvokeTest, NamesOutsideTheTableAreNotFound) {
  start();
  // AppState is present, so the answers below come from the table and not from a library that
  // failed to open.
  EXPECT_NE(app_.shell().states().try_get<AppState>(), nullptr);
  EXPECT_EQ(app_.call_line(R"({"cmd":"list_items","args":{"lib":"x","folderId":1}})"),
            R"({"err":"Command list_items not found"})");
  EXPECT_EQ(app_.call_line(R"({"cmd":"no_such_command"})"), R"({"err":"Command no_such_command not found"})");
  EXPECT_EQ(app_.call_line(R"({"cmd":"app_lock_status","args":null})"),
            R"({"err":"Command app_lock_status not found"})");
}

TEST_F(InvokeTest, MalformedRequestLinesAreAnsweredAsErrors) {
  start();
  // The last case names a command outside the table and still gets the `args` error: the shape of
  // the request is checked before the name is looked up.
  const std::pair<const char*, const char*> cases[] = {
      {"garbage", R"({"err":"expected value at line 1 column 1"})"},
      {R"({"args":{}})", R"({"err":"request needs a string `cmd`"})"},
      {R"({"cmd":5})", R"({"err":"request needs a string `cmd`"})"},
      {R"({"cmd":"list_items","args":[1]})", R"({"err":"`args` must be an object"})"},
  };
  for (auto [line, want] : cases) EXPECT_EQ(app_.call_line(line), want) << line;
}

// A key given twice is refused at any depth, the line's own keys too: the
// last one used to win without a word.
TEST_F(InvokeTest, AKeyGivenTwiceIsRefused) {
  start();
  // The column is that of the closing quote of the repeated key. In the first line the second
  // "cmd" fills columns 26 to 30, hence 30. In the third, the two array elements may each have a
  // `y`; the repetition is inside the second one.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"cmd":"app_folder_name","cmd":"open_default"})", R"({"err":"duplicate field `cmd` at line 1 column 30"})"},
      {R"({"cmd":"app_folder_name","args":{"lib":"a","lib":"b"}})",
       R"({"err":"duplicate field `lib` at line 1 column 48"})"},
      {R"({"cmd":"app_folder_name","args":{"x":[{"y":1},{"y":2,"y":3}]}})",
       R"({"err":"duplicate field `y` at line 1 column 56"})"},
  };
  for (auto [line, want] : cases) EXPECT_EQ(app_.call_line(line), want) << line;
  // The same keys apart are no repetition.
  EXPECT_EQ(app_.call_line(R"({"cmd":"app_folder_name","args":{"x":{"y":1},"z":{"y":2}}})"), R"({"ok":"sync"})");
}

TEST_F(InvokeTest, ANulByteDoesNotEndTheRequest) {
  using namespace std::string_literals;
  start();
  // The request in front of the NUL used to be answered and the rest ignored.
  EXPECT_EQ(app_.call_line(R"({"cmd":"app_folder_name"})"), R"({"ok":"sync"})");
  // The s suffix keeps the bytes behind the NUL, where a plain C string would end. The request
  // takes 25 characters, so the NUL is the trailing character at column 26.
  EXPECT_EQ(app_.call_line("{\"cmd\":\"app_folder_name\"}\0garbage"s),
            R"({"err":"trailing characters at line 1 column 26"})");
  EXPECT_EQ(app_.call_line("{\"cmd\":\"list_libraries\"}\0garbage"s),
            R"({"err":"trailing characters at line 1 column 25"})");
  EXPECT_EQ(app_.call_line("{\"cmd\":\"list_libraries\"\0,\"args\":{}}"s),
            R"({"err":"expected `,` or `}` at line 1 column 24"})");
  EXPECT_EQ(app_.call_line("{\"cmd\":\"list_libraries\0\"}"s),
            R"({"err":"control character (\\u0000-\\u001F) found while parsing a string at line 1 column 23"})");
}

TEST_F(InvokeTest, LockedAppLetsOnlyTheUnlockSideThrough) {
  write_file(tmp_ / "app-lock.json", R"({"hash":"$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA","hint":"cat"})");
  start();
  EXPECT_EQ(app_.call_line(R"({"cmd":"list_items"})"), R"({"err":"Marlun Studio is locked"})");
  // An unknown name gets the lock's answer too, since the lock is asked before the table.
  EXPECT_EQ(app_.call_line(R"({"cmd":"made_up"})"), R"({"err":"Marlun Studio is locked"})");
  // The refusal for this name is an object with a code instead of a plain string, though the table
  // does not hold the command.
  EXPECT_EQ(app_.call_line(R"({"cmd":"plugin_call"})"),
            R"({"err":{"code":"locked","message":"Marlun Studio is locked"}})");
  // Passes the gate.
  EXPECT_EQ(app_.call_line(R"({"cmd":"app_unlock","args":{"password":"x"}})"), R"({"ok":"unlock side"})");
}

TEST_F(InvokeTest, BrokenLockFileLocksAndReports) {
  // A lock file that cannot be parsed counts as locked, not as absent.
  write_file(tmp_ / "app-lock.json", "{");
  start();
  EXPECT_TRUE(stderr_.starts_with("[applock] " + (tmp_ / "app-lock.json").string() + ": ")) << stderr_;
  EXPECT_EQ(app_.call_line(R"({"cmd":"list_items"})"), R"({"err":"Marlun Studio is locked"})");
}

TEST_F(InvokeTest, DeclaredCommandsAnswerAndTheirEventsReachThePages) {
  start();
  EXPECT_EQ(app_.call_line(R"({"cmd":"app_folder_name"})"), R"({"ok":"sync"})");

  // The lib check reads the key of the library that set-up opened.
  EXPECT_EQ(app_.call_line(R"({"cmd":"open_default","args":{"lib":"0000000000000000"}})"),
            R"({"err":"Kho ảnh vừa đổi, thao tác bị huỷ"})");
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(app_.call_line(R"({"cmd":"open_default","args":{"lib":")" + key() + R"("}})"), R"({"ok":null})");
  app_.shell().run_pending();
  EXPECT_EQ(events_, std::vector<std::string>{R"({"event":"library-changed","payload":null})"});
}

TEST_F(InvokeTest, WithoutALibraryTheGateStillWorks) {
  write_file(tmp_ / "library.sqlite", "this is not a database, just some bytes that sqlite refuses to read");
  start();
  EXPECT_TRUE(stderr_.starts_with("[startup] ")) << stderr_;
  // start() succeeds without a library: the failure shows as a message and as a missing AppState.
  EXPECT_EQ(app_.shell().states().try_get<AppState>(), nullptr);
  EXPECT_EQ(app_.shell().messages().size(), 1u);
  EXPECT_EQ(app_.call_line(R"({"cmd":"list_items"})"), R"({"err":"Command list_items not found"})");
  EXPECT_EQ(app_.call_line(R"({"cmd":"open_default","args":{"lib":"0000000000000000"}})"),
            R"({"err":"state not managed for field `AppState` on command `open_default`"})");
}

}  // namespace
}  // namespace marlun::app
