#include "decode/thumbs/palette.hpp"

namespace marlun::decode {

ThumbResult<std::vector<PaletteColor>> extract_palette(std::span<const std::uint8_t>, std::uint32_t) {
  return thumb_fail(ThumbError::unsupported("not written yet"));
}

}  // namespace marlun::decode
