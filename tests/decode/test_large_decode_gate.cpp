#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "decode/io/large_decode_gate.hpp"
#include "decode/io/rgba_image.hpp"
#include "tests/support/loopback_listener.hpp"
#include "tests/support/other_thread.hpp"

using namespace marlun::decode;

namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kBig = 100'000'000;
constexpr std::uint64_t kMiB = 1ull << 20;
// Two fit in the budget together; with one of them held, a kHuge does not.
constexpr std::uint64_t kStream = 150 * kMiB;
constexpr std::uint64_t kHuge = 480 * kMiB;
static_assert(2 * kStream <= kLargeDecodeBudgetBytes && kStream + kHuge > kLargeDecodeBudgetBytes &&
              kHuge <= kLargeDecodeBudgetBytes);
constexpr auto kPatience = 30s;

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

// Until the gate shows what `want` asks, or the patience is spent.
bool gate_shows(const LargeDecodeGate& gate, const std::function<bool(const GateFigures&)>& want) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!want(gate.figures())) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

// The names of the decodes in the order they got their slots.
class Entries {
 public:
  void add(const std::string& name) {
    std::lock_guard lock(mutex_);
    names_.push_back(name);
    changed_.notify_all();
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    return names_;
  }
  bool wait_for_count(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return names_.size() >= n; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> names_;
};

// One decode on a thread of its own: it takes its slot in its lane, waiting
// its turn, notes that it is in, and holds the slot until let go.
class Decode {
 public:
  Decode(LargeDecodeGate& gate, std::uint64_t bytes, DecodeLane lane, Entries& entries, std::string name)
      : group_(threads_) {
    group_.start("test-decode", [&gate, bytes, lane, &entries, name = std::move(name), state = state_] {
      const DecodeTurn turn(lane);
      LargeDecodeSlot slot(bytes, gate);
      entries.add(name);
      std::unique_lock lock(state->mutex);
      state->changed.wait_for(lock, kPatience, [&] { return state->let_go; });
    });
  }
  ~Decode() {
    let_go();
    group_.wait();
  }
  void let_go() {
    std::lock_guard lock(state_->mutex);
    state_->let_go = true;
    state_->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool let_go = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  marlun::Threads threads_;
  marlun::WorkerGroup group_;
};

bool waiting(const GateFigures& f, std::size_t foreground, std::size_t background) {
  return f.waiting_foreground == foreground && f.waiting_background == background;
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
  constexpr std::uint64_t kLarge = 400ull << 20;
  static_assert(kLarge < kLargeDecodeBudgetBytes && 2 * kLarge > kLargeDecodeBudgetBytes);
  LargeDecodeGate gate;
  LargeDecodeSlot a(kLarge, gate);
  ASSERT_TRUE(a.holds_slot());
  EXPECT_TRUE(waits_for_release(gate, kLarge, [&] { a.reset(); }));
  EXPECT_EQ(gate.held(), 0u);
  // Alone, a decode above the whole budget still runs; a small large one fits beside a huge one.
  LargeDecodeSlot alone(2 * kLargeDecodeBudgetBytes, gate);
  EXPECT_TRUE(alone.holds_slot());
  alone.reset();
  LargeDecodeSlot huge(kLarge, gate), beside(kBig, gate);
  EXPECT_EQ(gate.held(), 2u);
}

// A stream of decodes that fit two at a time (a conversion batch) and one
// that needs the budget alone among them: once it waits, none that comes
// later gets in before it, though each would fit beside what runs.
TEST(LargeDecodeGate, AWaitingDecodeIsNeverPassedByLaterOnes) {
  LargeDecodeGate gate;
  Entries entries;
  auto a = std::make_unique<Decode>(gate, kStream, DecodeLane::Background, entries, "a");
  ASSERT_TRUE(entries.wait_for_count(1));
  auto b = std::make_unique<Decode>(gate, kStream, DecodeLane::Background, entries, "b");
  ASSERT_TRUE(entries.wait_for_count(2));
  Decode huge(gate, kHuge, DecodeLane::Background, entries, "huge");
  ASSERT_TRUE(gate_shows(gate, [](const GateFigures& f) { return waiting(f, 0, 1); }));
  Decode c(gate, kStream, DecodeLane::Background, entries, "c");
  ASSERT_TRUE(gate_shows(gate, [](const GateFigures& f) { return waiting(f, 0, 2); }));

  a.reset();  // c would fit beside b, but the huge one is ahead of it
  EXPECT_EQ(gate.figures().held, 1u);
  EXPECT_TRUE(waiting(gate.figures(), 0, 2));
  b.reset();  // now the huge one fits, alone
  ASSERT_TRUE(entries.wait_for_count(3));
  EXPECT_EQ(gate.figures().bytes, kHuge);
  EXPECT_TRUE(waiting(gate.figures(), 0, 1));
  huge.let_go();
  ASSERT_TRUE(entries.wait_for_count(4));
  EXPECT_EQ(entries.names(), (std::vector<std::string>{"a", "b", "huge", "c"}));
}

// The viewer's preview during a conversion batch: the batch's decodes keep
// coming, and the preview gets in at the first release after it asked,
// ahead of every background decode that waited longer.
TEST(LargeDecodeGate, AForegroundDecodeGoesBeforeAStreamOfBackgroundOnes) {
  LargeDecodeGate gate;
  Entries entries;
  auto a = std::make_unique<Decode>(gate, kStream, DecodeLane::Background, entries, "a");
  ASSERT_TRUE(entries.wait_for_count(1));
  auto b = std::make_unique<Decode>(gate, kStream, DecodeLane::Background, entries, "b");
  ASSERT_TRUE(entries.wait_for_count(2));
  std::vector<std::unique_ptr<Decode>> stream;
  for (int i = 0; i < 3; ++i) {
    stream.push_back(std::make_unique<Decode>(gate, kStream, DecodeLane::Background, entries, "s" + std::to_string(i)));
    ASSERT_TRUE(gate_shows(gate, [i](const GateFigures& f) { return waiting(f, 0, std::size_t(i) + 1); }));
  }
  Decode preview(gate, kHuge, DecodeLane::Foreground, entries, "preview");
  ASSERT_TRUE(gate_shows(gate, [](const GateFigures& f) { return waiting(f, 1, 3); }));

  a.reset();  // s0 has waited longest and would fit: the preview is ahead of it
  EXPECT_TRUE(waiting(gate.figures(), 1, 3));
  b.reset();
  ASSERT_TRUE(entries.wait_for_count(3));
  EXPECT_EQ(entries.names().back(), "preview");
  EXPECT_TRUE(waiting(gate.figures(), 0, 3));
  preview.let_go();  // then the stream, in the order it came: two fit at once
  ASSERT_TRUE(entries.wait_for_count(5));
  EXPECT_TRUE(waiting(gate.figures(), 0, 1));
  auto names = entries.names();
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
            (std::vector<std::string>{"a", "b", "preview"}));
  EXPECT_EQ(std::set<std::string>(names.begin() + 3, names.end()), (std::set<std::string>{"s0", "s1"}));
  stream[0]->let_go();
  ASSERT_TRUE(entries.wait_for_count(6));
  EXPECT_EQ(entries.names().back(), "s2");
}

// A foreground decode that fits goes in at once, whoever waits in the
// background lane; a background one that would fit waits behind them.
TEST(LargeDecodeGate, TheForegroundWaitsOnlyForTheForeground) {
  LargeDecodeGate gate;
  Entries entries;
  Decode a(gate, kStream, DecodeLane::Background, entries, "a");
  ASSERT_TRUE(entries.wait_for_count(1));
  Decode huge(gate, kHuge, DecodeLane::Background, entries, "huge");
  ASSERT_TRUE(gate_shows(gate, [](const GateFigures& f) { return waiting(f, 0, 1); }));
  Decode preview(gate, kStream, DecodeLane::Foreground, entries, "preview");
  ASSERT_TRUE(entries.wait_for_count(2));
  EXPECT_EQ(entries.names().back(), "preview");
  EXPECT_EQ(gate.figures().held, 2u);
  preview.let_go();
  a.let_go();  // the huge one then gets in, and goes
  ASSERT_TRUE(entries.wait_for_count(3));
}

// A worker of the image pools may not wait: its decode is refused with
// nothing held, and a ticket keeps its place in line instead; once let in,
// the ticket's slot is the one the decode of its turn takes.
TEST(LargeDecodeGate, ATurnThatMayNotWaitLinesUpATicketWhoseSlotItsDecodeTakes) {
  LargeDecodeGate gate;
  LargeDecodeSlot a(kStream, gate), b(kStream, gate);
  std::optional<LargeDecodeBusy> refused;
  marlun::Threads threads;
  marlun::testing::on_other_thread(threads, [&] {
    const DecodeTurn turn(DecodeLane::Foreground, false);
    try {
      LargeDecodeSlot slot(kHuge, gate);
      ADD_FAILURE() << "took a slot without its turn";
    } catch (const LargeDecodeBusy& busy) {
      refused = busy;
    }
  });
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->gate, &gate);
  EXPECT_EQ(refused->bytes, kHuge);
  EXPECT_EQ(refused->lane, DecodeLane::Foreground);
  EXPECT_EQ(gate.figures().held, 2u);

  GateTicket ticket = gate.line_up(refused->bytes, refused->lane);
  EXPECT_FALSE(ticket.admitted());
  EXPECT_TRUE(waiting(gate.figures(), 1, 0));
  bool woken = false;
  ticket.on_admitted([&] { woken = true; });
  a.reset();
  EXPECT_FALSE(woken);
  b.reset();  // admitted on the releasing thread, before it returns
  EXPECT_TRUE(woken);
  EXPECT_TRUE(ticket.admitted());
  EXPECT_EQ(gate.figures().held, 1u);
  EXPECT_EQ(gate.figures().bytes, kHuge);

  // The decode of the ticket's turn takes that slot, for what it asks now.
  marlun::testing::on_other_thread(threads, [&] {
    const DecodeTurn turn(DecodeLane::Foreground, true, &ticket);
    LargeDecodeSlot slot(kHuge - kMiB, gate);
    EXPECT_TRUE(slot.holds_slot());
    EXPECT_EQ(gate.figures().held, 1u);
    EXPECT_EQ(gate.figures().bytes, kHuge - kMiB);
  });
  EXPECT_EQ(gate.figures().held, 0u);
  ticket.reset();
  EXPECT_EQ(gate.figures().held, 0u);
}

// A ticket given up while it waits leaves the line, and those behind it that
// fit go in; one given up once admitted, its slot unused, gives it back.
TEST(LargeDecodeGate, ADroppedTicketGivesItsPlaceOrItsSlotBack) {
  LargeDecodeGate gate;
  Entries entries;
  auto a = std::make_unique<Decode>(gate, kStream, DecodeLane::Background, entries, "a");
  ASSERT_TRUE(entries.wait_for_count(1));
  GateTicket huge = gate.line_up(kHuge, DecodeLane::Background);
  Decode c(gate, kStream, DecodeLane::Background, entries, "c");
  ASSERT_TRUE(gate_shows(gate, [](const GateFigures& f) { return waiting(f, 0, 2); }));
  huge.reset();
  ASSERT_TRUE(entries.wait_for_count(2));
  EXPECT_EQ(entries.names().back(), "c");

  GateTicket unused = gate.line_up(kStream, DecodeLane::Foreground);
  a.reset();
  c.let_go();
  ASSERT_TRUE(gate_shows(gate, [](const GateFigures& f) { return f.held == 1; }));
  EXPECT_TRUE(unused.admitted());
  unused.reset();
  EXPECT_EQ(gate.figures().held, 0u);
  EXPECT_EQ(gate.figures().bytes, 0u);
}

// A thread that holds a slot and needs another (an enlarged copy of the
// picture it decoded) would wait for itself: it gets it at once.
TEST(LargeDecodeGate, AThreadThatHoldsASlotNeverWaitsForItself) {
  LargeDecodeGate gate;
  Entries entries;
  Decode other(gate, kStream, DecodeLane::Background, entries, "other");
  ASSERT_TRUE(entries.wait_for_count(1));
  LargeDecodeSlot mine(kStream, gate);
  LargeDecodeSlot more(kHuge, gate);
  EXPECT_TRUE(more.holds_slot());
  EXPECT_EQ(gate.figures().held, 3u);
  // Nobody else gets in while it is over the count.
  EXPECT_TRUE(waits_for_release(gate, kBig, [&] {
    more.reset();
    mine.reset();
  }));
}

// What a slot counts follows its decode: lowered once the decoder's working
// memory is gone, the next one gets in beside the picture that is left.
TEST(LargeDecodeGate, ASlotCountedLowerLetsTheNextOneIn) {
  LargeDecodeGate gate;
  Entries entries;
  LargeDecodeSlot decoding(kHuge, gate);
  Decode next(gate, kStream, DecodeLane::Background, entries, "next");
  ASSERT_TRUE(gate_shows(gate, [](const GateFigures& f) { return waiting(f, 0, 1); }));
  decoding.recount(kStream);
  EXPECT_EQ(decoding.bytes(), kStream);
  ASSERT_TRUE(entries.wait_for_count(1));
  EXPECT_EQ(gate.figures().bytes, 2 * kStream);
  // Counted higher (an encoder's memory), it never waits, and it keeps the next ones out.
  decoding.recount(kHuge);
  EXPECT_EQ(gate.figures().bytes, kHuge + kStream);
}

// The slot goes with the picture the decode made: kept while any copy of the
// picture lives, given back when the last one is freed.
TEST(LargeDecodeGate, APictureKeepsItsDecodesSlotUntilItIsFreed) {
  LargeDecodeGate gate;
  std::optional<Rgba8Image> picture;
  {
    LargeDecodeSlot slot(kStream, gate);
    picture = Rgba8Image::unfilled(4, 4);
    picture->hold = DecodeHold(std::move(slot));
  }
  EXPECT_EQ(gate.held(), 1u);
  std::optional<Rgba8Image> copy = picture;
  Rgba8Image moved = std::move(*picture);
  picture.reset();
  EXPECT_EQ(gate.held(), 1u);
  copy.reset();
  EXPECT_EQ(gate.held(), 1u);
  moved.hold.recount(64);
  EXPECT_EQ(gate.figures().bytes, 64u);
  moved = Rgba8Image{};
  EXPECT_EQ(gate.held(), 0u);
  // A small decode's picture holds nothing.
  LargeDecodeSlot small(1024, gate);
  EXPECT_FALSE(DecodeHold(std::move(small)).holds_slot());
}

TEST(LargeDecodeGate, ThreadsWithoutATurnDecodeInTheBackground) {
  EXPECT_EQ(current_decode_lane(), DecodeLane::Background);
  {
    const DecodeTurn outer(DecodeLane::Foreground);
    EXPECT_EQ(current_decode_lane(), DecodeLane::Foreground);
    {
      const DecodeTurn inner(DecodeLane::Background);
      EXPECT_EQ(current_decode_lane(), DecodeLane::Background);
    }
    EXPECT_EQ(current_decode_lane(), DecodeLane::Foreground);
  }
  EXPECT_EQ(current_decode_lane(), DecodeLane::Background);
}

// While the user steps from photo to photo the background waits: a
// foreground decode that runs, or ended less than the quiet ago, keeps the
// passes and conversions out even where they would fit, and they start once
// it has passed. Requests of the image pools (the grid's own thumbnails) are
// not held back.
TEST(LargeDecodeGate, BackgroundWorkWaitsOutTheForegroundsQuiet) {
  std::atomic<std::int64_t> now_ms{1'000'000};
  LargeDecodeGate gate([&] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_ms.load())); });
  Entries entries;
  auto preview = std::make_unique<Decode>(gate, kStream, DecodeLane::Foreground, entries, "preview");
  ASSERT_TRUE(entries.wait_for_count(1));
  Decode warm(gate, kStream, DecodeLane::Background, entries, "warm");
  ASSERT_TRUE(gate_shows(gate, [](const GateFigures& f) { return waiting(f, 0, 1); }));
  preview.reset();
  EXPECT_TRUE(waiting(gate.figures(), 0, 1)) << "held back through the quiet";
  EXPECT_EQ(gate.figures().held, 0u);

  // A request of the image pools goes in meanwhile, when nothing is ahead of it.
  {
    LargeDecodeGate free_gate(
        [&] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_ms.load())); });
    GateTicket shown = free_gate.line_up(kStream, DecodeLane::Foreground);
    shown.reset();
    GateTicket thumbnail = free_gate.line_up(kStream, DecodeLane::Background);
    EXPECT_TRUE(thumbnail.admitted());
  }

  now_ms += kForegroundQuiet.count() - 1;
  EXPECT_TRUE(waiting(gate.figures(), 0, 1));
  now_ms += 1;
  ASSERT_TRUE(entries.wait_for_count(2));
  EXPECT_EQ(entries.names().back(), "warm");
}
