#pragma once
// How long a writer waits for the library's writer lock while a call runs
// beside it: a probe asks for the lock again and again and keeps the longest
// wait, the longest hold the call made another writer sit through.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "core/base/threads.hpp"
#include "core/database/library_db.hpp"

namespace marlun::bench {

class WriterHoldProbe {
 public:
  WriterHoldProbe(Workers& workers, LibraryDb& db) : group_(workers) {
    auto started = group_.try_start("writer-probe", [this, &db] {
      while (!done_.load()) {
        const auto asked = std::chrono::steady_clock::now();
        (void)db.write([](db::Connection&) { return 0; });
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        longest_ = std::max(longest_, waited);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
    });
    if (!started) throw std::runtime_error("no thread for the writer probe: " + started.error());
  }
  // Ends the probe; the longest wait in seconds.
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

// How long a read of the library takes while a call writes beside it: the
// probe counts the items of one folder again and again and keeps the longest.
class ReadProbe {
 public:
  ReadProbe(Workers& workers, LibraryDb& db, std::int64_t folder_id) : group_(workers) {
    auto started = group_.try_start("read-probe", [this, &db, folder_id] {
      while (!done_.load()) {
        const auto asked = std::chrono::steady_clock::now();
        (void)db.read([&](db::Connection& c) {
          return c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM items WHERE folder_id=?", folder_id);
        });
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        longest_ = std::max(longest_, took);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    if (!started) throw std::runtime_error("no thread for the read probe: " + started.error());
  }
  // Ends the probe; the longest read in seconds.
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

}  // namespace marlun::bench
