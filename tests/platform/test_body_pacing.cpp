#include "platform/shell/body_pacing.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace marlun::platform::shell {
namespace {

using namespace std::chrono_literals;
using Clock = BodyPacing::Clock;

constexpr std::size_t kRead = 8192;  // what WebKit asks each time

// Bodies read as WebKit reads them: 8 KB at a time, the next read asked once
// the last one is answered, on a clock the test moves.
struct Readers {
  BodyPacing pacing;
  Clock::time_point now = Clock::time_point() + 1h;
  std::vector<std::size_t> left;
  std::vector<std::size_t> got;
  std::vector<std::size_t> order;  // which body each answered read was of
  std::vector<std::size_t> again;
  bool waiting = false;
  // GIO calls a read's callback from inside its answer when the read was
  // asked in an earlier turn of the loop, and the callback asks the next read.
  bool asks_inside = false;

  Readers(std::size_t per_tick, std::vector<std::size_t> sizes)
      : pacing(per_tick, 8ms), left(std::move(sizes)), got(left.size(), 0) {}

  void ask(std::size_t body) {
    waiting = pacing.ask([this, body](std::size_t allowance) { return serve(body, allowance); }, now) || waiting;
  }
  // The answered reads' next reads, asked once the answers are in.
  void settle() {
    while (!again.empty())
      for (std::size_t body : std::exchange(again, {})) ask(body);
  }
  std::size_t serve(std::size_t body, std::size_t allowance) {
    const std::size_t n = std::min({kRead, allowance, left[body]});
    left[body] -= n;
    got[body] += n;
    order.push_back(body);
    if (left[body] > 0) {
      if (asks_inside)
        ask(body);
      else
        again.push_back(body);
    }
    return n;
  }
  void start() {
    for (std::size_t body = 0; body < left.size(); ++body) ask(body);
    settle();
  }
  bool tick(std::chrono::milliseconds after = 8ms) {
    now += after;
    waiting = pacing.tick(now);
    settle();
    return waiting;
  }
  std::size_t total() const {
    std::size_t sum = 0;
    for (std::size_t n : got) sum += n;
    return sum;
  }
};

TEST(BodyPacing, BodiesReadTogetherShareOneBudgetEachTick) {
  Readers r(100 * 1024, {1 << 20, 1 << 20, 1 << 20});
  r.start();
  EXPECT_EQ(r.total(), 100u * 1024);
  for (std::size_t n : r.got) EXPECT_GT(n, 0u);
  int ticks = 0;
  while (r.tick()) {
    ++ticks;
    ASSERT_EQ(r.total(), std::min<std::size_t>(3u << 20, (ticks + 1) * 100u * 1024)) << ticks;
  }
  EXPECT_EQ(r.got, (std::vector<std::size_t>{1 << 20, 1 << 20, 1 << 20}));
  // 31 budgets of 100 KB for 3 MB: the start's, 29 ticks after which reads
  // still wait, and the last.
  EXPECT_EQ(ticks, 29);
}

TEST(BodyPacing, WaitingReadsAreServedInTheOrderTheyCame) {
  Readers r(kRead, {5 * kRead, 5 * kRead, 5 * kRead});
  r.start();
  for (int i = 0; i < 5; ++i) r.tick();
  EXPECT_EQ(r.order, (std::vector<std::size_t>{0, 1, 2, 0, 1, 2}));
}

TEST(BodyPacing, AnUnusedBudgetIsNotSavedUp) {
  Readers r(16 * 1024, {1 << 20});
  r.now += 10 * 8ms;
  r.start();
  EXPECT_EQ(r.total(), 16u * 1024);
  r.tick(4ms);  // within the same tick: nothing more
  EXPECT_EQ(r.total(), 16u * 1024);
  r.tick(4ms);
  EXPECT_EQ(r.total(), 32u * 1024);
}

TEST(BodyPacing, AReadAskedFromInsideAnAnswerStaysWithinTheBudget) {
  Readers r(20 * 1024, {1 << 20});
  r.start();
  ASSERT_EQ(r.total(), 20u * 1024);
  r.asks_inside = true;
  for (int tick = 1; tick <= 5; ++tick) {
    ASSERT_TRUE(r.tick());
    EXPECT_EQ(r.total(), (tick + 1) * 20u * 1024) << tick;
  }
}

TEST(BodyPacing, TicksAreNeededOnlyWhileReadsWait) {
  Readers small(64 * 1024, {10 * 1024});
  small.start();
  EXPECT_EQ(small.total(), 10u * 1024);
  EXPECT_FALSE(small.waiting);
  Readers large(16 * 1024, {64 * 1024});
  large.start();
  EXPECT_TRUE(large.waiting);
  while (large.tick()) {
  }
  EXPECT_EQ(large.total(), 64u * 1024);
}

}  // namespace
}  // namespace marlun::platform::shell
