#pragma once
// How many threads a proof run takes and how its zoom work is cut.

#include <algorithm>
#include <cstddef>

namespace marlun::app {

inline constexpr std::size_t kUploadBatch = 50;
inline constexpr std::size_t kEncodedChannel = 16;
inline constexpr std::size_t kBatchChannel = 2;
inline constexpr std::size_t kZoomChunk = 8;
inline constexpr std::size_t kMaxFailuresReported = 200;

// Two fewer than the processors, 1 to 6; 2 when the count is unknown (0).
constexpr std::size_t proof_encoder_threads(std::size_t cpus) {
  if (cpus == 0) return 2;
  return std::clamp<std::size_t>(cpus > 2 ? cpus - 2 : 1, 1, 6);
}

constexpr std::size_t proof_zoom_chunks(std::size_t photos) { return (photos + kZoomChunk - 1) / kZoomChunk; }

// At most two, one below four processors, never more than the chunks, at least one.
constexpr std::size_t proof_zoom_threads(std::size_t cpus, std::size_t chunks) {
  const std::size_t base = cpus == 0 ? 2 : cpus < 4 ? 1 : 2;
  return std::max<std::size_t>(1, std::min(base, chunks));
}

}  // namespace marlun::app
