#include "app/runtime/lifo.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <system_error>
#include <utility>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace marlun::app {

// What the workers share with the pool. Workers keep their own reference, so a
// job that drops the last handle of the pool cannot pull the queue from under them.
struct LifoPool::Shared {
  std::string name;
  std::size_t capacity = 0;
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Job> queue;  // oldest at the front
  bool stopping = false;
};

namespace {

void answer_superseded(std::vector<LifoPool::Job>& jobs) {
  for (auto& job : jobs) {
    // Each evicted job must still get its answer, whatever an earlier one did.
    try {
      job(true);
    } catch (...) {
    }
  }
}

void name_this_thread(const std::string& name) {
  // The kernel keeps at most 15 bytes of a thread name.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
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

void LifoPool::worker_loop(std::shared_ptr<Shared> shared, std::string thread_name, int nice_increment) {
  name_this_thread(thread_name);
  if (nice_increment != 0) lower_this_thread(nice_increment);
  for (;;) {
    Job job;
    {
      std::unique_lock lock(shared->mutex);
      shared->ready.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
      if (shared->stopping) return;
      job = std::move(shared->queue.back());
      shared->queue.pop_back();
    }
    // A failing job must not take its worker with it.
    try {
      job(false);
    } catch (...) {
    }
  }
}

LifoPool::LifoPool(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

LifoPool::~LifoPool() { shutdown(); }

const std::string& LifoPool::name() const { return shared_->name; }
std::size_t LifoPool::capacity() const { return shared_->capacity; }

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

  std::vector<std::thread> threads;
  {
    std::lock_guard lock(threads_mutex_);
    threads.swap(threads_);
  }
  const auto self = std::this_thread::get_id();
  for (auto& t : threads) {
    // A job running on one of our workers may end the pool; that worker
    // cannot join itself and leaves by itself once the job returns.
    if (t.get_id() == self)
      t.detach();
    else
      t.join();
  }
}

std::expected<std::shared_ptr<LifoPool>, std::string> new_lifo_pool(unsigned threads, std::size_t capacity,
                                                                    std::string name, int nice_increment) {
  auto shared = std::make_shared<LifoPool::Shared>();
  shared->name = std::move(name);
  shared->capacity = capacity;
  std::vector<std::thread> started;
  for (unsigned i = 0; i < threads; ++i) {
    try {
      started.emplace_back(&LifoPool::worker_loop, shared, shared->name + "-" + std::to_string(i), nice_increment);
    } catch (const std::system_error& e) {
      {
        std::lock_guard lock(shared->mutex);
        shared->stopping = true;
      }
      shared->ready.notify_all();
      for (auto& t : started) t.join();
      return std::unexpected("spawn lifo worker: " + std::string(e.what()));
    }
  }
  std::shared_ptr<LifoPool> pool(new LifoPool(std::move(shared)));
  pool->threads_ = std::move(started);
  return pool;
}

void submit(LifoPool& pool, LifoPool::Job job) { pool.submit(std::move(job)); }

unsigned view_pool_thread_count(unsigned processors) {
  if (processors == 0) return 4;
  return std::clamp(processors, 2u, 8u);
}

}  // namespace marlun::app
