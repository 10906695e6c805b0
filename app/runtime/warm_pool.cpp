#include "app/runtime/warm_pool.hpp"

#include <pthread.h>

#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_scheduler_observer.h>

namespace marlun::app {

namespace {

// The pool whose work the calling thread is running now, if any.
thread_local const WarmPool* t_running_in = nullptr;

// TBB's workers are shared by every arena, so a worker carries the pool's name
// only while it works in the pool and gets its own name back when it leaves.
class ThreadNamer final : public tbb::task_scheduler_observer {
 public:
  ThreadNamer(tbb::task_arena& arena, std::string name) : tbb::task_scheduler_observer(arena), name_(std::move(name)) {
    observe(true);
  }
  ~ThreadNamer() override { observe(false); }

  void on_scheduler_entry(bool) override {
    std::array<char, 16> old{};
    if (pthread_getname_np(pthread_self(), old.data(), old.size()) == 0) saved_name() = old;
    std::string name = name_;
    if (name.ends_with('-')) name += std::to_string(tbb::this_task_arena::current_thread_index());
    name.resize(std::min<std::size_t>(name.size(), 15));
    (void)pthread_setname_np(pthread_self(), name.c_str());
  }
  void on_scheduler_exit(bool) override {
    if (saved_name()[0] != '\0') (void)pthread_setname_np(pthread_self(), saved_name().data());
  }

 private:
  static std::array<char, 16>& saved_name() {
    thread_local std::array<char, 16> saved{};
    return saved;
  }
  std::string name_;
};

class ArenaPool final : public WarmPool {
 public:
  ArenaPool(std::string name, unsigned threads)
      // No slot is kept for the caller: run() hands its work to the pool's own threads.
      : threads_(threads), arena_(static_cast<int>(threads), 0) {
    arena_.initialize();
    namer_.emplace(arena_, std::move(name));
  }
  ~ArenaPool() override { namer_.reset(); }

  unsigned threads() const override { return threads_; }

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
  tbb::task_arena arena_;
  std::optional<ThreadNamer> namer_;  // after the arena: stops observing before it goes
};

}  // namespace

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
