#include <png.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/process_heap.hpp"
#include "decode/export/export_encode.hpp"
#include "decode/io/image_codec.hpp"
#include "decode/io/large_decode_gate.hpp"
#include "decode/io/resample.hpp"
#include "decode/transcode/file_conversion.hpp"

namespace marlun::decode {

namespace {

constexpr std::uint32_t kMaxSide = 16383;
constexpr png_alloc_size_t kMaxAlloc = png_alloc_size_t{2} << 30;
constexpr std::uint64_t kMaxPixels = 200'000'000;
// A background conversion gives its place up to a decode for the photo in
// front of the user at most this many times, then runs to its end.
constexpr unsigned kMostYields = 16;
// Past this share of a lossless encode what is left costs less than
// starting again would (libwebp reports its last fifth within a few percent
// of the encode's time).
constexpr int kLastYieldPercent = 80;

ThumbError png_error_text(std::string_view text) { return ThumbError::decode(fmt::format("png → webp: {}", text)); }

std::pair<std::uint32_t, std::uint32_t> fit_long_edge(std::uint32_t w, std::uint32_t h, std::uint32_t edge);

// What one conversion holds at its most, counted by its slot from the
// decode to the end of the encode: the decoded RGBA beside the resampler's
// bands and its resized copy, or beside the encoder's ARGB import; then the
// lossless encoder at work.
std::uint64_t conversion_bytes(std::uint32_t w, std::uint32_t h, std::optional<std::uint32_t> max_edge) {
  const std::uint64_t decoded = std::uint64_t{w} * h * 4;
  std::uint64_t beside = decoded;  // the import
  auto [tw, th] = std::pair{w, h};
  if (max_edge && *max_edge > 0) std::tie(tw, th) = fit_long_edge(w, h, *max_edge);
  const std::uint64_t encoded = std::uint64_t{tw} * th;
  if (tw != w || th != h) beside = Resampler::kBandScratchBytes + encoded * 4;
  return std::max(decoded + beside, encoded * kLosslessWebpBytesPerPixel);
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// libpng reports through longjmp; the message is kept for the error.
struct PngErrors {
  std::jmp_buf jump;
  char message[512] = {};
  char warning[256] = {};  // a limit is reported as a warning before the error
};

void on_png_error(png_structp png, png_const_charp message) {
  auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
  if (errors->warning[0] != '\0') {
    std::snprintf(errors->message, sizeof errors->message, "%s: %s", message, errors->warning);
  } else {
    std::snprintf(errors->message, sizeof errors->message, "%s", message);
  }
  std::longjmp(errors->jump, 1);
}
void on_png_warning(png_structp png, png_const_charp message) {
  auto* errors = static_cast<PngErrors*>(png_get_error_ptr(png));
  std::snprintf(errors->warning, sizeof errors->warning, "%s", message);
}

struct PngRead {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngRead() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

struct DecodedPng {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool alpha = false;
  PixelBuffer rgba;
  std::optional<std::vector<std::uint8_t>> icc;
};

// Header, limits and pixels; no C++ object with a destructor is made between
// setjmp and the last libpng call, apart from those made before the setjmp.
// `slot` is taken for the whole conversion once the size is known; the
// caller holds it on through the resize and the encode. With `yield_to`, the
// reading stops (`yielded`) when a foreground decode waits at that gate while
// the slot is held: a 24-megapixel PNG takes about a second to read.
ThumbResult<DecodedPng> read_png(std::FILE* file, std::optional<std::uint32_t> max_edge,
                                 std::optional<LargeDecodeSlot>& slot, const LargeDecodeGate* yield_to, bool& yielded) {
  PngErrors errors;
  PngRead read;
  read.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, on_png_error, on_png_warning);
  if (read.png == nullptr) return thumb_fail(png_error_text("cannot create the PNG reader"));
  read.info = png_create_info_struct(read.png);
  if (read.info == nullptr) return thumb_fail(png_error_text("cannot create the PNG reader"));
  DecodedPng out;
  std::vector<png_bytep> rows;
  bool too_large = false;
  if (setjmp(errors.jump) != 0) return thumb_fail(png_error_text(errors.message));
  png_set_user_limits(read.png, kMaxSide, kMaxSide);
  png_set_chunk_malloc_max(read.png, kMaxAlloc);
  png_init_io(read.png, file);
  png_read_info(read.png, read.info);
  out.width = png_get_image_width(read.png, read.info);
  out.height = png_get_image_height(read.png, read.info);
  if (std::uint64_t{out.width} * out.height > kMaxPixels) {
    too_large = true;
  } else {
    const int colour = png_get_color_type(read.png, read.info);
    out.alpha = (colour & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(read.png, read.info, PNG_INFO_tRNS) != 0;
    png_charp icc_name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profile_size = 0;
    if (png_get_iCCP(read.png, read.info, &icc_name, &compression, &profile, &profile_size) != 0 && profile_size > 0) {
      out.icc.emplace(profile, profile + profile_size);
    }
    png_set_expand(read.png);
    png_set_scale_16(read.png);
    png_set_gray_to_rgb(read.png);
    if (!out.alpha) png_set_add_alpha(read.png, 0xff, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(read.png);
    png_read_update_info(read.png, read.info);
    slot.emplace(conversion_bytes(out.width, out.height, max_edge));
    if (!slot->holds_slot()) yield_to = nullptr;
    out.rgba.resize(std::size_t{out.width} * out.height * 4);
    rows.resize(out.height);
    for (std::uint32_t y = 0; y < out.height; ++y) rows[y] = out.rgba.data() + std::size_t{y} * out.width * 4;
    // Row by row, as png_read_image would, looking at the gate now and then.
    constexpr std::uint32_t kRowsBetweenLooks = 128;
    for (int pass = 0; pass < passes && !yielded; ++pass)
      for (std::uint32_t y = 0; y < out.height && !yielded; ++y) {
        if (yield_to != nullptr && y % kRowsBetweenLooks == 0 && yield_to->figures().waiting_foreground > 0)
          yielded = true;
        else
          png_read_row(read.png, rows[y], nullptr);
      }
  }
  if (yielded) return thumb_fail(png_error_text("gave way to a foreground decode"));
  if (too_large) return thumb_fail(png_error_text(fmt::format("{}x{} is too large", out.width, out.height)));
  return out;
}

std::string webp_error_text(WebPEncodingError code) {
  switch (code) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_ENC_ERROR_BAD_DIMENSION:
      return "bad picture dimension";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
    case VP8_ENC_ERROR_PARTITION_OVERFLOW:
      return "partition overflow";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
      return "file too big";
    default:
      return fmt::format("encoder error {}", static_cast<int>(code));
  }
}

// Stops the encoder at its next report while a decode for the photo in front
// of the user waits at the gate: a 24-megapixel lossless encode counts some
// 800 MB, which no such decode fits beside, for about three seconds.
int encode_while_no_foreground_waits(int percent, const WebPPicture* picture) {
  const auto* gate = static_cast<const LargeDecodeGate*>(picture->user_data);
  return percent >= kLastYieldPercent || gate->figures().waiting_foreground == 0 ? 1 : 0;
}

// The pixels are imported as RGBA whatever the picture: a PNG without
// transparency was read with an opaque alpha, which makes the same ARGB as an
// RGB import, without a copy. They are freed once imported, before the
// encoder takes its own memory. With `yield_to`, the encode stops (and says
// so in `yielded`) when a foreground decode waits at that gate.
ThumbResult<std::vector<std::uint8_t>> encode_lossless(PixelBuffer rgba, std::uint32_t w, std::uint32_t h,
                                                       const std::optional<std::vector<std::uint8_t>>& icc,
                                                       const LargeDecodeGate* yield_to, bool& yielded) {
  // The encoder's references come in blocks the heap keeps once freed: given
  // back as it ends, they are not held beside the next decode's fresh buffers.
  struct GiveBack {
    ~GiveBack() { release_freed_memory(); }
  } give_back;
  // And what the decodes before it freed goes back before it starts: the
  // heap would keep the pieces of the viewer's last large decode beside the
  // encoder's 30-odd bytes a pixel.
  release_freed_memory();
  WebPConfig config;
  if (WebPConfigInit(&config) == 0) return thumb_fail(png_error_text("encoder version mismatch"));
  config.lossless = 1;
  config.exact = 1;  // colour under clear pixels is kept: lossless means every byte
  config.method = 4;
  config.quality = 75;
  WebPPicture picture;
  if (WebPPictureInit(&picture) == 0) return thumb_fail(png_error_text("encoder version mismatch"));
  std::unique_ptr<WebPPicture, void (*)(WebPPicture*)> owned(&picture, WebPPictureFree);
  picture.use_argb = 1;
  picture.width = static_cast<int>(w);
  picture.height = static_cast<int>(h);
  const int imported = WebPPictureImportRGBA(&picture, rgba.data(), static_cast<int>(w * 4));
  rgba = PixelBuffer();
  if (imported == 0) return thumb_fail(png_error_text(webp_error_text(picture.error_code)));
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  std::unique_ptr<WebPMemoryWriter, void (*)(WebPMemoryWriter*)> owned_writer(&writer, WebPMemoryWriterClear);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  if (yield_to != nullptr) {
    picture.progress_hook = encode_while_no_foreground_waits;
    picture.user_data = const_cast<LargeDecodeGate*>(yield_to);
  }
  if (WebPEncode(&config, &picture) == 0) {
    yielded = picture.error_code == VP8_ENC_ERROR_USER_ABORT;
    return thumb_fail(png_error_text(webp_error_text(picture.error_code)));
  }
  if (!icc) return std::vector<std::uint8_t>(writer.mem, writer.mem + writer.size);

  std::unique_ptr<WebPMux, void (*)(WebPMux*)> mux(WebPMuxNew(), WebPMuxDelete);
  if (!mux) return thumb_fail(png_error_text("out of memory"));
  const WebPData image{writer.mem, writer.size};
  const WebPData profile{icc->data(), icc->size()};
  if (WebPMuxSetImage(mux.get(), &image, 0) != WEBP_MUX_OK ||
      WebPMuxSetChunk(mux.get(), "ICCP", &profile, 0) != WEBP_MUX_OK) {
    return thumb_fail(png_error_text("cannot add the colour profile"));
  }
  WebPData assembled;
  WebPDataInit(&assembled);
  if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) {
    WebPDataClear(&assembled);
    return thumb_fail(png_error_text("cannot add the colour profile"));
  }
  std::vector<std::uint8_t> bytes(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  return bytes;
}

// The long side becomes `edge`, the other in proportion to the nearest pixel
// and at least 1; never larger.
std::pair<std::uint32_t, std::uint32_t> fit_long_edge(std::uint32_t w, std::uint32_t h, std::uint32_t edge) {
  const std::uint32_t long_side = std::max(w, h);
  if (edge >= long_side) return {w, h};
  auto scaled = [&](std::uint32_t side) {
    const std::uint64_t v = (std::uint64_t{side} * edge + long_side / 2) / long_side;
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(v, 1));
  };
  return w >= h ? std::pair{edge, scaled(h)} : std::pair{scaled(w), edge};
}

// The decoders' errors under the route's own name; reading the file stays io.
ThumbError codec_error(const ThumbError& e) {
  if (e.is(ThumbError::Kind::Io) || e.is(ThumbError::Kind::Cancelled)) return e;
  return png_error_text(e.text());
}

// Another picture under a PNG's name, decoded by the codec its content asks
// for, in 8-bit RGBA with its transparency kept; the same limits as a PNG's.
ThumbResult<DecodedPng> read_other_image(const std::filesystem::path& source, std::optional<std::uint32_t> max_edge,
                                         std::optional<LargeDecodeSlot>& slot) {
  const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return thumb_fail(ThumbError::io(IoError::last()));
  FileReadAt file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return thumb_fail(ThumbError::io(IoError::last()));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  CodecLimits limits;
  limits.max_width = kMaxSide;
  limits.max_height = kMaxSide;
  limits.max_pixels = kMaxPixels;
  limits.max_alloc = kMaxAlloc;
  limits.max_estimate = kMaxPixels * 12;
  limits.keep_alpha = true;
  auto facts = read_codec_image_facts(file, size, MediaKind::Png, limits);
  if (!facts) return thumb_fail(codec_error(facts.error()));
  slot.emplace(conversion_bytes(facts->width, facts->height, max_edge));
  auto picture = decode_codec_image(file, size, MediaKind::Png, limits);
  if (!picture) return thumb_fail(codec_error(picture.error()));
  DecodedPng out;
  out.width = picture->image.width;
  out.height = picture->image.height;
  out.alpha = picture->alpha;
  out.rgba = std::move(picture->image.pixels);
  out.icc = std::move(picture->icc);
  return out;
}

// One try of the conversion; `yielded` when its reading or its encode gave
// way (with `may_yield`, and only while it holds a slot of the gate).
ThumbResult<std::vector<std::uint8_t>> transcode_once(const std::filesystem::path& source,
                                                      std::optional<std::uint32_t> max_edge,
                                                      const TranscodeWatch& watch, std::optional<LargeDecodeSlot>& slot,
                                                      bool may_yield, bool& yielded) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(source.c_str(), "rbe"));
  if (!file) return thumb_fail(ThumbError::io(IoError::last()));
  std::uint8_t head[16] = {};
  const std::size_t got = std::fread(head, 1, sizeof head, file.get());
  if (std::ferror(file.get()) != 0) return thumb_fail(ThumbError::io(IoError::last()));
  // The slot for the pixels (`slot`) is held from the decode through the
  // resize and the encode, whose buffers come on top of the decoded ones.
  DecodedPng png;
  // The content chooses the decoder; what no decoder claims is read as the
  // PNG its name says it is.
  const auto format = sniff_codec_format({head, got});
  if (format && *format != CodecFormat::Png) {
    file.reset();
    png = TRY(read_other_image(source, max_edge, slot));
  } else {
    if (got < 8 || png_sig_cmp(head, 0, 8) != 0) return thumb_fail(png_error_text("the content is not a PNG image"));
    std::rewind(file.get());
    png = TRY(read_png(file.get(), max_edge, slot, may_yield ? &large_decode_gate() : nullptr, yielded));
    file.reset();
  }
  if (watch) watch(TranscodeStep::Decoded);

  std::uint32_t w = png.width;
  std::uint32_t h = png.height;
  PixelBuffer pixels = std::move(png.rgba);
  if (max_edge && *max_edge > 0) {
    const auto [tw, th] = fit_long_edge(w, h, *max_edge);
    if (tw != w || th != h) {
      PixelBuffer resized(std::size_t{tw} * th * 4);
      auto done = thread_resampler().resample(pixels, w, h, resized, tw, th, ResampleFilter::Lanczos3,
                                              png.alpha ? AlphaMode::Premultiplied : AlphaMode::Straight);
      if (!done) return thumb_fail(ThumbError::decode(fmt::format("resize: {}", done.error())));
      pixels = std::move(resized);
      w = tw;
      h = th;
      if (watch) watch(TranscodeStep::Resized);
    }
  }
  const bool yields = may_yield && slot && slot->holds_slot();
  auto encoded = encode_lossless(std::move(pixels), w, h, png.icc, yields ? &large_decode_gate() : nullptr, yielded);
  if (encoded && watch) watch(TranscodeStep::Encoded);
  return encoded;
}

}  // namespace

ThumbResult<std::vector<std::uint8_t>> transcode_png_to_webp(const std::filesystem::path& source,
                                                             std::optional<std::uint32_t> max_edge) {
  return transcode_png_to_webp(source, max_edge, {});
}

ThumbResult<std::vector<std::uint8_t>> transcode_png_to_webp(const std::filesystem::path& source,
                                                             std::optional<std::uint32_t> max_edge,
                                                             const TranscodeWatch& watch) {
  // A background conversion whose encode gave way to the photo in front of
  // the user starts again from the file once its turn comes back, since its
  // picture and the encoder's memory were what that decode waited for.
  for (unsigned yields = 0;; ++yields) {
    std::optional<LargeDecodeSlot> slot;
    bool yielded = false;
    const bool may_yield = yields < kMostYields && current_decode_lane() == DecodeLane::Background;
    auto encoded = transcode_once(source, max_edge, watch, slot, may_yield, yielded);
    if (!yielded) return encoded;
  }
}

}  // namespace marlun::decode
