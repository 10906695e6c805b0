// The collect door against another program of this computer that holds it
// with requests it never finishes, or floods it with whole ones it may send
// (wrong tokens, pairing in the extension's name, pipelined, never read) as
// fast as they are answered, beside loops that take the cores: no token, no
// Origin (but where a pairing body needs one), only its own sockets. Beside
// each holder the paired extension asks for its status and saves a picture
// every half second, and every answer is 200 within 2 s.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "collect/server.hpp"
#include "core/base/threads.hpp"
#include "core/json/value.hpp"
#include "platform/os/open_files.hpp"
#include "tests/collect/askers.hpp"
#include "tests/collect/extension_server.hpp"
#include "tests/collect/fake_host.hpp"
#include "tests/support/door_holder.hpp"
#include "tests/support/raw_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::collect {
namespace {

using namespace std::chrono_literals;
using testing::HolderRow;

constexpr std::string_view kPngBase64 = "iVBORw0KGgpwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBw";

int status_of(const std::string& raw) { return raw.size() > 12 ? std::atoi(raw.substr(9, 3).c_str()) : 0; }

// Whole requests that need no token to be sent: a status with a wrong
// token, and a pairing in the extension's name.
const std::string& wrong_token_status() {
  static const std::string bytes =
      "GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer not-a-paired-token\r\n\r\n";
  return bytes;
}
const std::string& pairing_request() {
  static const std::string bytes = [] {
    const std::string body = R"({"clientName":"Chrome"})";
    return fmt::format("POST /api/v1/pair HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: {}\r\nContent-Length: {}\r\n\r\n{}",
                       kExtension, body.size(), body);
  }();
  return bytes;
}

// Busy cores: spinning loops beside, and every worker of the door's starting
// this late on what it is handed.
constexpr std::chrono::milliseconds kLate{50};

std::vector<HolderRow> rows() {
  using namespace testing::http_holders;
  auto slow_bodies = [](std::size_t n) { return testing::http_holders::slow_bodies(n, kExtension); };
  return {
      {"wrong tokens, reconnecting as answered, on busy cores", {whole(200, wrong_token_status())}, 0, 4, kLate},
      {"two floods of wrong tokens, on busy cores",
       {whole(200, wrong_token_status()), whole(200, wrong_token_status())},
       0,
       4,
       kLate},
      {"pairing in the extension's name, on busy cores", {whole(200, pairing_request())}, 0, 4, kLate},
      {"200 pipelined requests a connection, on busy cores", {whole(200, wrong_token_status(), 200)}, 0, 4, kLate},
      {"a zero receive window, on busy cores", {deaf(200, wrong_token_status(), 500ms)}, 0, 4, kLate},
      {"four connect flooders that send nothing, on busy cores",
       {silent(500), silent(500), silent(500), silent(500)},
       0,
       4,
       kLate},
      {"heads of a program that dials again when the queue is full", {pressing(3000)}},
      {"stalled one-byte heads", {stalled(64)}},
      {"reconnecting at once", {heads(64)}},
      {"replacing each head before 0.9 s", {replaced(64, 850ms)}},
      {"replacing each head before 0.1 s", {replaced(64, 90ms)}},
      {"a byte every 0.9 s", {trickling(64)}},
      {"slow bodies", {slow_bodies(64)}},
      {"2,000 connections", {heads(2000)}},
      {"a mixture", {stalled(50), heads(200), replaced(50, 90ms), replaced(50, 850ms), trickling(50), slow_bodies(50)}},
      {"four times the bound, reconnecting at once", {heads(256)}, 64},
  };
}

class CollectDoorHolders : public ::testing::TestWithParam<HolderRow> {};

TEST_P(CollectDoorHolders, TheExtensionIsAnsweredWithinTwoSecondsThroughout) {
  const HolderRow& row = GetParam();
  // As the program does; the door takes its share of what it gets.
  const std::size_t wanted = testing::descriptors_for(row.kinds);
  if (platform::raise_open_file_limit(std::max<std::size_t>(wanted, 16384)) < wanted)
    GTEST_SKIP() << "this process may not open " << wanted << " descriptors";

  testing::TempDir dir;
  Threads threads;
  auto host = std::make_shared<testing::FakeCollectHost>();
  host->save_into(dir / "downloads");
  CollectConfig config = extension_config(dir);
  CollectTimings timings;
  if (row.max_unfinished > 0) timings.max_unfinished = row.max_unfinished;
  testing::LateWorkers workers(threads, row.late_workers);
  auto started = start_collect_server(config, host, workers, {}, timings);
  ASSERT_TRUE(started) << started.error().text;
  const std::uint16_t port = started->port();

  testing::BusyLoops busy(threads, row.busy_loops);
  testing::DoorHolder holder(threads, port, row.kinds);
  ASSERT_TRUE(holder.wait_all_open()) << row.name;
  std::this_thread::sleep_for(200ms);

  const std::string paired =
      fmt::format("Host: 127.0.0.1:{}\r\nOrigin: {}\r\nAuthorization: Bearer {}\r\n", port, kExtension, kToken);
  const std::string status = fmt::format("GET /api/v1/status HTTP/1.1\r\n{}\r\n", paired);
  const std::string data = fmt::format(R"({{"dataBase64":"{}","mime":"image/png"}})", kPngBase64);
  const std::string save = fmt::format("POST /api/v1/items/add-from-data HTTP/1.1\r\n{}Content-Length: {}\r\n\r\n{}",
                                       paired, data.size(), data);
  const std::vector<testing::Request> requests = {{"status", status}, {"save", save}};
  constexpr int kRounds = 6;
  const auto faults = testing::ask_beside_holders(port, row, kRounds, 500ms, requests,
                                                  [](const auto& reply) { return reply && status_of(*reply) == 200; });
  holder.stop();
  std::printf("[door] %s: %zu holder connections made\n", row.name, holder.made());
  EXPECT_TRUE(faults.empty()) << row.name << ": " << faults.size() << " of " << kRounds * requests.size()
                              << " answers amiss, first " << faults.front();
  EXPECT_EQ(host->added.size(), 6u) << row.name;
}

INSTANTIATE_TEST_SUITE_P(Table, CollectDoorHolders, ::testing::ValuesIn(rows()), testing::HolderRowName());

// Another account floods the door with pairing requests in the extension's
// name, on busy cores: its requests hold fewer of the slots that requests
// without a token share, so the extension of this account still pairs, each
// of its requests served (never told busy) within 2 s.
TEST(CollectDoorPairing, AnotherAccountsPairingFloodLeavesThisAccountRoomToPair) {
  testing::TempDir dir;
  Threads threads;
  auto host = std::make_shared<testing::FakeCollectHost>();
  // Every connection is another account's but those the extension makes.
  // Shared: a late worker may still ask after the server stopped.
  struct Ports {
    std::mutex mutex;
    std::vector<std::uint16_t> extension;
  };
  auto ports = std::make_shared<Ports>();
  PairingWorld world;
  world.program_of = [ports](std::uint32_t, std::uint16_t port) {
    std::lock_guard lock(ports->mutex);
    const bool browser = std::find(ports->extension.begin(), ports->extension.end(), port) != ports->extension.end();
    return browser ? own_program(kBrowser) : other_account(4321);
  };
  testing::LateWorkers workers(threads, kLate);
  auto started = start_collect_server(extension_config(dir), host, workers, std::move(world));
  ASSERT_TRUE(started) << started.error().text;
  const std::uint16_t port = started->port();
  testing::BusyLoops busy(threads, 4);
  testing::DoorHolder holder(threads, port, {testing::http_holders::whole(200, pairing_request())});
  ASSERT_TRUE(holder.wait_all_open());
  std::this_thread::sleep_for(200ms);

  const auto post = [&](std::string_view path, const std::string& body) {
    testing::RawClient c(port);
    {
      std::lock_guard lock(ports->mutex);
      ports->extension.push_back(c.local_port());
    }
    const auto t0 = std::chrono::steady_clock::now();
    c.send(fmt::format("POST {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: {}\r\nContent-Length: {}\r\n\r\n{}", path,
                       port, kExtension, body.size(), body));
    const std::string raw = c.read_all().value_or("");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s) << path;
    return raw;
  };
  const std::string asked = post("/api/v1/pair", R"({"clientName":"Chrome"})");
  ASSERT_EQ(status_of(asked), 200) << asked;
  const std::string id = [&] {
    auto v = json::parse_value(testing::http_body(asked));
    return v && v->find("pairingId") ? v->find("pairingId")->as_string() : std::string();
  }();
  // Its code comes up within the first look of another's.
  std::optional<testing::FakeCollectHost::Shown> shown;
  for (int i = 0; i < 800; ++i) {
    shown = host->prompt();
    if (shown && shown->asker.path == "/opt/browser/chrome") break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(shown && shown->asker.path == "/opt/browser/chrome");
  const std::string done =
      post("/api/v1/pair/confirm", fmt::format(R"({{"pairingId":"{}","code":"{}"}})", id, shown->code));
  holder.stop();
  EXPECT_EQ(status_of(done), 200) << done;
  EXPECT_NE(testing::http_body(done).find("\"token\""), std::string::npos) << done;
}

}  // namespace
}  // namespace marlun::collect
