#pragma once
// The data-parallel pools of the post-scan passes: `warm` for local folders and
// `warm-net` (one thread) for network folders, so a network share is read by
// one thread at a time. Parallel algorithms run inside a pool stay on its threads.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace marlun::app {

inline constexpr const char* kWarmPoolName = "warm-";  // threads "warm-0", "warm-1", ...
inline constexpr const char* kWarmNetPoolName = "warm-net";

class WarmPool {
 public:
  // name ends in "-": threads "<name><index>"; otherwise every thread is "<name>".
  static std::expected<std::shared_ptr<WarmPool>, std::string> create(std::string name, unsigned threads);
  virtual ~WarmPool() = default;
  virtual unsigned threads() const = 0;
  // f(i) for every i below n on the pool's threads; returns when all are done.
  virtual void for_each_index(std::size_t n, const std::function<void(std::size_t)>& f) = 0;
  // f inside the pool: the parallel work it starts uses the pool's threads.
  virtual void run(const std::function<void()>& f) = 0;
};

}  // namespace marlun::app
