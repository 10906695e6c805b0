/*
 * Parses stored palette text as JSON and compares its colours with asked ones by their distance in
 * Lab space. Matching and item reading share one parser but differ on bad text: the match just
 * answers false, while the item reader logs a warning that names the item.
 */
#include "core/colour/palette.hpp"
#include "core/json/codec.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/base/diag.hpp"
#include "core/base/list_walks.hpp"
#include "core/json/strict.hpp"
#include "core/json/value.hpp"

namespace marlun {

namespace {

constexpr json::Record<PaletteColor, 2> kPaletteColorRecord{
    "struct PaletteColor",
    {json::field<&PaletteColor::rgb, json::read_fixed<json::read_u8, 3>>("rgb"),
     json::field<&PaletteColor::ratio, json::read_f32>("ratio")}};

}  // namespace

Result<std::vector<PaletteColor>> deserialize_palette_color(std::string_view text) {
  auto palette = json::decode_document<std::vector<PaletteColor>>(
      text, json::read_list<json::read_record<PaletteColor, kPaletteColorRecord>>);
  if (!palette) return fail(CoreError::json(palette.error().display()));
  return std::move(*palette);
}

Lab rgb_to_lab(std::uint32_t packed) {
  // The matrix below holds for linear light, so each channel byte goes through the table first.
  const float r = SRGB_TO_LINEAR[static_cast<std::uint8_t>(packed & 0xFF)];
  const float g = SRGB_TO_LINEAR[static_cast<std::uint8_t>((packed >> 8) & 0xFF)];
  const float b = SRGB_TO_LINEAR[static_cast<std::uint8_t>((packed >> 16) & 0xFF)];
  // Dividing x and z by the white point brings white to about x = y = z = 1, which gives L 100, a
  // 0, b 0.
  const float x = (0.4124564f * r + 0.3575761f * g + 0.1804375f * b) / 0.95047f;
  const float y = 0.2126729f * r + 0.7151522f * g + 0.072175f * b;
  const float z = (0.0193339f * r + 0.119192f * g + 0.9503041f * b) / 1.08883f;
  // Near zero a straight line replaces the cube root. Black gives 0.13793103 on all three axes, so
  // L is 116 * 0.13793103 - 16, about 0.
  auto f = [](float t) { return t > 0.008856f ? std::cbrt(t) : 7.787f * t + 0.13793103f; };
  const float fx = f(x), fy = f(y), fz = f(z);
  return Lab{116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

bool palette_matches_color(std::span<const ColorTarget> targets, std::string_view palette_text) {
  auto palette = deserialize_palette_color(palette_text);
  if (!palette) return false;
  for (const auto& t : targets) {
    for (const auto& c : *palette) {
      // A share exactly at min_ratio still counts, as does a distance exactly at the tolerance.
      if (c.ratio < t.min_ratio) continue;
      const std::uint32_t packed =
          std::uint32_t{c.rgb[0]} | (std::uint32_t{c.rgb[1]} << 8) | (std::uint32_t{c.rgb[2]} << 16);
      const Lab lab = rgb_to_lab(packed);
      const float dl = lab.l - t.lab.l, da = lab.a - t.lab.a, db = lab.b - t.lab.b;
      if (std::sqrt(dl * dl + da * da + db * db) <= t.tolerance) return true;
    }
  }
  return false;
}

std::optional<std::vector<PaletteColor>> parse_item_palette(std::int64_t item_id, std::string_view palette_text) {
  auto palette = deserialize_palette_color(palette_text);
  if (palette) return std::move(*palette);
  diag::warn(fmt::format("item {}: bad palette_json: {}", item_id, palette.error().text()));
  return std::nullopt;
}

}  // namespace marlun
