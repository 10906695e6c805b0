/*
 * Makes hidden working names that carry their writer's process id, and clears away files whose
 * writer is gone. working_file_owner reads the id back out of a name, is_dead_working_file_name
 * asks whether that process may still run, and both removers unlink a file when its name passes
 * that test and it is a plain file. Building and parsing share one name format, so they must
 * change together.
 */
#include "platform/os/temp_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/os/process_state.hpp"

namespace marlun::platform {

namespace {

std::atomic<std::uint64_t> g_counter{0};

constexpr std::string_view kMark = ".marlun-";
constexpr std::string_view kTail = ".tmp";
// A copy under a free name: ".NAME.<pid>-<n>.mqpart".
constexpr std::string_view kCopyTail = ".mqpart";

bool digits(std::string_view s) {
  // 18 digits fit a 64-bit long, so the sum in working_file_owner cannot overflow.
  if (s.empty() || s.size() > 18) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

std::string working_file_name(std::string_view final_name) {
  std::string out;
  out.reserve(final_name.size() + 40);
  out += '.';
  out += final_name;
  out += kMark;
  out += std::to_string(::getpid());
  out += '-';
  // Relaxed order is enough: the number has to be unique, and orders no other memory.
  out += std::to_string(g_counter.fetch_add(1, std::memory_order_relaxed));
  out += kTail;
  return out;
}

long working_file_owner(std::string_view name) {
  if (name.size() < 2 || name.front() != '.') return 0;
  const bool copy = name.ends_with(kCopyTail);
  if (!copy && !name.ends_with(kTail)) return 0;
  name.remove_suffix(copy ? kCopyTail.size() : kTail.size());
  // In ".a-b.jpg.marlun-123-4.tmp" the last dash cuts off "4" and the last mark before it leaves
  // "123", so dashes inside the final name do not matter.
  const std::size_t dash = name.rfind('-');
  if (dash == std::string_view::npos || !digits(name.substr(dash + 1))) return 0;
  const std::string_view head = name.substr(0, dash);
  const std::string_view mark_text = copy ? std::string_view(".") : kMark;
  const std::size_t mark = head.rfind(mark_text);
  // At least one character of the final name between the leading dot and the mark.
  if (mark == std::string_view::npos || mark < 2) return 0;
  const std::string_view pid = head.substr(mark + mark_text.size());
  if (!digits(pid)) return 0;
  long value = 0;
  for (char c : pid) value = value * 10 + (c - '0');
  return value;
}

bool is_dead_working_file_name(std::string_view name) {
  const long owner = working_file_owner(name);
  return owner > 0 && !process_may_be_running(owner);
}

bool remove_dead_working_file(const std::filesystem::path& path) {
  if (!is_dead_working_file_name(path.filename().native())) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::unlink(path.c_str()) == 0;
}

std::size_t remove_dead_working_files(const std::filesystem::path& folder) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return 0;
  const int dir_fd = ::dirfd(dir.get());
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!is_dead_working_file_name(entry->d_name)) continue;
    struct stat st {};
    // Asked relative to the open folder, so a folder renamed during the scan is still the one
    // cleaned.
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlinkat(dir_fd, entry->d_name, 0) == 0) ++removed;
  }
  return removed;
}

}  // namespace marlun::platform
