#pragma once
// Decoding a large restart-marked baseline JPEG on several threads: the
// entropy-coded data is cut at restart markers into horizontal strips, each
// strip becomes a small JPEG of its own (the file's header with the strip's
// height, its bytes, an end marker) and the strips are decoded at once into
// their rows of one image. Anything that does not fit the scheme decodes the
// whole file once instead, so callers see what decode_jpeg_scaled gives.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "core/base/threads.hpp"
#include "decode/io/decode_env.hpp"
#include "decode/jpeg/jpeg_decode.hpp"

namespace marlun::decode {

// Smaller files decode whole: splitting them gains nothing.
inline constexpr std::size_t kStripDecodeMinBytes = 1024 * 1024;

// The file's header made fit for every strip: SOI, the kept segments (no
// APP1..APP13, APP15) and SOS.
struct StripHeader {
  std::vector<std::uint8_t> bytes;
  std::size_t height_field = 0;  // in `bytes`: the frame header's 2-byte height
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t components = 0;
  std::uint8_t hmax = 1;
  std::uint8_t vmax = 1;
  std::uint16_t restart_interval = 0;  // MCUs
  std::size_t data_start = 0;          // in the file: just after SOS
};

// Nothing for a file the strips cannot take (progressive, lossless,
// arithmetic, 12-bit, no restart interval, damaged segments).
std::optional<StripHeader> parse_strip_header(std::span<const std::uint8_t> file);

enum class ScanOutcome { ChunkEnd, EndOfImage, Invalid };

struct RestartMarker {
  std::size_t at = 0;     // its FF
  std::size_t after = 0;  // just after its code byte
  bool operator==(const RestartMarker&) const = default;
};

struct MarkerScan {
  std::vector<RestartMarker> markers;
  ScanOutcome outcome = ScanOutcome::ChunkEnd;
  std::size_t end_of_image = 0;  // the FF of FF D9, for EndOfImage
};

// Scans file[first, end) of entropy-coded data; may read past `end` to finish
// a marker that starts inside it, and skips one that the previous chunk owns.
MarkerScan scan_restart_markers(std::span<const std::uint8_t> file, std::size_t first, std::size_t end);

struct StripBoundary {
  std::uint32_t row = 0;  // MCU row
  std::size_t offset = 0;
  bool operator==(const StripBoundary&) const = default;
};

struct StripPlan {
  StripHeader header;
  std::vector<RestartMarker> markers;
  std::size_t data_end = 0;  // the FF of the end marker
  std::uint32_t mcus_per_row = 0;
  std::uint32_t mcu_rows = 0;
  std::uint32_t mcu_height = 0;  // pixels
  // Strip i runs from boundaries[i] to boundaries[i + 1]; at least 2 strips.
  std::vector<StripBoundary> boundaries;

  std::size_t strips() const { return boundaries.size() - 1; }
};

// MCU rows per alignment unit: the fewest whole rows that are also a whole
// multiple of 8 restart intervals, so a strip's markers start at RST0.
std::uint32_t strip_alignment_rows(std::uint32_t restart_interval, std::uint32_t mcus_per_row);

// Parses the header, scans for markers in `workers` parts on `threads` and
// cuts at most 2 × workers strips of nearly equal compressed size; nothing
// when the file does not fit.
std::optional<StripPlan> plan_strips(std::span<const std::uint8_t> file, unsigned workers, Workers& threads);

// Strip i as a JPEG of its own: the header with the strip's pixel height and
// the strip's bytes in the file (an end marker follows them).
struct StripJob {
  std::vector<std::uint8_t> header;
  std::span<const std::uint8_t> data;
  std::uint32_t first_pixel_row = 0;
  std::uint32_t pixel_height = 0;
};
std::optional<StripJob> strip_job(const StripPlan& plan, std::span<const std::uint8_t> file, std::size_t strip);

// Larger byte span first; sort stably so equal spans keep strip order.
bool cmp_strip_span(const StripPlan& plan, std::size_t a, std::size_t b);

// What the strip threads share for one decode.
struct StripDecode {
  StripDecode(const StripPlan& plan, std::span<const std::uint8_t> file, unsigned denominator, bool fast_dct,
              std::span<std::uint8_t> dest, JpegCutShort cut_short = JpegCutShort::Keep);

  struct Slot {
    std::mutex mutex;
    std::optional<bool> decoded;  // set once: true when the strip's rows are in `dest`
  };
  const StripPlan& plan;
  std::span<const std::uint8_t> file;
  unsigned denominator;
  bool fast_dct;
  JpegCutShort cut_short;            // Fail: a strip whose data ends early fails
  std::span<std::uint8_t> dest;      // the whole image, ⌈W/d⌉ × ⌈H/d⌉ × 4 bytes
  std::vector<std::size_t> order;    // strip numbers, largest byte span first
  std::atomic<std::size_t> next{0};  // next position in `order`
  std::vector<Slot> slots;
};

// One strip thread: takes strips in order until none is left and decodes
// each into its rows of `dest`.
void decode_strip_worker(StripDecode& work);

// The strip decode alone, without the size and processor preconditions and
// without the fallback: nothing when it does not apply or a strip fails.
// A file cut short has no end marker, so no plan; with JpegCutShort::Fail a
// strip whose own data ends early fails too.
// The strips are decoded by `workers` strip threads, the caller one of them
// and the others borrowed from `threads`.
std::optional<Rgba8Image> decode_jpeg_strips(std::span<const std::uint8_t> file, std::uint32_t target, bool fast,
                                             unsigned workers, Workers& threads,
                                             JpegCutShort cut_short = JpegCutShort::Keep);

// Strips on parallel_workers(env) threads when the file is large and fits;
// otherwise, or on any failure, decode_jpeg_scaled of the whole file, which
// then answers for a premature end as `cut_short` asks.
ThumbResult<Rgba8Image> decode_jpeg_parallel(std::span<const std::uint8_t> file, std::uint32_t target, bool fast,
                                             const DecodeEnv& env, JpegCutShort cut_short = JpegCutShort::Keep);

}  // namespace marlun::decode
