// The collect server as the application starts it: set-up's line on stderr,
// the port in the preferences' status, the origins it admits, pairing through
// the real door with the code the page is told, and revoking from the
// preferences.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "ai/bridge.hpp"
#include "app/commands/collect/collect_host.hpp"
#include "collect/server.hpp"
#include "core/base/threads.hpp"
#include "core/json/value.hpp"
#include "tests/app/collect_server_fixture.hpp"
#include "tests/collect/fake_host.hpp"
#include "tests/support/inheritable_descriptors.hpp"
#include "tests/support/other_account_ports.hpp"
#include "tests/support/raw_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

using marlun::testing::http_body;

// The other account's user name, and how the window names that account.
std::pair<std::string, std::string> other_account_words() {
  const passwd* nobody = ::getpwuid(testing::OtherAccountPorts::kUid);
  std::string name = nobody != nullptr ? nobody->pw_name : "";
  std::string who = name.empty() ? fmt::format("một tài khoản khác (uid {})", testing::OtherAccountPorts::kUid)
                                 : fmt::format("tài khoản {} (uid {})", name, testing::OtherAccountPorts::kUid);
  return {std::move(name), std::move(who)};
}

TEST_F(CollectServerApp, PairsWithTheCodeThePageIsToldThenRevokingLocksTheDoor) {
  start(true);
  ASSERT_NE(port(), 0);
  EXPECT_NE(stderr_.find(fmt::format("[collect] 127.0.0.1:{}\n", port())), std::string::npos) << stderr_;
  // One start, one line: the server's own event is information, not shown.
  EXPECT_EQ(std::ranges::count(said_, fmt::format("[collect] quarn-collect listening on 127.0.0.1 port={}", port())), 1)
      << stderr_;
  EXPECT_EQ(stderr_.find("listening"), std::string::npos) << stderr_;
  EXPECT_EQ(stderr_.find("[collect] 127.0.0.1:"), stderr_.rfind("[collect] 127.0.0.1:")) << stderr_;
  EXPECT_EQ(
      line(R"({"cmd":"collect_status"})"),
      fmt::format(
          R"({{"ok":{{"port":{},"folderId":null,"downloadDir":null,"closed":null,"pairing":null,"heldBelow":null}}}})",
          port()));
  events();

  const std::string started = http_body(post("/api/v1/pair", R"({"clientName":"Chrome\u202e Linux"})"));
  auto id = json::parse_value(started);
  ASSERT_TRUE(id && id->find("pairingId")) << started;
  std::string code;
  for (const auto& [name, payload] : events())
    if (name == "collect-pairing") {
      auto p = json::parse_value(payload);
      ASSERT_TRUE(p);
      EXPECT_EQ(p->find("client")->as_string(), "Chrome Linux");
      // The page is told no more: the box alone shows the code and who asks.
      EXPECT_EQ(p->find("program"), nullptr);
      code = p->find("code")->as_string();
    }
  ASSERT_EQ(code.size(), 6u);
  const std::string confirmed =
      http_body(post("/api/v1/pair/confirm",
                     R"({"pairingId":")" + id->find("pairingId")->as_string() + R"(","code":")" + code + "\"}"));
  auto token = json::parse_value(confirmed);
  ASSERT_TRUE(token && token->find("token")) << confirmed;
  bool done = false;
  for (const auto& [name, payload] : events()) done = done || (name == "collect-pairing-done" && payload == "null");
  EXPECT_TRUE(done);

  const std::string status =
      fmt::format("GET /api/v1/status HTTP/1.1\r\nHost: localhost:{}\r\nAuthorization: Bearer {}\r\n\r\n", port(),
                  token->find("token")->as_string());
  const std::string fallback = ensure_default_download_folder(app_.app()).value().string();
  EXPECT_EQ(
      http_body(testing::exchange(port(), status).value_or("")),
      R"({"appVersion":"0.1.0","downloadDir":")" + fallback + R"(","downloadDirAuto":true,"libraryName":"Marlun"})");
  // The preferences list the paired extension by the name it paired with.
  auto listed = json::parse_value(line(R"({"cmd":"collect_status"})"));
  ASSERT_TRUE(listed);
  const json::Value* paired = listed->find("ok")->find("paired");
  ASSERT_NE(paired, nullptr);
  ASSERT_EQ(paired->as_array().size(), 1u);
  EXPECT_EQ(paired->as_array()[0].find("name")->as_string(), "Chrome Linux");
  EXPECT_GT(paired->as_array()[0].find("pairedMs")->as_uint(), 0u);
  EXPECT_EQ(line(R"({"cmd":"revoke_collect_tokens"})"), R"({"ok":null})");
  EXPECT_EQ(line(R"({"cmd":"collect_status"})").find("paired"), std::string::npos);
  EXPECT_TRUE(testing::exchange(port(), status).value_or("").starts_with("HTTP/1.1 401 Unauthorized"));
  // The origin given only as a test setting's first entry was never admitted.
  EXPECT_TRUE(testing::exchange(port(), fmt::format("GET /api/v1/ping HTTP/1.1\r\nHost: localhost\r\nOrigin: "
                                                    "https://nope.example\r\n\r\n"))
                  .value_or("")
                  .starts_with("HTTP/1.1 200 OK"));
}

// Another program listening on the first port of the range before the start
// (or one that already was): the door opens on the next port and says which.
TEST_F(CollectServerApp, AProgramOnTheFirstPortMovesTheDoorToTheNextAndSaysSo) {
  // The program's own range, as it comes.
  testing::ScopedEnv range("MARLUN_COLLECT_FIRST_PORT", "41620");
  // Other tests' servers open and close this port while we run: wait until we
  // hold it ourselves, or someone keeps it, so it is surely taken at the start.
  std::unique_ptr<testing::PortBlocker> other;
  for (int tries = 0; tries < 200; ++tries) {
    other = std::make_unique<testing::PortBlocker>(41620, testing::PortBlocker::Options{.reuse_address = true});
    if (other->ok()) break;
    other.reset();
    if (tries >= 100 && testing::RawClient(41620).connected()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!other && !testing::RawClient(41620).connected()) GTEST_SKIP() << "41620 neither free nor held for long";
  start(true);
  if (stderr_.find("[collect] no free port") != std::string::npos) GTEST_SKIP() << "41620..41629 all taken here";
  ASSERT_NE(port(), 0) << stderr_;
  EXPECT_GT(port(), 41620);
  EXPECT_LT(port(), 41630);
  EXPECT_NE(stderr_.find(fmt::format("[collect] 127.0.0.1:{}\n", port())), std::string::npos) << stderr_;
  EXPECT_EQ(stderr_.find("[collect] 127.0.0.1:41620\n"), std::string::npos) << stderr_;
  const std::string pong =
      testing::exchange(port(), fmt::format("GET /api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port()))
          .value_or("");
  EXPECT_TRUE(pong.starts_with("HTTP/1.1 200 OK")) << pong;
  EXPECT_EQ(http_body(pong), R"({"app":"marlun-quarn"})");
}

// The server lets in the extension the data folder names as it starts, in
// place of the program's own; the test setting's origins still come beside.
TEST_F(CollectServerApp, TheServerAdmitsTheExtensionTheDataFolderNames) {
  std::filesystem::create_directories(tmp_ / "data");
  std::ofstream(tmp_ / "data" / "collect-extension.json") << R"({"id":"abcdefghijklmnopponmlkjihgfedcba"})";
  start(true);
  ASSERT_NE(port(), 0);
  auto ping_from = [&](std::string_view origin) {
    return testing::exchange(port(),
                             fmt::format("GET /api/v1/ping HTTP/1.1\r\nHost: localhost\r\nOrigin: {}\r\n\r\n", origin))
        .value_or("");
  };
  EXPECT_TRUE(ping_from("chrome-extension://abcdefghijklmnopponmlkjihgfedcba").starts_with("HTTP/1.1 200 OK"));
  EXPECT_TRUE(ping_from("chrome-extension://mfbnkpiceigdkhhoajelcpdlnfonhbkc").starts_with("HTTP/1.1 403"));
  EXPECT_TRUE(ping_from(kTestOrigin).starts_with("HTTP/1.1 200 OK"));
}

// A program of another account listens on every port of the range: the
// preferences and a notification say that the receiver could not open and
// who holds its ports, and the door opens on the first port that frees,
// without a restart, and says so.
TEST_F(CollectServerApp, AnotherAccountOnEveryPortIsNamedAndTheDoorTakesTheFirstThatFrees) {
  testing::OtherAccountPorts other(10);
  if (!other.ok()) GTEST_SKIP() << "no ten free ports, or not root to listen as another account";
  const std::uint16_t first = other.first();
  testing::ScopedEnv range("MARLUN_COLLECT_FIRST_PORT", std::to_string(first));
  start(true);
  EXPECT_EQ(port(), 0);
  EXPECT_NE(stderr_.find(fmt::format("[collect] no free port in 127.0.0.1:{}..{}\n", first, first + 9)),
            std::string::npos)
      << stderr_;
  const auto [name, who] = other_account_words();
  auto status = json::parse_value(line(R"({"cmd":"collect_status"})"));
  ASSERT_TRUE(status);
  const json::Value* closed = status->find("ok")->find("closed");
  ASSERT_TRUE(closed != nullptr && closed->is_object()) << json::to_text(*status);
  EXPECT_EQ(closed->find("firstPort")->to_i64(), first);
  EXPECT_EQ(closed->find("lastPort")->to_i64(), first + 9);
  ASSERT_EQ(closed->find("holders")->as_array().size(), 10u);
  for (const json::Value& h : closed->find("holders")->as_array()) {
    EXPECT_EQ(h.find("uid")->to_i64(), testing::OtherAccountPorts::kUid);
    EXPECT_EQ(h.find("account")->as_string(), name);
    EXPECT_FALSE(h.find("thisAccount")->as_bool());
  }
  const std::string message = closed->find("message")->as_string();
  EXPECT_NE(message.find(fmt::format("127.0.0.1:{}–{}", first, first + 9)), std::string::npos) << message;
  EXPECT_NE(message.find(who), std::string::npos) << message;
  const auto notes = notes_->wait_for(1);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].title, "Tiện ích trình duyệt");
  EXPECT_EQ(notes[0].body, message);
  events();

  other.release(3);
  for (int i = 0; i < 100 && port() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(port(), first + 3);
  const std::string pong =
      testing::exchange(port(), fmt::format("GET /api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port()))
          .value_or("");
  EXPECT_TRUE(pong.starts_with("HTTP/1.1 200 OK")) << pong;
  // Open now, above the three ports the other account still holds: an
  // extension that asks the first port that answers would find those, so the
  // door says so and names the account.
  auto opened = json::parse_value(line(R"({"cmd":"collect_status"})"));
  ASSERT_TRUE(opened);
  const json::Value& ok = *opened->find("ok");
  EXPECT_EQ(ok.find("port")->to_i64(), first + 3);
  EXPECT_TRUE(ok.find("closed")->is_null()) << json::to_text(*opened);
  const json::Value* below = ok.find("heldBelow");
  ASSERT_TRUE(below != nullptr && below->is_object()) << json::to_text(*opened);
  EXPECT_EQ(below->find("firstPort")->to_i64(), first);
  EXPECT_EQ(below->find("lastPort")->to_i64(), first + 2);
  EXPECT_EQ(below->find("holders")->as_array().size(), 3u);
  const std::string below_message = below->find("message")->as_string();
  EXPECT_NE(below_message.find(who), std::string::npos) << below_message;
  bool told = false;
  for (const auto& [event, payload] : events()) told = told || event == "collect-server-changed";
  EXPECT_TRUE(told);
  // Told when it could not open, and once more when it opened above held ports.
  const auto all_notes = notes_->wait_for(2);
  ASSERT_EQ(all_notes.size(), 2u);
  EXPECT_EQ(all_notes[1].body, below_message);
  EXPECT_EQ(notes_->wait_for(3).size(), 2u);
}

// A program of another account listens on the first port of the range
// alone: the door opens on a later one, and since an extension that asks the
// first port that answers would pair with that program, the preferences and
// a notification say so and name the account.
TEST_F(CollectServerApp, AnotherAccountOnAPortBelowTheDoorsIsNamed) {
  testing::OtherAccountPorts other(1);
  if (!other.ok()) GTEST_SKIP() << "no free port, or not root to listen as another account";
  const std::uint16_t first = other.first();
  testing::ScopedEnv range("MARLUN_COLLECT_FIRST_PORT", std::to_string(first));
  start(true);
  ASSERT_GT(port(), first) << stderr_;
  const auto [name, who] = other_account_words();
  auto status = json::parse_value(line(R"({"cmd":"collect_status"})"));
  ASSERT_TRUE(status);
  const json::Value* below = status->find("ok")->find("heldBelow");
  ASSERT_TRUE(below != nullptr && below->is_object()) << json::to_text(*status);
  EXPECT_EQ(below->find("firstPort")->to_i64(), first);
  EXPECT_EQ(below->find("lastPort")->to_i64(), port() - 1);
  ASSERT_FALSE(below->find("holders")->as_array().empty());
  const json::Value& holder = below->find("holders")->as_array().front();
  EXPECT_EQ(holder.find("port")->to_i64(), first);
  EXPECT_EQ(holder.find("uid")->to_i64(), testing::OtherAccountPorts::kUid);
  const std::string message = below->find("message")->as_string();
  EXPECT_NE(message.find(fmt::format("127.0.0.1:{}", port())), std::string::npos) << message;
  EXPECT_NE(message.find(who), std::string::npos) << message;
  const auto notes = notes_->wait_for(1);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].body, message);
  EXPECT_NE(stderr_.find(fmt::format("[collect] below {}: ports held by ", port())), std::string::npos) << stderr_;
}

// Every descriptor the headless program opens, its doors' listeners and
// connections first, is close-on-exec: a program it starts (a file manager's
// fallback, a helper) keeps none of them, so no door's port outlives the run
// in another program.
TEST_F(CollectServerApp, EveryDescriptorTheProgramOpensIsCloseOnExec) {
  const std::vector<int> before = testing::inheritable_descriptors();
  start(true);
  ASSERT_NE(port(), 0);
  // A connection of each door's held open while the descriptors are looked at.
  testing::RawClient collect_head(port());
  ASSERT_TRUE(collect_head.send("GET /api/v1/ping HTTP/1.1\r\n"));
  auto info = ai::parse_bridge_info(testing::read_file(tmp_ / "data" / std::string(ai::kBridgeFileName)));
  ASSERT_TRUE(info) << info.error();
  testing::RawClient bridge_head(info->port);
  ASSERT_TRUE(bridge_head.send("{\"v\":1"));
  EXPECT_TRUE(testing::exchange(port(), fmt::format("GET /api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port()))
                  .value_or("")
                  .starts_with("HTTP/1.1 200 OK"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(testing::inheritable_descriptors(), before);
}

// Ports below the door's held by programs of this account: a socket that a
// quitted run left in a program it started accepts the extension's connect
// and never answers, so it is named as another account's would be (this
// account, in the preferences, the notification and on standard error); a
// collect door of this program's answers the door's ping and is not.
TEST_F(CollectServerApp, AProgramOfThisAccountBelowTheDoorThatDoesNotAnswerIsNamed) {
  // Before the door, which its end must stop before it joins the door's threads.
  Threads door_threads;
  std::optional<testing::PortBlocker> silent;
  std::optional<collect::CollectHandle> door;
  std::uint16_t first = 0;
  for (int attempt = 0; attempt < 50 && !door; ++attempt) {
    first = testing::free_port_run(2);
    if (first == 0) continue;
    silent.emplace(first);
    if (!silent->ok()) continue;
    collect::CollectConfig config;
    config.data_dir = tmp_ / "other-run";
    config.first_port = static_cast<std::uint16_t>(first + 1);
    config.port_count = 1;
    auto started = collect::start_collect_server(config, std::make_shared<testing::FakeCollectHost>(), door_threads);
    if (started) door.emplace(std::move(*started));
  }
  ASSERT_TRUE(door) << "no two free ports side by side";
  testing::ScopedEnv range("MARLUN_COLLECT_FIRST_PORT", std::to_string(first));
  start(true);
  ASSERT_GT(port(), first + 1) << stderr_;
  auto status = json::parse_value(line(R"({"cmd":"collect_status"})"));
  ASSERT_TRUE(status);
  const json::Value* below = status->find("ok")->find("heldBelow");
  ASSERT_TRUE(below != nullptr && below->is_object()) << json::to_text(*status);
  std::vector<std::int64_t> named;
  for (const json::Value& h : below->find("holders")->as_array()) {
    named.push_back(h.find("port")->to_i64().value_or(0));
    if (named.back() == first) {
      EXPECT_EQ(h.find("uid")->to_i64(), ::getuid());
      EXPECT_TRUE(h.find("thisAccount")->as_bool());
    }
  }
  EXPECT_NE(std::ranges::find(named, first), named.end()) << json::to_text(*status);
  EXPECT_EQ(std::ranges::find(named, first + 1), named.end()) << json::to_text(*status);
  const std::string message = below->find("message")->as_string();
  EXPECT_NE(message.find("tài khoản này"), std::string::npos) << message;
  const auto notes = notes_->wait_for(1);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].body, message);
  EXPECT_NE(stderr_.find(fmt::format("[collect] below {}: ports held by this account", port())), std::string::npos)
      << stderr_;
}

// A pairing request whose box the user closed: the preferences name who
// asks (never the code) and bring the box back with the code in it; once
// paired, nothing waits and nothing is brought back.
TEST_F(CollectServerApp, AWaitingPairingsBoxComesBackFromThePreferences) {
  start(true);
  ASSERT_NE(port(), 0);
  const std::string started = http_body(post("/api/v1/pair", R"({"clientName":"Chrome"})"));
  auto id = json::parse_value(started);
  ASSERT_TRUE(id && id->find("pairingId")) << started;
  std::string code;
  for (const auto& [name, payload] : events())
    if (name == "collect-pairing") code = json::parse_value(payload)->find("code")->as_string();
  ASSERT_EQ(code.size(), 6u);
  auto& shell = app_.shell();
  ASSERT_EQ(shell.open_messages().size(), 1u);
  shell.dismiss_message("collect-pairing");
  EXPECT_TRUE(shell.open_messages().empty());

  const std::string status = line(R"({"cmd":"collect_status"})");
  auto parsed = json::parse_value(status);
  ASSERT_TRUE(parsed);
  const json::Value* pairing = parsed->find("ok")->find("pairing");
  ASSERT_TRUE(pairing != nullptr && pairing->is_object()) << status;
  EXPECT_EQ(pairing->find("client")->as_string(), "Chrome");
  EXPECT_TRUE(pairing->find("program")->as_string().starts_with("Chương trình xin kết nối: ")) << status;
  EXPECT_EQ(status.find(code), std::string::npos) << status;

  EXPECT_EQ(line(R"({"cmd":"collect_pairing_show"})"), R"({"ok":null})");
  shell.run_pending();
  ASSERT_EQ(shell.open_messages().size(), 1u);
  EXPECT_NE(shell.open_messages()[0].text.find(pairing_code_grouped(code)), std::string::npos)
      << shell.open_messages()[0].text;

  const std::string confirmed =
      http_body(post("/api/v1/pair/confirm",
                     R"({"pairingId":")" + id->find("pairingId")->as_string() + R"(","code":")" + code + R"("})"));
  ASSERT_NE(confirmed.find("token"), std::string::npos) << confirmed;
  events();
  EXPECT_TRUE(shell.open_messages().empty());
  EXPECT_NE(line(R"({"cmd":"collect_status"})").find(R"("pairing":null)"), std::string::npos);
  EXPECT_EQ(line(R"({"cmd":"collect_pairing_show"})"), R"({"err":"no pairing request is waiting"})");
}

TEST_F(CollectServerApp, WithoutServersNothingListens) {
  start(false);
  EXPECT_EQ(port(), 0);
  EXPECT_EQ(stderr_.find("[collect]"), std::string::npos);
  EXPECT_EQ(line(R"({"cmd":"revoke_collect_tokens"})"), R"({"err":"collect server not running"})");
}

}  // namespace
}  // namespace marlun::app
