// Radiance RGBE: header lines, the resolution line, flat and run-length
// scanlines, then the tone map.
#include <memory>

#include "core/base/threads.hpp"
#include "decode/hdr/hdr_codec.hpp"
#include "decode/hdr/hdr_image.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marlun::decode;
  auto reader = HdrImageReader::over(std::make_shared<marlun::fuzz::InputReadAt>(data, size), size, "fuzz.hdr");
  if (!reader || reader->format() != HdrFormat::Radiance) return 0;
  // Far below the real limit, so a tiny input claiming a huge picture stays cheap.
  HdrLimits limits;
  limits.max_alloc = 16 * 1024 * 1024;
  reader->set_limits(limits);
  auto decoder = reader->make_decoder();
  if (!decoder) return 0;
  auto image = (*decoder)->decode();
  if (!image) return 0;
  marlun::Threads threads;
  DecodeEnv env;
  env.processors = 2;
  env.workers = &threads;
  (void)tone_map_hdr(image->pixels, image->channels, image->width, image->height, env);
  return 0;
}
