/*
 * Converts RGBA pixels to a YUV image, encodes that and returns the file as a vector. The image
 * and the encoder are released by their deleters, while the library's output buffer is freed by
 * hand once the encoder has run.
 */
#include "decode/thumbs/avif_encode.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include <avif/avif.h>

namespace marlun::decode {

namespace {

// libavif 0.11 speaks quantizers (0 best .. 63 worst); quality maps onto them
// as its later releases do.
int quantizer_of(int quality) { return ((100 - std::clamp(quality, 0, 100)) * 63 + 50) / 100; }

ThumbError avif_error(const std::string& text) { return ThumbError::decode("avif: " + text); }

struct ImageDeleter {
  void operator()(avifImage* i) const { avifImageDestroy(i); }
};
struct EncoderDeleter {
  void operator()(avifEncoder* e) const { avifEncoderDestroy(e); }
};

}  // namespace

ThumbResult<std::vector<std::uint8_t>> encode_avif_rgba(const Rgba8Image& image, int quality, int speed,
                                                        int alpha_quality) {
  // libavif reads through a bare pointer, so the size is checked first. The product is taken in 64
  // bits: 40000 × 30000 × 4 is 4.8 billion, more than 32 bits hold.
  if (image.pixels.size() < std::uint64_t{image.width} * image.height * 4)
    return thumb_fail(avif_error("short buffer"));
  std::unique_ptr<avifImage, ImageDeleter> yuv(avifImageCreate(image.width, image.height, 8, AVIF_PIXEL_FORMAT_YUV420));
  if (!yuv) return thumb_fail(avif_error(avifResultToString(AVIF_RESULT_OUT_OF_MEMORY)));
  // Range and matrix must be set before the conversion below, which reads them from this image to
  // choose its formula.
  yuv->yuvRange = AVIF_RANGE_FULL;
  yuv->colorPrimaries = AVIF_COLOR_PRIMARIES_BT709;
  yuv->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;
  yuv->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT601;

  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, yuv.get());
  rgb.format = AVIF_RGB_FORMAT_RGBA;
  rgb.depth = 8;
  rgb.pixels = const_cast<std::uint8_t*>(image.pixels.data());  // read only: RGB to YUV
  rgb.rowBytes = image.width * 4;
  if (const avifResult r = avifImageRGBToYUV(yuv.get(), &rgb); r != AVIF_RESULT_OK)
    return thumb_fail(avif_error(avifResultToString(r)));

  std::unique_ptr<avifEncoder, EncoderDeleter> encoder(avifEncoderCreate());
  if (!encoder) return thumb_fail(avif_error(avifResultToString(AVIF_RESULT_OUT_OF_MEMORY)));
  encoder->speed = std::clamp(speed, AVIF_SPEED_SLOWEST, AVIF_SPEED_FASTEST);
  // Equal minimum and maximum pin the quantizer, so quality alone decides it: 80 gives (20 × 63 +
  // 50) / 100 = 13, 100 gives 0 and 0 gives 63.
  encoder->minQuantizer = encoder->maxQuantizer = quantizer_of(quality);
  encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = quantizer_of(alpha_quality);
  encoder->maxThreads = 1;  // the callers run several encodes side by side

  avifRWData out = AVIF_DATA_EMPTY;
  const avifResult r = avifEncoderWrite(encoder.get(), yuv.get(), &out);
  if (r != AVIF_RESULT_OK) {
    avifRWDataFree(&out);
    std::string text = avifResultToString(r);
    // The encoder's own detail, when it left one, follows the general result text.
    if (encoder->diag.error[0] != '\0') text += std::string(": ") + encoder->diag.error;
    return thumb_fail(avif_error(text));
  }
  std::vector<std::uint8_t> bytes(out.data, out.data + out.size);
  avifRWDataFree(&out);
  return bytes;
}

}  // namespace marlun::decode
