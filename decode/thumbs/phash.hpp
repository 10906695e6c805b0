#pragma once
// A 64-bit perceptual hash of a JPEG: pictures that look alike differ in few bits.

#include <array>
#include <cstdint>
#include <span>

#include "decode/io/rgba_image.hpp"
#include "decode/io/thumb_error.hpp"

namespace marlun::decode {

// Bit 8 × v + u is set when the DCT coefficient of vertical frequency v and
// horizontal frequency u (0..7 each) lies above the threshold; bit 0 is DC.
// Errors: the JPEG decoder's; decode "phash: empty image".
ThumbResult<std::uint64_t> compute_phash(std::span<const std::uint8_t> jpeg);

namespace detail {

inline constexpr std::size_t kPhashGrid = 32;
using PhashGrid = std::array<float, kPhashGrid * kPhashGrid>;

// The hash of an already decoded picture; the same errors as compute_phash.
ThumbResult<std::uint64_t> phash_of_image(const Rgba8Image& image);

// Mean luma per cell, row-major; cells without pixels (a side under 32)
// borrowed from an earlier cell as the hash has always done it. The image
// must have pixels.
PhashGrid phash_grid(const Rgba8Image& image);

std::uint64_t phash_of_grid(const PhashGrid& grid);

}  // namespace detail

}  // namespace marlun::decode
