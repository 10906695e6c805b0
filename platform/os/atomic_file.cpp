/*
 * Replaces small files through a temporary file and a rename, keeps damaged ones under a free
 * name, and makes private folders. Most failures leave as text from os_error, while the read
 * helpers pass the bare errno so that keep_damaged_file can tell a missing file from other errors.
 * errno is saved before clean-up calls, since close and unlink may overwrite it.
 */
#include "platform/os/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "platform/os/file_commit.hpp"
#include "platform/os/os_error.hpp"

namespace marlun::platform {

std::expected<void, std::string> write_file_replacing(const std::filesystem::path& path, std::string_view text,
                                                      unsigned mode) {
  // Made beside the target because rename works only within one file system. mkostemp fills in the
  // X's in place, so `tmp` then holds the real name.
  std::string tmp = path.string() + ".tmp-XXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  // Only for use while fd is open. After close the number may already belong to another thread's
  // file, so the later steps clean up on their own.
  auto fail = [&](int e) -> std::expected<void, std::string> {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(os_error(e));
  };
  // mkostemp makes the file 0600; fchmod is not subject to the umask.
  if (mode != 0600 && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text; `done` moves on by what was written, and an
    // interrupted call repeats the same part.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // The content has to reach the disk before the rename, or a crash could leave the new name on a
  // file without its data.
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(os_error(e));
  }
  // Swaps the file in one step. After it the new content is in place, so a failed flush of the
  // folder is not reported.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(os_error(e));
  }
  // The new name survives a power loss only once the folder's entry is on disk.
  (void)fsync_folder(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
  return {};
}

namespace {

// The whole file, or the errno of the first failure.
std::expected<std::string, int> read_bytes(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string bytes;
  const auto read = read_to_end(fd, bytes);
  ::close(fd);
  if (!read) return std::unexpected(read.error());
  return bytes;
}

// Writes and flushes the whole text to a new file; 0 or the errno.
int write_new_file(const std::filesystem::path& path, int fd, std::string_view text) {
  std::size_t done = 0;
  int e = 0;
  while (done < text.size() && e == 0) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n >= 0)
      done += static_cast<std::size_t>(n);
    else if (errno != EINTR)
      e = errno;
  }
  if (e == 0 && ::fsync(fd) != 0) e = errno;
  if (::close(fd) != 0 && e == 0) e = errno;
  // A cut-short copy would pass for what was kept.
  if (e != 0) ::unlink(path.c_str());
  return e;
}

}  // namespace

std::expected<std::filesystem::path, std::string> keep_damaged_file(const std::filesystem::path& file,
                                                                    std::int64_t now_ms) {
  // A `now_ms` of 1700000000123 gives ".bad-1700000000", and the second try adds "-2".
  const std::string base = file.string() + ".bad-" + std::to_string(now_ms / 1000);
  std::optional<std::string> bytes;  // read once the file system refuses links
  for (int n = 1; n <= 1000; ++n) {
    const std::filesystem::path kept = n == 1 ? base : base + "-" + std::to_string(n);
    if (!bytes) {
      // link refuses a name that exists instead of replacing it, so testing and taking the name
      // are one step.
      if (::link(file.c_str(), kept.c_str()) == 0) return kept;
      if (errno == ENOENT) return std::filesystem::path();
      if (errno == EEXIST) continue;
      // Any other refusal is taken as no support for links. Once the bytes are read, later rounds
      // go straight to copying.
      auto read = read_bytes(file);
      if (!read && read.error() == ENOENT) return std::filesystem::path();
      if (!read) return std::unexpected(os_error(read.error()));
      bytes = std::move(*read);
    }
    // O_EXCL gives the copy the same guarantee as link: an existing file is never opened.
    const int fd = ::open(kept.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(os_error(errno));
    }
    if (const int e = write_new_file(kept, fd, *bytes); e != 0) return std::unexpected(os_error(e));
    return kept;
  }
  return std::unexpected("no free name to keep " + file.string());
}

// Works from the top down by recursion. For "a/b" it first makes "a", whose empty parent ends the
// descent; the root ends it by being its own parent.
std::expected<void, std::string> create_private_folders(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return {};
  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty() && parent != path) {
    if (auto made = create_private_folders(parent); !made) return made;
  }
  // Another process may make it at the same moment; a folder there is enough.
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  const int e = errno;
  if (e == EEXIST && std::filesystem::is_directory(path, ec)) return {};
  return std::unexpected(os_error(e));
}

std::expected<std::filesystem::path, std::string> program_path() {
  std::error_code ec;
  // On Linux this link points to the file the process was started from.
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(os_error(ec.value()));
  return p;
}

std::expected<std::filesystem::path, std::string> program_dir() {
  auto p = program_path();
  if (!p) return p;
  return p->parent_path();
}

// After an error `out` keeps what was read before it.
std::expected<void, int> read_to_end(int fd, std::string& out) {
  out.clear();
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace marlun::platform
