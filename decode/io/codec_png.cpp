// PNG through libpng: every colour type and depth expanded to 8-bit RGBA,
// 16-bit samples scaled with rounding.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "decode/io/codec_decoders.hpp"

namespace marlun::decode::codec {

namespace {

// Everything libpng touches, at a fixed address; the functions that may
// longjmp hold only plain locals.
struct PngState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  CodecInput* in = nullptr;
  // Holds the text of the last failure, cut to 255 characters and a terminator by snprintf; it
  // stays empty until something fails.
  char message[256] = {};
};

// libpng requires that its error handler never returns. The text is copied first because it may
// sit in a stack frame that the jump discards; png_longjmp then lands in the latest setjmp, in
// read_info or read_rows, which returns 1.
void on_error(png_structp png, png_const_charp text) {
  auto* s = static_cast<PngState*>(png_get_error_ptr(png));
  std::snprintf(s->message, sizeof s->message, "%s", text);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// libpng takes a normal return to mean that all n bytes arrived, so a short read has to become an
// error here; png_error does not come back.
void on_read(png_structp png, png_bytep out, std::size_t n) {
  auto* s = static_cast<PngState*>(png_get_io_ptr(png));
  if (s->in->read(out, n) != n) png_error(png, "unexpected end of file");
}

// The setjmp frame must still be live when an error jumps to it, so this phase and read_rows each
// arm their own. Keeping them out of line separates that frame from callers that own objects with
// destructors.
[[gnu::noinline]] int read_info(PngState* s, std::uint32_t max_w, std::uint32_t max_h, std::uint64_t max_alloc) {
  if (setjmp(png_jmpbuf(s->png)) != 0) return 1;
  // Limits come before png_read_info, since libpng applies them while it parses the header and
  // chunks.
  png_set_user_limits(s->png, max_w, max_h);
  png_set_chunk_malloc_max(s->png, static_cast<png_alloc_size_t>(max_alloc));
  png_set_read_fn(s->png, s, on_read);
  png_read_info(s->png, s->info);
  return 0;
}

[[gnu::noinline]] int read_rows(PngState* s, png_bytepp rows, std::size_t row_bytes) {
  if (setjmp(png_jmpbuf(s->png)) != 0) return 1;
  png_structp png = s->png;
  const png_byte type = png_get_color_type(png, s->info);
  const bool has_trns = png_get_valid(png, s->info, PNG_INFO_tRNS) != 0;
  // Palette indices become RGB, grey below 8 bits becomes 8 bits, and a tRNS chunk becomes a real
  // alpha channel.
  png_set_expand(png);
  // Scaling rounds where dropping the low byte would not: sample 0x00FF becomes 1, not 0.
  if (png_get_bit_depth(png, s->info) == 16) png_set_scale_16(png);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  // The opaque fourth byte is added only when neither the colour type nor tRNS supplies alpha;
  // otherwise the pixel already has four channels.
  if ((type & PNG_COLOR_MASK_ALPHA) == 0 && !has_trns) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  // png_read_image needs the interlace passes merged into full rows, and this must be requested
  // before png_read_update_info fixes the row layout.
  png_set_interlace_handling(png);
  png_read_update_info(png, s->info);
  // libpng writes its own row size through each row pointer, so a mismatch would run past the
  // caller's rows. A width of 100 must give 400.
  if (png_get_rowbytes(png, s->info) != row_bytes) {
    std::snprintf(s->message, sizeof s->message, "unexpected row size after conversion");
    return 1;
  }
  png_read_image(png, rows);
  return 0;
}

class PngDecoder final : public CodecDecoder {
 public:
  explicit PngDecoder(CodecInput& in) { state_.in = &in; }
  ~PngDecoder() override {
    // open can fail between the two create calls, so the info struct may still be null while png
    // is set.
    if (state_.png != nullptr) png_destroy_read_struct(&state_.png, state_.info ? &state_.info : nullptr, nullptr);
  }
  PngDecoder(const PngDecoder&) = delete;
  PngDecoder& operator=(const PngDecoder&) = delete;

  ThumbResult<void> open(const CodecLimits& limits) {
    state_.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state_, on_error, on_warning);
    if (state_.png == nullptr) return thumb_fail(ThumbError::decode("png_create_read_struct failed"));
    state_.info = png_create_info_struct(state_.png);
    if (state_.info == nullptr) return thumb_fail(ThumbError::decode("png_create_info_struct failed"));
    if (read_info(&state_, limits.max_width, limits.max_height, limits.max_alloc) != 0)
      return thumb_fail(codec_failure(*state_.in, state_.message));
    png_structp png = state_.png;
    header_.width = png_get_image_width(png, state_.info);
    header_.height = png_get_image_height(png, state_.info);
    const png_byte type = png_get_color_type(png, state_.info);
    const bool trns = png_get_valid(png, state_.info, PNG_INFO_tRNS) != 0;
    std::uint64_t channels = 0;
    // Counts channels after palette and tRNS expansion but before grey becomes RGB: a palette
    // image counts 3, or 4 with tRNS.
    switch (type) {
      case PNG_COLOR_TYPE_GRAY:
        channels = trns ? 2 : 1;
        break;
      case PNG_COLOR_TYPE_GRAY_ALPHA:
        channels = 2;
        break;
      case PNG_COLOR_TYPE_RGB:
      case PNG_COLOR_TYPE_PALETTE:
        channels = trns ? 4 : 3;
        break;
      default:
        channels = 4;
    }
    header_.has_alpha = channels == 2 || channels == 4;
    // Depths below 8 count as a whole byte. A 100x50 RGB image at 16 bits gives 100 * 50 * 3 * 2 =
    // 30000 native bytes.
    const std::uint64_t sample = png_get_bit_depth(png, state_.info) == 16 ? 2 : 1;
    header_.native_bytes = std::uint64_t{header_.width} * header_.height * channels * sample;
    return {};
  }

  std::optional<std::vector<std::uint8_t>> icc() override {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    // The profile pointer refers to memory owned by the info struct, so the caller gets a copy.
    if (png_get_iCCP(state_.png, state_.info, &name, &compression, &profile, &length) == 0 || length == 0)
      return std::nullopt;
    return std::vector<std::uint8_t>(profile, profile + length);
  }

  std::uint16_t orientation() override {
    png_uint_32 length = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(state_.png, state_.info, &length, &exif) == 0 || exif == nullptr) return 1;
    return exif_block_orientation({exif, length});
  }

  ThumbResult<void> decode(std::span<std::uint8_t> rgba) override {
    const std::size_t stride = std::size_t(header_.width) * 4;
    // The row table lives here and not in read_rows, where a longjmp would skip its destructor.
    // rgba must hold height * stride bytes.
    std::vector<png_bytep> rows(header_.height);
    for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = rgba.data() + y * stride;
    if (read_rows(&state_, rows.data(), stride) != 0) return thumb_fail(codec_failure(*state_.in, state_.message));
    return {};
  }

 private:
  PngState state_;
};

}  // namespace

DecoderResult open_png_decoder(CodecInput& in, const CodecLimits& limits) {
  // The decoder keeps only a pointer to the input, so the input must outlive it.
  auto d = std::make_unique<PngDecoder>(in);
  if (auto ok = d->open(limits); !ok) return thumb_fail(ok.error());
  return std::unique_ptr<CodecDecoder>(std::move(d));
}

}  // namespace marlun::decode::codec
