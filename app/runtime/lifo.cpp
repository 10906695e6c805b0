#include "app/runtime/lifo.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

namespace marlun::app {

namespace {

// A job answered as superseded, or run, whichever kind it is.
using Settle = std::move_only_function<void()>;

}  // namespace

// What the workers share with the pool. Workers keep their own reference, so a
// job that drops the last handle of the pool cannot pull the queue from under them.
struct LifoPool::Shared {
  struct Queued {
    Job job;
    Priority priority = Priority::Background;
    std::uint64_t order = 0;  // when it came
  };
  struct Parked {
    std::unique_ptr<Waiting> job;
    std::uint64_t order = 0;  // when it came back to wait
  };

  std::string name;
  std::size_t capacity = 0;
  std::size_t threads = 0;
  std::mutex mutex;
  std::condition_variable ready;
  std::condition_variable left;
  std::deque<Queued> queue;  // oldest at the front
  std::list<Parked> parked;  // waiting for their turn, oldest first
  std::uint64_t next_order = 0;
  bool stopping = false;
  std::size_t working = 0;  // workers in their loop

  bool any_ready() const {
    return std::any_of(parked.begin(), parked.end(), [](const Parked& p) { return p.job->ready(); });
  }

  // Over capacity, the oldest of the waiting jobs go, queued or parked.
  void evict_over_capacity(std::vector<std::move_only_function<void()>>& evicted) {
    while (queue.size() + parked.size() > capacity) {
      if (parked.empty() || (!queue.empty() && queue.front().order < parked.front().order)) {
        evicted.emplace_back([job = std::move(queue.front().job)]() mutable { job(true); });
        queue.pop_front();
      } else {
        evicted.emplace_back([p = std::move(parked.front().job)] { p->run(true); });
        parked.pop_front();
      }
    }
  }
};

namespace {

// The pool whose worker the calling thread is, if any.
thread_local const void* t_lifo_worker_of = nullptr;

void answer_superseded(std::vector<Settle>& jobs) {
  for (auto& job : jobs) {
    // Each evicted job must still get its answer, whatever an earlier one did.
    try {
      job();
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

void LifoPool::worker_loop(const std::shared_ptr<Shared>& shared, int nice_increment, bool foreground_only) {
  t_lifo_worker_of = shared.get();
  if (nice_increment != 0) lower_this_thread(nice_increment);
  const auto takes = [foreground_only](Priority p) { return !foreground_only || p == Priority::Foreground; };
  for (;;) {
    Settle run;
    {
      std::unique_lock lock(shared->mutex);
      auto& queue = shared->queue;
      auto& parked = shared->parked;
      // A job whose turn has come may hold what it waited for (a slot of the
      // large-decode gate): it goes first.
      const auto ready_one = [&] {
        return std::find_if(parked.begin(), parked.end(),
                            [&](const Shared::Parked& p) { return takes(p.job->priority()) && p.job->ready(); });
      };
      const auto newest = [&](Priority p) {
        return std::find_if(queue.rbegin(), queue.rend(), [&](const Shared::Queued& q) { return q.priority == p; });
      };
      shared->ready.wait(lock, [&] {
        return shared->stopping || ready_one() != parked.end() || newest(Priority::Foreground) != queue.rend() ||
               (!foreground_only && !queue.empty());
      });
      if (shared->stopping) {
        --shared->working;
        shared->left.notify_all();
        break;
      }
      if (const auto ready = ready_one(); ready != parked.end()) {
        run = [p = std::move(ready->job)] { p->run(false); };
        parked.erase(ready);
      } else {
        auto chosen = newest(Priority::Foreground);
        if (chosen == queue.rend()) chosen = queue.rbegin();
        run = [job = std::move(chosen->job)]() mutable { job(false); };
        queue.erase(std::next(chosen).base());
      }
    }
    // A failing job must not take its worker with it.
    try {
      run();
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

void LifoPool::submit(Job job, Priority priority) {
  std::vector<Settle> evicted;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopping) {
      evicted.emplace_back([job = std::move(job)]() mutable { job(true); });
    } else {
      shared_->queue.push_back({std::move(job), priority, shared_->next_order++});
      shared_->evict_over_capacity(evicted);
    }
  }
  // Workers of two kinds wait here; the one that may take the job must hear of it.
  shared_->ready.notify_all();
  answer_superseded(evicted);
}

void LifoPool::submit_waiting(std::unique_ptr<Waiting> job) {
  // Asked before the job is parked: when it is ready already, this runs now,
  // and the parked job is found by the worker the notify below wakes.
  job->on_ready([weak = std::weak_ptr<Shared>(shared_)] {
    if (auto shared = weak.lock()) {
      std::lock_guard lock(shared->mutex);
      shared->ready.notify_all();
    }
  });
  std::vector<Settle> evicted;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopping) {
      evicted.emplace_back([p = std::move(job)] { p->run(true); });
    } else {
      shared_->parked.push_back({std::move(job), shared_->next_order++});
      shared_->evict_over_capacity(evicted);
    }
  }
  shared_->ready.notify_all();
  answer_superseded(evicted);
}

void LifoPool::shutdown() {
  std::vector<Settle> waiting;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
    for (auto& q : shared_->queue) waiting.emplace_back([job = std::move(q.job)]() mutable { job(true); });
    shared_->queue.clear();
    for (auto& p : shared_->parked) waiting.emplace_back([job = std::move(p.job)] { job->run(true); });
    shared_->parked.clear();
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
                                                                    int nice_increment, unsigned foreground_threads) {
  auto shared = std::make_shared<LifoPool::Shared>();
  shared->name = std::move(name);
  shared->capacity = capacity;
  shared->threads = threads;
  std::shared_ptr<LifoPool> pool(new LifoPool(shared));
  for (unsigned i = 0; i < threads + foreground_threads; ++i) {
    const bool foreground_only = i >= threads;
    {
      std::lock_guard lock(shared->mutex);
      ++shared->working;
    }
    const std::string thread_name =
        foreground_only ? fmt::format("{}-fg-{}", shared->name, i - threads) : fmt::format("{}-{}", shared->name, i);
    // The foreground's own workers keep the priority of the thread that made
    // the pool: the photo the user waits for yields the processors to nothing
    // in the background.
    auto launched = owner.launch(thread_name, [shared, foreground_only, nice = foreground_only ? 0 : nice_increment] {
      LifoPool::worker_loop(shared, nice, foreground_only);
    });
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

void submit(LifoPool& pool, LifoPool::Job job, LifoPool::Priority priority) { pool.submit(std::move(job), priority); }

unsigned view_pool_thread_count(unsigned processors) {
  if (processors == 0) return 4;
  return std::clamp(processors, 2u, 8u);
}

}  // namespace marlun::app
