/*
 * Runs named jobs on borrowed threads and keeps one list entry per job until it has ended. spawn()
 * adds the entry, the thread marks it done through finish(), and later calls of spawn() or
 * wait_idle() erase it. The mutex guards the list and the draining flag.
 */
#include "app/runtime/jobs.hpp"

#include <fmt/format.h>

#include "core/base/diag.hpp"

namespace marlun::app {

Jobs::~Jobs() { drain(); }

std::expected<void, std::string> Jobs::spawn(std::string name, Work work) {
  std::lock_guard lock(mutex_);
  if (draining_) return std::unexpected(std::string("shutting down"));
  forget_ended_locked();
  // A list keeps `it` valid while other entries come and go. The lock is held past the launch, so
  // even a job that ends at once cannot reach finish() before the result is checked.
  auto it = jobs_.insert(jobs_.end(), Job{name, {}, false});
  auto launched =
      threads_.launch(name, [this, it, name, stop = it->stop.get_token(), work = std::move(work)]() mutable {
        try {
          work(std::move(stop));
        } catch (...) {
          diag::error("[thread]", fmt::format("{}: panic", name));
        }
        // Whatever the work captured goes before the job counts as ended.
        work = nullptr;
        finish(it);
      });
  if (!launched) jobs_.erase(it);
  return launched;
}

void Jobs::finish(std::list<Job>::iterator it) {
  std::lock_guard lock(mutex_);
  it->done = true;
  // Notified under the lock, so a draining destructor cannot destroy `idle_` during the call.
  idle_.notify_all();
}

void Jobs::forget_ended_locked() {
  std::erase_if(jobs_, [](const Job& j) { return j.done; });
}

std::vector<std::string> Jobs::running() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& j : jobs_)
    if (!j.done) out.push_back(j.name);
  return out;
}

bool Jobs::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  const bool idle = idle_.wait_for(lock, limit, [this] {
    for (const auto& j : jobs_)
      if (!j.done) return false;
    return true;
  });
  forget_ended_locked();
  return idle;
}

void Jobs::drain(std::chrono::milliseconds report_after) {
  {
    std::lock_guard lock(mutex_);
    draining_ = true;
    for (auto& j : jobs_) j.stop.request_stop();
  }
  if (!wait_idle(report_after)) {
    std::string names;
    for (const auto& n : running()) names += (names.empty() ? "" : ", ") + n;
    diag::notice("[jobs]", fmt::format("waiting for: {}", names));
    while (!wait_idle(std::chrono::seconds(60))) {
    }
  }
}

bool sleep_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds d) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // The predicate stays false, so a spurious wake-up does not cut the sleep short.
  wake.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace marlun::app
