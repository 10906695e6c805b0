/*
 * Drives the window and exit event handlers with made-up windows and a made-up clock, and checks
 * what they change in the shared states. A test puts windows, pins, pictures or a library in
 * place, passes a label and an event to on_window_event(), then reads the states or the fixture's
 * lists. Focus leads to a folder re-check only once a session is registered, which a test must do
 * for itself. The exit event is run against a real AI bridge.
 */
#include "app/runtime/window_events.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/runtime/job_states.hpp"
#include "app/runtime/side_states.hpp"
#include "tests/app/test_app.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/raw_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class WindowEventsTest : public ::testing::Test {
 protected:
  WindowEventsTest() {
    // Returns a copy of the list, so destroy can erase from open_ while a handler is still walking
    // the labels it was given.
    ctx_.ops.labels = [this] { return open_; };
    ctx_.ops.destroy = [this](std::string_view label) {
      destroyed_.emplace_back(label);
      std::erase(open_, std::string(label));
    };
    ctx_.now = [this] { return now_; };
  }

  // The re-check folder watching would give: counts and remembers its session.
  Services services() {
    Services s;
    s.network_rewatch = [this](Application&, const SessionHandle& session) {
      ++rechecks_;
      seen_ = session;
    };
    return s;
  }

  void open_test_library() {
    auto db = marlun::open_library(tmp_ / "lib.sqlite");
    ASSERT_TRUE(db.has_value());
    test_.register_state(marlun::testing::test_session(std::move(*db)));
  }

  int rechecks_ = 0;
  SessionHandle seen_;
  marlun::testing::TempDir tmp_;
  marlun::testing::TestApp test_{services()};
  platform::shell::StateRegistry& states_ = test_.app.states();
  std::vector<std::string> open_;
  std::vector<std::string> destroyed_;
  Clock::time_point now_ = Clock::now();
  // Stays last: it refers to test_ and states_, and states_ in turn refers to the registry inside
  // test_. The constructor fills in the two empty members.
  WindowEventContext ctx_{test_.app, states_, {}, {}};
};

TEST_F(WindowEventsTest, EarlyStatesExistOnceAndTwiceIsAnError) {
  EXPECT_TRUE(states_.has<Pins>());
  EXPECT_TRUE(states_.has<Pinterest>());
  EXPECT_TRUE(states_.has<Drive>());
  EXPECT_TRUE(states_.has<Proof>());
  EXPECT_TRUE(states_.has<Cull>());
  EXPECT_TRUE(states_.has<Conversion>());
  EXPECT_TRUE(states_.has<Preferences>());
  // Building the app already added these states, as the fixture adds none, so a second call throws
  // instead of replacing them.
  EXPECT_THROW(manage_early_states(states_), platform::shell::DuplicateState);
}

TEST_F(WindowEventsTest, ClosingThePinnedWindowForgetsItsRecord) {
  Pins& pins = *states_.try_get<Pins>();
  pins.windows["pin-"] = PinRecord{.item_id = 7, .name = {}, .path = {}};  // "pin-" alone is a pinned window too
  pins.windows["pin-12"] = PinRecord{.item_id = 8, .name = {}, .path = {}};
  // "pin-" is also the start of "pin-12", so the record must go by its whole label, not by prefix.
  on_window_event(ctx_, "pin-", WindowEvent::Destroyed);
  EXPECT_FALSE(find_pin_window(pins, "pin-").has_value());
  ASSERT_TRUE(find_pin_window(pins, "pin-12").has_value());
  EXPECT_EQ(find_pin_window(pins, "pin-12")->item_id, 8);
  on_window_event(ctx_, "pin", WindowEvent::Destroyed);  // not a pin label
  EXPECT_TRUE(find_pin_window(pins, "pin-12").has_value());
}

TEST_F(WindowEventsTest, ClosingTheMainWindowClosesPinsAndThePanelOnly) {
  open_ = {"main", "pin-1", "item-3", "pinterest", "plugin-x", "pin-2"};
  on_window_event(ctx_, "main", WindowEvent::Destroyed);
  // Pins go first, in window order, then the panel, although "pinterest" stands before "pin-2" in
  // the list. "main" stays in open_ because the handler does not destroy the window whose event it
  // got.
  EXPECT_EQ(destroyed_, (std::vector<std::string>{"pin-1", "pin-2", "pinterest"}));
  EXPECT_EQ(open_, (std::vector<std::string>{"main", "item-3", "plugin-x"}));
}

TEST_F(WindowEventsTest, ClosingThePanelEmptiesItsSavedPictures) {
  Pinterest& panel = *states_.try_get<Pinterest>();
  panel.pictures.push_back(PanelPicture{"/p/n.jpg", "n", 3, 1, 2});
  on_window_event(ctx_, "pinterest-side", WindowEvent::Destroyed);
  EXPECT_EQ(panel.pictures.size(), 1u);
  on_window_event(ctx_, "pinterest", WindowEvent::Destroyed);
  EXPECT_TRUE(panel.pictures.empty());
}

TEST_F(WindowEventsTest, FocusRechecksNetworkFoldersAtMostEveryTenSeconds) {
  open_test_library();
  // The interval counts from set-up.
  test_.state()->last_network_rewatch.with([&](Clock::time_point& t) { t = now_; });
  // Seconds since the last check: 9 is too soon; exactly 10 is enough and starts a new interval,
  // here from an item window. Then 5 is too soon again, and 10 gives the second check.
  now_ += 9s;
  on_window_event(ctx_, "main", WindowEvent::Focused);
  EXPECT_EQ(rechecks_, 0);
  now_ += 1s;
  on_window_event(ctx_, "item-1", WindowEvent::Focused);
  EXPECT_EQ(rechecks_, 1);
  EXPECT_EQ(seen_, test_.state()->session());
  now_ += 5s;
  on_window_event(ctx_, "main", WindowEvent::Focused);
  on_window_event(ctx_, "main", WindowEvent::FocusLost);
  EXPECT_EQ(rechecks_, 1);
  now_ += 5s;
  on_window_event(ctx_, "main", WindowEvent::Focused);
  EXPECT_EQ(rechecks_, 2);
}

TEST_F(WindowEventsTest, FocusWithoutApplicationStateDoesNothing) {
  // An hour is well past the interval, so only the lack of a registered session can hold the check
  // back.
  now_ += 1h;
  on_window_event(ctx_, "main", WindowEvent::Focused);
  EXPECT_EQ(rechecks_, 0);
}

// Stands outside the fixture, whose services always supply a re-check.
TEST(WindowEvents, FocusWithoutARecheckOnlyKeepsTheTime) {
  marlun::testing::TempDir tmp;
  auto db = marlun::open_library(tmp / "lib.sqlite");
  ASSERT_TRUE(db.has_value());
  marlun::testing::TestApp app;  // folder watching gave no re-check
  app.register_state(marlun::testing::test_session(std::move(*db)));
  platform::shell::StateRegistry states;
  Clock::time_point now = Clock::now() + 1h;
  WindowEventContext ctx{app.app, states, {}, [&] { return now; }};
  on_window_event(ctx, "main", WindowEvent::Focused);
  EXPECT_EQ(app.state()->last_network_rewatch.with([](Clock::time_point& t) { return t; }), now);
}

class NoAnswerHost final : public ai::AiConfirmHost {
 public:
  ai::BridgeReply confirm_ai_edit_request(const std::string&, const ai::EditRequest&,
                                          std::chrono::steady_clock::time_point) override {
    return ai::BridgeReply::error("unused");
  }
};

TEST_F(WindowEventsTest, AtExitTheWaitingRequestIsDeclinedThenTheBridgeStops) {
  AiBridgeState& ai = states_.emplace<AiBridgeState>();
  Threads threads;
  auto bridge = ai::start_ai_bridge(tmp_ / "data", std::make_shared<NoAnswerHost>(), threads);
  ASSERT_TRUE(bridge) << bridge.error();
  // Read now, because the bridge is moved into the state below and gone after the exit, while both
  // values are checked afterwards.
  const std::uint16_t port = (*bridge)->port();
  const std::filesystem::path file = (*bridge)->file();
  std::vector<bool> answers;
  {
    // Each block gives up its lock before the exit event, which changes the same fields.
    std::lock_guard lock(ai.mutex);
    ai.pending = PendingAiRequest{7, ai::EditPlan{.op = "addTags"}, 1};
    ai.answer = [&](bool approve) { answers.push_back(approve); };
  }
  {
    std::lock_guard lock(ai.bridge_mutex);
    ai.bridge = std::move(*bridge);
  }
  on_run_event(test_.app, states_, RunEvent::Exit);
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_FALSE(copy_pending_ai_request(ai));
  EXPECT_EQ(ai.bridge, nullptr);
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(marlun::testing::RawClient(port).connected());
  // A second exit finds nothing to do.
  on_run_event(test_.app, states_, RunEvent::Exit);
  // Still one entry: the first exit cleared the pending request, so it is not answered twice.
  EXPECT_EQ(answers, std::vector<bool>{false});
}

}  // namespace
}  // namespace marlun::app
