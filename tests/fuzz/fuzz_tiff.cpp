// TIFF and EXIF directories with maker notes, as a TIFF-based raw.
#include "decode/io/containers.hpp"
#include "decode/io/tiff_scan.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto r = marlun::fuzz::reader_of(data, size);
  (void)marlun::decode::read_tiff_scan(r, 0);
  if (size > 0 && data[0] != 'F') (void)marlun::decode::parse_raw_container(r);
  return 0;
}
