#pragma once
// Groups of similar photos: first every item in scope without a current
// perceptual hash gets one, taken from its 512-pixel thumbnail, then the
// items with current hashes are grouped.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/command.hpp"
#include "app/runtime/event.hpp"
#include "app/runtime/events.hpp"
#include "app/runtime/warm_pool.hpp"
#include "core/database/library_db.hpp"
#include "core/hashes/phash.hpp"
#include "core/hashes/quick_hash.hpp"
#include "core/json/codec.hpp"
#include "decode/thumbs/image_cache.hpp"
#include "decode/thumbs/rendered_image.hpp"

namespace marlun::app {

inline constexpr std::uint32_t kSimilarThumbnailSide = 512;
inline constexpr std::size_t kSimilarBatchSize = 200;
inline constexpr unsigned kSimilarPoolThreads = 4;
inline constexpr std::chrono::milliseconds kSimilarProgressEvery{250};

struct SimilarScanResult {
  std::vector<PhashGroup> groups;
  std::chrono::nanoseconds hashing{0};
  std::chrono::nanoseconds grouping{0};
  std::uint64_t total = 0;
  std::uint64_t failed = 0;
};

using MaintenanceEvents = EventList<EventDecl<"similar-progress", ProgressCount>>;

struct SimilarScanHooks {
  // (done, total): once at the start, at most every 250 ms, once at the end.
  std::function<void(std::uint64_t, std::uint64_t)> progress;
  // False once the scan's library is no longer the open one: the rows not
  // started yet are skipped.
  std::function<bool()> keep_going;
  // Runs the hashing on a pool of its own (kSimilarPoolThreads wide), which
  // keeps the shared one free for other jobs; empty: on the shared one.
  ParallelRunner own_pool;
};

// On the calling thread, with a pool of its own for the hashing. Errors are
// the library's display texts.
std::expected<SimilarScanResult, std::string> run_similar_scan(
    LibraryDb& db, decode::ImageCache& thumbs, const decode::PreviewRenderer& render,
    const std::optional<std::vector<std::int64_t>>& restriction, float similarity, const SimilarScanHooks& hooks);

// "1.5s", "250ms", "12.5µs", "800ns": the largest unit that fits.
std::string format_scan_duration(std::chrono::nanoseconds d);

// "similar-<first id>" for each group.
std::vector<DuplicateGroup> similar_group_records(const std::vector<PhashGroup>& groups);

struct SimilarGroupsArgs {
  std::optional<std::vector<std::int64_t>> restrict_to;  // absent or null: the whole library
  float similarity = 0;
};
constexpr auto json_record(const SimilarGroupsArgs*) {
  using A = SimilarGroupsArgs;
  return json::record<A>("struct SimilarGroupsArgs", json::field<&A::restrict_to>("restrict"),
                         json::field<&A::similarity>("similarity"));
}

CommandResult<std::vector<DuplicateGroup>> similar_groups(CallContext& ctx, const SimilarGroupsArgs& args);

}  // namespace marlun::app
