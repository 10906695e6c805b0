#pragma once
// AVIF output of RGBA pixels through libavif and whichever AV1 encoder it was
// built with.

#include <cstdint>
#include <vector>

#include "decode/io/rgba_image.hpp"
#include "decode/io/thumb_error.hpp"

namespace marlun::decode {

// Quality and alpha quality 1..100 (100 is lossless-near), speed 0..10
// (10 fastest); 8-bit 4:2:0, BT.601 full range. Errors (decode kind):
// "avif: short buffer" for fewer pixel bytes than the size needs, "avif: "
// and libavif's text for anything the library refuses (no AV1 encoder
// built in, a side of 0).
ThumbResult<std::vector<std::uint8_t>> encode_avif_rgba(const Rgba8Image& image, int quality, int speed,
                                                        int alpha_quality);

}  // namespace marlun::decode
