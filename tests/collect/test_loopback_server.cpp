// The loopback server core on real sockets: the port range and whoever
// holds its first port, the slots in service and one client's share of
// them, the unfinished requests kept apart and their bounds, a peer that
// never reads, a process out of descriptors, and stopping with a request
// half sent.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/threads.hpp"
#include "core/net/loopback_server.hpp"
#include "platform/os/open_files.hpp"
#include "tests/support/descriptor_filler.hpp"
#include "tests/support/inheritable_descriptors.hpp"
#include "tests/support/listen_queue.hpp"
#include "tests/support/raw_client.hpp"

namespace marlun::net {
namespace {

using testing::DescriptorFiller;
using testing::exchange;
using testing::MadeEarly;
using testing::PortBlocker;
using testing::process_cpu;
using testing::RawClient;

// A line is answered "got:<line>"; "work" waits on the gate and then answers
// from a worker; "hold <client>" does the same as that client, whose extra
// connections are told "crowded"; "big" answers with 32 MiB, "wide" with 4
// (more than the system buffers for a peer that never reads).
class LineProtocol final : public LoopbackProtocol {
 public:
  LoopbackVerdict judge(std::string& received, bool ended) override {
    {
      std::lock_guard lock(held_mutex);
      ++judged;
    }
    held_changed.notify_all();
    const std::size_t eol = received.find('\n');
    if (eol == std::string::npos) return ended ? LoopbackVerdict::close() : LoopbackVerdict::more();
    const std::string line = received.substr(0, eol);
    if (line == "work")
      return LoopbackVerdict::hand_off([this](std::stop_token) {
        handed.count_down();
        gate.wait();
        return std::string("worked");
      });
    if (line.starts_with("hold ")) return held_worker().from_client(line.substr(5), "crowded");
    if (line.starts_with("share ")) {
      // "share <key>": a worker held like "hold", in a share of two slots;
      // "share <key> quiet" has no crowded answer of its own.
      const bool quiet = line.ends_with(" quiet");
      std::string key = line.substr(6, quiet ? line.size() - 12 : std::string::npos);
      return held_worker().in_shares({{std::move(key), 2}}, quiet ? "" : "crowded");
    }
    if (line == "big") return LoopbackVerdict::answer(std::string(32 << 20, 'b'));
    if (line == "wide") return LoopbackVerdict::answer(std::string(4 << 20, 'w'));
    if (line == "later" || line == "film") {
      const bool film = line == "film";
      return LoopbackVerdict::answer_later([this, film](LoopbackAnswer answer) {
        if (film) {
          answer.send("film:", std::string(8 << 20, 'f'));
          return;
        }
        std::lock_guard lock(held_mutex);
        answers.push_back(std::move(answer));
        ++held;
        held_changed.notify_all();
      });
    }
    if (line == "take")
      return LoopbackVerdict::take_over(eol + 1, [this](int fd, std::string rest) {
        std::lock_guard lock(held_mutex);
        taken.emplace_back(fd, std::move(rest));
        held_changed.notify_all();
      });
    return LoopbackVerdict::answer("got:" + line);
  }
  std::string late_reply() override { return "late"; }
  std::string busy_reply() override { return "busy"; }

  // Until `n` hold their worker.
  bool wait_held(int n) {
    std::unique_lock lock(held_mutex);
    return held_changed.wait_for(lock, std::chrono::seconds(20), [&] { return held >= n; });
  }
  // Until bytes have been judged `n` times in all.
  bool wait_judged(int n) {
    std::unique_lock lock(held_mutex);
    return held_changed.wait_for(lock, std::chrono::seconds(20), [&] { return judged >= n; });
  }
  // A worker counted as held that waits on the gate, then answers "held".
  LoopbackVerdict held_worker() {
    return LoopbackVerdict::hand_off([this](std::stop_token) {
      {
        std::lock_guard lock(held_mutex);
        ++held;
      }
      held_changed.notify_all();
      gate.wait();
      return std::string("held");
    });
  }

  // Until `n` connections were taken over.
  bool wait_taken(std::size_t n) {
    std::unique_lock lock(held_mutex);
    return held_changed.wait_for(lock, std::chrono::seconds(20), [&] { return taken.size() >= n; });
  }
  LoopbackAnswer take_answer() {
    std::lock_guard lock(held_mutex);
    LoopbackAnswer a = std::move(answers.front());
    answers.pop_front();
    return a;
  }

  std::latch handed{1};
  std::latch gate{1};
  std::mutex held_mutex;
  std::condition_variable held_changed;
  int held = 0;
  int judged = 0;
  std::deque<LoopbackAnswer> answers;              // "later", not yet answered
  std::vector<std::pair<int, std::string>> taken;  // "take": the descriptor and the bytes behind the line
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

// A server of the default settings but for its number of slots in service.
std::expected<Started, LoopbackStartError> start_with_slots(Threads& threads, std::size_t slots) {
  LoopbackSettings s;
  s.max_in_service = slots;
  return start(threads, std::move(s));
}

// The clients' accounts as a door's look-up would tell them, by the address
// each connects from: 127.0.0.1 this account's, 127.0.0.2 and 127.0.0.3
// two others', 127.0.0.4 one the system could not tell.
constexpr std::uint32_t kOwnAddress = 0x7F000001;
constexpr std::uint32_t kOtherAddress = 0x7F000002;
constexpr std::uint32_t kThirdAddress = 0x7F000003;
constexpr std::uint32_t kUnknownAddress = 0x7F000004;
PeerAccount account_by_address(std::uint32_t address, std::uint16_t, std::uint16_t) {
  switch (address) {
    case kOtherAddress:
      return PeerAccount::other(1000);
    case kThirdAddress:
      return PeerAccount::other(1001);
    case kUnknownAddress:
      return PeerAccount::unknown();
    default:
      return PeerAccount::own();
  }
}

// The server's I/O thread kept busy in a timer of its own until released
// (at the latest when this ends), so that the connections made meanwhile all
// wait for their accepts.
class LoopHeld {
 public:
  explicit LoopHeld(const LoopbackServer::Timers& timers) {
    timers(std::chrono::milliseconds(0), [this] {
      holding_.count_down();
      release_.wait();
    });
    holding_.wait();
  }
  ~LoopHeld() { release(); }
  LoopHeld(const LoopHeld&) = delete;
  LoopHeld& operator=(const LoopHeld&) = delete;
  void release() {
    if (!released_.exchange(true)) release_.count_down();
  }

 private:
  std::latch holding_{1}, release_{1};
  std::atomic<bool> released_{false};
};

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

// Connections still sending take no slot in service: whole requests are
// served beside them however many come, and they are answered in full once
// they finish. Only beyond the bound of unfinished ones does a newcomer push
// out the oldest, told late, whatever its age: the clock stands still.
TEST(LoopbackServer, UnfinishedRequestsTakeNoSlotAndOnlyTheOldestGivesWay) {
  Threads threads;
  LoopbackSettings s;
  s.max_in_service = 2;
  s.max_unfinished = 4;
  s.clock = [] { return std::chrono::steady_clock::time_point(); };
  auto started = start(threads, s);
  ASSERT_TRUE(started);
  const std::uint16_t port = started->server->port();
  RawClient a(port), b(port), c(port);
  ASSERT_TRUE(a.send("par"));
  ASSERT_TRUE(started->protocol->wait_judged(1));
  ASSERT_TRUE(b.send("tial") && c.send("ly"));
  ASSERT_TRUE(started->protocol->wait_judged(3));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(exchange(port, "new\n"), "got:new");
  RawClient d(port), e(port);
  // Made after d, e is accepted after it: the fifth unfinished.
  ASSERT_TRUE(d.send("d") && e.send("e"));
  EXPECT_EQ(a.read_all(), "late");
  // One by one: the two slots in service are for whole requests.
  for (const auto& [client, reply] :
       {std::pair{&b, "got:tial"}, std::pair{&c, "got:ly"}, std::pair{&d, "got:d"}, std::pair{&e, "got:e"}}) {
    ASSERT_TRUE(client->send("\n"));
    EXPECT_EQ(client->read_all(), reply);
  }
}

// What unfinished connections hold is bounded too: past it the oldest gives
// way, however few they are.
TEST(LoopbackServer, UnfinishedBytesPastTheirBoundPushOutTheOldest) {
  Threads threads;
  LoopbackSettings s;
  s.max_unfinished_bytes = 10;
  auto started = start(threads, s);
  ASSERT_TRUE(started);
  const std::uint16_t port = started->server->port();
  RawClient a(port), b(port);
  ASSERT_TRUE(a.send("aaaaaa"));
  ASSERT_TRUE(started->protocol->wait_judged(1));
  ASSERT_TRUE(b.send("bbbb"));
  ASSERT_TRUE(started->protocol->wait_judged(2));
  ASSERT_TRUE(b.send("b"));
  EXPECT_EQ(a.read_all(), "late");
  ASSERT_TRUE(b.send("\n"));
  EXPECT_EQ(b.read_all(), "got:bbbbb");
}

// A client that sends its whole request with its connect is judged at the
// accept, before any newcomer can push it out, and pushes out no one: every
// connection here was made while the I/O thread was held, so each one's
// bytes were there when it was accepted. The unfinished ones among them
// push out each other, at age 0 on a clock standing still.
TEST(LoopbackServer, AWholeRequestIsJudgedAtItsAcceptAndNeverPushedOut) {
  Threads threads;
  LoopbackSettings s;
  s.max_in_service = 8;
  s.max_unfinished = 1;
  s.clock = [] { return std::chrono::steady_clock::time_point(); };
  auto started = start(threads, s);
  ASSERT_TRUE(started);
  const std::uint16_t port = started->server->port();
  LoopHeld loop(started->timers);
  std::vector<std::unique_ptr<RawClient>> whole, unfinished;
  for (int i = 0; i < 5; ++i) {
    whole.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(whole.back()->send("w" + std::to_string(i) + "\n"));
    unfinished.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(unfinished.back()->send("u" + std::to_string(i)));
  }
  loop.release();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(whole[i]->read_all(), "got:w" + std::to_string(i));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(unfinished[i]->read_all(), "late");
  ASSERT_TRUE(unfinished[4]->send("\n"));
  EXPECT_EQ(unfinished[4]->read_all(), "got:u4");
}

// One client holds its share and no more: its next connection waits for one
// of its slots, untouched, and one more beyond the waiting bound is answered
// at once, while others still find room; a slot it gives back is its again.
TEST(LoopbackServer, OneClientHoldsOnlyItsShareOfTheSlotsAndTheNextWaits) {
  Threads threads;
  LoopbackSettings s;
  s.max_in_service = 8;
  s.max_per_client = 2;
  s.max_waiting_per_client = 1;
  auto started = start(threads, s);
  ASSERT_TRUE(started);
  const std::uint16_t port = started->server->port();
  RawClient a1(port), a2(port);
  ASSERT_TRUE(a1.send("hold a\n") && a2.send("hold a\n"));
  ASSERT_TRUE(started->protocol->wait_held(2));
  RawClient a3(port);
  ASSERT_TRUE(a3.send("hold a\n"));
  EXPECT_EQ(exchange(port, "hold a\n"), "crowded");
  EXPECT_FALSE(a3.readable_within(std::chrono::milliseconds(200)));
  RawClient b1(port);
  ASSERT_TRUE(b1.send("hold b\n"));
  ASSERT_TRUE(started->protocol->wait_held(3));
  EXPECT_EQ(exchange(port, "anyone\n"), "got:anyone");
  started->protocol->gate.count_down();
  EXPECT_EQ(a1.read_all(), "held");
  EXPECT_EQ(a2.read_all(), "held");
  EXPECT_EQ(b1.read_all(), "held");
  EXPECT_EQ(a3.read_all(), "held");
  EXPECT_EQ(exchange(port, "hold a\n"), "held");
}

// Shares of the slots: requests of one share hold at most its slots, the
// next is told at once (crowded, or busy without a text of its own), and
// requests of no share, or of another, still find room.
TEST(LoopbackServer, ARequestBeyondItsShareIsToldAtOnce) {
  Threads threads;
  auto started = start_with_slots(threads, 8);
  ASSERT_TRUE(started);
  const std::uint16_t port = started->server->port();
  RawClient s1(port), s2(port);
  ASSERT_TRUE(s1.send("share small\n") && s2.send("share small\n"));
  ASSERT_TRUE(started->protocol->wait_held(2));
  EXPECT_EQ(exchange(port, "share small\n"), "crowded");
  EXPECT_EQ(exchange(port, "share small quiet\n"), "busy");
  RawClient other(port), plain(port);
  ASSERT_TRUE(other.send("share other\n") && plain.send("work\n"));
  ASSERT_TRUE(started->protocol->wait_held(3));
  started->protocol->handed.wait();
  started->protocol->gate.count_down();
  for (RawClient* c : {&s1, &s2, &other}) EXPECT_EQ(c->read_all(), "held");
  EXPECT_EQ(plain.read_all(), "worked");
  EXPECT_EQ(exchange(port, "share small\n"), "held");
}

// Answers the I/O thread writes at once take no slot: with every slot held,
// a judged request is still answered (not told busy) once it is read.
TEST(LoopbackServer, AnAnswerWrittenAtOnceTakesNoSlot) {
  Threads threads;
  auto started = start_with_slots(threads, 1);
  ASSERT_TRUE(started);
  const std::uint16_t port = started->server->port();
  RawClient early(port);
  ASSERT_TRUE(early.send("ear"));
  ASSERT_TRUE(started->protocol->wait_judged(1));
  RawClient worker(port);
  ASSERT_TRUE(worker.send("work\n"));
  started->protocol->handed.wait();
  ASSERT_TRUE(early.send("ly\n"));
  EXPECT_EQ(early.read_all(), "got:early");
  started->protocol->gate.count_down();
  EXPECT_EQ(worker.read_all(), "worked");
}

TEST(LoopbackServer, BusyOnlyWhenEverySlotIsPastItsVerdict) {
  Threads threads;
  auto started = start_with_slots(threads, 1);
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

// With no descriptor to spare the accept waits instead of spinning on the
// listener; a descriptor given back is used at once. When someone waits to
// be accepted and the process has none left, the oldest unfinished head
// gives up its own, but only then.
TEST(LoopbackServer, OutOfDescriptorsTheAcceptWaitsAndTakesTheOldestHeadsOwn) {
  Threads threads;
  auto started = start(threads, {});
  ASSERT_TRUE(started);
  const std::uint16_t port = started->server->port();
  MadeEarly first, head, second;
  DescriptorFiller filler;
  ASSERT_TRUE(filler.full());
  ASSERT_TRUE(first.send_to(port, "x\n"));
  const auto cpu_before = process_cpu();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_LT(process_cpu() - cpu_before, std::chrono::milliseconds(250)) << "the accept spun";
  filler.give_back_one();
  EXPECT_EQ(first.read_all(), "got:x");
  ASSERT_TRUE(head.send_to(port, "par"));
  ASSERT_TRUE(started->protocol->wait_judged(2));
  filler.take_all();
  // With no one waiting to be accepted, the head keeps its descriptor.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(head.heard());
  ASSERT_TRUE(second.send_to(port, "y\n"));
  EXPECT_EQ(head.read_all(), "late");
  EXPECT_EQ(second.read_all(), "got:y");
}

// Out of descriptors with a newcomer waiting, the oldest unfinished heads
// give up theirs a few at once, not one for each newcomer: the connects that
// follow are accepted without another refused accept and wait each.
TEST(LoopbackServer, OutOfDescriptorsSeveralHeadsGiveWayAtOnce) {
  Threads threads;
  LoopbackSettings s;
  s.judge_time = std::chrono::minutes(1);  // no head's own time runs out meanwhile
  auto started = start(threads, s);
  ASSERT_TRUE(started);
  const std::uint16_t port = started->server->port();
  MadeEarly a, b, c, newcomer;
  DescriptorFiller filler;
  ASSERT_TRUE(filler.full());
  filler.give_back_one();
  filler.give_back_one();
  filler.give_back_one();
  ASSERT_TRUE(a.send_to(port, "pa") && b.send_to(port, "pb") && c.send_to(port, "pc"));
  ASSERT_TRUE(started->protocol->wait_judged(3));
  filler.take_all();
  ASSERT_TRUE(newcomer.send_to(port, "n\n"));
  EXPECT_EQ(newcomer.read_all(), "got:n");
  for (MadeEarly* head : {&a, &b, &c}) {
    ASSERT_TRUE(head->heard(std::chrono::seconds(2)));
    EXPECT_EQ(head->read_all(), "late");
  }
}

// A crowd of connects made while the I/O thread is busy waits in the
// system's queue for its accept: none is dropped to try again a second
// later, and each is served once the thread is free.
TEST(LoopbackServer, ACrowdOfConnectsWaitsForTheAcceptInsteadOfBeingDropped) {
  constexpr int kCrowd = 600;
  std::ifstream somaxconn("/proc/sys/net/core/somaxconn");
  int most = 0;
  if (!(somaxconn >> most) || most < kCrowd) GTEST_SKIP() << "the system queues at most " << most << " connects";
  if (platform::raise_open_file_limit(4 * kCrowd) < 4 * kCrowd) GTEST_SKIP() << "too few descriptors";
  Threads threads;
  auto started = start(threads, {});
  ASSERT_TRUE(started);
  const std::uint16_t port = started->server->port();
  LoopHeld loop(started->timers);
  std::vector<int> fds;
  for (int i = 0; i < kCrowd; ++i) fds.push_back(testing::begin_connect_loopback(port));
  std::vector<pollfd> polled;
  for (const int fd : fds) polled.push_back({fd, POLLOUT, 0});
  int connected = 0;
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
       connected < kCrowd && std::chrono::steady_clock::now() < end;) {
    ::poll(polled.data(), polled.size(), 50);
    connected = static_cast<int>(
        std::count_if(polled.begin(), polled.end(), [](const pollfd& p) { return (p.revents & POLLOUT) != 0; }));
  }
  loop.release();
  EXPECT_EQ(connected, kCrowd);
  for (const int fd : fds) ::close(fd);
  EXPECT_EQ(exchange(port, "after\n"), "got:after");
}

// A request answered later holds its slot, and no thread, until its answer
// comes from whichever thread; meanwhile a newcomer is told busy. An answer
// dropped unsent closes its connection without a word.
TEST(LoopbackServer, AnAnswerLaterHoldsItsSlotUntilItComesFromAnyThread) {
  Threads threads;
  auto started = start_with_slots(threads, 1);
  ASSERT_TRUE(started);
  const std::uint16_t port = started->server->port();
  RawClient waiting(port);
  ASSERT_TRUE(waiting.send("later\n"));
  ASSERT_TRUE(started->protocol->wait_held(1));
  EXPECT_EQ(exchange(port, "work\n"), "busy");
  {
    WorkerGroup other(threads);
    other.start("test-answer", [answer = started->protocol->take_answer()]() mutable {
      answer.send("head:", "body");
      answer.send("again", "");  // a second answer is ignored
    });
  }
  EXPECT_EQ(waiting.read_all(), "head:body");
  RawClient dropped(port);
  ASSERT_TRUE(dropped.send("later\n"));
  ASSERT_TRUE(started->protocol->wait_held(2));
  { LoopbackAnswer gone = started->protocol->take_answer(); }
  EXPECT_EQ(dropped.read_all(), "");
  // Its slot given back, the next is served.
  RawClient next(port);
  ASSERT_TRUE(next.send("later\n"));
  ASSERT_TRUE(started->protocol->wait_held(3));
  started->protocol->take_answer().send("third");
  EXPECT_EQ(next.read_all(), "third");
}

// A connection taken over leaves the server with its descriptor and the
// bytes that came behind its head: its taker talks on it, and it holds
// nothing of the server's from then on.
TEST(LoopbackServer, ATakenConnectionLeavesWithItsDescriptorAndTheBytesBehindItsHead) {
  Threads threads;
  auto started = start_with_slots(threads, 1);
  ASSERT_TRUE(started);
  const std::uint16_t port = started->server->port();
  RawClient client(port);
  ASSERT_TRUE(client.send("take\nearly bytes"));
  ASSERT_TRUE(started->protocol->wait_taken(1));
  const auto [fd, rest] = started->protocol->taken.front();
  EXPECT_EQ(rest, "early bytes");
  ASSERT_EQ(::send(fd, "hello", 5, MSG_NOSIGNAL), 5);
  ::close(fd);
  EXPECT_EQ(client.read_all(), "hello");
  // Its slot is free: a request that needs one is served.
  RawClient worker(port);
  ASSERT_TRUE(worker.send("work\n"));
  started->protocol->handed.wait();
  started->protocol->gate.count_down();
  EXPECT_EQ(worker.read_all(), "worked");
}

// An answer written as the peer takes it has no time of its own: a player
// that reads slowly, but on, gets it whole long past the answer's time; one
// that stops reading for longer than the wait for it is cut off.
TEST(LoopbackServer, AnAnswerThePeerTakesSlowlyHasNoTimeOfItsOwnButItsStall) {
  Threads threads;
  LoopbackSettings s;
  s.reply_time = std::chrono::milliseconds(100);
  s.reply_stall_time = std::chrono::milliseconds(700);
  auto started = start(threads, s);
  ASSERT_TRUE(started);
  const std::uint16_t port = started->server->port();
  RawClient slow(port);
  ASSERT_TRUE(slow.send("film\n"));
  std::string got;
  for (int i = 0; i < 6; ++i) {
    got += slow.read_exactly(512 << 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  got += slow.read_all().value_or("");
  EXPECT_EQ(got.size(), (8u << 20) + 5);
  EXPECT_TRUE(got.starts_with("film:fff"));
  RawClient stopped(port);
  ASSERT_TRUE(stopped.send("film\n"));
  std::string first = stopped.read_exactly(64 << 10);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  first += stopped.read_all().value_or("");
  EXPECT_LT(first.size(), (8u << 20) + 5);
}

// A connect that sends nothing stays with the system: the server gives it
// no descriptor, so a crowd of them costs the process only their own ends,
// and each is served as soon as it sends.
TEST(LoopbackServer, AConnectThatSendsNothingCostsNoAcceptUntilItSends) {
  Threads threads;
  auto started = start(threads, {});
  ASSERT_TRUE(started);
  const std::uint16_t port = started->server->port();
  const auto descriptors = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  const std::size_t before = descriptors();
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 100; ++i) silent.push_back(std::make_unique<RawClient>(port));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(descriptors() - before, 110u) << "the server accepted the silent connects";
  {
    std::lock_guard lock(started->protocol->held_mutex);
    EXPECT_EQ(started->protocol->judged, 0);
  }
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(silent[i]->send(fmt::format("n{}\n", i)));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(silent[i]->read_all(), fmt::format("got:n{}", i));
}

// Another account holds at most a share of the unfinished heads: a quarter
// of the door's bound each, half for all others together (the connections
// of no known account counting as one more). One beyond it is closed at its
// accept without a byte written, whatever it sent, and pushes out no head
// of this account's, which are each answered once whole.
TEST(LoopbackServer, AnotherAccountsHeadsBeyondItsShareAreClosedAtTheAcceptUnanswered) {
  Threads threads;
  LoopbackSettings s;
  s.max_unfinished = 16;
  s.account_of = account_by_address;
  auto started = start(threads, s);
  ASSERT_TRUE(started);
  const std::uint16_t port = started->server->port();
  std::vector<std::unique_ptr<RawClient>> own;
  for (int i = 0; i < 6; ++i) {
    own.push_back(std::make_unique<RawClient>(port, kOwnAddress));
    ASSERT_TRUE(own.back()->send("o" + std::to_string(i)));
  }
  ASSERT_TRUE(started->protocol->wait_judged(6));
  struct Other {
    std::uint32_t address;
    int held;  // of 10
  };
  // 4 each (a quarter of 16), 8 of all others together: the third comes
  // last and finds no room left.
  int judged = 6;
  std::vector<std::unique_ptr<RawClient>> kept;
  for (const Other other : {Other{kOtherAddress, 4}, Other{kUnknownAddress, 4}, Other{kThirdAddress, 0}}) {
    SCOPED_TRACE(other.address);
    std::vector<std::unique_ptr<RawClient>> heads;
    for (int i = 0; i < 10; ++i) {
      heads.push_back(std::make_unique<RawClient>(port, other.address));
      ASSERT_TRUE(heads.back()->connected());
      heads.back()->send("x");
    }
    judged += other.held;
    if (other.held > 0) {
      ASSERT_TRUE(started->protocol->wait_judged(judged));
    }
    int closed = 0;
    for (auto& h : heads) {
      if (h->readable_within(std::chrono::milliseconds(200))) {
        EXPECT_EQ(h->read_all().value_or("?"), "") << "an answer to a head closed at its accept";
        ++closed;
      } else {
        kept.push_back(std::move(h));
      }
    }
    EXPECT_EQ(closed, 10 - other.held);
  }
  for (int i = 0; i < 6; ++i) {
    EXPECT_FALSE(own[i]->readable_within(std::chrono::milliseconds(0))) << "o" << i << " was pushed out";
    ASSERT_TRUE(own[i]->send("\n"));
    EXPECT_EQ(own[i]->read_all(), "got:o" + std::to_string(i));
  }
}

// This account's heads fill most of the door's bound: another account's,
// within its share, never push one of them out; past the bound the oldest
// of the other account's give way instead.
TEST(LoopbackServer, AnotherAccountsHeadsNeverPushOutThisAccounts) {
  Threads threads;
  LoopbackSettings s;
  s.max_unfinished = 16;
  s.account_of = account_by_address;
  auto started = start(threads, s);
  ASSERT_TRUE(started);
  const std::uint16_t port = started->server->port();
  std::vector<std::unique_ptr<RawClient>> own;
  for (int i = 0; i < 14; ++i) {
    own.push_back(std::make_unique<RawClient>(port, kOwnAddress));
    ASSERT_TRUE(own.back()->send("o" + std::to_string(i)));
  }
  ASSERT_TRUE(started->protocol->wait_judged(14));
  std::vector<std::unique_ptr<RawClient>> other;
  for (int i = 0; i < 4; ++i) {
    other.push_back(std::make_unique<RawClient>(port, kOtherAddress));
    ASSERT_TRUE(other.back()->send("x"));
    ASSERT_TRUE(started->protocol->wait_judged(15 + i));
  }
  EXPECT_EQ(other[0]->read_all(), "late");
  EXPECT_EQ(other[1]->read_all(), "late");
  EXPECT_FALSE(other[2]->readable_within(std::chrono::milliseconds(200)));
  for (int i = 0; i < 14; ++i) {
    EXPECT_FALSE(own[i]->readable_within(std::chrono::milliseconds(0))) << "o" << i << " was pushed out";
    ASSERT_TRUE(own[i]->send("\n"));
    EXPECT_EQ(own[i]->read_all(), "got:o" + std::to_string(i));
  }
}

// Connections answered and still closing (here answers that peers which
// never read hold in the writing) count in the door's share of the
// descriptors with the unfinished heads: past it the oldest of them closes,
// so the door keeps no more descriptors than its share however many it has
// answered.
TEST(LoopbackServer, AnswersStillClosingCountInTheDoorsShareOfTheDescriptors) {
  Threads threads;
  LoopbackSettings s;
  s.open_file_limit = [] { return std::uint64_t{80}; };  // a share of 10
  s.reply_time = std::chrono::seconds(20);
  auto started = start(threads, s);
  ASSERT_TRUE(started);
  const std::uint16_t port = started->server->port();
  const auto descriptors = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  const std::size_t before = descriptors();
  std::vector<int> deaf;
  for (int i = 0; i < 20; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int smallest = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
    const sockaddr_in at = testing::loopback_address(port);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::send(fd, "wide\n", 5, MSG_NOSIGNAL), 5);
    deaf.push_back(fd);
  }
  ASSERT_TRUE(started->protocol->wait_judged(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The test's own 20 ends, and the server's of those it still answers.
  EXPECT_LE(descriptors() - before, 20u + 10u);
  for (const int fd : deaf) ::close(fd);
  EXPECT_EQ(exchange(port, "after\n"), "got:after");
}

// The accepts run on threads of their own: while the I/O thread is held, a
// crowd of connects that sent their first bytes is still taken from the
// system's queue, which stays short, and each is served once the I/O thread
// is free.
TEST(LoopbackServer, TheAcceptsEmptyTheQueueWhileTheIoThreadIsBusy) {
  constexpr int kCrowd = 600;
  std::ifstream somaxconn("/proc/sys/net/core/somaxconn");
  int most = 0;
  if (!(somaxconn >> most) || most < kCrowd) GTEST_SKIP() << "the system queues at most " << most << " connects";
  if (platform::raise_open_file_limit(4 * kCrowd) < 4 * kCrowd) GTEST_SKIP() << "too few descriptors";
  Threads threads;
  auto started = start(threads, {});
  ASSERT_TRUE(started);
  const std::uint16_t port = started->server->port();
  std::vector<std::unique_ptr<RawClient>> crowd;
  LoopHeld loop(started->timers);
  for (int i = 0; i < kCrowd; ++i) {
    crowd.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(crowd.back()->send(fmt::format("c{}\n", i)));
  }
  std::optional<std::size_t> queued;
  for (int look = 0; look < 100; ++look) {
    queued = testing::listen_queue(port);
    if (queued && *queued < 16) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  loop.release();
  ASSERT_TRUE(queued);
  EXPECT_LT(*queued, 16u) << "the accepts waited for the I/O thread";
  for (int i = 0; i < kCrowd; ++i) EXPECT_EQ(crowd[i]->read_all(), fmt::format("got:c{}", i));
}

// The listener and every connection it accepts are close-on-exec from their
// first instant: a program started while the door is open (a file manager's
// fallback, a web process) holds none of them.
TEST(LoopbackServer, TheListenerAndItsConnectionsAreCloseOnExec) {
  const std::vector<int> before = testing::inheritable_descriptors();
  Threads threads;
  auto started = start(threads, {});
  ASSERT_TRUE(started);
  const std::uint16_t port = started->server->port();
  RawClient held(port);
  ASSERT_TRUE(held.send("held"));
  ASSERT_TRUE(started->protocol->wait_judged(1));
  EXPECT_EQ(testing::inheritable_descriptors(), before);
  EXPECT_EQ(exchange(port, "x\n"), "got:x");
}

TEST(LoopbackServer, EachDoorKeepsAtMostItsShareOfTheDescriptors) {
  struct Case {
    std::size_t wanted;
    std::uint64_t limit;
    std::size_t bound;
  };
  for (const Case& c :
       {Case{4096, 16384, 2048}, Case{4096, 4096, 512}, Case{1000, 16384, 1000}, Case{4096, 0, 4096}, Case{4096, 7, 0}})
    EXPECT_EQ(door_unfinished_bound(c.wanted, c.limit), c.bound) << c.wanted << " of " << c.limit;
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
