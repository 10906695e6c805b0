// The bridge's door against another program of this computer that holds it
// with lines it never finishes, from its own sockets and without the token.
// Beside each holder the agent sends its line four times a second, and every
// line is answered within 2 s: none is closed unanswered.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ai/bridge.hpp"
#include "core/base/threads.hpp"
#include "platform/os/open_files.hpp"
#include "tests/support/door_holder.hpp"
#include "tests/support/raw_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::ai {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using marlun::testing::HoldKind;

class QuickHost final : public AiConfirmHost {
 public:
  BridgeReply confirm_ai_edit_request(const std::string&, const EditRequest& request,
                                      std::chrono::steady_clock::time_point) override {
    return BridgeReply::done(request.ids.size());
  }
};

struct Row {
  const char* name;
  std::vector<HoldKind> kinds;
  // The bridge's bound of unfinished lines; 0: its own. Beyond a small one
  // a line that comes after its connect may be pushed out, so every line
  // comes with it.
  std::size_t max_unfinished = 0;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

HoldKind holding(std::size_t n, std::chrono::milliseconds replace_after = 0ms) {
  HoldKind k;
  k.connections = n;
  k.first = "{";
  k.replace_after = replace_after;
  return k;
}
HoldKind trickling(std::size_t n) {
  HoldKind k = holding(n);
  k.trickle = R"("v":1,"token":"0000000000000000000000000000000000000000",)";
  k.every = 900ms;
  return k;
}

std::vector<Row> rows() {
  return {
      {"reconnecting at once", {holding(64)}},
      {"replacing each line before 0.1 s", {holding(64, 90ms)}},
      {"a byte every 0.9 s", {trickling(64)}},
      {"2,000 connections", {holding(2000)}},
      {"a mixture", {holding(200), holding(50, 90ms), holding(50, 850ms), trickling(50)}},
      {"four times the bound, reconnecting at once", {holding(256)}, 64},
  };
}

std::string row_name(const ::testing::TestParamInfo<Row>& info) {
  std::string out;
  for (const char c : std::string_view(info.param.name))
    if (std::isalnum(static_cast<unsigned char>(c))) out += c;
  return out;
}

class AiBridgeDoorHolders : public ::testing::TestWithParam<Row> {};

TEST_P(AiBridgeDoorHolders, EveryLineOfTheAgentIsAnsweredWithinTwoSeconds) {
  const Row& row = GetParam();
  std::size_t sockets = 64;
  for (const HoldKind& k : row.kinds) sockets += 2 * k.connections;
  // As the program does; the bridge takes its share of what it gets.
  if (platform::raise_open_file_limit(std::max<std::size_t>(sockets + 256, 16384)) < sockets + 256)
    GTEST_SKIP() << "this process may not open " << sockets << " descriptors";

  marlun::testing::TempDir dir;
  Threads threads;
  AiBridgeSettings settings;
  if (row.max_unfinished > 0) settings.max_unfinished = row.max_unfinished;
  auto started = start_ai_bridge(dir / "data", std::make_shared<QuickHost>(), threads, {}, settings);
  ASSERT_TRUE(started) << started.error();
  auto& bridge = *started;
  auto info = parse_bridge_info([&] {
    std::ifstream in(bridge->file());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }());
  ASSERT_TRUE(info);
  const std::uint16_t port = bridge->port();

  marlun::testing::DoorHolder holder(threads, port, row.kinds);
  ASSERT_TRUE(holder.wait_all_open()) << row.name;
  std::this_thread::sleep_for(200ms);

  const std::string good = fmt::format(R"({{"v":1,"token":"{}","library":"L","request":["setRating",[1,2],3]}})"
                                       "\n",
                                       info->token);
  std::vector<std::string> faults;
  const auto began = Clock::now();
  constexpr int kLines = 12;
  for (int i = 0; i < kLines; ++i) {
    std::this_thread::sleep_until(began + i * 250ms);
    const auto t0 = Clock::now();
    std::optional<std::string> reply;
    {
      marlun::testing::RawClient agent(port);
      // Every other line comes a moment after the connect, as from an agent
      // that builds it meanwhile or is held up by a busy machine.
      if (i % 2 == 1 && row.max_unfinished == 0) std::this_thread::sleep_for(10ms);
      if (agent.send(good)) reply = agent.read_all();
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
    if (reply != std::optional<std::string>("{\"status\":\"done\",\"changed\":2}\n") || took > 2s)
      faults.push_back(fmt::format("line {}: \"{}\" after {} ms", i, reply.value_or("(no answer)"), took.count()));
  }
  holder.stop();
  std::printf("[door] %s: %zu holder connections made\n", row.name, holder.made());
  EXPECT_TRUE(faults.empty()) << row.name << ": " << faults.size() << " of " << kLines << " lines amiss, first "
                              << faults.front();
}

INSTANTIATE_TEST_SUITE_P(Table, AiBridgeDoorHolders, ::testing::ValuesIn(rows()), row_name);

}  // namespace
}  // namespace marlun::ai
