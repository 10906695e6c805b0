#include "decode/thumbs/cache_prune.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "core/text/text_util.hpp"

namespace marlun::decode {

namespace {

namespace fs = std::filesystem;

struct Listed {
  std::int64_t written = 0;  // file time
  std::uint64_t size = 0;
  fs::path path;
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

// One sub-folder: stale temporary files go at once, entries are listed.
std::expected<void, IoError> walk_subfolder(const fs::path& dir, std::int64_t now, std::vector<Listed>& entries,
                                            std::uint64_t& total) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    if (errno == ENOENT) return {};
    return std::unexpected(IoError::last());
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
    entries.push_back(Listed{written, size, dir / std::string(name)});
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
  std::vector<Listed> entries;
  std::uint64_t total = 0;
  for (unsigned i = 0; i < 256; ++i) {
    if (auto walked = walk_subfolder(cache.root() / fmt::format("{:02x}", i), now_time, entries, total); !walked)
      return std::unexpected(walked.error());
  }

  PruneReport report{entries.size(), total, total, 0};
  if (budget >= total) return report;

  std::sort(entries.begin(), entries.end(), [](const Listed& a, const Listed& b) { return a.written < b.written; });
  const std::uint64_t target = prune_target(budget);
  std::uint64_t remaining = total;
  for (const auto& entry : entries) {
    if (target >= remaining) break;
    // An entry that will not go (held open, say) keeps its bytes counted and
    // the next newer one goes instead.
    if (::unlink(entry.path.c_str()) != 0) continue;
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

std::optional<std::string> trim_report_line(const PruneReport& report, std::uint64_t budget) {
  if (report.entries_deleted == 0) return std::nullopt;
  return fmt::format("[cache] large: {} → {} MB (trần {} MB), xoá {} file\n", report.bytes_before >> 20,
                     report.bytes_after >> 20, budget >> 20, report.entries_deleted);
}

std::string trim_error_line(const IoError& error) { return fmt::format("[cache] trim: {}\n", error.display()); }

}  // namespace marlun::decode
