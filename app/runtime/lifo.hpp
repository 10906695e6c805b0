#pragma once
// Worker pools that serve a bounded queue newest first. Image requests come in
// bursts while the grid scrolls; the newest are the ones still on screen, and
// the oldest waiting request is answered at once when the queue overflows.
// Jobs for the photo the user is looking at go before the others, and a job
// that must wait for its turn elsewhere (a large decode at the large-decode
// gate) gives its worker back until then, so small pictures never wait
// behind large decodes for a worker.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "core/base/threads.hpp"

namespace marlun::app {

class LifoPool {
 public:
  // Called exactly once: superseded=false on a worker, or true when evicted
  // from a full queue (or still waiting at shutdown). It owns its answer.
  using Job = std::move_only_function<void(bool superseded)>;

  // Jobs for what the user is looking at are taken before the others.
  enum class Priority : std::uint8_t { Background, Foreground };

  // A job that waits for its turn outside the pool without holding a worker.
  class Waiting {
   public:
    virtual ~Waiting() = default;
    virtual bool ready() const = 0;
    // Calls `wake` once ready: at once when it already is, else from
    // whichever thread makes it so.
    virtual void on_ready(std::function<void()> wake) = 0;
    // Called exactly once, as a Job is.
    virtual void run(bool superseded) = 0;
    virtual Priority priority() const { return Priority::Background; }
  };

  ~LifoPool();  // shutdown()
  LifoPool(const LifoPool&) = delete;
  LifoPool& operator=(const LifoPool&) = delete;

  const std::string& name() const;
  std::size_t capacity() const;
  std::size_t thread_count() const;

  // Never blocks and never throws. Evicted jobs are called on this thread,
  // oldest first, after the queue lock is released. Foreground jobs are taken
  // before background ones, each newest first.
  void submit(Job job, Priority priority = Priority::Background);

  // `job` runs once it is ready, before every queued job. Until then it
  // counts as a waiting job that came now: evicted when it is the oldest one
  // waiting in a full pool, and answered at shutdown.
  void submit_waiting(std::unique_ptr<Waiting> job);

  // Stops the workers after their current job and waits until they have left;
  // jobs still waiting, and jobs submitted later, are answered as superseded.
  // From a job of the pool, it waits for the other workers only.
  void shutdown();

 private:
  struct Shared;
  static void worker_loop(const std::shared_ptr<Shared>& shared, int nice_increment, bool foreground_only);
  explicit LifoPool(std::shared_ptr<Shared> shared);
  friend std::expected<std::shared_ptr<LifoPool>, std::string> new_lifo_pool(Workers&, unsigned, std::size_t,
                                                                             std::string, int, unsigned);

  std::shared_ptr<Shared> shared_;
};

// Starts `threads` workers named "<name>-<index>" on threads of `owner`,
// which joins them once they have left. A thread that cannot be started
// fails the whole pool with "spawn lifo worker: <system error>".
// Workers run `nice_increment` steps nicer than the thread that starts them
// (threads they start inherit it), so that work in the background yields the
// processors to what the user is doing; a refused change leaves them as they are.
// `foreground_threads` more, "<name>-fg-<index>", take only foreground jobs,
// at the priority of the thread that starts them.
std::expected<std::shared_ptr<LifoPool>, std::string> new_lifo_pool(Workers& owner, unsigned threads,
                                                                    std::size_t capacity, std::string name,
                                                                    int nice_increment = 0,
                                                                    unsigned foreground_threads = 0);

void submit(LifoPool& pool, LifoPool::Job job, LifoPool::Priority priority = LifoPool::Priority::Background);

// The pools of the image schemes.
inline constexpr const char* kViewPoolName = "view";
inline constexpr std::size_t kViewPoolCapacity = 192;
// Decoding every picture a fast scroll passes would otherwise take every
// processor from the page that draws the scroll.
inline constexpr int kViewPoolNice = 10;
// Previews (the photo the user looks at) also have workers of their own at
// the program's priority.
inline constexpr unsigned kViewPoolForegroundThreads = 2;
inline constexpr const char* kViewNetPoolName = "view-net";
inline constexpr unsigned kViewNetPoolThreads = 4;
inline constexpr std::size_t kViewNetPoolCapacity = 96;
// Processors clamped to 2..8; 4 when the count is unknown (0).
unsigned view_pool_thread_count(unsigned processors);

}  // namespace marlun::app
