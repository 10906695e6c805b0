#pragma once
// A 64-bit perceptual hash of a JPEG: pictures that look alike differ in few bits.

#include <cstdint>
#include <span>

#include "decode/thumb_error.hpp"

namespace marlun::decode {

ThumbResult<std::uint64_t> compute_phash(std::span<const std::uint8_t> jpeg);

}  // namespace marlun::decode
