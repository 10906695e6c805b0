// JPEG marker streams with EXIF, MPF and ICC profile chunks.
#include "decode/io/containers.hpp"
#include "decode/jpeg/jpeg_icc.hpp"
#include "decode/jpeg/jpeg_markers.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto r = marlun::fuzz::reader_of(data, size);
  (void)marlun::decode::scan_jpeg_markers(r, 0, size);
  (void)marlun::decode::parse_jpeg_container(r);
  (void)marlun::decode::extract_jpeg_icc_profile(std::span<const std::uint8_t>(data, size));
  return 0;
}
