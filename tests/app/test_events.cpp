/*
 * Drives the event functions through an Application with a recording or a failing sink and
 * compares the names and JSON that come out. An event passes a name check, then goes to the sink,
 * whose failure comes back to the caller or is dropped. Events tied to a session go out only while
 * that session is the one in the application's state, so the tests also swap the session or leave
 * the state out. Scan progress is throttled by a clock the tests supply, which spares them any
 * sleeping.
 */
#include "app/runtime/events.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/app/test_app.hpp"
#include "tests/support/library_fixture.hpp"

namespace marlun::app {

using marlun::testing::test_session;
using marlun::testing::TestApp;
using marlun::testing::TestLibrary;
using Event = RecordingEventSink::Event;
using Ms = std::chrono::milliseconds;

namespace {

// Counts its calls, so a test can tell a delivery that failed from one that was never tried.
struct FailingSink : EventSink {
  int calls = 0;
  EmitResult emit(std::string_view, std::string_view) override {
    ++calls;
    return std::unexpected(EmitError{EmitError::Kind::Delivery, "no pages"});
  }
};

// An application whose pages can never be reached.
struct FailingApp {
  // `sink` and `shell` must stay above `app`: members are built in the order they are declared,
  // and the initializer of `app` uses both.
  std::shared_ptr<FailingSink> sink = std::make_shared<FailingSink>();
  platform::shell::HeadlessShell shell;
  Application app{shell, Services{}, app_commands(), [this] {
                    Application::Options o;
                    o.events = sink;
                    return o;
                  }()};
  operator Application&() { return app; }
};

// The name repeats the path, so both keys show the same text in the expected JSON.
FolderRow folder_row(std::int64_t id, std::string path) {
  FolderRow f;
  f.id = id;
  f.path = path;
  f.name = path;
  f.item_count = 3;
  f.kind = "dir";
  f.online = false;
  f.volume_kind = "network";
  f.volume_name = "nas";
  return f;
}

struct AppWithLibrary {
  TestLibrary lib;
  TestApp app;
  SessionHandle session = test_session(lib.db);
  // Makes `session` the application's current one; without this step the guarded events would stay
  // silent.
  AppWithLibrary() { app.register_state(session); }
};

}  // namespace

// Letters and digits of any script pass, as do "-", "/", ":", "_" and the empty name. Even "²"
// counts as a digit here, while the no-break space and the emoji do not pass. "\xff" and the
// cut-off "a\xc3" are refused as broken UTF-8.
TEST(EventNames, RuleTable) {
  struct Case {
    const char* name;
    bool ok;
  };
  for (auto c : {Case{"library-changed", true}, Case{"proof://progress", true}, Case{"a_b:c/d-9", true}, Case{"", true},
                 Case{"ảnh-đổi", true}, Case{"事件", true}, Case{"x\u00b2", true}, Case{"library changed", false},
                 Case{"library.changed", false}, Case{"a\tb", false}, Case{"a\"b", false}, Case{"a!", false},
                 Case{"\xff", false}, Case{"a\xc3", false}, Case{"a\u00a0b", false}, Case{"emoji\U0001F600", false}})
    EXPECT_EQ(is_valid_event_name(c.name), c.ok) << c.name;
}

TEST(EmitAppEvent, InvalidNameIsRefusedAndNothingDelivered) {
  TestApp app;
  for (const char* bad : {"bad name", "bad.name"}) {
    auto r = emit_app_event(app, bad, json::Value(1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, EmitError::Kind::InvalidName);
    EXPECT_NE(r.error().message.find(bad), std::string::npos);
    // The bare and the ready-made JSON forms must apply the same name check.
    EXPECT_FALSE(emit_bare_event(app, bad));
    EXPECT_FALSE(emit_app_event_json(app, bad, "1"));
  }
  EXPECT_TRUE(app.events().empty());
}

TEST(EmitAppEvent, PayloadsAreWrittenAsCompactJson) {
  TestApp app;
  ASSERT_TRUE(emit_app_event(
      app, "merge-done", json::Value::object({{"itemsAdded", json::Value(2)}, {"errors", json::Value::array({})}})));
  ASSERT_TRUE(emit_bare_event(app, "proof-albums-changed"));
  ASSERT_TRUE(emit_app_event(app, "proof://progress", json::Value("x\"y")));
  // "errors" comes out ahead of "itemsAdded" although the object was built the other way round,
  // and a bare event carries null.
  EXPECT_EQ(app.events(), (std::vector<Event>{{"merge-done", R"({"errors":[],"itemsAdded":2})"},
                                              {"proof-albums-changed", "null"},
                                              {"proof://progress", R"("x\"y")"}}));
}

TEST(EmitAppEvent, DeliveryFailureIsHandedBack) {
  FailingApp app;
  auto r = emit_bare_event(app, "library-changed");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, EmitError::Kind::Delivery);
  // One call means that a failed delivery is not tried again.
  EXPECT_EQ(app.sink->calls, 1);
  // The fixed-name operations drop it.
  emit_detail_changed(app, {1});
  // Here the failure still shows as false, though its details are lost.
  EXPECT_FALSE(emit_collect_added(app, 1));
}

TEST(FixedEvents, Payloads) {
  AppWithLibrary a;
  emit_library_changed(a.app, a.session);
  emit_detail_changed(a.app, {3, 7});
  ASSERT_TRUE(emit_collect_added(a.app, 42));
  emit_warm_progress(a.app, a.session, -4, 5, 9);
  // No folders must give an empty array, not null, and must still be sent.
  emit_folders_status(a.app, a.session, {});
  emit_folders_status(a.app, a.session, {folder_row(1, "/a"), folder_row(2, "/b")});
  EXPECT_EQ(
      a.app.events(),
      (std::vector<Event>{
          {"library-changed", "null"},
          {"detail-changed", R"({"ids":[3,7]})"},
          {"collect-added", "42"},
          {"warm-progress", R"({"folderId":-4,"done":5,"total":9})"},
          {"folders-status", "[]"},
          {"folders-status",
           R"([{"id":1,"path":"/a","name":"/a","itemCount":3,"kind":"dir","online":false,"volumeKind":"network","volumeName":"nas"},)"
           R"({"id":2,"path":"/b","name":"/b","itemCount":3,"kind":"dir","online":false,"volumeKind":"network","volumeName":"nas"}])"},
      }));
}

TEST(FixedEvents, GuardedEventsOfASwitchedLibraryStaySilent) {
  AppWithLibrary a;
  // The guard compares sessions, not files: the same database under a new session already counts
  // as switched.
  a.app.state()->replace_session(test_session(a.lib.db));  // the same file, a new session
  auto t0 = std::chrono::steady_clock::time_point{};
  // Well past the 120 ms throttle, so the reporter's silence can come only from the session guard.
  auto now = t0 + Ms(500);
  ScanProgressReporter reporter(a.app, a.session, 1, t0, [&] { return now; });

  emit_library_changed(a.app, a.session);
  emit_folders_status(a.app, a.session, {folder_row(1, "/a")});
  emit_warm_progress(a.app, a.session, 1, 1, 2);
  report_scan_progress(reporter, 10);
  EXPECT_TRUE(a.app.events().empty());
  EXPECT_EQ(reporter.last, now);  // the time point moves on all the same

  // Unguarded events still go out.
  emit_detail_changed(a.app, {});
  EXPECT_EQ(a.app.events(), (std::vector<Event>{{"detail-changed", R"({"ids":[]})"}}));
}

// With no state registered there is no current session to match, so the events are dropped
// quietly.
TEST(FixedEvents, GuardedEventsWithoutAppStateStaySilent) {
  TestLibrary lib;
  TestApp app;
  auto s = test_session(lib.db);
  emit_library_changed(app, s);
  emit_warm_progress(app, s, 1, 1, 1);
  EXPECT_TRUE(app.events().empty());
}

// The limit runs from the last event sent, not from the last call: after the one at 120, 239 is
// 119 ms later and stays silent, while 240 is exactly 120 ms later and sends. The step back to 100
// leaves the last time at 240, so 400 sends again. Counts seen at silent steps are dropped, not
// sent later.
TEST(ScanProgress, ThrottledTo120Ms) {
  AppWithLibrary a;
  auto t0 = std::chrono::steady_clock::time_point{} + Ms(10'000);
  auto now = t0;
  // The clock reads `now` by reference, so setting that variable in the loop is all it takes to
  // move time.
  ScanProgressReporter reporter(a.app, a.session, 5, t0, [&] { return now; });
  struct Step {
    int at_ms;
    std::uint64_t seen;
    bool emits;
  };
  // Nothing in the first 120 ms, then at most one per 120 ms since the last
  // one; a clock that went backwards sends nothing.
  for (auto step : {Step{0, 1, false}, Step{119, 2, false}, Step{120, 3, true}, Step{200, 4, false},
                    Step{239, 5, false}, Step{240, 6, true}, Step{100, 7, false}, Step{400, 8, true}}) {
    now = t0 + Ms(step.at_ms);
    const auto before = a.app.events().size();
    report_scan_progress(reporter, step.seen);
    // Comparing sizes around each call ties an event to its step; the final list alone would not
    // show when it was sent.
    EXPECT_EQ(a.app.events().size(), before + (step.emits ? 1 : 0)) << step.at_ms;
  }
  EXPECT_EQ(a.app.events(), (std::vector<Event>{{"scan-progress", R"({"folderId":5,"seen":3})"},
                                                {"scan-progress", R"({"folderId":5,"seen":6})"},
                                                {"scan-progress", R"({"folderId":5,"seen":8})"}}));
}

}  // namespace marlun::app
