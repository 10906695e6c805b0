#pragma once
// Colour matching against stored item palettes, and the reading of a palette.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace marlun {

// One palette entry: a colour and the share of the picture it covers (0..1).
struct PaletteColor {
  std::array<std::uint8_t, 3> rgb{};  // red, green, blue
  float ratio = 0.0f;
  friend bool operator==(const PaletteColor&, const PaletteColor&) = default;
};

// CIE L*a*b* (D65 white).
struct Lab {
  float l = 0.0f;
  float a = 0.0f;
  float b = 0.0f;
};

// An asked colour prepared for comparison.
struct ColorTarget {
  Lab lab;
  float tolerance = 0.0f;  // largest CIE76 distance that still matches
  float min_ratio = 0.0f;  // smallest share a matching palette colour must cover
};

// Reads one JSON array of palette colours; white space may surround it, nothing
// else may follow. Elements are {"rgb": [r, g, b], "ratio": n} or [[r, g, b], n].
// Failure: CoreError Json with the reader's message and place.
Result<std::vector<PaletteColor>> deserialize_palette_color(std::string_view text);

// packed: red in bits 0-7, green 8-15, blue 16-23; higher bits ignored.
Lab rgb_to_lab(std::uint32_t packed);

// True when some palette colour with enough share lies within some target's
// tolerance. An unreadable palette never matches.
bool palette_matches_color(std::span<const ColorTarget> targets, std::string_view palette_text);

// The item's palette, or nothing (with a warning) when the text cannot be read.
std::optional<std::vector<PaletteColor>> parse_item_palette(std::int64_t item_id, std::string_view palette_text);

}  // namespace marlun
