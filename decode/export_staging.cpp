/*
 * Works out the size limit of an export and creates a uniquely named staging folder inside its
 * destination.
 */
#include "decode/export_staging.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <fmt/format.h>

namespace marlun::decode {

ResizeTarget export_resize_target(const ExportOptions& options) {
  ResizeTarget t;
  // An explicit size wins over max_edge, even when its px is 0.
  if (options.size) {
    t = {options.size->px, options.size->mode};
  } else if (options.max_edge) {
    t = {*options.max_edge, SizeMode::MaxLongEdge};
  }
  // Zero pixels means no limit, so no mode may remain.
  if (t.px == 0) t.mode.reset();
  return t;
}

ThumbResult<std::filesystem::path> create_convert_staging_dir(const std::filesystem::path& destination,
                                                              std::uint64_t pid, std::uint64_t nanos,
                                                              std::atomic<std::uint64_t>& counter) {
  for (int attempt = 0; attempt < kConvertStagingAttempts; ++attempt) {
    // Each attempt takes a new number, so a retry tries another name. Relaxed order is enough
    // because only uniqueness matters.
    const std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
    std::filesystem::path path = destination / fmt::format(".marlun-convert-{}-{}-{}", pid, nanos, n);
    // mkdir makes the last component only and never follows a link there.
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    // Only a name already taken is worth another try; a missing or unwritable destination would
    // fail again.
    if (errno != EEXIST) return thumb_fail(ThumbError::io(IoError::last()));
  }
  return thumb_fail(ThumbError::unsupported("convert: no free staging folder"));
}

ThumbResult<std::filesystem::path> create_convert_staging_dir(const std::filesystem::path& destination) {
  // One counter for the whole process separates calls that read the same clock value; the process
  // id separates processes.
  static std::atomic<std::uint64_t> counter{0};
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return create_convert_staging_dir(destination, static_cast<std::uint64_t>(::getpid()),
                                    ns < 0 ? 0 : static_cast<std::uint64_t>(ns), counter);
}

}  // namespace marlun::decode
