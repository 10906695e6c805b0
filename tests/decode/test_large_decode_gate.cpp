#include <atomic>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "decode/io/large_decode_gate.hpp"
#include "tests/support/loopback_listener.hpp"

using namespace marlun::decode;

namespace {

constexpr std::uint64_t kBig = 100'000'000;

// Waits (without a time limit of its own) until the future is ready or a
// short grace has passed; says whether it became ready.
bool becomes_ready(std::future<void>& f) {
  return f.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready;
}

// A decode of `bytes` started beside the caller: whether it was still
// waiting for its slot after the grace, and then, once `release` ran, that it
// got in and gave its slot back.
bool waits_for_release(LargeDecodeGate& gate, std::uint64_t bytes, const std::function<void()>& release) {
  std::promise<void> entered;
  marlun::Threads threads;
  auto other = marlun::testing::run_beside(threads, [&] {
    LargeDecodeSlot slot(bytes, gate);
    entered.set_value();
  });
  auto done = entered.get_future();
  const bool waited = !becomes_ready(done);
  release();
  done.wait();
  other.wait();
  return waited;
}

}  // namespace

TEST(LargeDecodeGate, OnlyBuffersAboveSixteenMiBTakeASlot) {
  LargeDecodeGate gate;
  EXPECT_FALSE(gate.acquire(16'777'216));
  EXPECT_EQ(gate.held(), 0u);
  EXPECT_TRUE(gate.acquire(16'777'217));
  EXPECT_EQ(gate.held(), 1u);
  gate.release();
  EXPECT_EQ(gate.held(), 0u);
}

TEST(LargeDecodeGate, ReleasesWithoutAcquireStayAtZero) {
  LargeDecodeGate gate;
  gate.release();
  gate.release();
  EXPECT_EQ(gate.held(), 0u);
  EXPECT_TRUE(gate.acquire(kBig));
  EXPECT_TRUE(gate.acquire(kBig));
  EXPECT_EQ(gate.held(), 2u);
}

TEST(LargeDecodeGate, ThirdLargeDecodeWaitsForARelease) {
  LargeDecodeGate gate;
  LargeDecodeSlot a(kBig, gate), b(kBig, gate);
  ASSERT_TRUE(a.holds_slot() && b.holds_slot());
  // Still waiting while both slots are held.
  EXPECT_TRUE(waits_for_release(gate, kBig, [&] { a.reset(); }));
  EXPECT_EQ(gate.held(), 1u);  // b only; the third gave its slot back
}

TEST(LargeDecodeGate, ThrowingDecodeGivesItsSlotBack) {
  LargeDecodeGate gate;
  auto decode = [&](bool fail) {
    LargeDecodeSlot slot(kBig, gate);
    if (fail) throw std::runtime_error("decoder crash");
    return 1;
  };
  for (int i = 0; i < 5; ++i) EXPECT_THROW(decode(true), std::runtime_error);
  EXPECT_EQ(gate.held(), 0u);
  // Two more large decodes start at once: nothing leaked.
  LargeDecodeSlot a(kBig, gate), b(kBig, gate);
  EXPECT_EQ(gate.held(), 2u);
}

TEST(LargeDecodeGate, SmallDecodeHoldsNothingAndMovedSlotReleasesOnce) {
  LargeDecodeGate gate;
  {
    LargeDecodeSlot small(1024, gate);
    EXPECT_FALSE(small.holds_slot());
    LargeDecodeSlot big(kBig, gate);
    LargeDecodeSlot moved(std::move(big));
    EXPECT_FALSE(big.holds_slot());
    EXPECT_TRUE(moved.holds_slot());
    EXPECT_EQ(gate.held(), 1u);
  }
  EXPECT_EQ(gate.held(), 0u);
}

// Two decodes of a 50-megapixel HEIF's size would hold most of a gigabyte at
// once: the second waits for the first, while one alone always starts.
TEST(LargeDecodeGate, DecodesThatPassTheBudgetTogetherTakeTurns) {
  constexpr std::uint64_t kHuge = 400ull << 20;
  static_assert(kHuge < kLargeDecodeBudgetBytes && 2 * kHuge > kLargeDecodeBudgetBytes);
  LargeDecodeGate gate;
  LargeDecodeSlot a(kHuge, gate);
  ASSERT_TRUE(a.holds_slot());
  EXPECT_TRUE(waits_for_release(gate, kHuge, [&] { a.reset(); }));
  EXPECT_EQ(gate.held(), 0u);
  // Alone, a decode above the whole budget still runs; a small large one fits beside a huge one.
  LargeDecodeSlot alone(2 * kLargeDecodeBudgetBytes, gate);
  EXPECT_TRUE(alone.holds_slot());
  alone.reset();
  LargeDecodeSlot huge(kHuge, gate), beside(kBig, gate);
  EXPECT_EQ(gate.held(), 2u);
}
