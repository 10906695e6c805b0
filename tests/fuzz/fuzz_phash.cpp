// The perceptual hash and the palette of whatever a thumbnail JPEG may hold.
#include <cstddef>
#include <cstdint>
#include <span>

#include "decode/thumbs/palette.hpp"
#include "decode/thumbs/phash.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)marlun::decode::compute_phash(bytes);
  (void)marlun::decode::extract_palette(bytes, 9);
  return 0;
}
