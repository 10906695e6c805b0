// BMP through stb_image.
#include <stb/stb_image.h>

#include <climits>
#include <cstring>
#include <memory>

#include "decode/io/codec_decoders.hpp"

namespace marlun::decode::codec {

namespace {

// stb's callback reader loses the first byte of files shorter than its
// buffer, so it reads from memory: the header first, the whole file later.
constexpr std::size_t kHeaderBytes = 1024;

std::string stb_error() {
  const char* text = stbi_failure_reason();
  return std::string("BMP: ") + (text != nullptr ? text : "unreadable");
}

class BmpDecoder final : public CodecDecoder {
 public:
  explicit BmpDecoder(CodecInput& in) : in_(in) {}

  ThumbResult<void> open(const CodecLimits& limits) {
    limits_ = limits;
    std::uint8_t magic[2] = {};
    // stb tries other formats when its BMP test fails; only BMP is wanted here.
    if (in_.read_at(magic, 0) != 2 || magic[0] != 'B' || magic[1] != 'M')
      return thumb_fail(codec_failure(in_, "BMP: not a BMP file"));
    std::uint8_t head[kHeaderBytes];
    const std::size_t got = in_.read_at(head, 0);
    int w = 0, h = 0, comp = 0;
    if (stbi_info_from_memory(head, static_cast<int>(got), &w, &h, &comp) == 0)
      return thumb_fail(codec_failure(in_, stb_error()));
    // A top-down file reports its height negative here (and positive when loaded).
    if (h < 0 && h != INT_MIN) h = -h;
    if (w <= 0 || h <= 0) return thumb_fail(ThumbError::decode("BMP: bad size"));
    header_.width = static_cast<std::uint32_t>(w);
    header_.height = static_cast<std::uint32_t>(h);
    header_.has_alpha = comp == 4;
    header_.native_bytes = std::uint64_t{header_.width} * header_.height * (comp == 4 ? 4 : 3);
    return {};
  }

  ThumbResult<void> decode(std::span<std::uint8_t> rgba) override {
    // stb hands back a buffer of its own, as large as the result.
    if (rgba.size() > limits_.max_alloc) return thumb_fail(ThumbError::decode("Memory limit exceeded"));
    if (in_.size() > limits_.max_alloc || in_.size() > 0x7FFFFFFF)
      return thumb_fail(ThumbError::decode("Memory limit exceeded"));
    auto bytes = read_whole(in_, limits_.max_alloc);
    if (!bytes) return thumb_fail(bytes.error());
    int w = 0, h = 0, comp = 0;
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(bytes->data(), static_cast<int>(bytes->size()), &w, &h, &comp, 4), stbi_image_free);
    if (!pixels) return thumb_fail(codec_failure(in_, stb_error()));
    if (std::uint32_t(w) != header_.width || std::uint32_t(h) != header_.height)
      return thumb_fail(ThumbError::decode("BMP: size changed while reading"));
    std::memcpy(rgba.data(), pixels.get(), rgba.size());
    return {};
  }

 private:
  CodecInput& in_;
  CodecLimits limits_;
};

}  // namespace

DecoderResult open_bmp_decoder(CodecInput& in, const CodecLimits& limits) {
  auto d = std::make_unique<BmpDecoder>(in);
  if (auto ok = d->open(limits); !ok) return thumb_fail(ok.error());
  return std::unique_ptr<CodecDecoder>(std::move(d));
}

}  // namespace marlun::decode::codec
