// The confirmation host between the AI bridge and the main window, with the
// application's clocks set by the test and its events recorded: what the
// agent is answered in each way a confirmation can end, and that nothing is
// written before the user allows it in the library that was checked.
#include <gtest/gtest.h>

#include <future>
#include <latch>

#include "ai/bridge.hpp"
#include "app/commands/ai/ai_host.hpp"
#include "app/commands/all.hpp"
#include "app/runtime/app_lock.hpp"
#include "app/runtime/job_states.hpp"
#include "app/runtime/state.hpp"
#include "core/base/threads.hpp"
#include "platform/shell/windows.hpp"
#include "tests/app/test_app.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/raw_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

using ai::BridgeReply;
using ai::EditOp;
using ai::EditRequest;
using marlun::testing::TestApp;

constexpr std::int64_t kWallNow = 1'700'000'000'000;

// The main window's page: what is sent to it, and the attention asked for it.
class MainPage final : public platform::NoWindows {
 public:
  std::expected<void, std::string> emit_to(std::string_view webview, std::string_view event,
                                           std::string_view payload_json) override {
    std::lock_guard lock(mutex);
    events.push_back({std::string(webview), std::string(event), std::string(payload_json)});
    return {};
  }
  std::expected<void, std::string> request_attention(std::string_view window) override {
    std::lock_guard lock(mutex);
    attention.emplace_back(window);
    return {};
  }
  struct Sent {
    std::string webview, name, payload;
  };
  std::vector<Sent> sent() {
    std::lock_guard lock(mutex);
    return events;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const Sent& e : sent()) out.push_back(e.name);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex);
    events.clear();
  }

  std::mutex mutex;
  std::vector<Sent> events;
  std::vector<std::string> attention;
};

class AiHostTest : public ::testing::Test {
 protected:
  AiHostTest() : test_app(services()) {
    lib.plain_items(12);
    lib.sql("UPDATE items SET trashed_at_ms=1 WHERE id=12");
    session = marlun::testing::test_session(lib.db);
    test_app.register_state(session);
    state = &test_app.app.states().emplace<AiBridgeState>();
    host = std::make_unique<AppAiConfirmHost>(test_app.app, *state);
  }
  ~AiHostTest() override {
    // Whatever still waits ends before the host goes.
    end_ai_bridge(*state);
    for (auto& f : replies)
      if (f.valid()) f.wait();
  }

  Services services() {
    Services s;
    s.clock = [this] { return steady_now; };
    s.wall_clock = [] { return kWallNow; };
    s.windows = page;
    return s;
  }

  static EditRequest add_tags(std::vector<std::int64_t> ids) {
    EditRequest r;
    r.op = EditOp::AddTags;
    r.ids = std::move(ids);
    r.tags = {"Sky"};
    return r;
  }

  // The host called on a thread of its own, as the bridge's request thread.
  std::shared_future<BridgeReply> ask(EditRequest request, std::chrono::milliseconds left,
                                      std::string library = "Test") {
    auto promise = std::make_shared<std::promise<BridgeReply>>();
    std::shared_future<BridgeReply> reply = promise->get_future().share();
    const auto deadline = steady_now + left;
    auto launched = threads.launch("ai-bridge-req", [this, promise, request = std::move(request), deadline, library] {
      promise->set_value(host->confirm_ai_edit_request(library, request, deadline));
    });
    EXPECT_TRUE(launched);
    replies.push_back(reply);
    return reply;
  }
  BridgeReply ask_now(EditRequest request, std::chrono::milliseconds left = std::chrono::milliseconds(0),
                      std::string library = "Test") {
    return ask(std::move(request), left, std::move(library)).get();
  }

  // The waiting record once it is there (or a different id than `not_id`).
  std::optional<PendingAiRequest> wait_pending(std::uint64_t not_id = 0) {
    for (int i = 0; i < 2000; ++i) {
      auto p = copy_pending_ai_request(*state);
      if (p && p->id != not_id) return p;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }
  std::string answer(std::uint64_t id, bool approve, std::string label = "main") {
    return test_app.call("ai_confirm_answer", fmt::format(R"({{"id":{},"approve":{}}})", id, approve), label);
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (const auto& e : test_app.events()) out.push_back(e.name);
    return out;
  }
  std::vector<std::string> page_names() { return page->names(); }
  std::int64_t tagged() { return lib.scalar<std::int64_t>("SELECT COUNT(*) FROM item_tags"); }

  marlun::testing::TestLibrary lib;
  std::chrono::steady_clock::time_point steady_now{std::chrono::hours(1000)};
  std::shared_ptr<MainPage> page = std::make_shared<MainPage>();
  TestApp test_app;
  SessionHandle session;
  AiBridgeState* state = nullptr;
  std::unique_ptr<AppAiConfirmHost> host;
  Threads threads;
  std::vector<std::shared_future<BridgeReply>> replies;
};

TEST_F(AiHostTest, ApprovedEditIsAppliedAsTheAgentsAndAnnounced) {
  auto reply = ask(add_tags({3, 1, 2, 4, 5, 6, 7}), std::chrono::seconds(30));
  auto pending = wait_pending();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->id, 1u);
  EXPECT_EQ(pending->expires_at_ms, kWallNow + 30'000);
  EXPECT_EQ(pending->preview.names, (std::vector<std::string>{"3.jpg", "1.jpg", "2.jpg", "4.jpg", "5.jpg"}));
  EXPECT_EQ(test_app.call("ai_confirm_pending"), "ok " + json::to_json(*pending));
  EXPECT_EQ(tagged(), 0);
  EXPECT_EQ(answer(1, true), "ok null");
  EXPECT_EQ(reply.get(), BridgeReply::done(7));
  EXPECT_EQ(lib.text("SELECT group_concat(DISTINCT actor) FROM events WHERE kind='tags_added'"), "ai:mcp");
  EXPECT_FALSE(copy_pending_ai_request(*state));

  const auto sent = page->sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].webview, "main");
  EXPECT_EQ(sent[0].name, "ai-confirm");
  EXPECT_EQ(sent[0].payload, json::to_json(*pending));
  EXPECT_EQ(sent[1].name, "ai-confirm-closed");
  EXPECT_EQ(sent[1].payload, "1");
  // Once the edits are in, the window hears how many items changed.
  EXPECT_EQ(sent[2].webview, "main");
  EXPECT_EQ(sent[2].name, "ai-edit-done");
  EXPECT_EQ(sent[2].payload, R"({"id":1,"changed":7})");
  EXPECT_EQ(page->attention, std::vector<std::string>{"main"});
  auto names = event_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "detail-changed"), names.end());
  EXPECT_EQ(std::count(names.begin(), names.end(), "ai-confirm"), 0) << "sent to every page";
  EXPECT_EQ(names.back(), "library-changed");
}

TEST_F(AiHostTest, EndsWithoutAnEdit) {
  // Declined.
  auto declined = ask(add_tags({1}), std::chrono::seconds(30));
  auto first = wait_pending();
  ASSERT_TRUE(first);
  EXPECT_EQ(answer(first->id, false), "ok null");
  EXPECT_EQ(declined.get(), BridgeReply::declined("the user pressed Decline"));

  // A deadline already passed: shown, closed, and not answered in time.
  page->clear();
  EXPECT_EQ(ask_now(add_tags({1}), std::chrono::milliseconds(-5)),
            BridgeReply::declined("the user did not answer in time"));
  ASSERT_EQ(page_names(), (std::vector<std::string>{"ai-confirm", "ai-confirm-closed"}));
  EXPECT_NE(page->sent()[0].payload.find(R"("expiresAtMs":1700000000000})"), std::string::npos);

  // A wrong id is not found and changes nothing; the wait runs out at the deadline.
  auto wrong = ask(add_tags({1}), std::chrono::milliseconds(300));
  auto third = wait_pending(first->id);
  ASSERT_TRUE(third);
  EXPECT_EQ(answer(third->id + 1, true), fmt::format(R"(err "not found: AI request {}")", third->id + 1));
  EXPECT_EQ(wrong.get(), BridgeReply::declined("the user did not answer in time"));
  EXPECT_EQ(third->id, 3u);
  EXPECT_EQ(tagged(), 0);
}

TEST_F(AiHostTest, RefusedBeforeTheUserIsAsked) {
  struct Case {
    const char* name;
    EditRequest request;
    std::string library;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"another library", add_tags({1}), "test",
       "the library open in Marlun Studio is \"Test\", not \"test\". Ask the user to switch library."},
      {"a trashed item", add_tags({12}), "Test", "item 12 is in the Trash"},
      {"no ids", add_tags({}), "Test", "give at least one item id"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ask_now(c.request, std::chrono::seconds(30), c.library), BridgeReply::error(c.message)) << c.name;
  EXPECT_TRUE(page->sent().empty());
}

TEST_F(AiHostTest, ANewerRequestReplacesTheWaitingOne) {
  auto older = ask(add_tags({1}), std::chrono::seconds(30));
  auto first = wait_pending();
  ASSERT_TRUE(first);
  auto newer = ask(add_tags({2}), std::chrono::seconds(30));
  EXPECT_EQ(older.get(), BridgeReply::declined("the user did not answer in time"));
  auto second = wait_pending(first->id);
  ASSERT_TRUE(second);
  // The answer for the replaced one reaches nothing, and says so.
  EXPECT_EQ(answer(first->id, true), fmt::format(R"(err "not found: AI request {}")", first->id));
  EXPECT_EQ(answer(second->id, true), "ok null");
  EXPECT_EQ(newer.get(), BridgeReply::done(1));
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT item_id FROM item_tags"), 2);
}

TEST_F(AiHostTest, ALibrarySwitchedAndBackIsAnotherSession) {
  auto reply = ask(add_tags({1}), std::chrono::seconds(30));
  auto pending = wait_pending();
  ASSERT_TRUE(pending);
  // Same file, same name, a new session: what was checked is not what is open.
  test_app.state()->replace_session(marlun::testing::test_session(lib.db, "00000000000000bb"));
  test_app.state()->replace_session(marlun::testing::test_session(lib.db));
  EXPECT_EQ(answer(pending->id, true), "ok null");
  EXPECT_EQ(reply.get(), BridgeReply::error("the user switched library before answering; nothing was changed"));
  EXPECT_EQ(tagged(), 0);
}

// The window goes with the program, and the main loop that would show it
// waits for this answer: the closing is not sent to it.
TEST_F(AiHostTest, ExitWhileWaitingDeclines) {
  auto reply = ask(add_tags({1}), std::chrono::seconds(30));
  ASSERT_TRUE(wait_pending());
  end_ai_bridge(*state);
  EXPECT_EQ(reply.get(), BridgeReply::declined("the user pressed Decline"));
  EXPECT_FALSE(copy_pending_ai_request(*state));
  EXPECT_EQ(page_names(), std::vector<std::string>{"ai-confirm"});
}

// The application ends while a request waits for the user, without the
// shell's end of run telling the bridge first: the request ends declined, as
// if the user had pressed Decline, not as one that was not answered in time.
TEST(AiHostExit, AnApplicationThatEndsWhileARequestWaitsDeclinesIt) {
  marlun::testing::TestLibrary lib;
  lib.plain_items(2);
  auto app = std::make_unique<TestApp>();
  app->register_state(marlun::testing::test_session(lib.db));
  AiBridgeState& state = app->app.states().emplace<AiBridgeState>();
  AppAiConfirmHost host(app->app, state);
  std::promise<BridgeReply> reply;
  EditRequest request;
  request.op = EditOp::AddTags;
  request.ids = {1};
  request.tags = {"Sky"};
  // A job of the application's, as the bridge's request threads are: its end waits for it.
  ASSERT_TRUE(app->app.jobs().spawn("ai-bridge-req", [&](std::stop_token) {
    reply.set_value(
        host.confirm_ai_edit_request("Test", request, std::chrono::steady_clock::now() + std::chrono::seconds(30)));
  }));
  for (int i = 0; i < 2000 && !copy_pending_ai_request(state); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(copy_pending_ai_request(state));
  app.reset();
  EXPECT_EQ(reply.get_future().get(), BridgeReply::declined("the user pressed Decline"));
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT COUNT(*) FROM item_tags"), 0);
}

// The program ends while an agent's request waits in the main window: the
// agent reads the declined line before its connection closes, and a request
// that reaches the host after the end began is declined without a dialog.
TEST(AiBridgeExit, TheWaitingAgentReadsItsDeclinedLineBeforeTheConnectionCloses) {
  marlun::testing::TestLibrary lib;
  lib.plain_items(2);
  marlun::testing::TempDir data;
  TestApp app;
  app.register_state(marlun::testing::test_session(lib.db));
  AiBridgeState& state = app.app.states().emplace<AiBridgeState>();
  auto host = std::make_shared<AppAiConfirmHost>(app.app, state);
  Threads threads;
  auto bridge = ai::start_ai_bridge(data.path(), host, threads);
  ASSERT_TRUE(bridge) << bridge.error();
  auto info = ai::parse_bridge_info(marlun::testing::read_file((*bridge)->file()));
  ASSERT_TRUE(info) << info.error();
  {
    std::lock_guard lock(state.bridge_mutex);
    state.bridge = std::move(*bridge);
  }
  marlun::testing::RawClient agent(info->port);
  ASSERT_TRUE(agent.connected());
  ASSERT_TRUE(agent.send(fmt::format(R"({{"v":1,"token":"{}","library":"Test","request":["addTags",[1,2],["Sky"]]}})"
                                     "\n",
                                     info->token)));
  for (int i = 0; i < 2000 && !copy_pending_ai_request(state); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(copy_pending_ai_request(state));
  end_ai_bridge(state);
  EXPECT_EQ(agent.read_all(), std::optional<std::string>(R"({"status":"declined","reason":"the user pressed Decline"})"
                                                         "\n"));
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT COUNT(*) FROM item_tags"), 0);
  EditRequest late;
  late.op = EditOp::AddTags;
  late.ids = {1};
  late.tags = {"Sea"};
  EXPECT_EQ(host->confirm_ai_edit_request("Test", late, std::chrono::steady_clock::now() + std::chrono::hours(1)),
            BridgeReply::declined("the user pressed Decline"));
  EXPECT_FALSE(copy_pending_ai_request(state));
}

// The answer is the main window's alone: the channel's table refuses every
// other caller before the dispatcher sees the call.
TEST(AiConfirmPermissions, OnlyTheMainWindowAnswers) {
  struct Case {
    const char* webview;
    const char* window;
    bool allowed;
  };
  const Case cases[] = {{"main", "main", true},
                        {"pinterest-side", "pinterest", false},
                        {"plugin:org_example", "plugin:org_example", false},
                        {"plugin-insp:org_example", "main", false},
                        {"item-1", "item-1", false}};
  for (const char* command : {"ai_confirm_answer", "ai_confirm_pending"})
    for (const Case& c : cases)
      EXPECT_EQ(app_permissions().check(command, {c.webview, c.window, context::CallOrigin::Local}).has_value(),
                c.allowed)
          << command << " from " << c.webview;
}

TEST(AiHostLocked, ALockedApplicationIsNotAsked) {
  marlun::testing::TestLibrary lib;
  lib.plain_items(1);
  TestApp test_app;
  test_app.register_state(marlun::testing::test_session(lib.db));
  AppLock::Fields fields;
  fields.hash = "x";
  test_app.app.states().emplace<AppLock>(lib.dir / "app-lock.json", fields, true);
  AiBridgeState& state = test_app.app.states().emplace<AiBridgeState>();
  AppAiConfirmHost host(test_app.app, state);
  EditRequest r;
  r.ids = {1};
  r.tags = {"a"};
  EXPECT_EQ(host.confirm_ai_edit_request("Test", r, std::chrono::steady_clock::now() + std::chrono::seconds(30)),
            BridgeReply::error("Marlun Studio is locked. Ask the user to unlock it first."));
  // And the answer command is held at the lock gate.
  EXPECT_TRUE(test_app.call("ai_confirm_answer", R"({"id":1,"approve":true})").starts_with("err "));

  TestApp empty;
  AiBridgeState& no_library = empty.app.states().emplace<AiBridgeState>();
  AppAiConfirmHost without(empty.app, no_library);
  EXPECT_EQ(without.confirm_ai_edit_request("Test", r, std::chrono::steady_clock::now()),
            BridgeReply::error("Marlun Studio has no library open yet."));
}

}  // namespace
}  // namespace marlun::app
