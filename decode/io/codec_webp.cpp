// WebP through libwebp: still images straight into the output, animations
// by their first frame on the canvas; EXIF and ICCP chunks through the demuxer.
#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>

#include "decode/io/codec_decoders.hpp"

namespace marlun::decode::codec {

namespace {

const char* status_text(VP8StatusCode s) {
  switch (s) {
    case VP8_STATUS_OK:
      return "ok";
    case VP8_STATUS_OUT_OF_MEMORY:
      return "WebP: out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "WebP: invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "WebP: bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "WebP: unsupported feature";
    case VP8_STATUS_SUSPENDED:
      return "WebP: suspended";
    case VP8_STATUS_USER_ABORT:
      return "WebP: user abort";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "WebP: not enough data";
  }
  // Reached only for a status value outside the cases above.
  return "WebP: unknown error";
}

// Keeps the whole file in memory, because the header parse, the demuxer and both decode paths work
// from the same bytes. open must succeed before decode, which relies on the size, the limits and
// the animation flag it stores.
class WebpDecoder final : public CodecDecoder {
 public:
  WebpDecoder(CodecInput& in, PixelBuffer bytes) : in_(in), bytes_(std::move(bytes)) {}

  ThumbResult<void> open(const CodecLimits& limits) {
    limits_ = limits;
    WebPBitstreamFeatures f;
    const VP8StatusCode s = WebPGetFeatures(bytes_.data(), bytes_.size(), &f);
    if (s != VP8_STATUS_OK) return thumb_fail(codec_failure(in_, status_text(s)));
    header_.width = static_cast<std::uint32_t>(f.width);
    header_.height = static_cast<std::uint32_t>(f.height);
    animated_ = f.has_animation != 0;
    // An animation counts as having alpha whatever its flag says, since its frames need not cover
    // the whole canvas.
    header_.has_alpha = f.has_alpha != 0 || animated_;
    header_.native_bytes = std::uint64_t{header_.width} * header_.height * (header_.has_alpha ? 4 : 3);

    WebPData data{bytes_.data(), bytes_.size()};
    WebPDemuxer* demux = WebPDemux(&data);
    // A null demuxer is not treated as a failure: the image keeps orientation 1 and no profile,
    // and decode can still be tried.
    if (demux != nullptr) {
      WebPChunkIterator it;
      if (WebPDemuxGetChunk(demux, "EXIF", 1, &it)) {
        std::span<const std::uint8_t> exif(it.chunk.bytes, it.chunk.size);
        // The EXIF chunk may carry the six-byte prefix known from JPEG; it is cut off so that the
        // block starts at its TIFF header. The length test comes first to keep memcmp inside the
        // chunk.
        if (exif.size() > 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) exif = exif.subspan(6);
        orientation_ = exif_block_orientation(exif);
        WebPDemuxReleaseChunkIterator(&it);
      }
      if (WebPDemuxGetChunk(demux, "ICCP", 1, &it)) {
        if (it.chunk.size > 0) icc_.emplace(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
        // Iterators are released before the demuxer they came from is deleted.
        WebPDemuxReleaseChunkIterator(&it);
      }
      WebPDemuxDelete(demux);
    }
    return {};
  }

  std::optional<std::vector<std::uint8_t>> icc() override { return icc_; }
  std::uint16_t orientation() override { return orientation_; }

  ThumbResult<void> decode(std::span<std::uint8_t> rgba) override {
    // Estimates the decoder's own memory: 4000x3000 is 12 million pixels, so 48 million bytes for
    // a still image and 96 million for an animation. An estimate equal to the limit passes.
    const std::uint64_t pixels = std::uint64_t{header_.width} * header_.height;
    // Lossless and animated decoding keep whole frames of their own.
    if (pixels * (animated_ ? 8 : 4) > limits_.max_alloc)
      return thumb_fail(ThumbError::decode("Memory limit exceeded"));
    if (animated_) return first_frame(rgba);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return thumb_fail(ThumbError::decode("WebP: library version mismatch"));
    config.output.colorspace = MODE_RGBA;
    // With external memory libwebp writes straight into rgba, and WebPFreeDecBuffer leaves that
    // buffer to its owner. The stride and size below let the library refuse a buffer that is too
    // small.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = rgba.data();
    config.output.u.RGBA.stride = static_cast<int>(header_.width * 4);
    config.output.u.RGBA.size = rgba.size();
    const VP8StatusCode s = WebPDecode(bytes_.data(), bytes_.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (s != VP8_STATUS_OK) return thumb_fail(ThumbError::decode(status_text(s)));
    return {};
  }

 private:
  // The animation decoder composes the frame on a full canvas it owns, so the pixels must be
  // copied out before it is deleted.
  ThumbResult<void> first_frame(std::span<std::uint8_t> rgba) {
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return thumb_fail(ThumbError::decode("WebP: library version mismatch"));
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    WebPData data{bytes_.data(), bytes_.size()};
    WebPAnimDecoder* dec = WebPAnimDecoderNew(&data, &options);
    if (dec == nullptr) return thumb_fail(ThumbError::decode("WebP: animation could not be read"));
    WebPAnimInfo info;
    std::uint8_t* frame = nullptr;
    int timestamp = 0;
    // The order matters: info is valid only after GetInfo succeeds, and the canvas must match the
    // header size before a frame is fetched.
    const bool ok = WebPAnimDecoderGetInfo(dec, &info) && info.canvas_width == header_.width &&
                    info.canvas_height == header_.height && WebPAnimDecoderGetNext(dec, &frame, &timestamp) &&
                    frame != nullptr;
    // Copies as many bytes as the output holds, so rgba must be exactly width * height * 4 bytes.
    if (ok) std::memcpy(rgba.data(), frame, rgba.size());
    WebPAnimDecoderDelete(dec);
    if (!ok) return thumb_fail(ThumbError::decode("WebP: first frame could not be decoded"));
    return {};
  }

  CodecInput& in_;
  PixelBuffer bytes_;
  // Saved by open because decode applies max_alloc again, this time to the pixels.
  CodecLimits limits_;
  bool animated_ = false;
  std::uint16_t orientation_ = 1;
  std::optional<std::vector<std::uint8_t>> icc_;
};

}  // namespace

DecoderResult open_webp_decoder(CodecInput& in, const CodecLimits& limits) {
  // max_alloc bounds the file bytes held here; decode checks its frame memory separately, so the
  // two are not added up.
  auto bytes = read_whole(in, limits.max_alloc);
  if (!bytes) return thumb_fail(bytes.error());
  auto d = std::make_unique<WebpDecoder>(in, std::move(*bytes));
  if (auto ok = d->open(limits); !ok) return thumb_fail(ok.error());
  return std::unique_ptr<CodecDecoder>(std::move(d));
}

}  // namespace marlun::decode::codec
