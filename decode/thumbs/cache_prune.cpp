#include "decode/thumbs/cache_prune.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/base/fd.hpp"
#include "core/text/text_util.hpp"

namespace marlun::decode {

namespace {

struct Listed {
  std::int64_t written = 0;  // file time
  std::uint64_t size = 0;
  unsigned folder = 0;  // the sub-folder's number
  std::string name;
};

std::int64_t file_time(std::int64_t seconds, std::int64_t nanoseconds) {
  return seconds * kFileTimeUnitsPerSecond + nanoseconds / 100;
}

std::int64_t file_time(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count() / 100;
}

// Closes the folder however the walk of it ends.
struct DirCloser {
  DIR* d;
  ~DirCloser() {
    if (d) ::closedir(d);
  }
};

std::string subfolder_name(unsigned i) { return fmt::format("{:02x}", i); }

// A sub-folder of the cache as itself: a link in its place leads out of the
// cache, so it is never followed. -1 with errno set.
int open_subfolder(int root, unsigned i) {
  return ::openat(root, subfolder_name(i).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool is_link_at(int root, unsigned i) {
  struct stat st {};
  return ::fstatat(root, subfolder_name(i).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// One sub-folder: stale temporary files go at once, entries are listed.
std::expected<void, IoError> walk_subfolder(int root, unsigned i, std::int64_t now, std::vector<Listed>& entries,
                                            std::uint64_t& total) {
  const int fd = open_subfolder(root, i);
  if (fd < 0) {
    // Missing, or not the cache's own: nothing in it to count or delete.
    if (errno == ENOENT || ((errno == ENOTDIR || errno == ELOOP) && is_link_at(root, i))) return {};
    return std::unexpected(IoError::last());
  }
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    const IoError e = IoError::last();
    ::close(fd);
    return std::unexpected(e);
  }
  DirCloser closer{d};
  const int dfd = ::dirfd(d);
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) break;
    const std::string_view name = e->d_name;
    if (name.size() <= 3 || utf8_error_offset(name)) continue;
    const bool temp = name.ends_with(".tmp");
    if (!temp && !name.ends_with(".jpg")) continue;
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::int64_t written = file_time(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    if (temp) {
      if (written <= now && now - written >= kStaleTempAge) (void)::unlinkat(dfd, e->d_name, 0);
      continue;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    entries.push_back(Listed{written, size, i, std::string(name)});
    total += size;
  }
  if (errno != 0) return std::unexpected(IoError::last());
  return {};
}

}  // namespace

std::uint64_t prune_target(std::uint64_t budget) { return budget / 10 * 9; }

std::expected<PruneReport, IoError> prune_image_cache(const ImageCache& cache, std::uint64_t budget,
                                                      std::chrono::system_clock::time_point now) {
  const std::int64_t now_time = file_time(now);
  // The root may be a link (a cache moved to another disk); what lies in it
  // is reached through this one descriptor from here on.
  const Fd root(::open(cache.root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) {
    if (errno == ENOENT) return PruneReport{};
    return std::unexpected(IoError::last());
  }
  std::vector<Listed> entries;
  std::uint64_t total = 0;
  for (unsigned i = 0; i < 256; ++i) {
    if (auto walked = walk_subfolder(root.get(), i, now_time, entries, total); !walked)
      return std::unexpected(walked.error());
  }

  PruneReport report{entries.size(), total, total, 0};
  if (budget >= total) return report;

  std::sort(entries.begin(), entries.end(), [](const Listed& a, const Listed& b) { return a.written < b.written; });
  const std::uint64_t target = prune_target(budget);
  std::uint64_t remaining = total;
  std::optional<Fd> folder;
  unsigned folder_index = 256;
  for (const auto& entry : entries) {
    if (target >= remaining) break;
    if (entry.folder != folder_index) {
      folder.emplace(open_subfolder(root.get(), entry.folder));
      folder_index = entry.folder;
    }
    // An entry that will not go (held open, say, or its folder replaced since
    // the listing) keeps its bytes counted and the next newer one goes instead.
    if (!*folder || ::unlinkat(folder->get(), entry.name.c_str(), 0) != 0) continue;
    remaining -= entry.size;
    ++report.entries_deleted;
  }
  report.bytes_after = remaining;
  return report;
}

std::uint64_t trim_budget(std::optional<std::uint64_t> library_bytes) {
  if (!library_bytes) return kMinTrimBudget;
  const double scaled = static_cast<double>(*library_bytes) * 0.0015;
  std::uint64_t budget = 0;
  if (std::isnan(scaled) || scaled <= 0) {
    budget = 0;
  } else if (scaled >= 18446744073709551616.0) {  // 2^64
    budget = std::numeric_limits<std::uint64_t>::max();
  } else {
    budget = static_cast<std::uint64_t>(scaled);
  }
  return std::max(budget, kMinTrimBudget);
}

std::optional<std::string> trim_report_text(const PruneReport& report, std::uint64_t budget) {
  if (report.entries_deleted == 0) return std::nullopt;
  return fmt::format("large: {} → {} MB (trần {} MB), xoá {} file", report.bytes_before >> 20, report.bytes_after >> 20,
                     budget >> 20, report.entries_deleted);
}

std::string trim_error_text(const IoError& error) { return fmt::format("trim: {}", error.display()); }

}  // namespace marlun::decode
