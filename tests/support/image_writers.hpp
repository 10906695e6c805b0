/*
 * Turns small specs and raw pixels into encoded images: the TIFF goes to a path on disk, the other
 * formats come back as Bytes in memory. The library encoders follow one order: create the handle,
 * describe the image, write the rows, finish, release. PNG and GIF append to the result through a
 * write callback, while WebP and JPEG fill a buffer that the library allocates and the code here
 * copies and frees. The functions share no state, and sample buffers are read without a length
 * check, so callers must pass as many bytes as the dimensions imply.
 */
#pragma once
// Writes small PNG, TIFF, WebP, GIF and BMP files for the codec tests, with
// the formats' own libraries where there is one (BMP is a few fixed fields).

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "tests/support/tiff_writer.hpp"

namespace marlun::testing {

// ---- PNG ----

struct PngSpec {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  int color_type = PNG_COLOR_TYPE_RGBA;
  int bit_depth = 8;
  Bytes samples{};  // packed rows at the bit depth; 16-bit samples big-endian
  bool interlace = false;
  std::vector<png_color> palette{};
  Bytes trns{};  // palette alphas
  std::optional<Bytes> exif{};
  std::optional<Bytes> icc{};
  bool header_only = false;  // stops after the chunks before the image data
};

inline Bytes png_bytes(const PngSpec& s) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this point, so the jump target has to be set before
  // the calls that can fail.
  if (setjmp(png_jmpbuf(png))) std::abort();  // our own fixtures never fail
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, std::size_t n) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, s.width, s.height, s.bit_depth, s.color_type,
               s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), static_cast<int>(s.palette.size()));
  if (!s.trns.empty()) png_set_tRNS(png, info, s.trns.data(), static_cast<int>(s.trns.size()), nullptr);
  if (s.exif)
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(s.exif->size()), const_cast<png_bytep>(s.exif->data()));
  if (s.icc)
    png_set_iCCP(png, info, "test", PNG_COMPRESSION_TYPE_BASE, s.icc->data(), static_cast<png_uint_32>(s.icc->size()));
  // Writes the signature and the chunks held in info, so the palette, transparency, EXIF and ICC
  // data must be set before it.
  png_write_info(png, info);
  if (s.header_only) {
    // Released without png_write_end, so the output has no IEND chunk.
    png_destroy_write_struct(&png, &info);
    // An empty first data chunk: the reader stops at its header.
    append(out, Bytes{0, 0, 0, 0, 'I', 'D', 'A', 'T', 0x35, 0xAF, 0x06, 0x1E});
    return out;
  }
  // Rows are rounded up to whole bytes: 5 grey pixels at 2 bits are 10 bits, so 2 bytes a row.
  const std::size_t stride = png_get_rowbytes(png, info);
  std::vector<png_bytep> rows(s.height);
  for (std::uint32_t y = 0; y < s.height; ++y) rows[y] = const_cast<png_bytep>(s.samples.data() + y * stride);
  // With Adam7 set, this call makes the seven passes itself over the same full-size rows, so
  // samples keep their plain order.
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// ---- TIFF ----

struct TiffImageSpec {
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  // Counts the extra sample too: RGB with alpha needs 4 here and extra set.
  std::uint16_t samples_per_pixel = 3;
  std::uint16_t bits = 8;
  std::uint16_t photometric = PHOTOMETRIC_RGB;
  std::optional<std::uint16_t> extra{};  // EXTRASAMPLE_* of the last sample
  std::uint16_t orientation = 1;
  std::optional<Bytes> icc{};
  Bytes samples{};  // contiguous rows; 16-bit samples in this machine's order
};

inline void write_tiff_image(const std::filesystem::path& path, const TiffImageSpec& s) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (t == nullptr) std::abort();
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.height);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.samples_per_pixel);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bits);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_DEFLATE);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4);
  TIFFSetField(t, TIFFTAG_ORIENTATION, s.orientation);
  if (s.extra) {
    const std::uint16_t kind = *s.extra;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &kind);
  }
  if (s.icc) TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(s.icc->size()), s.icc->data());
  // Takes whole bytes per sample, so bits must be a multiple of 8. A width of 5 with three 16-bit
  // samples gives 5 * 3 * 2 = 30 bytes.
  const std::size_t stride = std::size_t(s.width) * s.samples_per_pixel * (s.bits / 8);
  for (std::uint32_t y = 0; y < s.height; ++y)
    if (TIFFWriteScanline(t, const_cast<std::uint8_t*>(s.samples.data() + y * stride), y, 0) != 1) std::abort();
  // Closing flushes the last strip and writes the directory; the file can't be read before that.
  TIFFClose(t);
}

// ---- WebP ----

inline Bytes webp_lossless(const Bytes& rgba, std::uint32_t w, std::uint32_t h) {
  std::uint8_t* out = nullptr;
  const std::size_t n = WebPEncodeLosslessRGBA(rgba.data(), int(w), int(h), int(w * 4), &out);
  if (n == 0) std::abort();
  // Copied first, because the buffer belongs to libwebp and must go back through WebPFree.
  Bytes b(out, out + n);
  WebPFree(out);
  return b;
}

// A simple WebP file rewritten in the extended layout with an EXIF chunk.
inline Bytes webp_with_exif(const Bytes& simple, std::uint32_t w, std::uint32_t h, const Bytes& exif) {
  // The size field leaves out the padding byte: 5 bytes of data give a size of 5 but a chunk of 4
  // + 4 + 5 + 1 = 14 bytes.
  auto chunk = [](std::string_view tag, const Bytes& data) {
    Bytes c;
    append(c, tag);
    put_u32(c, static_cast<std::uint32_t>(data.size()), true);
    append(c, data);
    if (data.size() & 1) c.push_back(0);
    return c;
  };
  Bytes vp8x{0x08 | 0x10, 0, 0, 0};
  // The canvas size is stored minus one in three little-endian bytes: a width of 300 becomes 299,
  // written 2B 01 00. Both sizes must be at least 1, or the subtraction wraps.
  for (std::uint32_t v : {w - 1, h - 1})
    for (int i = 0; i < 3; ++i) vp8x.push_back(std::uint8_t(v >> (8 * i)));
  Bytes body;
  append(body, "WEBP");
  append(body, chunk("VP8X", vp8x));
  // Skips the 12 bytes of RIFF tag, size and WEBP tag, then keeps the image chunk as it is. VP8X
  // has to come before it.
  body.insert(body.end(), simple.begin() + 12, simple.end());
  append(body, chunk("EXIF", exif));
  Bytes out;
  append(out, "RIFF");
  // The RIFF size counts from the WEBP tag on, which is why the body is built first.
  put_u32(out, static_cast<std::uint32_t>(body.size()), true);
  append(out, body);
  return out;
}

// ---- GIF ----

struct GifSpec {
  int screen_width = 1, screen_height = 1;
  int left = 0, top = 0, width = 1, height = 1;
  std::vector<GifColorType> palette{};  // padded to a power of two
  Bytes indices{};                      // width × height, rows top to bottom
  // Palette index to show as transparent; a negative value writes no graphics control extension.
  int transparent = -1;
  bool interlace = false;
};

inline Bytes gif_bytes(const GifSpec& s) {
  Bytes out;
  int err = 0;
  GifFileType* g = EGifOpen(
      &out,
      [](GifFileType* f, const GifByteType* data, int n) {
        auto* o = static_cast<Bytes*>(f->UserData);
        o->insert(o->end(), data, data + n);
        // giflib takes a count other than n as a failed write.
        return n;
      },
      &err);
  if (g == nullptr) std::abort();
  // GIF colour tables hold a power of two entries, at least 2: five colours go 2, 4, 8, and three
  // zeroed entries fill the rest.
  int colors = 2;
  while (colors < int(s.palette.size())) colors *= 2;
  std::vector<GifColorType> padded = s.palette;
  padded.resize(colors);
  ColorMapObject* map = GifMakeMapObject(colors, padded.data());
  EGifSetGifVersion(g, true);
  if (EGifPutScreenDesc(g, s.screen_width, s.screen_height, 8, 0, map) == GIF_ERROR) std::abort();
  // The extension applies to the image after it, so it must precede the image descriptor.
  if (s.transparent >= 0) {
    const GifByteType gcb[4] = {1, 0, 0, GifByteType(s.transparent)};
    EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, gcb);
  }
  if (EGifPutImageDesc(g, s.left, s.top, s.width, s.height, s.interlace, nullptr) == GIF_ERROR) std::abort();
  std::vector<int> order;
  // giflib doesn't reorder rows, so interlaced ones are sent in pass order: for a height of 10
  // that is 0 8, 4, 2 6, 1 3 5 7 9.
  static constexpr int kStart[4] = {0, 4, 2, 1};
  static constexpr int kStep[4] = {8, 8, 4, 2};
  if (s.interlace) {
    for (int pass = 0; pass < 4; ++pass)
      for (int y = kStart[pass]; y < s.height; y += kStep[pass]) order.push_back(y);
  } else {
    for (int y = 0; y < s.height; ++y) order.push_back(y);
  }
  for (int y : order)
    if (EGifPutLine(g, const_cast<GifPixelType*>(s.indices.data() + std::size_t(y) * s.width), s.width) == GIF_ERROR)
      std::abort();
  GifFreeMapObject(map);
  // Closing still writes the trailer through the callback, so out is complete only after this
  // call.
  EGifCloseFile(g, &err);
  return out;
}

// ---- BMP ----

// 24 bits a pixel from RGB triples, stored bottom-up (or top-down).
inline Bytes bmp24_bytes(std::uint32_t w, std::uint32_t h, const Bytes& rgb, bool top_down = false) {
  // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15, so the stride is 16.
  const std::uint32_t stride = (w * 3 + 3) & ~3u;
  Bytes out;
  append(out, "BM");
  put_u32(out, 54 + stride * h, true);
  put_u32(out, 0, true);
  put_u32(out, 54, true);
  put_u32(out, 40, true);
  put_u32(out, w, true);
  // A negative height marks rows stored top-down.
  put_u32(out, top_down ? std::uint32_t(-std::int32_t(h)) : h, true);
  put_u16(out, 1, true);
  put_u16(out, 24, true);
  for (int i = 0; i < 6; ++i) put_u32(out, 0, true);
  for (std::uint32_t r = 0; r < h; ++r) {
    const std::uint32_t y = top_down ? r : h - 1 - r;
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = rgb.data() + (std::size_t(y) * w + x) * 3;
      // BMP keeps blue first, so the triple is reversed.
      out.insert(out.end(), {p[2], p[1], p[0]});
    }
    out.insert(out.end(), stride - w * 3, 0);
  }
  return out;
}

// A flat JPEG written a row at a time, so a 24-megapixel one costs little.
// Four components are CMYK, stored as given (Adobe programs store inks inverted).
inline Bytes flat_jpeg(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> colour, int components = 3,
                       int quality = 90) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = w;
  c.image_height = h;
  c.input_components = components;
  c.in_color_space = components == 4 ? JCS_CMYK : JCS_RGB;
  // The defaults depend on in_color_space, so it has to be set before this call.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  // One row is filled once and passed for every scanline, so memory for the pixels grows with the
  // width alone.
  std::vector<std::uint8_t> row(std::size_t(w) * components);
  for (std::uint32_t x = 0; x < w; ++x) std::memcpy(&row[std::size_t(x) * components], colour.data(), components);
  while (c.next_scanline < h) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  // buffer and size are final only after jpeg_finish_compress. Destroying the compressor doesn't
  // release the buffer, hence the free below.
  Bytes out(buffer, buffer + size);
  jpeg_destroy_compress(&c);
  std::free(buffer);
  return out;
}

}  // namespace marlun::testing
