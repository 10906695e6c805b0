// The loopback server core on real sockets: the port range and whoever
// holds its first port, the slots and one client's share of them, a peer
// that never reads, and stopping with a request half sent.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <latch>
#include <memory>
#include <mutex>

#include "core/base/threads.hpp"
#include "core/net/loopback_server.hpp"
#include "tests/support/raw_client.hpp"

namespace marlun::net {
namespace {

using testing::exchange;
using testing::PortBlocker;
using testing::RawClient;

// A line is answered "got:<line>"; "work" waits on the gate and then answers
// from a worker; "hold <client>" does the same as that client, whose extra
// connections are told "crowded"; "big" answers with 32 MiB.
class LineProtocol final : public LoopbackProtocol {
 public:
  LoopbackVerdict judge(std::string& received, bool ended) override {
    const std::size_t eol = received.find('\n');
    if (eol == std::string::npos) return ended ? LoopbackVerdict::close() : LoopbackVerdict::more();
    const std::string line = received.substr(0, eol);
    if (line == "work")
      return LoopbackVerdict::hand_off([this](std::stop_token) {
        handed.count_down();
        gate.wait();
        return std::string("worked");
      });
    if (line.starts_with("hold "))
      return LoopbackVerdict::hand_off([this](std::stop_token) {
               {
                 std::lock_guard lock(held_mutex);
                 ++held;
               }
               held_changed.notify_all();
               gate.wait();
               return std::string("held");
             })
          .from_client(line.substr(5), "crowded");
    if (line == "big") return LoopbackVerdict::answer(std::string(32 << 20, 'b'));
    return LoopbackVerdict::answer("got:" + line);
  }
  std::string late_reply() override { return "late"; }
  std::string busy_reply() override { return "busy"; }

  // Until `n` hold their worker.
  bool wait_held(int n) {
    std::unique_lock lock(held_mutex);
    return held_changed.wait_for(lock, std::chrono::seconds(20), [&] { return held >= n; });
  }

  std::latch handed{1};
  std::latch gate{1};
  std::mutex held_mutex;
  std::condition_variable held_changed;
  int held = 0;
};

struct Started {
  std::shared_ptr<LineProtocol> protocol = std::make_shared<LineProtocol>();
  std::unique_ptr<LoopbackServer> server;
  LoopbackServer::Timers timers;
};

std::expected<Started, LoopbackStartError> start(Threads& threads, LoopbackSettings settings) {
  Started out;
  auto made = LoopbackServer::start(
      std::move(settings),
      [&](std::uint16_t, LoopbackServer::Timers t) {
        out.timers = std::move(t);
        return out.protocol;
      },
      threads);
  if (!made) return std::unexpected(made.error());
  out.server = std::move(*made);
  return out;
}

// `n` consecutive free ports, held.
std::vector<std::unique_ptr<PortBlocker>> hold_consecutive(std::size_t n) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    std::vector<std::unique_ptr<PortBlocker>> held;
    held.push_back(std::make_unique<PortBlocker>(0));
    const std::uint16_t first = held[0]->port();
    if (first == 0 || first > 65535 - n) continue;
    while (held.size() < n) {
      auto next = std::make_unique<PortBlocker>(static_cast<std::uint16_t>(first + held.size()));
      if (!next->ok()) break;
      held.push_back(std::move(next));
    }
    if (held.size() == n) return held;
  }
  return {};
}

TEST(LoopbackServer, TakesTheFirstFreePortOfTheRange) {
  Threads threads;
  auto held = hold_consecutive(2);
  ASSERT_EQ(held.size(), 2u);
  const std::uint16_t first = held[0]->port();
  held.pop_back();  // first+1 free again, first still taken
  LoopbackSettings s;
  s.first_port = first;
  s.port_count = 10;
  auto started = start(threads, s);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->server->port(), first + 1);
  EXPECT_EQ(exchange(first + 1, "hello\n"), "got:hello");
}

// A server that answered and closed its connections leaves them waiting out
// their time on its port; started again, it still gets that port (a program
// restarted within a minute keeps the address the extension knows).
TEST(LoopbackServer, APortThatServedConnectionsIsTakenAgainAtOnce) {
  Threads threads;
  auto first = start(threads, {});
  ASSERT_TRUE(first);
  const std::uint16_t port = first->server->port();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(exchange(port, "hello\n"), "got:hello");
  first->server->stop();
  first->server.reset();
  LoopbackSettings s;
  s.first_port = port;
  s.port_count = 1;
  auto again = start(threads, s);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->server->port(), port);
  EXPECT_EQ(exchange(port, "again\n"), "got:again");
}

TEST(LoopbackServer, AWholeBusyRangeNamesItsEnd) {
  Threads threads;
  struct Case {
    std::uint16_t count;
    std::size_t held;
    std::uint32_t end_offset;
  };
  // A count of 0 tries the first port alone.
  for (const Case c : {Case{3, 3, 3}, Case{0, 1, 1}, Case{1, 1, 1}}) {
    auto held = hold_consecutive(c.held);
    ASSERT_EQ(held.size(), c.held);
    LoopbackSettings s;
    s.first_port = held[0]->port();
    s.port_count = c.count;
    auto started = start(threads, s);
    ASSERT_FALSE(started) << c.count;
    const auto* none = std::get_if<NoFreePort>(&started.error());
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->first, held[0]->port());
    EXPECT_EQ(none->end, held[0]->port() + c.end_offset);
  }
}

// Whatever holds the first port (a listener on it, on every address, or one
// that lets others share it), the server takes the next.
TEST(LoopbackServer, AnotherListenerOnTheFirstPortMovesItToTheNext) {
  Threads threads;
  struct Holder {
    const char* name;
    PortBlocker::Options options;
  };
  for (const Holder h : {Holder{"127.0.0.1", {false, false}}, Holder{"0.0.0.0", {true, false}},
                         Holder{"127.0.0.1 shared", {false, true}}, Holder{"0.0.0.0 shared", {true, true}}}) {
    SCOPED_TRACE(h.name);
    auto free = hold_consecutive(2);
    ASSERT_EQ(free.size(), 2u);
    const std::uint16_t first = free[0]->port();
    free.clear();
    PortBlocker holder(first, h.options);
    if (!holder.ok()) continue;  // taken again meanwhile by someone else: nothing to learn
    LoopbackSettings s;
    s.first_port = first;
    s.port_count = 10;
    auto started = start(threads, s);
    ASSERT_TRUE(started);
    EXPECT_GT(started->server->port(), first);
    EXPECT_EQ(exchange(started->server->port(), "hello\n"), "got:hello");
  }
}

TEST(LoopbackServer, TheRangeEndStopsAt65535) {
  Threads threads;
  std::vector<std::unique_ptr<PortBlocker>> held;
  for (std::uint16_t p = 65530; p < 65535; ++p) held.push_back(std::make_unique<PortBlocker>(p));
  for (const auto& h : held)
    if (!h->ok()) GTEST_SKIP() << "a port of 65530..65534 is in use elsewhere";
  LoopbackSettings s;
  s.first_port = 65530;
  s.port_count = 10;
  auto started = start(threads, s);
  ASSERT_FALSE(started);
  EXPECT_EQ(std::get<NoFreePort>(started.error()).end, 65535u);
}

// A newcomer at the limit is told busy; the connections still sending keep
// their slots, however many newcomers come, and are answered in full. Only a
// door that asks for it pushes the oldest unjudged one out instead.
TEST(LoopbackServer, AFullHouseTellsTheNewcomerBusyAndKeepsEverySlot) {
  Threads threads;
  for (const bool push_out : {false, true}) {
    SCOPED_TRACE(push_out);
    LoopbackSettings s;
    s.max_in_service = 2;
    s.push_out_unjudged = push_out;
    auto started = start(threads, s);
    ASSERT_TRUE(started);
    const std::uint16_t port = started->server->port();
    RawClient a(port), b(port);
    ASSERT_TRUE(a.send("par") && b.send("tial"));
    if (push_out) {
      RawClient c(port);
      EXPECT_EQ(a.read_all(), "late");
      ASSERT_TRUE(b.send("\n") && c.send("c\n"));
      EXPECT_EQ(b.read_all(), "got:tial");
      EXPECT_EQ(c.read_all(), "got:c");
      continue;
    }
    for (int i = 0; i < 20; ++i) EXPECT_EQ(exchange(port, "new\n"), "busy");
    ASSERT_TRUE(a.send("t a\n") && b.send(" b\n"));
    EXPECT_EQ(a.read_all(), "got:part a");
    EXPECT_EQ(b.read_all(), "got:tial b");
    EXPECT_EQ(exchange(port, "after\n"), "got:after");
  }
}

// A door that pushes out gives the connection it would push out a grace
// first: until it has had that long since its accept the newcomer is told
// busy, so clients that send whole requests at once are never cut short.
TEST(LoopbackServer, AnUnjudgedConnectionGivesWayOnlyOnceItsGraceIsOver) {
  Threads threads;
  std::atomic<std::int64_t> ms{0};
  LoopbackSettings s;
  s.max_in_service = 2;
  s.push_out_unjudged = true;
  s.push_out_after = std::chrono::milliseconds(1'000);
  s.clock = [&] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms.load())); };
  auto started = start(threads, s);
  ASSERT_TRUE(started);
  const std::uint16_t port = started->server->port();
  RawClient a(port), b(port);
  ASSERT_TRUE(a.send("par") && b.send("tial"));
  // Told busy: both were let in before it, at 0.
  EXPECT_EQ(exchange(port, "early\n"), "busy");
  ms = 999;
  EXPECT_EQ(exchange(port, "early\n"), "busy");
  ms = 1'000;
  RawClient c(port);
  EXPECT_EQ(a.read_all(), "late");
  ASSERT_TRUE(c.send("c\n") && b.send("\n"));
  EXPECT_EQ(c.read_all(), "got:c");
  EXPECT_EQ(b.read_all(), "got:tial");
}

// One client holds its share and no more: its next connection is answered
// at once, while others still find room; a slot it gives back is its again.
TEST(LoopbackServer, OneClientHoldsOnlyItsShareOfTheSlots) {
  Threads threads;
  LoopbackSettings s;
  s.max_in_service = 8;
  s.max_per_client = 2;
  auto started = start(threads, s);
  ASSERT_TRUE(started);
  const std::uint16_t port = started->server->port();
  RawClient a1(port), a2(port);
  ASSERT_TRUE(a1.send("hold a\n") && a2.send("hold a\n"));
  ASSERT_TRUE(started->protocol->wait_held(2));
  EXPECT_EQ(exchange(port, "hold a\n"), "crowded");
  RawClient b1(port);
  ASSERT_TRUE(b1.send("hold b\n"));
  ASSERT_TRUE(started->protocol->wait_held(3));
  EXPECT_EQ(exchange(port, "anyone\n"), "got:anyone");
  started->protocol->gate.count_down();
  EXPECT_EQ(a1.read_all(), "held");
  EXPECT_EQ(a2.read_all(), "held");
  EXPECT_EQ(b1.read_all(), "held");
  EXPECT_EQ(exchange(port, "hold a\n"), "held");
}

TEST(LoopbackServer, BusyOnlyWhenEverySlotIsPastItsVerdict) {
  Threads threads;
  LoopbackSettings s;
  s.max_in_service = 1;
  auto started = start(threads, s);
  ASSERT_TRUE(started);
  const std::uint16_t port = started->server->port();
  RawClient worker(port);
  ASSERT_TRUE(worker.send("work\n"));
  started->protocol->handed.wait();
  EXPECT_EQ(exchange(port, "x\n"), "busy");
  started->protocol->gate.count_down();
  EXPECT_EQ(worker.read_all(), "worked");
  EXPECT_EQ(exchange(port, "again\n"), "got:again");
}

TEST(LoopbackServer, APeerThatNeverReadsDelaysNoOne) {
  Threads threads;
  auto started = start(threads, {});
  ASSERT_TRUE(started);
  const std::uint16_t port = started->server->port();
  RawClient sleeper(port);
  ASSERT_TRUE(sleeper.send("big\n"));  // 32 MiB that no one reads
  for (int i = 0; i < 5; ++i) EXPECT_EQ(exchange(port, "next\n"), "got:next");
}

TEST(LoopbackServer, AnUnjudgedConnectionGetsTheLateReplyWhenItsTimeIsUp) {
  Threads threads;
  LoopbackSettings s;
  s.judge_time = std::chrono::milliseconds(30);
  auto started = start(threads, s);
  ASSERT_TRUE(started);
  RawClient c(started->server->port());
  ASSERT_TRUE(c.send("no end of line"));
  EXPECT_EQ(c.read_all(), "late");
}

TEST(LoopbackServer, StopMidRequestClosesEverythingAndThePortRefuses) {
  Threads threads;
  auto started = start(threads, {});
  ASSERT_TRUE(started);
  const std::uint16_t port = started->server->port();
  RawClient half(port);
  ASSERT_TRUE(half.send("half a li"));
  RawClient working(port);
  ASSERT_TRUE(working.send("work\n"));
  started->protocol->handed.wait();
  bool fired = false;
  started->timers(std::chrono::hours(1), [&] { fired = true; });
  started->server->stop();
  EXPECT_EQ(half.read_all(), "");
  EXPECT_FALSE(RawClient(port).connected());
  // The worker finishes after the stop; its answer goes nowhere.
  started->protocol->gate.count_down();
  EXPECT_EQ(working.read_all(), "");
  started->timers(std::chrono::milliseconds(0), [&] { fired = true; });
  EXPECT_FALSE(fired);
}

TEST(LoopbackServer, TimersRunOnTheLoop) {
  Threads threads;
  auto started = start(threads, {});
  ASSERT_TRUE(started);
  std::mutex m;
  std::condition_variable cv;
  bool fired = false;
  started->timers(std::chrono::milliseconds(1), [&] {
    std::lock_guard lock(m);
    fired = true;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return fired; }));
}

}  // namespace
}  // namespace marlun::net
