#pragma once
// Probes that run beside a call and keep the longest of one repeated step:
// how long a writer waits for the library's writer lock (the longest hold the
// call made another writer sit through), or how long a read takes.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "core/base/threads.hpp"
#include "core/database/library_db.hpp"

namespace marlun::bench {

class LongestStepProbe {
 public:
  // `step` runs again and again, `pause` apart, until stop().
  template <class Step>
  LongestStepProbe(Workers& workers, const std::string& name, std::chrono::microseconds pause, Step step)
      : group_(workers) {
    auto started = group_.try_start(name, [this, pause, step = std::move(step)] {
      while (!done_.load()) {
        const auto asked = std::chrono::steady_clock::now();
        step();
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        longest_ = std::max(longest_, took);
        std::this_thread::sleep_for(pause);
      }
    });
    if (!started) throw std::runtime_error("no thread for the " + name + ": " + started.error());
  }
  // Ends the probe; the longest step in seconds.
  double stop() {
    done_ = true;
    group_.wait();
    return longest_;
  }

 private:
  std::atomic<bool> done_{false};
  double longest_ = 0;
  WorkerGroup group_;
};

class WriterHoldProbe : public LongestStepProbe {
 public:
  WriterHoldProbe(Workers& workers, LibraryDb& db)
      : LongestStepProbe(workers, "writer-probe", std::chrono::microseconds(100),
                         [&db] { (void)db.write([](db::Connection&) { return 0; }); }) {}
};

// Counts the items of one folder again and again.
class ReadProbe : public LongestStepProbe {
 public:
  ReadProbe(Workers& workers, LibraryDb& db, std::int64_t folder_id)
      : LongestStepProbe(workers, "read-probe", std::chrono::milliseconds(1), [&db, folder_id] {
          (void)db.read([&](db::Connection& c) {
            return c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM items WHERE folder_id=?", folder_id);
          });
        }) {}
};

}  // namespace marlun::bench
