#pragma once
// ThumbHash (Evan Wallace's compact image placeholder): a few DCT terms of
// the picture's luminance, two colour differences and alpha, packed into
// about 25 bytes from which a viewer paints a blurred stand-in.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace marlun::decode {

inline constexpr std::uint32_t kThumbHashMaxSide = 100;

// The hash of a w × h straight-alpha RGBA picture; nothing when a side is 0
// or above 100, or the buffer is shorter than w × h × 4.
std::optional<std::vector<std::uint8_t>> encode_thumbhash(std::uint32_t w, std::uint32_t h,
                                                          std::span<const std::uint8_t> rgba);

}  // namespace marlun::decode
