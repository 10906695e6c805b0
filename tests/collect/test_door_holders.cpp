// The collect door against another program of this computer that holds it
// with requests it never finishes: no token, no Origin (but where a pairing
// body needs one), only its own sockets. Beside each holder the paired
// extension asks for its status and saves a picture every half second, and
// every answer is 200 within 2 s.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "collect/server.hpp"
#include "core/base/threads.hpp"
#include "platform/os/open_files.hpp"
#include "tests/collect/extension_server.hpp"
#include "tests/collect/fake_host.hpp"
#include "tests/support/door_holder.hpp"
#include "tests/support/raw_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::collect {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testing::HoldKind;

constexpr std::string_view kPngBase64 = "iVBORw0KGgpwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBw";

int status_of(const std::string& raw) { return raw.size() > 12 ? std::atoi(raw.substr(9, 3).c_str()) : 0; }

struct Row {
  const char* name;
  std::vector<HoldKind> kinds;
  // The door's bound of unfinished heads; 0: its own. Beyond a small one a
  // request that comes after its connect may be pushed out, so every
  // request comes with it.
  std::size_t max_unfinished = 0;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

HoldKind reconnecting(std::size_t n) {
  HoldKind k;
  k.connections = n;
  return k;
}
HoldKind stalled(std::size_t n) {
  HoldKind k = reconnecting(n);
  k.reconnect = false;
  return k;
}
HoldKind replaced(std::size_t n, std::chrono::milliseconds age) {
  HoldKind k = reconnecting(n);
  k.replace_after = age;
  return k;
}
HoldKind trickling(std::size_t n) {
  HoldKind k = reconnecting(n);
  k.trickle = "ET /api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: 0123456789\r\n";
  k.every = 900ms;
  return k;
}
// The whole head of a pairing, whose body comes a byte a second.
HoldKind slow_bodies(std::size_t n) {
  HoldKind k = reconnecting(n);
  k.first = fmt::format(
      "POST /api/v1/pair HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: {}\r\nContent-Type: application/json\r\n"
      "Content-Length: 64\r\n\r\n",
      kExtension);
  k.trickle = R"({"clientName":"a slow body that never ends before its time"})";
  k.every = 1000ms;
  return k;
}

std::vector<Row> rows() {
  return {
      {"stalled one-byte heads", {stalled(64)}},
      {"reconnecting at once", {reconnecting(64)}},
      {"replacing each head before 0.9 s", {replaced(64, 850ms)}},
      {"replacing each head before 0.1 s", {replaced(64, 90ms)}},
      {"a byte every 0.9 s", {trickling(64)}},
      {"slow bodies", {slow_bodies(64)}},
      {"2,000 connections", {reconnecting(2000)}},
      {"a mixture",
       {stalled(50), reconnecting(200), replaced(50, 90ms), replaced(50, 850ms), trickling(50), slow_bodies(50)}},
      {"four times the bound, reconnecting at once", {reconnecting(256)}, 64},
  };
}

std::string row_name(const ::testing::TestParamInfo<Row>& info) {
  std::string out;
  for (const char c : std::string_view(info.param.name))
    if (std::isalnum(static_cast<unsigned char>(c))) out += c;
  return out;
}

class CollectDoorHolders : public ::testing::TestWithParam<Row> {};

TEST_P(CollectDoorHolders, TheExtensionIsAnsweredWithinTwoSecondsThroughout) {
  const Row& row = GetParam();
  std::size_t sockets = 64;
  for (const HoldKind& k : row.kinds) sockets += 2 * k.connections;
  // As the program does; the door takes its share of what it gets.
  if (platform::raise_open_file_limit(std::max<std::size_t>(sockets + 256, 16384)) < sockets + 256)
    GTEST_SKIP() << "this process may not open " << sockets << " descriptors";

  testing::TempDir dir;
  Threads threads;
  auto host = std::make_shared<testing::FakeCollectHost>();
  const std::filesystem::path downloads = dir / "downloads";
  std::filesystem::create_directories(downloads);
  host->download_dir = AutoDownloadDir{downloads.string(), false};
  CollectConfig config = extension_config(dir);
  CollectTimings timings;
  if (row.max_unfinished > 0) timings.max_unfinished = row.max_unfinished;
  auto started = start_collect_server(config, host, threads, {}, timings);
  ASSERT_TRUE(started) << started.error().text;
  const std::uint16_t port = started->port();

  testing::DoorHolder holder(threads, port, row.kinds);
  ASSERT_TRUE(holder.wait_all_open()) << row.name;
  std::this_thread::sleep_for(200ms);

  const std::string paired =
      fmt::format("Host: 127.0.0.1:{}\r\nOrigin: {}\r\nAuthorization: Bearer {}\r\n", port, kExtension, kToken);
  const std::string status = fmt::format("GET /api/v1/status HTTP/1.1\r\n{}\r\n", paired);
  const std::string data = fmt::format(R"({{"dataBase64":"{}","mime":"image/png"}})", kPngBase64);
  const std::string save = fmt::format("POST /api/v1/items/add-from-data HTTP/1.1\r\n{}Content-Length: {}\r\n\r\n{}",
                                       paired, data.size(), data);
  std::vector<std::string> faults;
  std::size_t asked = 0;
  const auto began = Clock::now();
  for (int round = 0; round < 6; ++round) {
    std::this_thread::sleep_until(began + round * 500ms);
    for (const std::string* request : {&status, &save}) {
      const auto t0 = Clock::now();
      std::string answer;
      {
        testing::RawClient extension(port);
        // Every other round the requests come a moment after the connect,
        // as from a browser that connected ahead or is held up by a busy
        // machine.
        if (round % 2 == 1 && row.max_unfinished == 0) std::this_thread::sleep_for(10ms);
        if (extension.send(*request)) answer = extension.read_all().value_or("");
      }
      const int got = status_of(answer);
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
      ++asked;
      if (got != 200 || took > 2s)
        faults.push_back(fmt::format("{} at {} ms: {} after {} ms", request == &status ? "status" : "save",
                                     std::chrono::duration_cast<std::chrono::milliseconds>(t0 - began).count(), got,
                                     took.count()));
    }
  }
  holder.stop();
  std::printf("[door] %s: %zu holder connections made\n", row.name, holder.made());
  EXPECT_TRUE(faults.empty()) << row.name << ": " << faults.size() << " of " << asked << " answers amiss, first "
                              << faults.front();
  EXPECT_EQ(host->added.size(), 6u) << row.name;
}

INSTANTIATE_TEST_SUITE_P(Table, CollectDoorHolders, ::testing::ValuesIn(rows()), row_name);

}  // namespace
}  // namespace marlun::collect
