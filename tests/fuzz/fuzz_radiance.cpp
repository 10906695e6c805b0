// Radiance RGBE: header lines, the resolution line, flat and run-length
// scanlines, then the tone map.
#include <cstring>
#include <memory>

#include "decode/hdr_codec.hpp"
#include "decode/hdr_image.hpp"

namespace {

struct Bytes final : marlun::decode::ReadAt {
  const std::uint8_t* data;
  std::size_t size;
  Bytes(const std::uint8_t* d, std::size_t s) : data(d), size(s) {}
  std::expected<std::size_t, marlun::IoError> read_at(std::span<std::uint8_t> buf, std::uint64_t offset) override {
    if (offset >= size) return 0;
    const std::size_t n = std::min<std::size_t>(buf.size(), size - offset);
    std::memcpy(buf.data(), data + offset, n);
    return n;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marlun::decode;
  auto reader = HdrImageReader::over(std::make_shared<Bytes>(data, size), size, "fuzz.hdr");
  if (!reader || reader->format() != HdrFormat::Radiance) return 0;
  // Far below the real limit, so a tiny input claiming a huge picture stays cheap.
  HdrLimits limits;
  limits.max_alloc = 16 * 1024 * 1024;
  reader->set_limits(limits);
  auto decoder = reader->make_decoder();
  if (!decoder) return 0;
  auto image = (*decoder)->decode();
  if (!image) return 0;
  DecodeEnv env;
  env.processors = 2;
  (void)tone_map_hdr(image->pixels, image->channels, image->width, image->height, env);
  return 0;
}
