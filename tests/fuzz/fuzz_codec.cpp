// The general image codec over any bytes: the first byte picks the kind the
// file's name would give, the rest is the file. Limits are kept small so a
// header's claims cost the fuzzer no real memory.
#include "decode/io/image_codec.hpp"
#include "tests/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace marlun::decode;
  if (size < 1) return 0;
  static constexpr MediaKind kKinds[] = {MediaKind::Png, MediaKind::Jpeg, MediaKind::Tiff, MediaKind::Webp,
                                         MediaKind::Gif, MediaKind::Bmp,  MediaKind::Other};
  const MediaKind kind = kKinds[data[0] % std::size(kKinds)];
  marlun::fuzz::InputReadAt file(data + 1, size - 1);
  const CodecLimits limits{.max_width = 4096,
                           .max_height = 4096,
                           .max_pixels = 4'000'000,
                           .max_alloc = 64u << 20,
                           .max_estimate = 128u << 20};
  (void)decode_codec_image(file, size - 1, kind, limits);
  return 0;
}
