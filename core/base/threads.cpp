#include "core/base/threads.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace marlun {

namespace {

// The kernel keeps 15 bytes and a terminator; the names are ASCII.
void set_kernel_thread_name(const std::string& name) {
  (void)pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace

Threads::~Threads() {
  std::list<Entry> all;
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    all.splice(all.end(), entries_);
  }
  // A thread still running marks its entry, which stays in place until joined.
  for (auto& e : all)
    if (e.thread.joinable()) e.thread.join();
}

std::expected<void, std::string> Threads::launch(std::string name, ThreadBody body) {
  std::vector<std::jthread> finished;  // joined once the lock is released
  std::lock_guard lock(mutex_);
  if (ending_) return std::unexpected(std::string("shutting down"));
  reap_locked(finished);
  auto it = entries_.insert(entries_.end(), Entry{Running{name, 0}, {}, false});
  try {
    it->thread = std::jthread([this, it, name = std::move(name), body = std::move(body)]() mutable {
      set_kernel_thread_name(name);
      {
        std::lock_guard hold(mutex_);
        it->running.tid = ::gettid();
      }
      try {
        body();
      } catch (...) {
        std::fputs(fmt::format("[thread] {}: panic\n", name).c_str(), stderr);
      }
      // Whatever the body captured goes before the thread counts as ended.
      body = nullptr;
      std::lock_guard hold(mutex_);
      it->done = true;
    });
  } catch (const std::system_error& e) {
    entries_.erase(it);
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

void Threads::reap_locked(std::vector<std::jthread>& out) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->done) {
      out.push_back(std::move(it->thread));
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
    std::exception_ptr theirs = std::exchange(state_->failure, nullptr);
    if (!failure) failure = std::move(theirs);
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace marlun
