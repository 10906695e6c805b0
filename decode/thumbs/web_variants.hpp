#pragma once
// The web copies of one photo that proofing publishes: up to four sizes, each
// in AVIF and JPEG where the size has that format, each encoded toward a byte
// budget, and a ThumbHash placeholder. Everything runs inside the call, on the
// caller's thread and the data-parallel pool; nothing is kept between calls.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/export_options.hpp"
#include "decode/io/decode_env.hpp"
#include "decode/io/export_options.hpp"
#include "decode/io/large_decode_gate.hpp"
#include "decode/io/rgba_image.hpp"
#include "decode/io/thumb_error.hpp"
#include "decode/io/tiff_scan.hpp"
#include "decode/media/media_kind.hpp"

namespace marlun::decode {

// The order of the values is the order of the results.
enum class WebVariantKind : std::uint8_t { Grid = 0, View = 1, Zoom = 2, Dl1000 = 3 };
enum class WebFormat : std::uint8_t { Avif = 0, Jpeg = 1 };

// "grid", "view", "zoom", "dl1000"; "avif", "jpeg".
std::string_view web_variant_kind_name(WebVariantKind kind);
std::string_view web_format_name(WebFormat format);

using records::Watermark;

struct WebVariantsRequest {
  std::vector<WebVariantKind> kinds;  // any order, repeats allowed
  std::optional<Watermark> watermark;
  std::optional<std::uint8_t> avif_speed;  // clamped to 1..10; default 8 for grid, 9 for the rest
  bool watermark_grid = false;
  bool avif = false;
  bool sharpen = false;
  // Start qualities: grid AVIF, grid JPEG, view AVIF, view JPEG, zoom AVIF, dl1000 JPEG.
  std::optional<std::array<std::uint8_t, 6>> qualities;
};

struct WebVariant {
  WebVariantKind kind = WebVariantKind::Grid;
  WebFormat format = WebFormat::Jpeg;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> data;
};

struct WebVariants {
  std::vector<WebVariant> variants;  // by kind, AVIF before JPEG within a kind
  std::optional<std::string> placeholder;
  std::vector<std::string> notes;
};

struct WebSizePlanEntry {
  WebVariantKind kind = WebVariantKind::Grid;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const WebSizePlanEntry&, const WebSizePlanEntry&) = default;
};

struct WebEncodeJob {
  std::uint64_t plan_index = 0;
  WebVariantKind kind = WebVariantKind::Grid;
  std::uint64_t budget = 0;  // bytes
  std::uint8_t start_quality = 0;
  std::uint8_t floor_quality = 0;
  friend bool operator==(const WebEncodeJob&, const WebEncodeJob&) = default;
};

struct EncodedWebVariant {
  WebVariant variant;
  std::optional<std::string> note;  // over budget after the last attempt
};

// A picture decoded for export: upright, with the profile its source carries.
struct ExportDecodedImage {
  Rgba8Image image;
  std::optional<std::vector<std::uint8_t>> icc_profile;
};

// What the export subsystem lends the web copies. Until the application fills
// a member, calls through it fail with unsupported "not available yet: export
// decoder" or "not available yet: watermark".
struct ExportServices {
  std::function<ThumbResult<ExportDecodedImage>(const std::filesystem::path&, MediaKind, std::uint32_t size,
                                                SizeMode mode)>
      decode_for_export;
  std::function<ThumbResult<void>(Rgba8Image&, const Watermark&)> apply_watermark;
};

// Runs `body` with `threads` threads for the parallel work it starts: the
// application's data-parallel pool, under a name its giver chose.
using ParallelRunner = std::function<void(unsigned threads, const std::function<void()>& body)>;

struct WebCopyServices {
  // Readers' volumes and the processor count: the copies ask the runner for
  // parallel_workers(decode) threads.
  DecodeEnv decode;
  // Empty runs the copies on the caller, with whatever pool it is in.
  ParallelRunner parallel;
  ExportServices exports;
  // The large-decode gate; the process-wide one when null.
  LargeDecodeGate* gate = nullptr;
};

// One entry per kind, in the given order; never enlarged; grid within 800 on
// the long side and 400 on the short one.
std::vector<WebSizePlanEntry> plan_web_variant_sizes(std::span<const WebVariantKind> kinds, std::uint32_t width,
                                                     std::uint32_t height);

// One job per plan entry of a format, in plan order (no JPEG zoom, no AVIF dl1000).
std::vector<WebEncodeJob> build_web_encode_jobs(std::span<const WebSizePlanEntry> plan, WebFormat format,
                                                const std::optional<std::array<std::uint8_t, 6>>& qualities);

// Encodes one job's image, stepping the quality down 6 at a time (not below
// the floor, at most three encodes) while it is over its budget.
ThumbResult<EncodedWebVariant> encode_web_variant(const WebEncodeJob& job, std::span<const Rgba8Image> images,
                                                  WebFormat format, const WebVariantsRequest& request,
                                                  const std::atomic<bool>& cancel);

// A source shot in Adobe RGB that says so only in its EXIF: interoperability
// index "R03", else colour space 2.
bool exif_marks_adobe_rgb(const ExifFields& exif);

// The web copies of the file at `path`. The cancel flag is only read.
ThumbResult<WebVariants> make_web_variants(const std::filesystem::path& path, const WebVariantsRequest& request,
                                           const std::atomic<bool>& cancel, const WebCopyServices& services);

}  // namespace marlun::decode
