// The warm-up pools: their threads carry the pool's name, parallel work
// started inside run() stays on those threads, and failures come back to the
// caller.

#include <pthread.h>

#include <array>
#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/parallel_for.h>

#include "app/runtime/warm_pool.hpp"

// TBB frees an arena observer's record only when no worker still points at it;
// a pool destroyed while a worker does leaves the record to the library, which
// the leak checker would report at exit. Ours are released (observe(false)).
extern "C" const char* __lsan_default_suppressions() { return "leak:tbb::detail::r1::observe\n"; }

namespace marlun::app {
namespace {

std::string thread_name() {
  std::array<char, 16> name{};
  pthread_getname_np(pthread_self(), name.data(), name.size());
  return name.data();
}

std::shared_ptr<WarmPool> make_pool(std::string name, unsigned threads) {
  auto pool = WarmPool::create(std::move(name), threads);
  EXPECT_TRUE(pool) << pool.error();
  return pool ? *pool : nullptr;
}

TEST(WarmPool, ParallelWorkInsideRunStaysOnTheNamedThreads) {
  struct Case {
    const char* pool;
    unsigned threads;
    std::set<std::string> allowed;
  };
  const std::vector<Case> cases = {
      {kWarmPoolName, 3, {"warm-0", "warm-1", "warm-2"}},
      {kWarmNetPoolName, 1, {"warm-net"}},
  };
  for (const Case& c : cases) {
    auto pool = make_pool(c.pool, c.threads);
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->threads(), c.threads);
    const std::string caller = thread_name();
    std::mutex mutex;
    std::set<std::string> seen;
    std::set<pthread_t> threads;
    pool->run([&] {
      tbb::parallel_for(0, 2000, [&](int) {
        std::lock_guard lock(mutex);
        seen.insert(thread_name());
        threads.insert(pthread_self());
      });
    });
    for (const auto& name : seen) EXPECT_TRUE(c.allowed.contains(name)) << c.pool << ": ran on " << name;
    EXPECT_LE(threads.size(), c.threads) << c.pool;
    EXPECT_FALSE(threads.contains(pthread_self())) << c.pool << ": the caller did the work";
    EXPECT_EQ(thread_name(), caller);
  }
}

TEST(WarmPool, EveryIndexRunsOnceOnThePool) {
  auto pool = make_pool(kWarmPoolName, 2);
  ASSERT_TRUE(pool);
  std::vector<std::atomic<int>> hits(777);
  std::atomic<int> off_pool{0};
  pool->for_each_index(hits.size(), [&](std::size_t i) {
    hits[i].fetch_add(1);
    if (!thread_name().starts_with("warm-")) off_pool.fetch_add(1);
  });
  for (std::size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(hits[i].load(), 1) << i;
  EXPECT_EQ(off_pool.load(), 0);
  pool->for_each_index(0, [&](std::size_t) { ADD_FAILURE() << "no index to run"; });
}

TEST(WarmPool, AFailureReachesTheCallerAndThePoolStaysUsable) {
  auto pool = make_pool(kWarmNetPoolName, 1);
  ASSERT_TRUE(pool);
  EXPECT_THROW(pool->run([] { throw std::runtime_error("decoder broke"); }), std::runtime_error);
  int ran = 0;
  pool->run([&] { ++ran; });
  EXPECT_EQ(ran, 1);
}

TEST(WarmPool, RunFromInsideTheSamePoolDoesNotWaitForItself) {
  // One thread: a nested run() that queued its work would wait forever.
  auto pool = make_pool(kWarmNetPoolName, 1);
  ASSERT_TRUE(pool);
  int inner = 0;
  pool->run([&] { pool->for_each_index(5, [&](std::size_t) { ++inner; }); });
  EXPECT_EQ(inner, 5);
}

TEST(WarmPool, ZeroThreadsMeansOne) {
  auto pool = make_pool("warm-", 0);
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->threads(), 1u);
}

}  // namespace
}  // namespace marlun::app
