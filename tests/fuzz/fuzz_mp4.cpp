// QuickTime and MP4 box trees: movie and track headers, keys and user data.
#include <vector>

#include "decode/media/video_facts.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto reader = marlun::decode::SourceReader::from_bytes(std::vector<std::uint8_t>(data, data + size));
  (void)marlun::decode::read_video_facts(reader);
  return 0;
}
