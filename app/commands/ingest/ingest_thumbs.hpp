#pragma once
// The thread "ingest-thumb" of one run: a small JPEG of every copied photo
// that the engine marks, sent to the pages as "ingest-thumb", and the
// measures burst grouping needs (perceptual hash, capture time, aspect).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "app/commands/ingest/ingest_events.hpp"
#include "app/commands/ingest/ingest_sink.hpp"
#include "app/runtime/warm_pool.hpp"
#include "decode/io/thumb_error.hpp"
#include "decode/thumbs/rendered_image.hpp"

namespace marlun::app {

struct ThumbResult {
  std::filesystem::path path;
  bool has_hash = false;
  std::uint64_t hash = 0;
  std::int64_t time = 0;
  float aspect = 0;  // width / height; 0 for a height of 0
};

inline constexpr std::uint32_t kIngestThumbSize = 240;

struct ThumbWorkerTools {
  decode::PreviewRenderer render;
  std::function<decode::ThumbResult<std::uint64_t>(std::span<const std::uint8_t> jpeg)> phash;
  IngestEmit emit;
  // With both set and ahead > 1: up to 2 × ahead photos rendered and hashed
  // at once on the threads `parallel` lends, while the worker's own thread
  // still sends every event, in the order the photos came. Otherwise the
  // worker renders one photo after another itself.
  ParallelRunner parallel;
  unsigned ahead = 0;
};

// The decoders' renderer and hash, rendering ahead on the application's
// data-parallel pool; events to the pages of `app`.
ThumbWorkerTools app_thumb_tools(Application& app);

// The "ingest-thumb" of one rendered photo.
IngestThumb ingest_thumb_of(std::string_view root, const ThumbJob& job, std::span<const std::uint8_t> jpeg);

// Works until the channel is closed and drained; the results in the order made.
std::vector<ThumbResult> run_ingest_thumb_worker(const ThumbWorkerTools& tools, ThumbChannel& jobs,
                                                 const std::string& root);

}  // namespace marlun::app
