/*
 * Carries out the engine's file operations with POSIX calls and hands failures back as errno
 * values. One stateless object serves all callers, and its methods mostly wrap a single system
 * call. The loops that finish partial reads and writes sit outside it and take the interface, so
 * they work the same over a replacement.
 */
#include "ingest/engine/file_ops.hpp"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "platform/os/file_commit.hpp"

namespace marlun::ingest {
namespace {

class SystemFileOps final : public FileOps {
 public:
  std::expected<int, int> open_read(const std::filesystem::path& path) override { return open_file_to_read(path); }
  std::expected<int, int> create_new(const std::filesystem::path& path) override {
    // O_EXCL makes the existence check and the creation one step, so two threads cannot both
    // create the same name.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(errno);
    return fd;
  }
  std::expected<std::size_t, int> read(int fd, std::span<std::byte> into) override {
    const ssize_t n = ::read(fd, into.data(), into.size());
    if (n < 0) return std::unexpected(errno);
    return static_cast<std::size_t>(n);
  }
  std::expected<std::size_t, int> write(int fd, std::span<const std::byte> bytes) override {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) return std::unexpected(errno);
    return static_cast<std::size_t>(n);
  }
  int fsync(int fd) override { return ::fsync(fd) == 0 ? 0 : errno; }
  int set_mtime(int fd, std::int64_t mtimeMs) override {
    // A negative remainder would give negative nanoseconds, which futimens rejects; times before
    // 1970 become 1970 instead.
    if (mtimeMs < 0) mtimeMs = 0;
    // The access time stays as it is. 1234567 ms becomes 1234 s and 567000000 ns.
    const struct timespec times[2] = {
        {0, UTIME_OMIT}, {static_cast<time_t>(mtimeMs / 1000), static_cast<long>(mtimeMs % 1000) * 1000000}};
    return ::futimens(fd, times) == 0 ? 0 : errno;
  }
  void drop_cache(int fd) override { platform::drop_file_cache(fd); }
  // On Linux the descriptor is released even after EINTR, and a retry could close a number another
  // thread has just received.
  int close(int fd) override { return ::close(fd) == 0 || errno == EINTR ? 0 : errno; }
  std::expected<FileMeta, int> stat(const std::filesystem::path& path, bool follow_links) override {
    struct stat st {};
    const int r = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (r != 0) return std::unexpected(errno);
    return FileMeta{S_ISDIR(st.st_mode), S_ISREG(st.st_mode), S_ISLNK(st.st_mode),
                    static_cast<std::uint64_t>(st.st_size)};
  }
  int remove(const std::filesystem::path& path) override { return ::unlink(path.c_str()) == 0 ? 0 : errno; }
  int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return platform::rename_no_replace(from, to);
  }
  int make_folders(const std::filesystem::path& path) override {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return ec ? ec.value() : 0;
  }
  int fsync_folder(const std::filesystem::path& path) override { return platform::fsync_folder(path); }
  std::expected<std::uint64_t, int> free_bytes(const std::filesystem::path& path) override {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) return std::unexpected(errno);
    // Counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096 give
    // 4096000 bytes. The cast comes first so the product is 64 bits wide.
    return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  }
};

}  // namespace

std::expected<int, int> open_file_to_read(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(errno);
  struct stat st {};
  // Checks the opened descriptor, not the path, so the file cannot be swapped between check and
  // use. The errno is kept before close can change it.
  const int err = ::fstat(fd, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EINVAL);
  if (err != 0) {
    ::close(fd);
    return std::unexpected(err);
  }
  // Without effect on a regular file: reads wait for the disk as always.
  return fd;
}

FileOps& system_file_ops() {
  static SystemFileOps ops;
  return ops;
}

// A count below the size of the buffer means the file ended; after an error the bytes already read
// are not reported.
std::expected<std::size_t, int> read_full(FileOps& ops, int fd, std::span<std::byte> into) {
  std::size_t got = 0;
  while (got < into.size()) {
    auto n = ops.read(fd, into.subspan(got));
    if (!n) {
      if (n.error() == EINTR) continue;
      return std::unexpected(n.error());
    }
    if (*n == 0) break;
    got += *n;
  }
  return got;
}

// If 10 bytes are asked and 4 taken, the next call offers the remaining 6. On failure the earlier
// bytes stay in the file.
int write_all(FileOps& ops, int fd, std::span<const std::byte> bytes) {
  std::size_t put = 0;
  while (put < bytes.size()) {
    auto n = ops.write(fd, bytes.subspan(put));
    if (!n) {
      if (n.error() == EINTR) continue;
      return n.error();
    }
    // A write that takes nothing and reports no error would loop for ever.
    if (*n == 0) return EIO;
    put += *n;
  }
  return 0;
}

}  // namespace marlun::ingest
