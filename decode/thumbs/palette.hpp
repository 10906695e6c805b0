#pragma once
// The few dominant colours of a small JPEG and the share each one covers.

#include <cstdint>
#include <span>
#include <vector>

#include "core/colour/palette.hpp"
#include "decode/io/rgba_image.hpp"
#include "decode/io/thumb_error.hpp"

namespace marlun::decode {

inline constexpr std::uint32_t kPaletteMaxColors = 64;

// Most frequent first, at most min(max_colors, 64) colours; ratios are shares
// of the samples taken. max_colors 0 gives an empty list without decoding.
// Errors: the JPEG decoder's; decode "palette: empty image".
ThumbResult<std::vector<PaletteColor>> extract_palette(std::span<const std::uint8_t> jpeg, std::uint32_t max_colors);

namespace detail {

// The same over an already decoded picture.
ThumbResult<std::vector<PaletteColor>> palette_of_image(const Rgba8Image& image, std::uint32_t max_colors);

}  // namespace detail

}  // namespace marlun::decode
