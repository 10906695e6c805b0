/*
 * Starts named pthreads, keeps them in a list under one mutex, and builds on top of that groups of
 * bodies that can be waited for. A launch inserts an entry and gives the new thread a heap-held
 * start record; the thread stores its id, runs the body and marks the entry done, and a later
 * launch or the destructor joins it. A group counts its bodies in a state shared with their
 * threads, and waiting ends when that count is back at zero.
 */
#include "core/base/threads.hpp"

#include <pthread.h>
#include <unistd.h>

#include <memory>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/base/diag.hpp"

namespace marlun {

namespace {

// The kernel keeps 15 bytes and a terminator; the names are ASCII.
void set_kernel_thread_name(const std::string& name) {
  (void)pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace

struct Threads::Start {
  Threads* owner;
  std::list<Entry>::iterator entry;
  std::string name;
  ThreadBody body;
};

Threads::~Threads() {
  std::list<Entry> all;
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    // Splicing keeps the iterators held by running threads valid. The joins come after the mutex
    // is released, because each thread still has to take it to mark its entry done.
    all.splice(all.end(), entries_);
  }
  // A thread still running marks its entry, which stays in place until joined.
  for (auto& e : all) (void)pthread_join(e.handle, nullptr);
}

std::expected<void, std::string> Threads::launch(std::string name, ThreadBody body) {
  return launch(std::move(name), std::move(body), 0);
}

std::expected<void, std::string> Threads::launch(std::string name, ThreadBody body, std::size_t stack_bytes) {
  std::vector<pthread_t> finished;
  // Joined once the lock is released.
  struct JoinAfter {
    std::vector<pthread_t>& handles;
    ~JoinAfter() {
      for (pthread_t h : handles) (void)pthread_join(h, nullptr);
    }
  } join_after{finished};
  // Declared after join_after and so destroyed before it: the joins run with the mutex free, on
  // every return from here on.
  std::lock_guard lock(mutex_);
  if (ending_) return std::unexpected(std::string("shutting down"));
  reap_locked(finished);
  // The entry must exist before the thread, which writes to it through the iterator. The mutex,
  // held until return, keeps the thread from being marked done before its handle is stored.
  auto it = entries_.insert(entries_.end(), Entry{Running{name, 0}, {}, false});
  auto start = std::make_unique<Start>(this, it, std::move(name), std::move(body));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = stack_bytes == 0 ? 0 : pthread_attr_setstacksize(&attr, stack_bytes);
  if (rc == 0) rc = pthread_create(&it->handle, &attr, &Threads::run, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    entries_.erase(it);
    return std::unexpected(std::generic_category().message(rc));
  }
  (void)start.release();  // the thread's own now
  return {};
}

void* Threads::run(void* p) {
  std::unique_ptr<Start> start(static_cast<Start*>(p));
  set_kernel_thread_name(start->name);
  Threads& owner = *start->owner;
  {
    std::lock_guard hold(owner.mutex_);
    start->entry->running.tid = ::gettid();
  }
  try {
    start->body();
  } catch (...) {
    diag::error("[thread]", fmt::format("{}: panic", start->name));
  }
  // Whatever the body captured goes before the thread counts as ended.
  const auto entry = start->entry;
  start.reset();
  std::lock_guard hold(owner.mutex_);
  entry->done = true;
  return nullptr;
}

void Threads::reap_locked(std::vector<pthread_t>& out) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->done) {
      out.push_back(it->handle);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

std::vector<Threads::Running> Threads::alive() const {
  std::lock_guard lock(mutex_);
  std::vector<Running> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.running);
  return out;
}

// ---- WorkerGroup ----

WorkerGroup::~WorkerGroup() {
  try {
    wait();
  } catch (...) {
  }
}

std::expected<void, std::string> WorkerGroup::launch(std::string& name, ThreadBody& body) {
  // The body is handed over only once its thread runs; it comes back otherwise.
  auto slot = std::make_shared<ThreadBody>(std::move(body));
  {
    std::lock_guard lock(state_->mutex);
    // Counted before the launch: a thread may finish at once, and lowering a count not yet raised
    // would wrap the unsigned value.
    ++state_->running;
  }
  auto launched = workers_.launch(std::move(name), [state = state_, slot]() mutable {
    try {
      (*slot)();
    } catch (...) {
      std::lock_guard lock(state->mutex);
      if (!state->failure) state->failure = std::current_exception();
    }
    // What the body borrowed from the caller goes before the caller may go on.
    *slot = nullptr;
    {
      std::lock_guard lock(state->mutex);
      --state->running;
    }
    // The lambda's own share of the state keeps the condition variable alive here, even when the
    // waiter has already seen zero and ended the group.
    state->ended.notify_all();
  });
  if (!launched) {
    {
      std::lock_guard lock(state_->mutex);
      --state_->running;
    }
    body = std::move(*slot);
  }
  return launched;
}

void WorkerGroup::start(std::string name, ThreadBody body) {
  if (!launch(name, body)) kept_back_.push_back(std::move(body));
}

std::expected<void, std::string> WorkerGroup::try_start(std::string name, ThreadBody body) {
  return launch(name, body);
}

void WorkerGroup::wait() {
  std::exception_ptr failure;
  // Taking the list out first means a second wait(), such as the destructor's, does not run these
  // bodies again.
  for (auto& body : std::exchange(kept_back_, {})) {
    try {
      body();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  {
    std::unique_lock lock(state_->mutex);
    state_->ended.wait(lock, [&] { return state_->running == 0; });
    // Taken out as well, so a later wait() does not throw it again. A failure from a body run on
    // this thread goes ahead of it.
    std::exception_ptr theirs = std::exchange(state_->failure, nullptr);
    if (!failure) failure = std::move(theirs);
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace marlun
