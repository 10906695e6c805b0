#include "core/database/working_copy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "platform/os/file_commit.hpp"
#include "platform/os/process_state.hpp"

namespace marlun {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTail = ".partial";
// A copy opened by SQLite may leave any of these beside it when its writer is
// killed: a WAL-mode header opens with a log and its index before the journal
// mode can be switched.
constexpr std::string_view kSideFiles[] = {"-journal", "-wal", "-shm"};

bool all_digits(std::string_view s) {
  return !s.empty() && s.size() <= 18 && std::ranges::all_of(s, [](char ch) { return ch >= '0' && ch <= '9'; });
}

// The process id in a working name of `name`'s copies, or of a side file
// beside one; none for any other name.
std::optional<long> working_copy_owner(std::string_view file, std::string_view name) {
  for (std::string_view side : kSideFiles)
    if (file.ends_with(side)) {
      file.remove_suffix(side.size());
      break;
    }
  if (file.size() < name.size() + 2 || file[0] != '.' || file.substr(1, name.size()) != name ||
      file[name.size() + 1] != '-' || !file.ends_with(kTail))
    return std::nullopt;
  file = file.substr(name.size() + 2, file.size() - name.size() - 2 - kTail.size());
  const std::size_t dash = file.find('-');
  if (dash == std::string_view::npos || !all_digits(file.substr(0, dash)) || !all_digits(file.substr(dash + 1)))
    return std::nullopt;
  long pid = 0;
  for (char ch : file.substr(dash + 1)) pid = pid * 10 + (ch - '0');
  return pid;
}

Status sync_file(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(CoreError::io_last());
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return fail(CoreError::io_errno(err));
  return {};
}

}  // namespace

fs::path working_copy_path(const fs::path& folder, std::string_view name, std::int64_t ms) {
  return folder / fmt::format(".{}-{}-{}.partial", name, ms, ::getpid());
}

bool remove_dead_working_copies(const fs::path& folder, std::string_view name) {
  bool removed = false;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto owner = working_copy_owner(it->path().filename().native(), name);
    if (!owner || platform::process_may_be_running(*owner)) continue;
    std::error_code kind_ec;
    if (!it->is_symlink(kind_ec) && it->is_regular_file(kind_ec)) removed |= fs::remove(it->path(), kind_ec);
  }
  return removed;
}

Status flush_file(const fs::path& file) { return sync_file(file); }

// A file system that cannot flush a folder (EINVAL) still takes the copy.
Status flush_folder(const fs::path& folder) {
  if (const int e = platform::fsync_folder(folder); e != 0) return fail(CoreError::io_errno(e));
  return {};
}

}  // namespace marlun
