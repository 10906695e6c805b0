/*
 * Checks the table of declared events from three sides: the TypeScript map generated from it, the
 * names it accepts, and the route an emitted event takes. Events for every page end up in the
 * events TestApp records, while those for a single web view go through the windows service, which
 * RecordingWindows replaces. Several tests therefore look in both places, since an event that took
 * the wrong route shows up in one and is missing from the other. Payloads are compared as exact
 * JSON text, so a renamed or reordered field fails too.
 */
#include <fstream>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/all.hpp"
#include "app/commands/ingest/ingest_events.hpp"
#include "app/commands/scanning/scanning_events.hpp"
#include "app/commands/shell/shell_events.hpp"
#include "app/runtime/app_lock.hpp"
#include "app/runtime/command_types.hpp"
#include "app/runtime/events.hpp"
#include "platform/shell/windows.hpp"
#include "tests/app/test_app.hpp"
#include "tests/app/ts_entries.hpp"

namespace marlun::app {
namespace {

using marlun::testing::TestApp;
using Recorded = RecordingEventSink::Event;

// Must match the generator's text to the letter, newline included: it marks where the entries
// start and also serves to compare the map's position with that of the commands.
const std::string kEventsOpen = "export interface Events {\n";

// Gives pairs of an event's name and its whole generated line, in the order of the text, which the
// order check below relies on.
std::vector<std::pair<std::string, std::string>> event_entries(const std::string& text) {
  return marlun::testing::interface_entries(text, kEventsOpen);
}

// The pages' side of WindowControl: what was sent to which web view.
struct SentToView {
  std::string webview;
  std::string event;
  std::string payload;
  friend bool operator==(const SentToView&, const SentToView&) = default;
};
// Records successful deliveries in call order. The view label "gone" plays a window that no longer
// exists: it fails before anything is recorded.
struct RecordingWindows : platform::NoWindows {
  std::vector<SentToView> sent;
  std::expected<void, std::string> emit_to(std::string_view webview, std::string_view event,
                                           std::string_view payload) override {
    if (webview == "gone") return std::unexpected(std::string("window not found"));
    sent.push_back({std::string(webview), std::string(event), std::string(payload)});
    return {};
  }
};

// The pointer is shared so that a test can still read `sent` after the application has taken the
// services.
Services with_windows(const std::shared_ptr<RecordingWindows>& windows) {
  Services s;
  s.windows = windows;
  return s;
}

TEST(EventTable, TheGeneratedMapHoldsEveryDeclaredEventOnceInTableOrder) {
  const EventTable& table = app_events();
  std::vector<std::string> declared;
  for (const EventRow& row : table.rows()) declared.emplace_back(row.name);
  // Without this, an empty table and an empty map would compare equal and the test would prove
  // nothing.
  ASSERT_FALSE(declared.empty());

  const std::string text = commands_typescript(app_commands(), table);
  const auto entries = event_entries(text);
  std::vector<std::string> named;
  for (const auto& [name, line] : entries) named.push_back(name);
  // Comparing the lists in order catches a missing, a repeated and a misplaced entry at once.
  EXPECT_EQ(named, declared);

  // The payload types are the records' own names, and null for none.
  const std::pair<const char*, const char*> lines[] = {
      {"library-changed", "  \"library-changed\": null;\n"},
      {"scan-progress", "  \"scan-progress\": ScanProgressEvent;\n"},
      {"scan-error", "  \"scan-error\": string;\n"},
      {"folders-status", "  \"folders-status\": FolderRow[];\n"},
      {"ingest-error", "  \"ingest-error\": { root: string } & IngestFileError;\n"},
      {"native-drag", "  \"native-drag\": NativeDrag;\n"},
  };
  for (const auto& [name, line] : lines) {
    auto it = std::ranges::find(entries, std::string(name), &std::pair<std::string, std::string>::first);
    // Has to stop the test here, because the next line dereferences the iterator.
    ASSERT_NE(it, entries.end()) << name;
    EXPECT_EQ(it->second, line);
  }
  // The map comes before the commands, so that the file still ends with them.
  EXPECT_LT(text.find(kEventsOpen), text.find("export interface Commands {"));
  // The record's `kind` must come out as the literal "usb2" and not as a plain string type.
  EXPECT_NE(text.find("export type SlowWarning = {\n  kind: \"usb2\";\n  link_mbps: number;\n}"), std::string::npos)
      << text;
}

// Checks one direction only: a recorded event must be declared, but a declared event that the
// script never sent passes.
TEST(EventTable, EveryEventTheRecordedScriptSentIsDeclared) {
#ifndef MARLUN_REPLAY_DIR
  GTEST_SKIP() << "the recorded script's folder is not known to this build";
#else
  std::ifstream in(std::string(MARLUN_REPLAY_DIR) + "/expected.jsonl");
  ASSERT_TRUE(in) << MARLUN_REPLAY_DIR;
  // Anchored at the line's start, so a line counts only when "event" is its first key; the capture
  // ends at the next quote.
  const std::regex event_line(R"re(^\{"event":"([^"]*)")re");
  std::set<std::string> sent;
  for (std::string line; std::getline(in, line);)
    if (std::smatch m; std::regex_search(line, m, event_line)) sent.insert(m[1]);
  // Guards against a recording whose lines no longer match the pattern, which would leave the loop
  // below with nothing to check.
  ASSERT_GT(sent.size(), 3u);
  for (const std::string& name : sent) EXPECT_NE(app_events().find(name), nullptr) << name;
#endif
}

using TwiceA = EventList<EventDecl<"twice", json::Null>>;
using TwiceB = EventList<EventDecl<"once", json::Null>, EventDecl<"twice", std::string>>;
using BadName = EventList<EventDecl<"bad name", json::Null>>;

// TwiceB is accepted alone but refused beside TwiceA, so a name must be unique across all lists of
// a table, not just within its own. Lookup gives a pointer to the table's own row, here the second
// one, and tells upper from lower case.
TEST(EventTable, RefusesANameGivenTwiceAndANameTheRuleRefuses) {
  const std::span<const EventRow> twice[] = {TwiceA::rows, TwiceB::rows};
  EXPECT_THROW(EventTable{twice}, std::logic_error);
  const std::span<const EventRow> bad[] = {BadName::rows};
  EXPECT_THROW(EventTable{bad}, std::logic_error);

  const std::span<const EventRow> fine[] = {TwiceB::rows};
  const EventTable table(fine);
  ASSERT_EQ(table.rows().size(), 2u);
  EXPECT_EQ(table.find("twice"), &table.rows()[1]);
  EXPECT_EQ(table.find("Twice"), nullptr);
}

TEST(EmitJson, AnEventItsListDoesNotDeclareIsRefusedAndNotSent) {
  TestApp app;
  // The name's characters are all allowed; it is refused because the given list lacks it, yet the
  // error kind is the same InvalidName.
  auto refused = emit_json(app, IngestEvents::rows, "ingest-cards", R"({"root":"/m/A","label":"A"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, EmitError::Kind::InvalidName);
  EXPECT_NE(refused.error().message.find("ingest-cards"), std::string::npos);
  // Declared, but in another list.
  EXPECT_FALSE(emit_json(app, IngestEvents::rows, "scan-done", "null"));
  // Checked before the good emit, so that nothing sent by the refused calls can hide among later
  // events.
  EXPECT_TRUE(app.events().empty());

  ASSERT_TRUE(emit_json(app, IngestEvents::rows, "ingest-card", R"({"root":"/m/A","label":"A"})"));
  EXPECT_EQ(app.events(), (std::vector<Recorded>{{"ingest-card", R"({"root":"/m/A","label":"A"})"}}));
}

// The receiver belongs to the event's declaration: the same `emit` call sends the first two to the
// "main" view and "menu-zoom" to every page.
TEST(EventReceivers, MainWindowEventsGoToTheMainWebViewAloneAndNeverToEveryPage) {
  auto windows = std::make_shared<RecordingWindows>();
  TestApp app(with_windows(windows));
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // argument.
  ASSERT_TRUE((emit<AppLockEvents, "app-lock-changed">(app, {.locked = true})));
  ASSERT_TRUE((emit<ShellEvents, "menu-undo">(app)));
  ASSERT_TRUE((emit<ShellEvents, "menu-zoom">(app, 1)));
  EXPECT_EQ(windows->sent, (std::vector<SentToView>{{"main", "app-lock-changed", R"({"locked":true})"},
                                                    {"main", "menu-undo", "null"}}));
  EXPECT_EQ(app.events(), (std::vector<Recorded>{{"menu-zoom", "1"}}));
}

TEST(EventReceivers, WithoutWindowsOrTheirViewTheDeliveryFails) {
  TestApp bare;
  // An event meant for the main window does not fall back to every page when there are no windows;
  // it fails and nothing is recorded.
  auto r = emit<ShellEvents, "menu-select-all">(bare);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, EmitError::Kind::Delivery);
  EXPECT_TRUE(bare.events().empty());

  auto windows = std::make_shared<RecordingWindows>();
  TestApp app(with_windows(windows));
  auto gone = emit_to<ShellEvents, "native-drag">(app, "gone", {});
  ASSERT_FALSE(gone);
  // The window service's own message reaches the caller unchanged.
  EXPECT_EQ(gone.error().message, "window not found");
}

TEST(NativeDrag, GoesToTheViewUnderItWithTypePathsAndPosition) {
  auto windows = std::make_shared<RecordingWindows>();
  TestApp app(with_windows(windows));
  using platform::shell::DragPhase;
  send_native_drag(app, "side-1", {DragPhase::Drop, {"/a/\"q\".jpg", "/b\\c\n"}, 12, -3});
  send_native_drag(app, "main", {DragPhase::Leave, {}, 0, 0});
  send_native_drag(app, "main", {DragPhase::Over, {std::string("/x\x01")}, 1, 2});
  send_native_drag(app, "main", {DragPhase::Enter, {"/ảnh.jpg"}, 5, 6});
  EXPECT_EQ(
      windows->sent,
      (std::vector<SentToView>{
          {"side-1", "native-drag", R"({"type":"drop","paths":["/a/\"q\".jpg","/b\\c\n"],"position":{"x":12,"y":-3}})"},
          {"main", "native-drag", R"({"type":"leave","paths":[],"position":{"x":0,"y":0}})"},
          {"main", "native-drag", R"({"type":"over","paths":["/x\u0001"],"position":{"x":1,"y":2}})"},
          {"main", "native-drag", R"({"type":"enter","paths":["/ảnh.jpg"],"position":{"x":5,"y":6}})"},
      }));
  EXPECT_TRUE(app.events().empty());
}

TEST(EventPayloads, AreWrittenByTheirRecords) {
  TestApp app;
  ASSERT_TRUE((emit<ScanningEvents, "scan-error">(app, "Thư mục \"A\" đã ngắt kết nối")));
  // The records are filled by position, so the expected text shows which value belongs to which
  // key: 2 is the count, 5 and 9 the ids, 130 `importMs`.
  ASSERT_TRUE((emit<ScanningEvents, "auto-import-added">(app, {2, {5, 9}, false, 130})));
  ASSERT_TRUE((emit<ScanningEvents, "scan-done">(app, {7, {10, 2, 1, 0}, 35})));
  EXPECT_EQ(
      app.events(),
      (std::vector<Recorded>{
          {"scan-error", R"("Thư mục \"A\" đã ngắt kết nối")"},
          {"auto-import-added", R"({"count":2,"ids":[5,9],"notify":false,"importMs":130})"},
          {"scan-done", R"({"folderId":7,"stats":{"filesSeen":10,"added":2,"updated":1,"removed":0},"elapsedMs":35})"},
      }));
}

}  // namespace
}  // namespace marlun::app
