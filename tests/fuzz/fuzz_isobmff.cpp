// ISO-BMFF box trees: Canon CR3 and the Exif item of HEIF files.
#include <cstring>

#include "decode/io/containers.hpp"
#include "decode/io/image_headers.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto r = marlun::fuzz::reader_of(data, size);
  (void)marlun::decode::find_heif_exif(r);
  if (marlun::decode::is_cr3_file(r)) (void)marlun::decode::parse_raw_container(r);
  return 0;
}
