// One lossless JPEG tile as a DNG stores it.
#include "decode/raw/lossless_jpeg.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A DNG tile is at most a few million samples; a larger limit only lets a
  // 20-byte header ask for gigabytes.
  (void)marlun::decode::decode_lossless_jpeg(std::span<const std::uint8_t>(data, size), 1u << 22);
  return 0;
}
