#include "app/runtime/lifo.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace marlun::app {

// What the workers share with the pool. Workers keep their own reference, so a
// job that drops the last handle of the pool cannot pull the queue from under them.
struct LifoPool::Shared {
  std::string name;
  std::size_t capacity = 0;
  std::size_t threads = 0;
  std::mutex mutex;
  std::condition_variable ready;
  std::condition_variable left;
  std::deque<Job> queue;  // oldest at the front
  bool stopping = false;
  std::size_t working = 0;  // workers in their loop
};

namespace {

// The pool whose worker the calling thread is, if any.
thread_local const void* t_lifo_worker_of = nullptr;

void answer_superseded(std::vector<LifoPool::Job>& jobs) {
  for (auto& job : jobs) {
    // Each evicted job must still get its answer, whatever an earlier one did.
    try {
      job(true);
    } catch (...) {
    }
  }
}

// Linux keeps the nice value per thread: PRIO_PROCESS with a thread id sets
// this thread's alone.
void lower_this_thread(int increment) {
  const auto tid = static_cast<id_t>(::gettid());
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, tid);
  if (now == -1 && errno != 0) return;
  (void)::setpriority(PRIO_PROCESS, tid, std::clamp(now + increment, -20, 19));
}

}  // namespace

void LifoPool::worker_loop(const std::shared_ptr<Shared>& shared, int nice_increment) {
  t_lifo_worker_of = shared.get();
  if (nice_increment != 0) lower_this_thread(nice_increment);
  for (;;) {
    Job job;
    {
      std::unique_lock lock(shared->mutex);
      shared->ready.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
      if (shared->stopping) {
        --shared->working;
        shared->left.notify_all();
        break;
      }
      job = std::move(shared->queue.back());
      shared->queue.pop_back();
    }
    // A failing job must not take its worker with it.
    try {
      job(false);
    } catch (...) {
    }
  }
  t_lifo_worker_of = nullptr;
}

LifoPool::LifoPool(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

LifoPool::~LifoPool() { shutdown(); }

const std::string& LifoPool::name() const { return shared_->name; }
std::size_t LifoPool::capacity() const { return shared_->capacity; }
std::size_t LifoPool::thread_count() const { return shared_->threads; }

void LifoPool::submit(Job job) {
  std::vector<Job> evicted;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopping) {
      evicted.push_back(std::move(job));
    } else {
      shared_->queue.push_back(std::move(job));
      while (shared_->queue.size() > shared_->capacity) {
        evicted.push_back(std::move(shared_->queue.front()));
        shared_->queue.pop_front();
      }
    }
  }
  shared_->ready.notify_one();
  answer_superseded(evicted);
}

void LifoPool::shutdown() {
  std::vector<Job> waiting;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    waiting.assign(std::make_move_iterator(shared_->queue.begin()), std::make_move_iterator(shared_->queue.end()));
    shared_->queue.clear();
  }
  shared_->ready.notify_all();
  answer_superseded(waiting);

  // A job of this pool that ends it leaves its own worker to leave once it
  // returns; the pool's owner joins that thread as it joins the others.
  const std::size_t self = t_lifo_worker_of == shared_.get() ? 1 : 0;
  std::unique_lock lock(shared_->mutex);
  shared_->left.wait(lock, [&] { return shared_->working <= self; });
}

std::expected<std::shared_ptr<LifoPool>, std::string> new_lifo_pool(Workers& owner, unsigned threads,
                                                                    std::size_t capacity, std::string name,
                                                                    int nice_increment) {
  auto shared = std::make_shared<LifoPool::Shared>();
  shared->name = std::move(name);
  shared->capacity = capacity;
  shared->threads = threads;
  std::shared_ptr<LifoPool> pool(new LifoPool(shared));
  for (unsigned i = 0; i < threads; ++i) {
    {
      std::lock_guard lock(shared->mutex);
      ++shared->working;
    }
    auto launched = owner.launch(shared->name + "-" + std::to_string(i),
                                 [shared, nice_increment] { LifoPool::worker_loop(shared, nice_increment); });
    if (!launched) {
      {
        std::lock_guard lock(shared->mutex);
        --shared->working;
      }
      pool->shutdown();
      return std::unexpected("spawn lifo worker: " + launched.error());
    }
  }
  return pool;
}

void submit(LifoPool& pool, LifoPool::Job job) { pool.submit(std::move(job)); }

unsigned view_pool_thread_count(unsigned processors) {
  if (processors == 0) return 4;
  return std::clamp(processors, 2u, 8u);
}

}  // namespace marlun::app
