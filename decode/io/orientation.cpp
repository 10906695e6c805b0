/*
 * Turns or mirrors a decoded picture upright by its EXIF orientation, copying pixel by pixel into
 * a second buffer.
 */
#include "decode/io/orientation.hpp"

#include <cstring>

namespace marlun::decode {

Rgba8Image apply_exif_orientation(Rgba8Image image, std::uint16_t orientation) {
  // 1 is already upright and other values outside 2 to 8 have no turn, so the picture goes back
  // unchanged.
  if (orientation < 2 || orientation > 8) return image;
  const std::size_t w = image.width, h = image.height;
  // 5 to 8 exchange rows and columns: a 4x3 picture becomes 3x4.
  const bool swap = orientation >= 5;
  Rgba8Image out = Rgba8Image::unfilled(swap ? image.height : image.width, swap ? image.width : image.height);
  // The turned picture is the decode's picture now: it keeps the decode's slot.
  out.hold = image.hold;
  const std::uint8_t* src = image.pixels.data();
  std::uint8_t* dst = out.pixels.data();
  const std::size_t ow = out.width, oh = out.height;
  for (std::size_t r = 0; r < oh; ++r) {
    for (std::size_t c = 0; c < ow; ++c) {
      std::size_t sr = 0, sc = 0;
      // Finds the source pixel for each output pixel, so the unfilled buffer ends up fully
      // written. With orientation 6 and a 4x3 source, output (0, 0) reads row 2, column 0, the
      // bottom left.
      switch (orientation) {
        case 2:
          sr = r, sc = w - 1 - c;
          break;
        case 3:
          sr = h - 1 - r, sc = w - 1 - c;
          break;
        case 4:
          sr = h - 1 - r, sc = c;
          break;
        case 5:
          sr = c, sc = r;
          break;
        case 6:
          sr = h - 1 - c, sc = r;
          break;
        case 7:
          sr = h - 1 - c, sc = w - 1 - r;
          break;
        default:
          sr = c, sc = w - 1 - r;
          break;  // 8: 90° counter-clockwise
      }
      std::memcpy(dst + (r * ow + c) * 4, src + (sr * w + sc) * 4, 4);
    }
  }
  return out;
}

}  // namespace marlun::decode
