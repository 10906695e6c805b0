#pragma once
// A named pipe that tells whether anything opened it for reading, without
// ever leaving the reader waiting: a thread of its own `Threads` holds the
// write end ready, so a reader's open returns at once and its reads end as
// soon as it is alone.
// Nothing here waits for a time; it waits for the reader.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <utility>

#include "core/base/threads.hpp"

namespace marlun::testing {

class WatchedFifo {
 public:
  explicit WatchedFifo(std::filesystem::path path) : path_(std::move(path)) {
    made_ = ::mkfifo(path_.c_str(), 0644) == 0;
    if (!made_) return;
    group_.emplace(threads_);
    watching_ = group_->try_start("watched-fifo", [this] { hold_write_end(); }).has_value();
    made_ = watching_;
  }
  WatchedFifo(const WatchedFifo&) = delete;
  WatchedFifo& operator=(const WatchedFifo&) = delete;
  ~WatchedFifo() { (void)stop(); }

  bool made() const { return made_; }
  // How many times a reader opened the pipe; stops watching. Call it once
  // every reader is done.
  int stop() {
    if (watching_) {
      watching_ = false;
      stopping_.store(true);
      // A reader of our own lets the waiting open return.
      const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      group_->wait();
      if (fd >= 0) ::close(fd);
    }
    return opened_.load();
  }

 private:
  void hold_write_end() {
    for (;;) {
      // Returns once a reader has the pipe open.
      const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      if (stopping_.load()) {
        ::close(fd);
        return;
      }
      opened_.fetch_add(1);
      // Waits until every reader has closed it again.
      pollfd p{fd, 0, 0};
      while (!(::poll(&p, 1, -1) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)))) {
      }
      ::close(fd);
    }
  }

  std::filesystem::path path_;
  bool made_ = false;
  std::atomic<bool> stopping_{false};
  std::atomic<int> opened_{0};
  bool watching_ = false;
  Threads threads_;
  std::optional<WorkerGroup> group_;  // after threads_: it waits for the loop before they go
};

}  // namespace marlun::testing
