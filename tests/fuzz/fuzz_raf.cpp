// Fuji RAF headers and the JPEG and EXIF they point at.
#include <cstring>

#include "decode/io/containers.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  if (bytes.size() < 15) bytes.resize(15, 0);
  std::memcpy(bytes.data(), "FUJIFILMCCD-RAW", 15);
  auto r = marlun::decode::SourceReader::from_bytes(std::move(bytes));
  (void)marlun::decode::parse_raw_container(r);
  return 0;
}
