#pragma once
// The few dominant colours of a small JPEG and the share each one covers.

#include <cstdint>
#include <span>
#include <vector>

#include "core/colour/palette.hpp"
#include "decode/thumb_error.hpp"

namespace marlun::decode {

// Most frequent first, at most min(max_colors, 64) colours.
ThumbResult<std::vector<PaletteColor>> extract_palette(std::span<const std::uint8_t> jpeg, std::uint32_t max_colors);

}  // namespace marlun::decode
