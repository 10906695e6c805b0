// TIFF through libtiff's RGBA reader: the first image of the file at any
// depth and photometric interpretation libtiff can turn into 8-bit RGBA.
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "decode/io/codec_decoders.hpp"

namespace marlun::decode::codec {

namespace {

// TIFFRGBAImageGet packs each pixel into a 32-bit word with red in the lowest byte. In
// little-endian memory that reads R, G, B, A, which lets decode write straight into the byte span.
static_assert(std::endian::native == std::endian::little, "libtiff's packed ABGR is RGBA bytes only here");

struct TiffState {
  CodecInput* in = nullptr;
  char message[512] = {};
  // Set by the first error, so that later follow-on errors do not replace the message.
  bool have_message = false;
};

tmsize_t on_read(thandle_t h, void* buf, tmsize_t n) {
  auto* s = static_cast<TiffState*>(h);
  if (n <= 0) return 0;
  return static_cast<tmsize_t>(s->in->read(static_cast<std::uint8_t*>(buf), static_cast<std::size_t>(n)));
}
tmsize_t on_write(thandle_t, void*, tmsize_t) { return -1; }
// off is unsigned, so a negative relative seek arrives wrapped, and the 64-bit addition wraps
// back: at position 100, an offset of -10 gives 90. SEEK_SET keeps base 0. The result is the
// position the input really reports, not the one asked for.
toff_t on_seek(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<TiffState*>(h);
  std::uint64_t base = 0;
  if (whence == SEEK_CUR)
    base = s->in->tell();
  else if (whence == SEEK_END)
    base = s->in->size();
  s->in->seek(base + off);
  return s->in->tell();
}
// The input belongs to the caller, so closing the TIFF handle leaves it alone.
int on_close(thandle_t) { return 0; }
toff_t on_size(thandle_t h) { return static_cast<TiffState*>(h)->in->size(); }
// Returning 0 declines memory mapping, so libtiff goes through on_read and on_seek.
int on_map(thandle_t, void**, toff_t*) { return 0; }
void on_unmap(thandle_t, void*, toff_t) {}

// The nonzero return tells libtiff that the error is handled and keeps it from the global handler.
// The module name, when there is one, goes in front of the text.
int on_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* s = static_cast<TiffState*>(user);
  if (!s->have_message) {
    char text[400];
    std::vsnprintf(text, sizeof text, fmt, ap);
    if (module != nullptr && *module != '\0')
      std::snprintf(s->message, sizeof s->message, "%s: %s", module, text);
    else
      std::snprintf(s->message, sizeof s->message, "%s", text);
    s->have_message = true;
  }
  return 1;
}
// Swallows warnings in the same way, without recording them, so failure never reports one.
int on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

class TiffDecoder final : public CodecDecoder {
 public:
  explicit TiffDecoder(CodecInput& in) { state_.in = &in; }
  ~TiffDecoder() override {
    if (tif_ != nullptr) TIFFClose(tif_);
  }
  TiffDecoder(const TiffDecoder&) = delete;
  TiffDecoder& operator=(const TiffDecoder&) = delete;

  ThumbResult<void> open(const CodecLimits& limits) {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (opts == nullptr) return thumb_fail(ThumbError::decode("TIFFOpenOptionsAlloc failed"));
    // This caps a single libtiff allocation, not the sum of them.
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(limits.max_alloc));
    TIFFOpenOptionsSetErrorHandlerExtR(opts, on_error, &state_);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, on_warning, &state_);
    tif_ = TIFFClientOpenExt("image", "rm", &state_, on_read, on_write, on_seek, on_close, on_size, on_map, on_unmap,
                             opts);
    // The options are needed only during the open call, so they are freed before its result is
    // checked and neither path leaks them.
    TIFFOpenOptionsFree(opts);
    if (tif_ == nullptr) return thumb_fail(failure("not a readable TIFF file"));

    std::uint32_t w = 0, h = 0;
    if (TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &w) != 1 || TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &h) != 1)
      return thumb_fail(failure("TIFF image size missing"));
    // The photometric tag is read without library defaults, so a file that lacks it keeps the
    // value set here.
    std::uint16_t spp = 1, bits = 1, photometric = PHOTOMETRIC_MINISBLACK, orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif_, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif_, TIFFTAG_ORIENTATION, &orientation);
    // Orientation is defined for 1 to 8 only; 0 or 9, for example, is read as 1.
    orientation_ = orientation >= 1 && orientation <= 8 ? orientation : 1;
    header_.width = w;
    header_.height = h;
    // A palette file stores one index per pixel but stands for three colour channels, so it counts
    // as 3.
    const std::uint64_t channels = photometric == PHOTOMETRIC_PALETTE ? 3 : std::max<std::uint16_t>(spp, 1);
    // Bits round up to whole bytes: 1 bit gives 1, 12 bits give 2, 16 bits give 2.
    const std::uint64_t sample = std::max<std::uint64_t>(1, (bits + 7u) / 8u);
    header_.native_bytes = std::uint64_t{w} * h * channels * sample;

    std::uint16_t extra_count = 0;
    std::uint16_t* extra = nullptr;
    if (TIFFGetField(tif_, TIFFTAG_EXTRASAMPLES, &extra_count, &extra) == 1 && extra_count >= 1 && extra != nullptr) {
      const std::uint16_t kind = extra[0];
      if (kind == EXTRASAMPLE_UNASSALPHA) {
        // libtiff would multiply the colour by alpha; reading the samples as
        // already multiplied hands them over untouched.
        std::vector<std::uint16_t> as_assoc(extra, extra + extra_count);
        // The edit goes to a copy because extra points into libtiff's own array for this tag,
        // which TIFFSetField replaces. The premultiplied flag is not set here, since the stored
        // colour is still straight.
        as_assoc[0] = EXTRASAMPLE_ASSOCALPHA;
        TIFFSetField(tif_, TIFFTAG_EXTRASAMPLES, extra_count, as_assoc.data());
        header_.has_alpha = true;
      } else if (kind == EXTRASAMPLE_ASSOCALPHA) {
        header_.has_alpha = true;
        header_.premultiplied = true;
      } else if (kind == EXTRASAMPLE_UNSPECIFIED && spp > 3) {
        // Matches libtiff's RGBA reader, which takes an unspecified extra sample as alpha only
        // above three samples: RGB plus one counts, grey plus one does not.
        header_.has_alpha = true;
      }
    }
    return {};
  }

  std::optional<std::vector<std::uint8_t>> icc() override {
    std::uint32_t length = 0;
    void* data = nullptr;
    if (TIFFGetField(tif_, TIFFTAG_ICCPROFILE, &length, &data) != 1 || data == nullptr || length == 0)
      return std::nullopt;
    const auto* p = static_cast<const std::uint8_t*>(data);
    return std::vector<std::uint8_t>(p, p + length);
  }

  std::uint16_t orientation() override { return orientation_; }

  ThumbResult<void> decode(std::span<std::uint8_t> rgba) override {
    char emsg[1024] = {};
    if (TIFFRGBAImageOK(tif_, emsg) != 1) return thumb_fail(failure(emsg));
    TIFFRGBAImage img;
    std::memset(&img, 0, sizeof img);
    // The 1 asks libtiff to stop at the first read error instead of carrying on with a partly
    // filled image.
    if (TIFFRGBAImageBegin(&img, tif_, 1, emsg) != 1) return thumb_fail(failure(emsg));
    // Asking for the file's own orientation gets the rows as stored; the
    // turning is done afterwards like every other format's.
    img.req_orientation = orientation_;
    const int ok = TIFFRGBAImageGet(&img, reinterpret_cast<std::uint32_t*>(rgba.data()), header_.width, header_.height);
    // Runs before ok is tested, so the reader's buffers are released on failure too.
    TIFFRGBAImageEnd(&img);
    if (ok != 1) return thumb_fail(failure("TIFF image could not be read"));
    // Grey and colour without alpha come out with alpha 255 already.
    return {};
  }

 private:
  // Prefers the first message libtiff gave and falls back to the caller's text when it gave none.
  ThumbError failure(const char* fallback) {
    return codec_failure(*state_.in, state_.have_message ? state_.message : fallback);
  }

  // libtiff holds this member's address as its client handle and error data, so the object must
  // stay where it is while tif_ is open.
  TiffState state_;
  TIFF* tif_ = nullptr;
  std::uint16_t orientation_ = 1;
};

}  // namespace

DecoderResult open_tiff_decoder(CodecInput& in, const CodecLimits& limits) {
  auto d = std::make_unique<TiffDecoder>(in);
  if (auto ok = d->open(limits); !ok) return thumb_fail(ok.error());
  return std::unique_ptr<CodecDecoder>(std::move(d));
}

}  // namespace marlun::decode::codec
