#pragma once
// The watermark of exports and proof web copies: its stored settings form and
// its drawing onto an 8-bit RGBA picture. The record keeps every number as it
// was read; only the drawing clamps them or puts defaults in their place.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/strict.hpp"
#include "core/json/value.hpp"
#include "core/records/export_options.hpp"
#include "decode/io/rgba_image.hpp"
#include "decode/io/thumb_error.hpp"

namespace marlun::decode {

using records::Watermark;
using records::WatermarkPos;

// ---- Record ----

// A command argument: null is no watermark (records::deserialize_watermark_arg).
using records::deserialize_watermark_arg;

// The record kept in an album's settings. Null is an error here; a number
// stored as null (a non-finite value when it was written) reads as NaN, so
// the drawing's default replaces it instead of the whole watermark being lost.
json::Decoded<Watermark> deserialize_watermark(const json::Value& v, const json::Source& src = {});

// The settings form: an object with all seven keys; numbers widened to double,
// a non-finite one as null; text and image null when absent.
std::string serialize_watermark(const Watermark& w);

// ---- Drawing ----

inline constexpr float kWatermarkDefaultScale = 0.05f;
inline constexpr float kWatermarkMinScale = 0.001f;
inline constexpr float kWatermarkMaxScale = 2.0f;
inline constexpr float kWatermarkMinSize = 4.0f;
inline constexpr float kWatermarkMaxFontPx = 4000.0f;
inline constexpr float kWatermarkDefaultMargin = 0.03f;
inline constexpr float kWatermarkMaxMargin = 0.5f;
inline constexpr float kWatermarkDefaultOpacity = 0.5f;
inline constexpr std::size_t kWatermarkMaxChars = 500;
inline constexpr std::uint64_t kWatermarkMaxTextPixels = 64'000'000;
inline constexpr std::uint32_t kWatermarkImageMaxSide = 10'000;
inline constexpr std::uint64_t kWatermarkImageMaxAlloc = std::uint64_t{512} << 20;

// The embedded face (Inter SemiBold), read-only for the life of the program.
std::span<const std::uint8_t> watermark_font_bytes();

// The watermark's size in pixels on a picture of width × height: the clamped
// scale times the shorter side, at least 4.
float watermark_size_px(std::uint32_t width, std::uint32_t height, float scale);

// The margin in whole pixels and the opacity, with their defaults for non-finite values.
std::int64_t watermark_margin_px(std::uint32_t width, std::uint32_t height, float margin);
float watermark_opacity(float opacity);

// The text (already trimmed, not empty) as a straight-alpha overlay in `color`
// at the given size. Errors: "font: …", "watermark text too large".
ThumbResult<Rgba8Image> render_watermark_text(std::string_view text, float size, std::array<std::uint8_t, 3> color);

// The image file scaled so that its longer side is round(size) (at most
// 10,000), straight alpha kept. Errors: io for the file, "watermark image: …",
// "resize: …".
ThumbResult<Rgba8Image> load_watermark_image(const std::string& path, float size);

// The overlay's top-left corners on the picture, in blending order.
struct OverlayPlace {
  std::int64_t x = 0;
  std::int64_t y = 0;
  friend bool operator==(const OverlayPlace&, const OverlayPlace&) = default;
};
std::vector<OverlayPlace> watermark_places(std::uint32_t width, std::uint32_t height, std::uint32_t ow,
                                           std::uint32_t oh, WatermarkPos pos, std::int64_t margin);

// Composites the overlay (straight alpha) at (x, y) with the opacity clamped
// to 0..1; the picture's alpha is kept. Never fails; off-picture parts are dropped.
void blend_overlay(Rgba8Image& picture, const Rgba8Image& overlay, std::int64_t x, std::int64_t y, float opacity);

// Draws the watermark in place. Every failure comes before any pixel changes.
ThumbResult<void> apply_watermark(Rgba8Image& picture, const Watermark& w);

}  // namespace marlun::decode
