#pragma once
// The application's data-parallel pool (oneTBB) and the arenas it lends: the
// pools of the post-scan passes, `warm` for local folders and `warm-net` (one
// thread) for network folders, so a network share is read by one thread at a
// time, and an arena of its own width for a job that asks for one. Parallel
// algorithms run inside an arena stay on its threads.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <tbb/global_control.h>

namespace marlun::app {

inline constexpr const char* kWarmPoolName = "warm-";  // threads "warm-0", "warm-1", ...
inline constexpr const char* kWarmNetPoolName = "warm-net";
// What the pool's workers are called outside an arena with a name of its own.
inline constexpr const char* kParallelPoolName = "parallel";

class WarmPool {
 public:
  // name ends in "-": threads "<name><index>"; otherwise every thread is "<name>".
  static std::expected<std::shared_ptr<WarmPool>, std::string> create(std::string name, unsigned threads);
  virtual ~WarmPool() = default;
  virtual unsigned threads() const = 0;
  // f(i) for every i below n on the pool's threads; returns when all are done.
  virtual void for_each_index(std::size_t n, const std::function<void(std::size_t)>& f) = 0;
  // f inside the pool: the parallel work it starts uses the pool's threads.
  // Once the pool is shut down, f runs on the caller.
  virtual void run(const std::function<void()>& f) = 0;
  // Gives the pool's hold on the workers back; what runs in it ends first.
  virtual void shutdown() = 0;
};

// Runs `body` with `threads` threads for its parallel work, as
// DataParallel::run does under a name its giver chose.
using ParallelRunner = std::function<void(unsigned threads, const std::function<void()>& body)>;

// The scheduler of the data-parallel pool lives as long as this; its end waits
// for the pool's workers when nothing else holds the scheduler any more (the
// arenas are shut down by then). The workers are made on first use, under the
// name of the thread that asks: this asks first, so that they are called
// "parallel" from the start, as again whenever they leave a named arena.
class DataParallel {
 public:
  DataParallel();
  ~DataParallel();
  DataParallel(const DataParallel&) = delete;
  DataParallel& operator=(const DataParallel&) = delete;

  // `body` in an arena of `threads` threads, the caller one of them, the
  // others named "<name>-<index>" while they work in it. When no arena can be
  // made, `body` runs on the caller, its parallel work on the shared pool.
  void run(std::string_view name, unsigned threads, const std::function<void()>& body);

 private:
  tbb::task_scheduler_handle scheduler_;
};

}  // namespace marlun::app
