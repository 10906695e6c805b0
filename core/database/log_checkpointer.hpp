#pragma once
// A copier of a library's write-ahead log, for the long runs of writes
// (merges, large scans) that turn the writer's own checkpoints off.

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

#include "core/base/threads.hpp"
#include "core/database/library_db.hpp"

namespace marlun {

// Copies a library's log into its file on a read connection of its own,
// while a long run of writes goes on: on the writer, each copy would hold the
// writer lock for as long as it takes to write and sync the file.
class LogCheckpointer {
 public:
  // Without a thread of its own, the copies wait for the end of the writes.
  LogCheckpointer(LibraryDb& target, Workers& workers, std::string_view name) : target_(target), worker_(workers) {
    worker_.start(std::string(name), [this] { run(); });
  }
  ~LogCheckpointer() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
  }
  LogCheckpointer(const LogCheckpointer&) = delete;
  LogCheckpointer& operator=(const LogCheckpointer&) = delete;

  // Asks for one more copy; asks made during a copy make one after it.
  void ask() {
    {
      std::lock_guard lock(mutex_);
      asked_ = true;
    }
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return asked_ || stop_; });
      if (stop_) return;
      asked_ = false;
      lock.unlock();
      // A passive copy never waits for the writer or a reader; what it
      // leaves, the next one takes.
      (void)target_.read([](db::Connection& c) { return c.execute_batch("PRAGMA wal_checkpoint(PASSIVE)"); });
      lock.lock();
    }
  }

  LibraryDb& target_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool asked_ = false;
  bool stop_ = false;
  WorkerGroup worker_;  // last: it starts once the rest is set up, and is waited for first
};

}  // namespace marlun
