// The bridge's door against another program of this computer that holds it
// with lines it never finishes, from its own sockets and without the token.
// Beside each holder the agent sends its line four times a second, and every
// line is answered within 2 s: none is closed unanswered.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "ai/bridge.hpp"
#include "core/base/threads.hpp"
#include "platform/os/open_files.hpp"
#include "tests/ai/quick_bridge.hpp"
#include "tests/support/door_holder.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::ai {
namespace {

using namespace std::chrono_literals;
using marlun::testing::HolderRow;
using marlun::testing::HoldKind;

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

std::vector<HolderRow> rows() {
  return {
      {"reconnecting at once", {holding(64)}},
      {"replacing each line before 0.1 s", {holding(64, 90ms)}},
      {"a byte every 0.9 s", {trickling(64)}},
      {"2,000 connections", {holding(2000)}},
      {"a mixture", {holding(200), holding(50, 90ms), holding(50, 850ms), trickling(50)}},
      {"four times the bound, reconnecting at once", {holding(256)}, 64},
  };
}

class AiBridgeDoorHolders : public ::testing::TestWithParam<HolderRow> {};

TEST_P(AiBridgeDoorHolders, EveryLineOfTheAgentIsAnsweredWithinTwoSeconds) {
  const HolderRow& row = GetParam();
  // As the program does; the bridge takes its share of what it gets.
  const std::size_t wanted = marlun::testing::descriptors_for(row.kinds);
  if (platform::raise_open_file_limit(std::max<std::size_t>(wanted, 16384)) < wanted)
    GTEST_SKIP() << "this process may not open " << wanted << " descriptors";

  marlun::testing::TempDir dir;
  Threads threads;
  AiBridgeSettings settings;
  if (row.max_unfinished > 0) settings.max_unfinished = row.max_unfinished;
  auto bridge = quick::start_quick_bridge(dir / "data", threads, settings);
  ASSERT_TRUE(bridge) << bridge.error();
  const std::uint16_t port = bridge->handle->port();

  marlun::testing::DoorHolder holder(threads, port, row.kinds);
  ASSERT_TRUE(holder.wait_all_open()) << row.name;
  std::this_thread::sleep_for(200ms);

  constexpr int kLines = 12;
  const auto faults =
      marlun::testing::ask_beside_holders(port, row, kLines, 250ms, {{"line", quick::agent_line(bridge->token)}},
                                          [](const auto& reply) { return reply == quick::kAgentAnswer; });
  holder.stop();
  std::printf("[door] %s: %zu holder connections made\n", row.name, holder.made());
  EXPECT_TRUE(faults.empty()) << row.name << ": " << faults.size() << " of " << kLines << " lines amiss, first "
                              << faults.front();
}

INSTANTIATE_TEST_SUITE_P(Table, AiBridgeDoorHolders, ::testing::ValuesIn(rows()), marlun::testing::HolderRowName());

}  // namespace
}  // namespace marlun::ai
