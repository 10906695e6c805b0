// WOFF 1.0 unpacking, the sfnt checks, FreeType's face parse, names and coverage.
#include <vector>

#include "decode/fonts/font_info.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto sfnt = marlun::decode::font_sfnt_bytes(std::vector<std::uint8_t>(data, data + size));
  if (sfnt) (void)marlun::decode::font_info_of_sfnt(*sfnt);
  return 0;
}
