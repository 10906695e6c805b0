/*
 * Makes uniquely named staging folders and later clears those whose process has gone. The name is
 * the only link between the two halves: creation writes the process id into it and the sweep reads
 * it back through convert_staging_owner, so format and parser must change together. Clearing goes
 * one level deep, so a folder that holds a subfolder stays.
 */
#include "decode/io/export_staging.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include <fmt/format.h>

#include "platform/os/process_state.hpp"

namespace marlun::decode {

ThumbResult<std::filesystem::path> create_convert_staging_dir(const std::filesystem::path& destination,
                                                              std::uint64_t pid, std::uint64_t nanos,
                                                              std::atomic<std::uint64_t>& counter) {
  for (int attempt = 0; attempt < kConvertStagingAttempts; ++attempt) {
    // Relaxed order is enough, as only the uniqueness of each number matters, not its order
    // against other memory.
    const std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
    std::filesystem::path path = destination / fmt::format(".marlun-convert-{}-{}-{}", pid, nanos, n);
    // mkdir makes the last component only and never follows a link there.
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    // Only a taken name is worth another number; a missing destination or a denied permission ends
    // the loop at once.
    if (errno != EEXIST) return thumb_fail(ThumbError::io(IoError::last()));
  }
  return thumb_fail(ThumbError::unsupported("convert: no free staging folder"));
}

ThumbResult<std::filesystem::path> create_convert_staging_dir(const std::filesystem::path& destination) {
  static std::atomic<std::uint64_t> counter{0};
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return create_convert_staging_dir(destination, static_cast<std::uint64_t>(::getpid()),
                                    ns < 0 ? 0 : static_cast<std::uint64_t>(ns), counter);
}

namespace {

constexpr std::string_view kStagingPrefix = ".marlun-convert-";

// Twenty digits is the length of the largest 64-bit value, 18446744073709551615.
bool all_digits(std::string_view s) {
  if (s.empty() || s.size() > 20) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Removes the plain entries of the folder `name` in `parent`, then the folder.
bool remove_staging_dir(int parent, const char* name) {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // Once fdopendir succeeds the stream owns fd and closes it; only after a failure must it be
  // closed by hand.
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    ::close(fd);
    return false;
  }
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view n = entry->d_name;
    if (n == "." || n == "..") continue;
    struct stat st {};
    // A subfolder is passed over here, which makes the final removal fail as not empty and the
    // result false.
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
    ::unlinkat(fd, entry->d_name, 0);
  }
  dir.reset();
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

}  // namespace

long convert_staging_owner(std::string_view name) {
  if (!name.starts_with(kStagingPrefix)) return 0;
  name.remove_prefix(kStagingPrefix.size());
  // pid-nanos-counter, three runs of digits.
  const std::size_t first = name.find('-');
  if (first == std::string_view::npos) return 0;
  const std::size_t second = name.find('-', first + 1);
  if (second == std::string_view::npos) return 0;
  const std::string_view pid = name.substr(0, first);
  // Eighteen digits stay below 2^63, so the sum below fits a 64-bit long.
  // ".marlun-convert-412-99-0" gives 412; a fourth run would put a dash in the last part and give
  // 0.
  if (!all_digits(pid) || pid.size() > 18 || !all_digits(name.substr(first + 1, second - first - 1)) ||
      !all_digits(name.substr(second + 1)))
    return 0;
  long value = 0;
  for (char c : pid) value = value * 10 + (c - '0');
  return value;
}

std::size_t remove_dead_convert_staging_dirs(const std::filesystem::path& destination) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(destination.c_str()));
  if (!dir) return 0;
  const int dir_fd = ::dirfd(dir.get());
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const long owner = convert_staging_owner(entry->d_name);
    // Zero covers foreign names as well as a written pid of 0, so neither is ever removed.
    if (owner <= 0 || platform::process_may_be_running(owner)) continue;
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (remove_staging_dir(dir_fd, entry->d_name)) ++removed;
  }
  return removed;
}

}  // namespace marlun::decode
