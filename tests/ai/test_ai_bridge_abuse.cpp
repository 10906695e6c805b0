// The bridge under abuse on 127.0.0.1: hundreds of connections that trickle
// a byte every 4 s, a thousand bare connects, over-long lines, wrong tokens,
// bytes that are not UTF-8 and JSON nested past the limit, all at once, while
// an agent keeps asking. The agent must keep being answered; the figures (its
// p99, the process's RSS and descriptors) are printed, not judged.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <thread>

#include "ai/bridge.hpp"
#include "core/base/threads.hpp"
#include "tests/ai/quick_bridge.hpp"
#include "tests/support/raw_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::ai {
namespace {

using Clock = std::chrono::steady_clock;

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

std::string rss() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return line.substr(6);
  return "?";
}

TEST(AiBridgeAbuse, AnAgentIsStillAnsweredUnderAttack) {
  marlun::testing::TempDir dir;
  Threads threads;
  auto bridge = quick::start_quick_bridge(dir / "data", threads);
  ASSERT_TRUE(bridge) << bridge.error();
  const std::uint16_t port = bridge->handle->port();
  const std::size_t fds_before = open_descriptors();
  const std::string good = quick::agent_line(bridge->token);
  const std::string bad_token = R"({"v":1,"token":")" + std::string(64, 'f') +
                                R"(","library":"L","request":["setRating",[1],3]})"
                                "\n";
  const std::string deep = std::string(128, '[') + std::string(128, ']') + "\n";
  const std::string long_line(65'537, ' ');
  const std::string not_utf8 = "{\"v\":1,\"token\":\"\xff\xfe\"}\n";

  constexpr auto kRun = std::chrono::seconds(12);
  std::atomic<bool> done{false};
  std::latch attack_ended{1};
  std::atomic<int> bare_connects{0};
  ASSERT_TRUE(threads.launch("abuse", [&] {
    struct Slow {
      int fd = -1;
      Clock::time_point next{};
    };
    std::vector<Slow> slow(200);
    int burst = 0;
    while (!done.load()) {
      const auto now = Clock::now();
      for (Slow& s : slow) {
        if (s.fd < 0) {
          s.fd = marlun::testing::begin_connect_loopback(port);
          s.next = now + std::chrono::seconds(4);
        } else if (now >= s.next) {
          if (::send(s.fd, "{", 1, MSG_NOSIGNAL) != 1) {
            ::close(s.fd);
            s.fd = -1;
          }
          s.next = now + std::chrono::seconds(4);
        }
      }
      // A closed trickler is made again: the door stays as crowded as it can.
      std::vector<pollfd> fds;
      for (const Slow& s : slow) fds.push_back({s.fd, POLLIN, 0});
      ::poll(fds.data(), fds.size(), 0);
      for (std::size_t i = 0; i < fds.size(); ++i)
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
          char sink[256];
          if (::recv(slow[i].fd, sink, sizeof sink, MSG_DONTWAIT) <= 0) {
            ::close(slow[i].fd);
            slow[i].fd = -1;
          }
        }
      if (bare_connects.load() < 1000)
        for (int i = 0; i < 40; ++i, ++bare_connects) ::close(marlun::testing::begin_connect_loopback(port));
      const std::string* lines[] = {&bad_token, &deep, &long_line, &not_utf8};
      marlun::testing::RawClient hostile(port);
      hostile.send(*lines[burst++ % 4]);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (Slow& s : slow)
      if (s.fd >= 0) ::close(s.fd);
    attack_ended.count_down();
  }));

  std::vector<double> latencies_ms;
  int attempts = 0, answered = 0, unanswered_in_a_row = 0, worst_run = 0;
  const auto end = Clock::now() + kRun;
  while (Clock::now() < end) {
    const auto began = Clock::now();
    ++attempts;
    auto reply = marlun::testing::exchange(port, good);
    if (reply == quick::kAgentAnswer) {
      ++answered;
      unanswered_in_a_row = 0;
      latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - began).count());
    } else {
      worst_run = std::max(worst_run, ++unanswered_in_a_row);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  done = true;
  attack_ended.wait();
  std::sort(latencies_ms.begin(), latencies_ms.end());
  const double p99 = latencies_ms.empty() ? 0 : latencies_ms[latencies_ms.size() * 99 / 100];
  // Let the bridge close what the attack left before counting.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::printf(
      "agent: %d of %d answered, at most %d unanswered in a row, p99 %.1f ms; RSS%s; descriptors %zu "
      "before, %zu after; %d bare connects\n",
      answered, attempts, worst_run, p99, rss().c_str(), fds_before, open_descriptors(), bare_connects.load());
  // A line sent with its connect is judged as it arrives: none is pushed out.
  EXPECT_EQ(answered, attempts);
  EXPECT_LE(open_descriptors(), fds_before + 4);
  bridge->handle->stop();
}

}  // namespace
}  // namespace marlun::ai
