#include "app/runtime/warm_pool.hpp"

#include <pthread.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_scheduler_observer.h>

namespace marlun::app {

namespace {

// The pool whose work the calling thread is running now, if any.
thread_local const WarmPool* t_running_in = nullptr;

// TBB's workers are shared by every arena, so a worker carries the arena's
// name only while it works there, and the shared pool's once it leaves, or
// once the arena stops being watched while it is still there.
class ThreadNamer final : public tbb::task_scheduler_observer {
 public:
  ThreadNamer(tbb::task_arena& arena, std::string name) : tbb::task_scheduler_observer(arena), name_(std::move(name)) {
    observe(true);
  }
  ~ThreadNamer() override {
    observe(false);
    // The workers live until the pool's end, so their handles stay good.
    std::lock_guard lock(mutex_);
    for (pthread_t worker : inside_) (void)pthread_setname_np(worker, kParallelPoolName);
  }

  // The threads that called in keep their own names.
  void on_scheduler_entry(bool is_worker) override {
    if (!is_worker) return;
    std::string name = name_;
    if (name.ends_with('-')) name += std::to_string(tbb::this_task_arena::current_thread_index());
    name.resize(std::min<std::size_t>(name.size(), 15));
    std::lock_guard lock(mutex_);
    inside_.insert(pthread_self());
    (void)pthread_setname_np(pthread_self(), name.c_str());
  }
  void on_scheduler_exit(bool is_worker) override {
    if (!is_worker) return;
    std::lock_guard lock(mutex_);
    inside_.erase(pthread_self());
    (void)pthread_setname_np(pthread_self(), kParallelPoolName);
  }

 private:
  std::string name_;
  std::mutex mutex_;
  std::set<pthread_t> inside_;
};

class ArenaPool final : public WarmPool {
 public:
  ArenaPool(std::string name, unsigned threads)
      // No slot is kept for the caller: run() hands its work to the pool's own threads.
      : threads_(threads), arena_(static_cast<int>(threads), 0) {
    arena_.initialize();
    namer_.emplace(arena_, std::move(name));
  }
  ~ArenaPool() override { shutdown(); }

  unsigned threads() const override { return threads_; }

  // Its owner shuts it down once nothing runs in it any more.
  void shutdown() override {
    if (!open_.exchange(false)) return;
    namer_.reset();
    arena_.terminate();
  }

  void for_each_index(std::size_t n, const std::function<void(std::size_t)>& f) override {
    if (n == 0) return;
    run([&] {
      tbb::parallel_for(
          tbb::blocked_range<std::size_t>(0, n, 1),
          [&](const tbb::blocked_range<std::size_t>& r) {
            for (std::size_t i = r.begin(); i != r.end(); ++i) f(i);
          },
          tbb::simple_partitioner());
    });
  }

  void run(const std::function<void()>& f) override {
    // Already on this pool: waiting for a free thread of it could wait forever.
    if (t_running_in == this) {
      f();
      return;
    }
    if (!open_) {
      f();
      return;
    }
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr failure;
    arena_.enqueue([&] {
      const WarmPool* outer = t_running_in;
      t_running_in = this;
      try {
        f();
      } catch (...) {
        failure = std::current_exception();
      }
      t_running_in = outer;
      std::lock_guard lock(mutex);
      done = true;
      finished.notify_all();
    });
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return done; });
    if (failure) std::rethrow_exception(failure);
  }

 private:
  unsigned threads_;
  std::atomic<bool> open_ = true;
  tbb::task_arena arena_;
  std::optional<ThreadNamer> namer_;  // after the arena: stops observing before it goes
};

}  // namespace

DataParallel::DataParallel() : scheduler_(tbb::attach{}) {
  // The workers are made by the first thread to ask for them, and by one
  // another, and carry its name: this one asks now, under the pool's name.
  std::array<char, 16> own{};
  const bool named = pthread_getname_np(pthread_self(), own.data(), own.size()) == 0;
  (void)pthread_setname_np(pthread_self(), kParallelPoolName);
  try {
    tbb::parallel_for(
        tbb::blocked_range<int>(0, 256, 1), [](const tbb::blocked_range<int>&) {}, tbb::simple_partitioner());
  } catch (...) {
  }
  if (named) (void)pthread_setname_np(pthread_self(), own.data());
}

DataParallel::~DataParallel() {
  // Fails, and waits for nothing, while another holder of the scheduler is
  // still there (another application of the same process).
  (void)tbb::finalize(scheduler_, std::nothrow);
}

void DataParallel::run(std::string_view name, unsigned threads, const std::function<void()>& body) {
  std::optional<tbb::task_arena> arena;
  try {
    arena.emplace(static_cast<int>(std::max(threads, 1u)));
    arena->initialize();
  } catch (...) {
    arena.reset();
  }
  if (!arena) return body();
  ThreadNamer namer(*arena, fmt::format("{}-", name));
  arena->execute(body);
}

std::expected<std::shared_ptr<WarmPool>, std::string> WarmPool::create(std::string name, unsigned threads) {
  if (threads == 0) threads = 1;
  try {
    auto pool = std::make_shared<ArenaPool>(std::move(name), threads);
    return pool;
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("warm pool: {}", e.what()));
  }
}

}  // namespace marlun::app
