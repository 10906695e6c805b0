#pragma once
// Keeps a cache under a byte budget by deleting the entries written longest
// ago, and clears temporary files that interrupted writes left behind.
// Lookups never clean a cache; this is the only thing that does.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/base/error.hpp"
#include "decode/thumbs/image_cache.hpp"

namespace marlun::decode {

struct PruneReport {
  std::uint64_t entries_found = 0;
  std::uint64_t bytes_before = 0;
  std::uint64_t bytes_after = 0;
  std::uint64_t entries_deleted = 0;
  friend bool operator==(const PruneReport&, const PruneReport&) = default;
};

// File times in 100-nanosecond units, as the listing reports them.
inline constexpr std::int64_t kFileTimeUnitsPerSecond = 10'000'000;
// A temporary file this much older than now (61 s) belongs to no running write.
inline constexpr std::int64_t kStaleTempAge = 610'000'000;

// The floor of every trim budget: 128 MiB.
inline constexpr std::uint64_t kMinTrimBudget = 134'217'728;
inline constexpr std::chrono::seconds kCacheTrimPeriod{60};

// `now` is read once per run; the default is the system clock.
std::expected<PruneReport, IoError> prune_image_cache(
    const ImageCache& cache, std::uint64_t budget,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// What pruning deletes down to once a cache is over budget: 90 % of it.
std::uint64_t prune_target(std::uint64_t budget);

// The `large` cache's budget: 0.15 % of the library's present items, at
// least 128 MiB; the floor when the library's total is unknown.
std::uint64_t trim_budget(std::optional<std::uint64_t> library_bytes);

// The texts of a trim run's "[cache]" lines: none when it deleted nothing.
std::optional<std::string> trim_report_text(const PruneReport& report, std::uint64_t budget);
std::string trim_error_text(const IoError& error);

}  // namespace marlun::decode
