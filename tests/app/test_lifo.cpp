#include "app/runtime/lifo.hpp"
#include "core/base/threads.hpp"
#include "tests/support/other_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using marlun::app::LifoPool;
using marlun::app::new_lifo_pool;

namespace {

// A pool with the threads it runs on, which are joined once the pool has ended.
struct OwnedPool {
  OwnedPool(unsigned count, std::size_t capacity, std::string name) {
    auto made = new_lifo_pool(threads, count, capacity, std::move(name));
    if (!made) throw std::runtime_error(made.error());
    pool = std::move(*made);
  }
  LifoPool* operator->() const { return pool.get(); }
  LifoPool& operator*() const { return *pool; }

  marlun::Threads threads;
  std::shared_ptr<LifoPool> pool;
};

OwnedPool make_pool(unsigned threads, std::size_t capacity, std::string name = "test") {
  return OwnedPool(threads, capacity, std::move(name));
}

std::string this_thread_name() {
  char buf[32] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

// Occupies one worker until released; declared after the pool, it releases
// on destruction so that the pool can join its workers.
class Blocker {
 public:
  explicit Blocker(LifoPool& pool) {
    auto st = state_;
    pool.submit([st](bool) {
      st->started.count_down();
      st->released.wait();
    });
    state_->started.wait();
  }
  ~Blocker() { release(); }
  void release() {
    if (!released_) state_->released.count_down();
    released_ = true;
  }

 private:
  struct State {
    std::latch started{1};
    std::latch released{1};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  bool released_ = false;
};

// Records which jobs ran and how.
struct Log {
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(std::string e) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(e));
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return entries;
  }
};

LifoPool::Job logged(Log& log, std::string name, std::latch* done = nullptr) {
  return [&log, name = std::move(name), done](bool superseded) {
    log.add(name + (superseded ? ":superseded" : ":ran"));
    if (done) done->count_down();
  };
}

}  // namespace

TEST(LifoPool, BusyWorkerTakesNewestWaitingJobFirst) {
  Log log;
  std::latch done(3);
  auto pool = make_pool(1, 16);
  Blocker blocker(*pool);
  for (const char* name : {"A", "B", "C"}) pool->submit(logged(log, name, &done));
  blocker.release();
  done.wait();
  EXPECT_EQ(log.get(), (std::vector<std::string>{"C:ran", "B:ran", "A:ran"}));
}

TEST(LifoPool, FullQueueAnswersOldestAsSupersededOnSubmittingThread) {
  Log log;
  std::latch done(2);
  std::thread::id superseded_on;
  auto pool = make_pool(1, 2);
  Blocker blocker(*pool);
  pool->submit([&](bool superseded) {
    log.add(superseded ? "A:superseded" : "A:ran");
    superseded_on = std::this_thread::get_id();
  });
  pool->submit(logged(log, "B", &done));
  EXPECT_TRUE(log.get().empty());
  pool->submit(logged(log, "C", &done));
  // A is answered inside submit, before any worker is free.
  EXPECT_EQ(log.get(), (std::vector<std::string>{"A:superseded"}));
  EXPECT_EQ(superseded_on, std::this_thread::get_id());
  blocker.release();
  done.wait();
  EXPECT_EQ(log.get(), (std::vector<std::string>{"A:superseded", "C:ran", "B:ran"}));
}

TEST(LifoPool, BurstKeepsOnlyCapacityWaitingAndEvictsOldestFirst) {
  Log log;
  std::latch done(3);
  auto pool = make_pool(1, 3);
  Blocker blocker(*pool);
  for (int i = 0; i < 8; ++i) pool->submit(logged(log, std::to_string(i), i >= 5 ? &done : nullptr));
  EXPECT_EQ(log.get(),
            (std::vector<std::string>{"0:superseded", "1:superseded", "2:superseded", "3:superseded", "4:superseded"}));
  blocker.release();
  done.wait();
  auto entries = log.get();
  EXPECT_EQ(std::vector<std::string>(entries.begin() + 5, entries.end()),
            (std::vector<std::string>{"7:ran", "6:ran", "5:ran"}));
}

TEST(LifoPool, ZeroCapacityAnswersEveryWaitingJobAtOnce) {
  Log log;
  auto pool = make_pool(2, 0);
  // Nothing may wait, so even idle workers never see a job.
  pool->submit(logged(log, "A"));
  pool->submit(logged(log, "B"));
  EXPECT_EQ(log.get(), (std::vector<std::string>{"A:superseded", "B:superseded"}));
}

TEST(LifoPool, ThrowingJobDoesNotStopItsWorker) {
  std::latch done(1);
  std::string next_thread;
  auto pool = make_pool(1, 8, "solo");
  pool->submit([](bool) { throw std::runtime_error("boom"); });
  pool->submit([](bool) { throw 42; });
  pool->submit([&](bool superseded) {
    if (!superseded) next_thread = this_thread_name();
    done.count_down();
  });
  done.wait();
  EXPECT_EQ(next_thread, "solo-0");
}

TEST(LifoPool, ThrowingSupersededJobDoesNotStopTheOthersFromBeingAnswered) {
  auto pool = make_pool(1, 0);
  // Nothing escapes submit, and the job after the throwing one is still answered.
  EXPECT_NO_THROW(pool->submit([](bool) { throw std::runtime_error("boom"); }));
  bool answered = false;
  pool->submit([&](bool superseded) { answered = superseded; });
  EXPECT_TRUE(answered);
}

TEST(LifoPool, WorkersAreNamedByPoolAndIndex) {
  std::barrier meet(3);
  std::latch done(3);
  Log log;
  auto pool = make_pool(3, 16, "view-net");
  EXPECT_EQ(pool->thread_count(), 3u);
  EXPECT_EQ(pool->name(), "view-net");
  EXPECT_EQ(pool->capacity(), 16u);
  // Three jobs that wait for each other must run on three different workers.
  for (int i = 0; i < 3; ++i)
    pool->submit([&](bool) {
      log.add(this_thread_name());
      meet.arrive_and_wait();
      done.count_down();
    });
  done.wait();
  auto names = log.get();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"view-net-0", "view-net-1", "view-net-2"}));
}

int this_thread_nice() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }

// Every worker runs nicer by the increment than the thread that made the pool,
// the threads a job starts inherit it, and the maker itself stays as it was.
TEST(LifoPool, WorkersRunNicerByTheIncrementAndTheirThreadsInheritIt) {
  const int base = this_thread_nice();
  if (base > 19 - 7) GTEST_SKIP() << "already too nice to lower by 7";
  for (const int increment : {0, 7}) {
    std::barrier meet(2);
    std::latch done(2);
    std::mutex m;
    std::vector<int> seen;
    std::vector<int> inherited;
    marlun::Threads threads;
    auto pool = new_lifo_pool(threads, 2, 8, "nice", increment);
    ASSERT_TRUE(pool.has_value()) << pool.error();
    for (int i = 0; i < 2; ++i)
      (*pool)->submit([&](bool) {
        int child = 0;
        marlun::testing::on_other_thread(threads, [&] { child = this_thread_nice(); });
        {
          std::lock_guard lock(m);
          seen.push_back(this_thread_nice());
          inherited.push_back(child);
        }
        meet.arrive_and_wait();  // both workers, not one twice
        done.count_down();
      });
    done.wait();
    EXPECT_EQ(seen, (std::vector<int>{base + increment, base + increment})) << increment;
    EXPECT_EQ(inherited, seen) << increment;
  }
  EXPECT_EQ(this_thread_nice(), base);
}

TEST(LifoPool, JobsRunInParallelUpToTheThreadCount) {
  std::barrier meet(4);  // would never open with fewer than four jobs at once
  std::latch done(4);
  auto pool = make_pool(4, 16);
  for (int i = 0; i < 4; ++i)
    pool->submit([&](bool superseded) {
      EXPECT_FALSE(superseded);
      meet.arrive_and_wait();
      done.count_down();
    });
  done.wait();
}

TEST(LifoPool, ShutdownAnswersWaitingJobsAndLaterSubmits) {
  Log log;
  auto pool = make_pool(1, 8);
  Blocker blocker(*pool);
  pool->submit(logged(log, "A"));
  pool->submit(logged(log, "B"));
  marlun::Threads threads;
  marlun::WorkerGroup stopper(threads);
  ASSERT_TRUE(stopper.try_start("test-stopper", [&] { pool->shutdown(); }));
  // Shutdown answers the waiting jobs before it waits for the busy worker.
  while (log.get().size() < 2) std::this_thread::yield();
  EXPECT_EQ(log.get(), (std::vector<std::string>{"A:superseded", "B:superseded"}));
  blocker.release();
  stopper.wait();
  pool->submit(logged(log, "C"));
  EXPECT_EQ(log.get().back(), "C:superseded");
  pool->shutdown();  // a second shutdown is harmless
}

TEST(LifoPool, JobMayDropTheLastHandleOfItsPool) {
  struct Seen {
    std::latch go{1};
    std::latch done{1};
    std::atomic<bool> ran{false};
  };
  auto seen = std::make_shared<Seen>();
  auto pool = make_pool(2, 8);
  LifoPool* raw = pool.pool.get();
  auto holder = std::make_shared<std::shared_ptr<LifoPool>>(std::move(pool.pool));
  raw->submit([holder, seen](bool) {
    seen->go.wait();
    holder->reset();  // the pool shuts down from one of its own workers
    seen->ran = true;
    seen->done.count_down();
  });
  holder.reset();
  seen->go.count_down();
  seen->done.wait();
  EXPECT_TRUE(seen->ran);
}

TEST(LifoPool, ViewPoolSizeFollowsProcessorCount) {
  struct Case {
    unsigned processors, threads;
  };
  for (auto c : {Case{0, 4}, Case{1, 2}, Case{2, 2}, Case{3, 3}, Case{8, 8}, Case{16, 8}})
    EXPECT_EQ(marlun::app::view_pool_thread_count(c.processors), c.threads) << c.processors;
}

namespace {

// A job that waits for a turn the test gives it.
class Turn final : public LifoPool::Waiting {
 public:
  struct State {
    std::mutex mutex;
    bool ready = false;
    std::function<void()> wake;
  };
  Turn(std::shared_ptr<State> state, LifoPool::Job job) : state_(std::move(state)), job_(std::move(job)) {}
  bool ready() const override {
    std::lock_guard lock(state_->mutex);
    return state_->ready;
  }
  void on_ready(std::function<void()> wake) override {
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->ready) {
        state_->wake = std::move(wake);
        return;
      }
    }
    wake();
  }
  void run(bool superseded) override { job_(superseded); }

  // Its turn has come: woken on the calling thread, as a release wakes it.
  static void give(State& state) {
    std::function<void()> wake;
    {
      std::lock_guard lock(state.mutex);
      state.ready = true;
      wake = std::move(state.wake);
    }
    if (wake) wake();
  }

 private:
  std::shared_ptr<State> state_;
  LifoPool::Job job_;
};

}  // namespace

TEST(LifoPool, ForegroundJobsAreTakenBeforeBackgroundOnesEachNewestFirst) {
  Log log;
  std::latch done(4);
  auto pool = make_pool(1, 16);
  Blocker blocker(*pool);
  pool->submit(logged(log, "background-1", &done));
  pool->submit(logged(log, "preview-1", &done), LifoPool::Priority::Foreground);
  pool->submit(logged(log, "preview-2", &done), LifoPool::Priority::Foreground);
  pool->submit(logged(log, "background-2", &done));
  blocker.release();
  done.wait();
  EXPECT_EQ(log.get(),
            (std::vector<std::string>{"preview-2:ran", "preview-1:ran", "background-2:ran", "background-1:ran"}));
}

// A job that waits for its turn elsewhere holds no worker: the next job runs
// meanwhile, and once its turn has come it goes before every queued job.
TEST(LifoPool, AWaitingJobLeavesItsWorkerToOthersAndGoesFirstOnceReady) {
  Log log;
  auto pool = make_pool(1, 16);
  auto turn = std::make_shared<Turn::State>();
  std::latch waited(1);
  pool->submit_waiting(std::make_unique<Turn>(turn, logged(log, "large", &waited)));
  std::latch small(1);
  pool->submit(logged(log, "small", &small));
  small.wait();  // the only worker was free for it
  {
    Blocker blocker(*pool);
    std::latch queued(1);
    pool->submit(logged(log, "later", &queued));
    Turn::give(*turn);
    blocker.release();
    waited.wait();
    queued.wait();
  }
  EXPECT_EQ(log.get(), (std::vector<std::string>{"small:ran", "large:ran", "later:ran"}));
}

// Waiting jobs count against the capacity as the jobs that came when they
// began to wait: the oldest of all go first; at shutdown they are answered.
TEST(LifoPool, WaitingJobsCountAgainstTheCapacityAndAreAnsweredAtShutdown) {
  Log log;
  auto pool = make_pool(1, 2);
  Blocker blocker(*pool);
  auto never = std::make_shared<Turn::State>();
  pool->submit(logged(log, "A"));
  pool->submit_waiting(std::make_unique<Turn>(never, logged(log, "W")));
  EXPECT_TRUE(log.get().empty());
  pool->submit(logged(log, "B"));  // three waiting: A, the oldest, goes
  EXPECT_EQ(log.get(), (std::vector<std::string>{"A:superseded"}));
  pool->submit(logged(log, "C"));  // then the waiting job, older than B
  EXPECT_EQ(log.get(), (std::vector<std::string>{"A:superseded", "W:superseded"}));
  pool->submit_waiting(std::make_unique<Turn>(never, logged(log, "X")));
  EXPECT_EQ(log.get().back(), "B:superseded");
  marlun::Threads threads;
  marlun::WorkerGroup stopper(threads);
  ASSERT_TRUE(stopper.try_start("test-stopper", [&] { pool->shutdown(); }));
  while (log.get().size() < 5) std::this_thread::yield();
  blocker.release();
  stopper.wait();
  const auto entries = log.get();
  EXPECT_EQ(std::set<std::string>(entries.begin() + 3, entries.end()),
            (std::set<std::string>{"C:superseded", "X:superseded"}));
  // Once the pool has stopped, a job that comes to wait is answered at once.
  pool->submit_waiting(std::make_unique<Turn>(never, logged(log, "Y")));
  EXPECT_EQ(log.get().back(), "Y:superseded");
}

// Previews have workers of their own, at the priority of the thread that made
// the pool: a foreground job runs there while every other worker is busy,
// and the background's jobs never go to them.
TEST(LifoPool, ForegroundJobsHaveWorkersOfTheirOwnAtTheMakersPriority) {
  const int base = this_thread_nice();
  if (base > 19 - 7) GTEST_SKIP() << "already too nice to lower by 7";
  marlun::Threads threads;
  auto made = new_lifo_pool(threads, 1, 16, "lane", 7, 1);
  ASSERT_TRUE(made.has_value()) << made.error();
  LifoPool& pool = **made;
  Blocker busy(pool);  // the one ordinary worker
  std::mutex m;
  std::string ran_on;
  int ran_at = 0;
  std::latch done(1);
  pool.submit(
      [&](bool superseded) {
        EXPECT_FALSE(superseded);
        std::lock_guard lock(m);
        ran_on = this_thread_name();
        ran_at = this_thread_nice();
        done.count_down();
      },
      LifoPool::Priority::Foreground);
  done.wait();
  EXPECT_EQ(ran_on, "lane-fg-0");
  EXPECT_EQ(ran_at, base);
  // A background job waits for the ordinary worker, however idle the other is.
  std::latch background(1);
  std::string background_on;
  pool.submit([&](bool) {
    background_on = this_thread_name();
    background.count_down();
  });
  busy.release();
  background.wait();
  EXPECT_EQ(background_on, "lane-0");
}
