#pragma once
// Named long jobs: each runs on a thread of the application's own, is counted
// while it runs, is asked to stop and waited for when the application ends,
// so no job outlives what it refers to.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "core/base/threads.hpp"

namespace marlun::app {

class Jobs {
 public:
  using Work = std::move_only_function<void(std::stop_token)>;

  // The jobs' threads come from `threads`, which must outlive this.
  explicit Jobs(Workers& threads) : threads_(threads) {}
  ~Jobs();  // drain()
  Jobs(const Jobs&) = delete;
  Jobs& operator=(const Jobs&) = delete;

  // Starts `work` on a thread named `name`. A job that throws is reported as
  // "[thread] <name>: panic" instead of ending the process. Refused with the
  // system's text when no thread can be made, and with "shutting down" once
  // drain() has begun.
  std::expected<void, std::string> spawn(std::string name, Work work);

  // The names of the jobs running now, oldest first.
  std::vector<std::string> running() const;

  // Asks every job to stop and waits until all have ended. Jobs poll their
  // stop token between steps; one that does not end within `report_after`
  // is named on standard error, and waited for all the same.
  void drain(std::chrono::milliseconds report_after = std::chrono::seconds(5));

  // Waits until no job runs (new ones may still start); whether that happened
  // within `limit`.
  bool wait_idle(std::chrono::milliseconds limit);

 private:
  struct Job {
    std::string name;
    std::stop_source stop;
    bool done = false;
  };
  void finish(std::list<Job>::iterator it);
  void forget_ended_locked();

  Workers& threads_;
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::list<Job> jobs_;
  bool draining_ = false;
};

// A job's sleep: waits d, or less once the job is asked to stop; false then.
bool sleep_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds d);

}  // namespace marlun::app
