// The band splice's header walk and checks over any two band streams:
// 4 bytes (little-endian) give band 0's length, band 1 is the rest.
#include <cstring>
#include <vector>

#include "decode/jpeg/jpeg_encode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marlun::decode;
  if (size < 4) return 0;
  std::uint32_t first = 0;
  std::memcpy(&first, data, 4);
  data += 4, size -= 4;
  first = static_cast<std::uint32_t>(std::min<std::size_t>(first, size));
  std::vector<JpegBand> bands{{128, JpegBytes(data, data + first)}, {100, JpegBytes(data + first, data + size)}};
  (void)join_jpeg_bands(bands, 228);
  return 0;
}
