#include <png.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "decode/io/large_decode_gate.hpp"
#include "decode/io/resample.hpp"
#include "decode/transcode/file_conversion.hpp"

namespace marlun::decode {

namespace {

constexpr std::uint32_t kMaxSide = 16383;
constexpr png_alloc_size_t kMaxAlloc = png_alloc_size_t{2} << 30;
constexpr std::uint64_t kMaxPixels = 200'000'000;

ThumbError png_error_text(std::string_view text) { return ThumbError::decode(fmt::format("png → webp: {}", text)); }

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
  std::vector<std::uint8_t> rgba;
  std::optional<std::vector<std::uint8_t>> icc;
};

// Header, limits and pixels; no C++ object with a destructor is made between
// setjmp and the last libpng call, apart from those made before the setjmp.
ThumbResult<DecodedPng> read_png(std::FILE* file) {
  PngErrors errors;
  PngRead read;
  read.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, on_png_error, on_png_warning);
  if (read.png == nullptr) return thumb_fail(png_error_text("cannot create the PNG reader"));
  read.info = png_create_info_struct(read.png);
  if (read.info == nullptr) return thumb_fail(png_error_text("cannot create the PNG reader"));
  DecodedPng out;
  std::vector<png_bytep> rows;
  std::optional<LargeDecodeSlot> slot;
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
    png_set_interlace_handling(read.png);
    png_read_update_info(read.png, read.info);
    slot.emplace(std::uint64_t{out.width} * out.height * 8);
    out.rgba.resize(std::size_t{out.width} * out.height * 4);
    rows.resize(out.height);
    for (std::uint32_t y = 0; y < out.height; ++y) rows[y] = out.rgba.data() + std::size_t{y} * out.width * 4;
    png_read_image(read.png, rows.data());
  }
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

ThumbResult<std::vector<std::uint8_t>> encode_lossless(const std::vector<std::uint8_t>& rgba, std::uint32_t w,
                                                       std::uint32_t h, bool alpha,
                                                       const std::optional<std::vector<std::uint8_t>>& icc) {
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
  int imported = 0;
  if (alpha) {
    imported = WebPPictureImportRGBA(&picture, rgba.data(), static_cast<int>(w * 4));
  } else {
    std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
    for (std::size_t i = 0, j = 0; i < rgba.size(); i += 4, j += 3) std::memcpy(&rgb[j], &rgba[i], 3);
    imported = WebPPictureImportRGB(&picture, rgb.data(), static_cast<int>(w * 3));
  }
  if (imported == 0) return thumb_fail(png_error_text(webp_error_text(picture.error_code)));
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  std::unique_ptr<WebPMemoryWriter, void (*)(WebPMemoryWriter*)> owned_writer(&writer, WebPMemoryWriterClear);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  if (WebPEncode(&config, &picture) == 0) return thumb_fail(png_error_text(webp_error_text(picture.error_code)));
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

}  // namespace

ThumbResult<std::vector<std::uint8_t>> transcode_png_to_webp(const std::filesystem::path& source,
                                                             std::optional<std::uint32_t> max_edge) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(source.c_str(), "rbe"));
  if (!file) return thumb_fail(ThumbError::io(IoError::last()));
  png_byte signature[8] = {};
  if (std::fread(signature, 1, sizeof signature, file.get()) != sizeof signature ||
      png_sig_cmp(signature, 0, sizeof signature) != 0) {
    if (std::ferror(file.get()) != 0) return thumb_fail(ThumbError::io(IoError::last()));
    return thumb_fail(png_error_text("the content is not a PNG image"));
  }
  std::rewind(file.get());
  DecodedPng png = TRY(read_png(file.get()));

  std::uint32_t w = png.width;
  std::uint32_t h = png.height;
  std::vector<std::uint8_t> pixels = std::move(png.rgba);
  if (max_edge && *max_edge > 0) {
    const auto [tw, th] = fit_long_edge(w, h, *max_edge);
    if (tw != w || th != h) {
      std::vector<std::uint8_t> resized(std::size_t{tw} * th * 4);
      auto done = thread_resampler().resample(pixels, w, h, resized, tw, th, ResampleFilter::Lanczos3,
                                              png.alpha ? AlphaMode::Premultiplied : AlphaMode::Straight);
      if (!done) return thumb_fail(ThumbError::decode(fmt::format("resize: {}", done.error())));
      pixels = std::move(resized);
      w = tw;
      h = th;
    }
  }
  return encode_lossless(pixels, w, h, png.alpha, png.icc);
}

}  // namespace marlun::decode
