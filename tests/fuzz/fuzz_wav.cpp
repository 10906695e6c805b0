// WAV chunk walk and sample conversion.
#include <memory>
#include <vector>

#include "decode/media/audio_source.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto source = marlun::decode::wav_source_from(std::make_unique<marlun::fuzz::InputReadAt>(data, size), size);
  if (!source) return 0;
  std::vector<float> out;
  // Whatever the header claims, reads stop at what the input holds.
  for (int i = 0; i < 64; ++i) {
    auto n = source->read_frames(out, 1024);
    if (!n || *n == 0) break;
  }
  source->seek_frame(~std::uint64_t{0});
  (void)source->read_frames(out, 1);
  return 0;
}
