// GIF frame counting.
#include <span>

#include "decode/media/media_probe.hpp"

// Hands the whole input to the frame counter and drops the count.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)marlun::decode::count_gif_frames(std::span<const std::uint8_t>(data, size));
  return 0;
}
