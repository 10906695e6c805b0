#pragma once
// The one place background work starts: each job runs on a thread of its own
// with a Linux thread name, is counted while it runs, and is waited for when
// the application ends, so no job outlives what it refers to.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace marlun::app {

class Jobs {
 public:
  using Work = std::move_only_function<void(std::stop_token)>;

  Jobs() = default;
  ~Jobs();  // drain()
  Jobs(const Jobs&) = delete;
  Jobs& operator=(const Jobs&) = delete;

  // Starts `work` on a thread named `name` (at most 15 bytes are kept). A job
  // that throws is reported as "[thread] <name>: panic" instead of ending the
  // process. Refused with the system's text when no thread can be made, and
  // with "shutting down" once drain() has begun.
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
    std::jthread thread;
    bool done = false;
  };
  void finish(std::list<Job>::iterator it);
  void reap_locked(std::vector<std::jthread>& out);

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::list<Job> jobs_;
  bool draining_ = false;
};

// A job's sleep: waits d, or less once the job is asked to stop; false then.
bool sleep_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds d);

}  // namespace marlun::app
