#pragma once
// An advisory lock that several processes on one data folder take before they
// read, change and rewrite a shared file: `flock` on a lock file beside it.
// The lock file itself is never removed, since a process may be waiting on it.

#include <expected>
#include <filesystem>
#include <string>

namespace marlun::platform {

class FileLock {
 public:
  // Waits for the exclusive lock on "<target>.lock", made 0600 when missing.
  // The error is "<strerror> (os error N)".
  static std::expected<FileLock, std::string> lock_beside(const std::filesystem::path& target);

  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace marlun::platform
