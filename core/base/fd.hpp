#pragma once
// An owned file descriptor, closed when the value dies.

#include <cerrno>

#include <unistd.h>

#include "core/base/error.hpp"

namespace marlun {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now and reports the error that close gives (a late write error on some file systems).
  Status close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return fail(CoreError::io_last());
    return {};
  }

 private:
  int fd_;
};

}  // namespace marlun
