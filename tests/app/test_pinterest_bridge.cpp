// The site view's way back into the application: the Save bar's script as it
// is injected, the worker that saves a site picture (over a fake save and a
// fake view), the test site's description, and one bridge message carried
// from the view's handler to the page's answer through the real application.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/commands/side/pinterest_bridge.hpp"
#include "app/commands/side/pinterest_site.hpp"
#include "app/runtime/side_states.hpp"
#include "core/json/value.hpp"
#include "tests/app/item_fixture.hpp"
#include "tests/app/recording_windows.hpp"
#include "tests/support/warning_log.hpp"

namespace marlun::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kPicture = "https://i.pinimg.com/236x/ab/cd/x.jpg";

// A world of one worker: the page the view shows, what the save answers, and
// what the worker did.
struct FakeWorld {
  // The address the view shows when the worker asks for it; no value stands for a view that is
  // gone.
  std::optional<std::string> page = "https://www.pinterest.com/search/pins/?q=sea";
  // Three kinds of answer: no value when no collect server runs, an error text when the save
  // failed, and otherwise a JSON object with the two counts.
  std::optional<std::expected<json::Value, std::string>> outcome =
      json::Value::object({{"saved", json::Value(std::uint64_t{1})}, {"duplicates", json::Value(std::uint64_t{0})}});
  bool throws = false;
  Clock::time_point now = Clock::time_point{} + 1h;

  std::vector<std::string> replies;
  std::vector<std::string> opened;
  // saves and metas grow together, so equal indexes belong to one save. A save that throws is
  // recorded in neither.
  std::vector<std::vector<std::string>> saves;
  std::vector<collect::ItemMeta> metas;

  app::PinBridgeWork work() {
    // The callbacks hold this and read the fields when called, so a test can change the outcome or
    // the time between two runs. The world must outlive the work it hands out.
    app::PinBridgeWork w;
    w.current_page = [this] { return page; };
    w.save = [this](const std::vector<std::string>& candidates, const collect::ItemMeta& meta) {
      if (throws) throw std::runtime_error("boom");
      saves.push_back(candidates);
      metas.push_back(meta);
      return outcome;
    };
    w.reply = [this](std::uint32_t n, std::string_view status) { replies.push_back(fmt::format("{}:{}", n, status)); };
    w.open_in_browser = [this](const std::string& url) { opened.push_back(url); };
    w.now = [this] { return now; };
    return w;
  }
};

// The number n comes back in the reply, as in 7:saved, so the page can tell which save is meant.
app::PinSaveRequest save_request(std::uint32_t n = 7) {
  return {n, *net::Url::parse(kPicture), std::string("https://www.pinterest.com/pin/1/"), std::string("Sea")};
}

void run(app::Pinterest& panel, FakeWorld& world, const app::PinBridgeRequest& request) {
  app::run_pinterest_bridge_request(panel, app::real_pin_site(), request, world.work());
}

// The candidates start with the full-size variant and end with the picture the page showed: the
// size folder 236x is swapped for originals, then for 736x, and the given address closes the list.
TEST(PinBridgeWorker, SavesTheFullSizeVariantsWithThePageAndTitleAndAnswers) {
  app::Pinterest panel;
  FakeWorld world;
  run(panel, world, save_request());
  EXPECT_EQ(world.replies, (std::vector<std::string>{"7:saved"}));
  ASSERT_EQ(world.saves.size(), 1u);
  EXPECT_EQ(world.saves[0], (std::vector<std::string>{"https://i.pinimg.com/originals/ab/cd/x.jpg",
                                                      "https://i.pinimg.com/736x/ab/cd/x.jpg", std::string(kPicture)}));
  EXPECT_EQ(world.metas[0].page_url, "https://www.pinterest.com/pin/1/");
  EXPECT_EQ(world.metas[0].title, "Sea");
  EXPECT_TRUE(world.metas[0].tags.empty());
  EXPECT_FALSE(world.metas[0].rating);
}

TEST(PinBridgeWorker, OnlyAPageOfTheSiteMayUseTheBridge) {
  struct Case {
    std::optional<std::string> page;
  };
  // No view, another host, plain http, a host that merely ends in the site's name, and text that
  // is no address. For these even a reply is withheld, unlike a failed save, which the page hears
  // about.
  for (const Case& c : std::vector<Case>{{std::nullopt},
                                         {"https://example.com/"},
                                         {"http://www.pinterest.com/"},
                                         {"https://notpinterest.com/"},
                                         {"not an address"}}) {
    app::Pinterest panel;
    FakeWorld world;
    world.page = c.page;
    run(panel, world, save_request());
    run(panel, world, app::PinOpenRequest{*net::Url::parse("https://www.pinterest.com/pin/2/")});
    EXPECT_TRUE(world.replies.empty()) << c.page.value_or("(gone)");
    EXPECT_TRUE(world.saves.empty());
    EXPECT_TRUE(world.opened.empty());
    std::lock_guard lock(panel.saves_mutex);
    EXPECT_TRUE(panel.recent_saves.empty()) << "a refused request is not counted";
  }
}

TEST(PinBridgeWorker, AnOpenGoesToTheBrowserUnanswered) {
  app::Pinterest panel;
  FakeWorld world;
  // The request carries no number, so there is nothing to answer to. The address goes through on
  // .co.uk although the page shown is on .com.
  run(panel, world, app::PinOpenRequest{*net::Url::parse("https://www.pinterest.co.uk/pin/2/")});
  EXPECT_EQ(world.opened, (std::vector<std::string>{"https://www.pinterest.co.uk/pin/2/"}));
  EXPECT_TRUE(world.replies.empty());
  EXPECT_TRUE(world.saves.empty());
}

TEST(PinBridgeWorker, OutcomesAndFailuresAnswerAsThePageExpects) {
  const auto counts = [](std::uint64_t saved, std::uint64_t duplicates) {
    return json::Value::object({{"saved", json::Value(saved)}, {"duplicates", json::Value(duplicates)}});
  };
  struct Case {
    std::string what;
    std::optional<std::expected<json::Value, std::string>> outcome;
    bool throws;
    std::string reply;
    std::vector<std::string> warnings;
  };
  // The counts decide in this order: duplicates above 0 give duplicate, else saved above 0 gives
  // saved, else the answer is failed. A count that is missing or is a string, such as "1", does
  // not count. An error text or an exception also leaves a line in the log; a missing server or
  // empty counts do not.
  const std::vector<Case> cases = {
      {"saved", counts(1, 0), false, "7:saved", {}},
      {"a duplicate wins over saved", counts(1, 1), false, "7:duplicate", {}},
      {"only a duplicate", counts(0, 1), false, "7:duplicate", {}},
      {"nothing counted", counts(0, 0), false, "7:failed", {}},
      {"no counts at all", json::Value::object({}), false, "7:failed", {}},
      {"counts that are not whole numbers", json::Value::object({{"saved", json::Value("1")}}), false, "7:failed", {}},
      {"every download failed",
       std::unexpected(std::string("HTTP 404")),
       false,
       "7:failed",
       {"pinterest save: HTTP 404"}},
      {"no collect server", std::nullopt, false, "7:failed", {}},
      {"a panic", counts(1, 0), true, "7:failed", {"pinterest save: panic"}},
  };
  for (const Case& c : cases) {
    WarningLog warnings;
    app::Pinterest panel;
    FakeWorld world;
    world.outcome = c.outcome;
    world.throws = c.throws;
    run(panel, world, save_request());
    EXPECT_EQ(world.replies, (std::vector<std::string>{c.reply})) << c.what;
    EXPECT_EQ(warnings.lines(), c.warnings) << c.what;
  }
}

TEST(PinBridgeWorker, TheRateLimitAnswersBusyAndDownloadsNothing) {
  app::Pinterest panel;
  FakeWorld world;
  run(panel, world, save_request(1));
  // Request 2 comes 100 ms after a save and is refused. Request 3 comes 300 ms after that save,
  // and 200 ms after the refusal, and goes through. The refused one did not reach the save
  // function, which leaves two saves.
  world.now += 100ms;
  run(panel, world, save_request(2));
  world.now += 200ms;
  run(panel, world, save_request(3));
  EXPECT_EQ(world.replies, (std::vector<std::string>{"1:saved", "2:busy", "3:saved"}));
  EXPECT_EQ(world.saves.size(), 2u);
  // A failed save still counts toward the limit.
  world.outcome = std::unexpected(std::string("x"));
  // At 600 ms request 4 is let through and fails; at 700 ms request 5 is busy because of it.
  // Counting failures keeps a page from retrying without pause.
  world.now += 300ms;
  run(panel, world, save_request(4));
  world.now += 100ms;
  run(panel, world, save_request(5));
  EXPECT_EQ(world.replies.back(), "5:busy");
}

TEST(PinBridgeScript, FillsLabelsTokenAndSiteOnceAndInOnePass) {
  app::WebLabels labels;
  labels.title = "T";
  // The label holds the token's placeholder and quotes. Filling the placeholders one after another
  // could put the page token into this label, so a single pass must leave it as text, with its
  // quotes escaped for JSON.
  labels.save = "Lưu \"__QX_TOKEN__\"";
  labels.open = "Mở";
  const std::string script = app::pinterest_page_script(labels, "feedc0de", app::real_pin_site());
  EXPECT_EQ(script.find("__QX_LABELS__"), std::string::npos);
  EXPECT_EQ(script.find("__QX_SITE__"), std::string::npos);
  EXPECT_NE(script.find(R"({"title":"T","save":"Lưu \"__QX_TOKEN__\"","saving":"","savedShort":"","saved":"",)"
                        R"("duplicate":"","failed":"","busy":"","open":"Mở"})"),
            std::string::npos)
      << "the labels in their order, a placeholder inside one left as text";
  EXPECT_NE(script.find(R"(const TOKEN = "feedc0de";)"), std::string::npos);
  // Names under .invalid are reserved and do not resolve, so an address on the bridge host cannot
  // reach a real server.
  EXPECT_NE(script.find(R"({"pictures":"https://i.pinimg.com/","bridge":"marlun-pin-bridge.invalid",)"
                        R"("handler":"marlunPin"})"),
            std::string::npos);
}

TEST(PinBridgeScript, TheTokenIsMadeOnceAs32HexDigits) {
  // The token belongs to the panel state: made at the first call, it is the same at the next, so
  // the injected script and a later check of a message agree. Another panel gets its own.
  app::Pinterest panel;
  const std::string first = app::pinterest_page_token(panel);
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(app::pinterest_page_token(panel), first);
  app::Pinterest other;
  EXPECT_NE(app::pinterest_page_token(other), first);
}

TEST(PinTestSite, DescribesALoopbackSiteUnderOnePort) {
  auto site = app::parse_pin_test_site(
      R"({"home":"https://127.0.0.1:4431/","pictures":"https://127.0.0.1:4431","domains":["https://127.0.0.1:4431"],)"
      R"("certificate":"/tmp/c.pem"})");
  ASSERT_TRUE(site) << site.error();
  EXPECT_EQ(site->site.home, "https://127.0.0.1:4431/");
  EXPECT_EQ(site->site.picture_host, "127.0.0.1");
  EXPECT_EQ(site->site.port, 4431);
  EXPECT_EQ(site->certificate_path, "/tmp/c.pem");
  const app::PinSite& s = site->site;
  EXPECT_TRUE(app::parse_pin_image_url("https://127.0.0.1:4431/236x/a/b.jpg", s));
  // Without a port https means 443, not 4431, so this address is on another site.
  EXPECT_FALSE(app::parse_pin_image_url("https://127.0.0.1/236x/a/b.jpg", s)) << "the test site's port only";
  EXPECT_FALSE(app::parse_pin_image_url("https://127.0.0.1:4432/236x/a/b.jpg", s));
  EXPECT_FALSE(app::parse_pin_image_url(kPicture, s)) << "the real site is not the test's";
  EXPECT_TRUE(app::parse_pin_page_url("https://127.0.0.1:4431/pin/3/", s));
  EXPECT_EQ(app::pin_picture_candidates(*net::Url::parse("https://127.0.0.1:4431/236x/a/b.jpg"), s),
            (std::vector<std::string>{"https://127.0.0.1:4431/originals/a/b.jpg", "https://127.0.0.1:4431/736x/a/b.jpg",
                                      "https://127.0.0.1:4431/236x/a/b.jpg"}));
  EXPECT_FALSE(app::parse_pin_image_url("https://127.0.0.1:4431/236x/a/b.jpg")) << "the real site has no port";

  // In turn: pictures on another port than home, a host that is not loopback, plain http, no port,
  // no certificate, and JSON that is no object.
  for (const std::string_view bad : {
           R"({"home":"https://127.0.0.1:1/","pictures":"https://127.0.0.1:2","domains":[],"certificate":"c"})",
           R"({"home":"https://10.0.0.1:1/","pictures":"https://10.0.0.1:1","domains":[],"certificate":"c"})",
           R"({"home":"http://127.0.0.1:1/","pictures":"https://127.0.0.1:1","domains":[],"certificate":"c"})",
           R"({"home":"https://127.0.0.1/","pictures":"https://127.0.0.1","domains":[],"certificate":"c"})",
           R"({"home":"https://127.0.0.1:1/","pictures":"https://127.0.0.1:1","domains":[]})",
           R"([1])",
       })
    EXPECT_FALSE(app::parse_pin_test_site(bad)) << bad;
}

// One bridge message through the real application: the view's handler takes
// it on the main loop, a "pinterest-bridge" worker reads the view's address
// there and, with no collect server running, the page hears "failed".
class PinBridgeApp : public ItemAppTest {
 protected:
  void SetUp() override {
    ItemAppTest::SetUp();
    // The recorder goes into services_ before start(), so that the application opens its windows
    // on it and the tests can look at the views.
    windows_ = std::make_shared<RecordingWindows>();
    services_.windows = windows_;
    start();
    if (app_->app.states().try_get<app::Pinterest>() == nullptr) app_->app.states().emplace<app::Pinterest>();
    windows_->add_app_window("main");
    // The panel opens with no pictures and empty labels; the labels must still be listed in full,
    // as a missing one is an error.
    const std::string opened = app_->call_on_loop(
        "pinterest_open",
        R"({"ids":[],"labels":{"title":"","save":"","saving":"","savedShort":"","saved":"","duplicate":"",)"
        R"("failed":"","busy":"","open":""}})");
    ASSERT_EQ(opened, "ok null");
  }
  app::Pinterest& panel() { return *app_->app.states().try_get<app::Pinterest>(); }
  // operator[] would add an empty entry for an unknown view, so this relies on SetUp having opened
  // the panel.
  platform::shell::ViewSpec& site() { return windows_->views["pinterest-web"].spec; }
  // n is signed so that a test can send a negative number, which the bridge refuses. The picture's
  // address is percent-encoded because it sits inside a query value.
  std::string save_address(std::string_view token, int n) {
    return fmt::format("https://marlun-pin-bridge.invalid/save?t={}&n={}&img={}&page=&title=", token, n,
                       "https%3A%2F%2Fi.pinimg.com%2F236x%2Fab%2Fx.jpg");
  }
  std::vector<std::string> answers() {
    std::vector<std::string> out;
    // Scripts that answer the page are picked out by their prefix, and the world is put in front
    // so that one comparison covers both.
    for (const auto& e : windows_->evaluations)
      if (e.text.starts_with("window.__qxPinDone")) out.push_back(e.world + " " + e.text);
    return out;
  }
  std::shared_ptr<RecordingWindows> windows_;
};

TEST_F(PinBridgeApp, TheSiteGetsTheBarInItsOwnWorldAndOneHandlerThere) {
  ASSERT_EQ(site().scripts.size(), 1u);
  EXPECT_EQ(site().scripts[0].world, "marlun-pin");
  EXPECT_EQ(site().scripts[0].frames, platform::shell::ScriptFrames::Top);
  // The script carries the token that save addresses must repeat. Script and handler name the same
  // world, so the bar can post to the handler.
  EXPECT_NE(site().scripts[0].source.find(app::pinterest_page_token(panel())), std::string::npos);
  ASSERT_EQ(site().handlers.size(), 1u);
  EXPECT_EQ(site().handlers[0].name, "marlunPin");
  EXPECT_EQ(site().handlers[0].world, "marlun-pin");
}

TEST_F(PinBridgeApp, AnAcceptedSaveIsAnsweredInTheBarsWorld) {
  // The worker reads this address and drops the request without a reply unless it is a page of the
  // site.
  windows_->views["pinterest-web"].url = "https://www.pinterest.com/";
  const std::string token = app::pinterest_page_token(panel());
  std::string body;
  json::append_quoted(body, save_address(token, 3));
  site().handlers[0].on_message("pinterest-web", body);
  // The worker's reply reaches the view through the main loop, so the loop has to turn until the
  // answer appears.
  app_->shell.run_until([&] { return !answers().empty(); });
  EXPECT_EQ(answers(), (std::vector<std::string>{R"(marlun-pin window.__qxPinDone&&window.__qxPinDone(3,"failed"))"}));
}

TEST_F(PinBridgeApp, RefusedMessagesStartNoWorker) {
  windows_->views["pinterest-web"].url = "https://www.pinterest.com/";
  std::string token = app::pinterest_page_token(panel());
  // One digit is changed, so the token keeps its length and form and is wrong in its value alone.
  std::string wrong = token;
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  // JSON that is no string, an address off the bridge, a wrong token and a negative number.
  for (const std::string& body : {std::string("null"), std::string("{}"), std::string("\"https://x/\""),
                                  "\"" + save_address(wrong, 1) + "\"", "\"" + save_address(token, -1) + "\""})
    site().handlers[0].on_message("pinterest-web", body);
  for (const auto& running : app_->app.threads().alive()) EXPECT_NE(running.name, "pinterest-bridge");
  // One accepted message after them is the only one answered.
  site().handlers[0].on_message("pinterest-web", "\"" + save_address(token, 9) + "\"");
  app_->shell.run_until([&] { return !answers().empty(); });
  EXPECT_EQ(answers().size(), 1u);
  EXPECT_NE(answers()[0].find("(9,"), std::string::npos);
}

}  // namespace
}  // namespace marlun::testing
