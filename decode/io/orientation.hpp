#pragma once
// Turns a decoded image upright by its EXIF orientation.

#include <cstdint>

#include "decode/io/rgba_image.hpp"

namespace marlun::decode {

// Orientation 2..8 moves pixels whole into a new buffer (5..8 swap the sides);
// any other value returns the image unchanged. Never fails.
Rgba8Image apply_exif_orientation(Rgba8Image image, std::uint16_t orientation);

}  // namespace marlun::decode
