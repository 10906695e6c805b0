// The one maker of threads and the groups that borrow them: every thread is
// named in full and joined by its owner, bodies of a group run together, and
// without a thread to lend a group still runs every body, on its caller.

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstddef>
#include <expected>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/threads.hpp"
#include "tests/support/diag_lines.hpp"
#include "tests/support/process_threads.hpp"

namespace marlun {
namespace {

using testing::process_threads;
using testing::threads_added;

std::string kernel_name() {
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

// Lends `allowed` threads, then refuses as a system out of threads would.
class RefusingAfter final : public Workers {
 public:
  RefusingAfter(Workers& inner, int allowed) : inner_(inner), left_(allowed) {}
  std::expected<void, std::string> launch(std::string name, ThreadBody body) override {
    if (left_-- <= 0) return std::unexpected(std::string("Resource temporarily unavailable"));
    return inner_.launch(std::move(name), std::move(body));
  }

 private:
  Workers& inner_;
  int left_;
};

TEST(Threads, EachCarriesItsWholeNameAndTheKernelItsFirst15Bytes) {
  const std::string names[] = {"scan-7-read", "merge-checkpoint", "ingest-verify-0-of-a-very-long-run"};
  Threads threads;
  std::latch looked(1);
  std::mutex mutex;
  std::vector<std::pair<pid_t, std::string>> seen;
  std::latch started(static_cast<std::ptrdiff_t>(std::size(names)));
  for (const std::string& name : names)
    ASSERT_TRUE(threads.launch(name, [&] {
      {
        std::lock_guard lock(mutex);
        seen.emplace_back(::gettid(), kernel_name());
      }
      started.count_down();
      looked.wait();
    }));
  started.wait();
  const auto running = threads.alive();
  const auto kernel = process_threads();
  looked.count_down();
  ASSERT_EQ(running.size(), std::size(names));
  for (std::size_t i = 0; i < running.size(); ++i) {
    EXPECT_EQ(running[i].name, names[i]);
    ASSERT_TRUE(kernel.contains(running[i].tid)) << names[i];
    EXPECT_EQ(kernel.at(running[i].tid), names[i].substr(0, 15));
    const bool found = std::ranges::any_of(
        seen, [&](const auto& s) { return s.first == running[i].tid && s.second == names[i].substr(0, 15); });
    EXPECT_TRUE(found) << names[i];
  }
}

// Bodies that start others, end the object they serve or outlive their
// starter: once the owner has ended, no thread it made is left.
TEST(Threads, TheOwnersEndLeavesNoneOfItsThreads) {
  const auto before = process_threads();
  std::atomic<int> ran{0};
  {
    Threads threads;
    std::latch go(1);
    std::latch launched(6);
    for (int i = 0; i < 6; ++i)
      ASSERT_TRUE(threads.launch("worker-" + std::to_string(i), [&, i] {
        go.wait();
        if (i % 2 == 0) {
          EXPECT_TRUE(threads.launch("nested-" + std::to_string(i), [&] { ran.fetch_add(1); }));
        }
        ran.fetch_add(1);
        launched.count_down();
      }));
    EXPECT_EQ(threads_added(before, process_threads()).size(), 6u);
    go.count_down();
    launched.wait();
  }
  EXPECT_EQ(ran.load(), 9);
  EXPECT_TRUE(threads_added(before, process_threads()).empty());
}

TEST(Threads, ABodyThatThrowsIsNamedInFullAndEndsOnlyItself) {
  marlun::testing::DiagLines lines;
  std::atomic<bool> after{false};
  {
    Threads threads;
    ASSERT_TRUE(threads.launch("a-name-longer-than-the-kernel-keeps", [] { throw std::runtime_error("x"); }));
    ASSERT_TRUE(threads.launch("next", [&] { after = true; }));
  }
  EXPECT_EQ(lines.stderr_text(), "[thread] a-name-longer-than-the-kernel-keeps: panic\n");
  EXPECT_TRUE(after.load());
}

// A body that recurses deep gets the stack it asks for; a size the system
// cannot give is refused with its text, and the body never runs.
TEST(Threads, ALaunchMayAskForItsStackSize) {
  struct Case {
    std::size_t asked;
    const char* refusal;  // empty: launched
  };
  const Case cases[] = {{0, ""}, {64u << 20, ""}, {1, "Invalid argument"}};
  for (const Case& c : cases) {
    std::size_t got = 0;
    bool ran = false;
    std::expected<void, std::string> launched;
    {
      Threads threads;
      launched = threads.launch(
          "deep",
          [&] {
            ran = true;
            pthread_attr_t attr;
            if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
            pthread_attr_getstacksize(&attr, &got);
            pthread_attr_destroy(&attr);
          },
          c.asked);
    }
    if (*c.refusal != 0) {
      ASSERT_FALSE(launched) << c.asked;
      EXPECT_EQ(launched.error(), c.refusal);
      EXPECT_FALSE(ran);
      continue;
    }
    ASSERT_TRUE(launched) << c.asked << ": " << launched.error();
    EXPECT_TRUE(ran);
    EXPECT_GE(got, c.asked);
  }
}

TEST(WorkerGroup, BodiesRunAtTheSameTimeAsEachOtherAndTheCaller) {
  Threads threads;
  constexpr int kBodies = 4;
  // Would never open with one body after another, or with wait() needed first.
  std::barrier meet(kBodies + 1);
  std::atomic<int> ran{0};
  WorkerGroup group(threads);
  for (int i = 0; i < kBodies; ++i)
    group.start("together-" + std::to_string(i), [&] {
      meet.arrive_and_wait();
      ran.fetch_add(1);
    });
  meet.arrive_and_wait();
  group.wait();
  EXPECT_EQ(ran.load(), kBodies);
}

// However many threads there are to lend, every body runs once; those without
// one run on the caller, in the order they were given, once wait() is called.
TEST(WorkerGroup, BodiesWithoutAThreadRunOnTheCallerInTheirOrder) {
  Threads threads;
  NoThreads none;
  RefusingAfter two(threads, 2);
  struct Case {
    const char* name;
    Workers& workers;
    std::size_t on_caller;
  };
  const Case cases[] = {{"all lent", threads, 0}, {"two lent", two, 3}, {"none lent", none, 5}};
  for (const Case& c : cases) {
    const pid_t caller = ::gettid();
    std::mutex mutex;
    std::vector<int> here;
    std::atomic<int> ran{0};
    {
      WorkerGroup group(c.workers);
      for (int i = 0; i < 5; ++i)
        group.start("body", [&, i] {
          ran.fetch_add(1);
          std::lock_guard lock(mutex);
          if (::gettid() == caller) here.push_back(i);
        });
      if (c.on_caller > 0) {
        EXPECT_LE(ran.load(), static_cast<int>(5 - c.on_caller)) << c.name;
      }
      group.wait();
    }
    EXPECT_EQ(ran.load(), 5) << c.name;
    ASSERT_EQ(here.size(), c.on_caller) << c.name;
    for (std::size_t k = 0; k < here.size(); ++k) EXPECT_EQ(here[k], static_cast<int>(5 - c.on_caller + k)) << c.name;
  }
}

TEST(WorkerGroup, ABodyOthersWaitOnIsRefusedWithTheSystemsTextAndNeverRuns) {
  NoThreads none;
  bool ran = false;
  WorkerGroup group(none);
  auto started = group.try_start("needed", [&] { ran = true; });
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "no threads to lend");
  group.wait();
  EXPECT_FALSE(ran);
}

// The failure comes back only once every other body has ended and let go of
// what it borrowed.
TEST(WorkerGroup, AFailureComesBackAfterEveryBodyHasEnded) {
  Threads threads;
  for (bool lent : {true, false}) {
    NoThreads none;
    std::atomic<bool> thrown{false};
    std::atomic<bool> other_done{false};
    auto borrowed = std::make_shared<int>(7);
    WorkerGroup group(lent ? static_cast<Workers&>(threads) : none);
    group.start("other", [&, borrowed] {
      if (lent)
        while (!thrown.load()) std::this_thread::yield();
      other_done = true;
    });
    group.start("failing", [&] {
      thrown = true;
      throw std::runtime_error("decoder broke");
    });
    EXPECT_THROW(group.wait(), std::runtime_error) << lent;
    EXPECT_TRUE(other_done.load()) << lent;
    EXPECT_EQ(borrowed.use_count(), 1) << lent;
    // Taken once: the group can be used again.
    group.start("again", [] {});
    EXPECT_NO_THROW(group.wait()) << lent;
  }
}

TEST(WorkerGroup, ItsEndWaitsForItsBodiesAndDropsTheirFailure) {
  Threads threads;
  std::atomic<int> ran{0};
  {
    WorkerGroup group(threads);
    for (int i = 0; i < 3; ++i)
      group.start("body", [&] {
        ran.fetch_add(1);
        throw std::runtime_error("dropped");
      });
  }
  EXPECT_EQ(ran.load(), 3);
}

}  // namespace
}  // namespace marlun
