/*
 * Encodes an RGBA picture as JPEG, PNG, WebP or TIFF bytes in memory and prepares the EXIF block
 * that goes with it. encode_export_image sends the picture to one encoder per format; PNG, WebP
 * and TIFF first drop alpha through rgb_of, while JPEG receives the RGBA picture itself. The C
 * libraries write through callbacks into memory objects owned by the calling function, which must
 * outlive the library handle. rewrite_export_exif filters the source's fields and returns a block
 * of the kind the encoders accept as `exif`, so it has to run before encoding. TIFF output carries
 * the ICC profile but no EXIF.
 */
#include "decode/export/export_encode.hpp"

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "core/base/diag.hpp"
#include "core/base/process_heap.hpp"
#include "decode/export/exif_block.hpp"
#include "decode/io/source_stream.hpp"
#include "decode/jpeg/jpeg_encode.hpp"

namespace marlun::decode {

namespace {

using Bytes = std::vector<std::uint8_t>;

ThumbError encode_error(std::string_view text) { return ThumbError::decode(fmt::format("encode: {}", text)); }

// Drops alpha without blending, so a transparent pixel shows its stored colour. It walks the
// pixels as one run of width * height * 4 bytes, with no padding between rows. The result for
// 4000x3000 is 36,000,000 bytes.
Bytes rgb_of(const Rgba8Image& image) {
  const std::size_t pixels = std::size_t(image.width) * image.height;
  Bytes rgb(pixels * 3);
  const std::uint8_t* from = image.pixels.data();
  std::uint8_t* to = rgb.data();
  for (std::size_t i = 0; i < pixels; ++i, from += 4, to += 3) {
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
  }
  return rgb;
}

// High byte first, as JPEG segment lengths are stored: 0x1234 gives 0x12, 0x34. Bits above the low
// 16 are lost, so the value must not exceed 0xFFFF.
void put_be16(Bytes& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// Encodes the picture without metadata, then builds the EXIF and ICC segments apart and splices
// them in behind the start marker.
ThumbResult<Bytes> encode_jpeg(const Rgba8Image& image, std::uint8_t quality, OptionalBytes icc, OptionalBytes exif,
                               const DecodeEnv& env) {
  // Out-of-range qualities are pulled in: 0 becomes 1 and 255 becomes 100.
  const int q = std::clamp<int>(quality, 1, 100);
  auto encoded = encode_jpeg_parallel(image, q, env);
  if (!encoded) return thumb_fail(encoded.error());
  Bytes segments;
  // The length field counts itself (2 bytes) and the "Exif" header with its two zeros (6), but not
  // the marker. A 1000-byte block gets length 1008; one over 65527 bytes does not fit and is left
  // out.
  if (exif && exif->size() + 8 <= 0xFFFF) {
    segments.insert(segments.end(), {0xFF, 0xE1});
    put_be16(segments, exif->size() + 8);
    segments.insert(segments.end(), {'E', 'x', 'i', 'f', 0, 0});
    segments.insert(segments.end(), exif->begin(), exif->end());
  }
  if (icc && !icc->empty()) {
    // Rounds up, so one byte past two full chunks makes three. The number and the total are stored
    // in one byte each, so a profile needing more than 255 chunks is left out whole.
    const std::size_t chunks = (icc->size() + kIccChunkBytes - 1) / kIccChunkBytes;
    if (chunks <= 255) {
      for (std::size_t i = 0; i < chunks; ++i) {
        const auto chunk = icc->subspan(i * kIccChunkBytes, std::min(kIccChunkBytes, icc->size() - i * kIccChunkBytes));
        segments.insert(segments.end(), {0xFF, 0xE2});
        // 16 is the length field (2), the tag with its NUL (12), and the chunk number and total
        // (2).
        put_be16(segments, chunk.size() + 16);
        static constexpr char kTag[] = "ICC_PROFILE";
        segments.insert(segments.end(), kTag, kTag + sizeof kTag);  // with its NUL
        // Chunk numbers start at 1, as readers expect when they join the profile.
        segments.push_back(static_cast<std::uint8_t>(i + 1));
        segments.push_back(static_cast<std::uint8_t>(chunks));
        segments.insert(segments.end(), chunk.begin(), chunk.end());
      }
    }
  }
  if (segments.empty() || encoded->size() < 2) return std::move(*encoded);
  Bytes out;
  out.reserve(encoded->size() + segments.size());
  // The first two bytes are the start-of-image marker, which has to stay in front. EXIF follows it
  // directly, then the ICC chunks, then the rest of the encoded stream.
  out.insert(out.end(), encoded->begin(), encoded->begin() + 2);
  out.insert(out.end(), segments.begin(), segments.end());
  out.insert(out.end(), encoded->begin() + 2, encoded->end());
  return out;
}

// ---- PNG ----

struct PngSink {
  Bytes out;
  // A fixed array, so png_fail can keep the text without allocating just before it jumps.
  char message[256] = {};
};

void png_write_to(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  sink->out.insert(sink->out.end(), data, data + length);
}
void png_flush_nothing(png_structp) {}
// libpng requires that this handler not return. The text is copied into the sink before the jump,
// cut to 255 characters if longer, and encode_png reads it afterwards.
void png_fail(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", message);
  png_longjmp(png, 1);
}
void png_quiet(png_structp, png_const_charp) {}

// No object with a destructor lives in this frame: libpng leaves it by longjmp.
bool png_encode(PngSink& sink, const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height,
                const std::uint8_t* icc, std::size_t icc_size, const std::uint8_t* exif, std::size_t exif_size) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, png_fail, png_quiet);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  // An error in any later libpng call comes back here with a nonzero value, and both structs are
  // freed. Neither pointer is reassigned between setjmp and such a jump, so their values still
  // hold.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, png_write_to, png_flush_nothing);
  // The lowest deflate level trades file size for speed; the pixels are the same at any level.
  // With all filters allowed, libpng picks one for each row.
  png_set_compression_level(png, 1);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (icc != nullptr) {
    // A profile libpng finds odd is still carried, as the source had it.
    png_set_benign_errors(png, 1);
    // Like the line before, this must precede png_set_iCCP, which checks the profile as it is set.
    png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
    png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, icc, static_cast<png_uint_32>(icc_size));
  }
  // Set before png_write_info so that the block goes out with the header chunks.
  if (exif != nullptr) png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif_size), const_cast<png_bytep>(exif));
  png_write_info(png, info);
  const std::size_t stride = std::size_t(width) * 3;
  for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, rgb + stride * y);
  // Nothing after the image data: every chunk went out with the header.
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Owns the vectors that png_encode only sees through pointers and a reference, so a longjmp inside
// that function skips no destructor.
ThumbResult<Bytes> encode_png(const Rgba8Image& image, OptionalBytes icc, OptionalBytes exif) {
  const Bytes rgb = rgb_of(image);
  // png_encode casts both sizes to 32 bits, so anything larger has to be refused first.
  if (icc && icc->size() > 0xFFFFFFFFu) return thumb_fail(encode_error("ICC profile too large"));
  if (exif && exif->size() > 0xFFFFFFFFu) return thumb_fail(encode_error("EXIF block too large"));
  PngSink sink;
  const bool ok = png_encode(sink, rgb.data(), image.width, image.height, icc ? icc->data() : nullptr,
                             icc ? icc->size() : 0, exif ? exif->data() : nullptr, exif ? exif->size() : 0);
  // The message stays empty when png_encode fails without going through png_fail, for example when
  // a struct comes back null without an error.
  if (!ok) return thumb_fail(encode_error(sink.message[0] != 0 ? sink.message : "PNG encoder failed"));
  return std::move(sink.out);
}

// ---- WebP ----

std::string_view webp_error_text(int code) {
  switch (code) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
      return "WebP: out of memory";
    case VP8_ENC_ERROR_BAD_DIMENSION:
      return "WebP: picture too large (at most 16383 pixels a side)";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
      return "WebP: file too big";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
    case VP8_ENC_ERROR_PARTITION_OVERFLOW:
      return "WebP: partition overflow";
    default:
      return "WebP: encoder failed";
  }
}

ThumbResult<Bytes> encode_webp(const Rgba8Image& image, OptionalBytes icc, OptionalBytes exif) {
  Bytes rgb = rgb_of(image);
  WebPConfig config;
  if (!WebPConfigInit(&config)) return thumb_fail(encode_error("WebP library version mismatch"));
  config.lossless = 1;
  config.exact = 1;
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) return thumb_fail(encode_error("WebP library version mismatch"));
  // Has to be set before the import: otherwise WebPPictureImportRGB converts to YUV, and colour is
  // lost before the lossless encoder starts.
  picture.use_argb = 1;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  const bool imported = WebPPictureImportRGB(&picture, rgb.data(), static_cast<int>(image.width) * 3) != 0;
  // The import made its own copy, so the RGB buffer is released before the encode, saving 3 bytes
  // a pixel at its peak. Assigning an empty vector gives the storage back, which clear() need not
  // do.
  rgb = Bytes();
  const bool ok = imported && WebPEncode(&config, &picture) != 0;
  const int code = picture.error_code;
  WebPPictureFree(&picture);
  // The lossless encoder's references come in blocks the heap keeps once
  // freed: given back now, they are not held beside the next decode's buffers.
  release_freed_memory();
  if (!ok) {
    WebPMemoryWriterClear(&writer);
    return thumb_fail(encode_error(webp_error_text(code)));
  }
  // The writer's memory belongs to libwebp, so it is copied out and then cleared, as the failure
  // branch clears it too.
  Bytes plain(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  if (!icc && !exif) return plain;

  WebPData data{plain.data(), plain.size()};
  // The 0 means the mux refers to these bytes rather than copying them, so `plain`, and the ICC
  // and EXIF bytes below, must stay in place until WebPMuxDelete.
  WebPMux* mux = WebPMuxCreate(&data, 0);
  if (mux == nullptr) return thumb_fail(encode_error("WebP mux failed"));
  bool muxed = true;
  if (icc) {
    WebPData chunk{icc->data(), icc->size()};
    // Once `muxed` is false it stays false and the later steps are skipped, while the cleanup
    // below still runs.
    muxed = muxed && WebPMuxSetChunk(mux, "ICCP", &chunk, 0) == WEBP_MUX_OK;
  }
  if (exif) {
    WebPData chunk{exif->data(), exif->size()};
    muxed = muxed && WebPMuxSetChunk(mux, "EXIF", &chunk, 0) == WEBP_MUX_OK;
  }
  WebPData assembled;
  // Initialised up front so that WebPDataClear is valid even when assembling was skipped.
  WebPDataInit(&assembled);
  muxed = muxed && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
  WebPMuxDelete(mux);
  if (!muxed) {
    WebPDataClear(&assembled);
    return thumb_fail(encode_error("WebP mux failed"));
  }
  Bytes out(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  return out;
}

// ---- TIFF ----

struct TiffMemory {
  Bytes data;
  // May lie past the end of `data` after a seek: tiff_read then returns 0, and tiff_write grows
  // the buffer, filling the gap with zeros.
  std::uint64_t pos = 0;
  std::string message;
};

tmsize_t tiff_read(thandle_t h, void* buf, tmsize_t size) {
  auto* m = static_cast<TiffMemory*>(h);
  if (m->pos >= m->data.size()) return 0;
  // Cut to what is left: 20 bytes asked for at position 90 of 100 yield 10.
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t(size), m->data.size() - m->pos));
  std::memcpy(buf, m->data.data() + m->pos, n);
  m->pos += n;
  return static_cast<tmsize_t>(n);
}
tmsize_t tiff_write(thandle_t h, void* buf, tmsize_t size) {
  auto* m = static_cast<TiffMemory*>(h);
  const auto n = static_cast<std::size_t>(size);
  // Grows only when the write passes the end, so libtiff can go back and patch an earlier offset:
  // 4 bytes at position 4 of a 100-byte file leave its length at 100.
  if (m->pos + n > m->data.size()) m->data.resize(static_cast<std::size_t>(m->pos + n));
  std::memcpy(m->data.data() + m->pos, buf, n);
  m->pos += n;
  return size;
}
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TiffMemory*>(h);
  std::uint64_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->data.size() : 0;
  // toff_t is unsigned, so a backward step arrives as a huge value and the sum wraps round to the
  // right place.
  m->pos = base + off;
  return m->pos;
}
// Nothing to close: the memory belongs to encode_tiff, which still reads it after TIFFClose.
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffMemory*>(h)->data.size(); }
// Returning 0 says the file cannot be mapped, so libtiff uses the read callback.
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}
int tiff_error(TIFF*, void* user, const char* module, const char* fmt, va_list ap) {
  auto* m = static_cast<TiffMemory*>(user);
  char text[256];
  std::vsnprintf(text, sizeof text, fmt, ap);
  // Keeps the first message, since later ones are often consequences of it. Returning 1 tells
  // libtiff the error is handled, so its global handler is not called.
  if (m->message.empty()) m->message = module != nullptr ? fmt::format("{}: {}", module, text) : text;
  return 1;
}

ThumbResult<Bytes> encode_tiff(const Rgba8Image& image, OptionalBytes icc) {
  Bytes rgb = rgb_of(image);
  TiffMemory memory;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_error, &memory);
  TIFFOpenOptionsSetWarningHandlerExtR(
      options, [](TIFF*, void*, const char*, const char*, va_list) { return 1; }, nullptr);
  TIFF* tif = TIFFClientOpenExt("export", "w", &memory, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size,
                                tiff_map, tiff_unmap, options);
  // The open call has taken over the handlers by now, so the options can go whether or not it
  // succeeded.
  TIFFOpenOptionsFree(options);
  if (tif == nullptr) return thumb_fail(encode_error(memory.message.empty() ? "TIFF open failed" : memory.message));
  // The chain stops at the first field that fails. Rows per strip comes last because
  // TIFFDefaultStripSize works from the width and sample layout set before it.
  bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width) &&
            TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height) && TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) &&
            TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3) && TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
  if (ok && icc) ok = TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(icc->size()), icc->data());
  const std::size_t stride = std::size_t(image.width) * 3;
  for (std::uint32_t y = 0; ok && y < image.height; ++y)
    ok = TIFFWriteScanline(tif, rgb.data() + stride * y, y, 0) == 1;
  ok = ok && TIFFWriteDirectory(tif);
  // Runs on failure as well, and before memory.data is moved out, because closing may still write
  // through the callbacks.
  TIFFClose(tif);
  if (!ok) return thumb_fail(encode_error(memory.message.empty() ? "TIFF write failed" : memory.message));
  return std::move(memory.data);
}

bool is_long_value(const ExifField& f) {
  return f.type == tiff_type::kByte || f.type == tiff_type::kAscii || f.type == tiff_type::kUndefined;
}

// NUL bytes in text do not count towards the limit: "abc" padded with two NULs has length 3, not
// 5.
std::size_t value_length(const ExifField& f) {
  if (f.type != tiff_type::kAscii) return f.value.size();
  return f.value.size() - static_cast<std::size_t>(std::count(f.value.begin(), f.value.end(), 0));
}

// An allow-list: a primary tag not named here is dropped. Orientation (0x0112) is not in it, so
// the value rewrite_export_exif adds has no twin.
bool primary_tag_kept(std::uint16_t tag) {
  static constexpr std::uint16_t kKept[] = {0x010E, 0x010F, 0x0110, 0x011A, 0x011B,
                                            0x0128, 0x0131, 0x0132, 0x013B, 0x8298};
  return std::find(std::begin(kKept), std::end(kKept), tag) != std::end(kKept);
}

bool field_kept(const ExifField& f, bool strip_gps) {
  if (f.ifd != 0) return false;
  if (is_long_value(f) && value_length(f) > kMaxExifValueBytes) return false;
  switch (f.context) {
    case ExifContext::Tiff:
      return primary_tag_kept(f.tag);
    case ExifContext::Exif:
      // The two pixel-size tags describe the source's size; rewrite_export_exif writes them anew
      // for the export. The maker note is dropped whole.
      return f.tag != exif_tag::kPixelX && f.tag != exif_tag::kPixelY && f.tag != exif_tag::kMakerNote;
    case ExifContext::Gps:
      return !strip_gps;
    case ExifContext::Interop:
      return true;
  }
  return false;
}

}  // namespace

// Estimates the encoder's memory beside the picture itself. For 6000x4000 that is 48,000,000 bytes
// for JPEG, 192,000,000 for PNG and 216,000,000 for TIFF; `original` encodes nothing and gives 0.
std::uint64_t export_encoder_bytes(ExportFormat format, std::uint32_t width, std::uint32_t height) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  switch (format) {
    case ExportFormat::jpeg:
      return pixels * 2;  // the bands' output and the file assembled from it
    case ExportFormat::png:
      return pixels * 8;  // RGB, and a photo's deflated rows as they grow
    case ExportFormat::webp:
      return pixels * kLosslessWebpBytesPerPixel;
    case ExportFormat::tiff:
      return pixels * 9;  // RGB, and the uncompressed file as it grows
    case ExportFormat::original:
      break;
  }
  return 0;
}

// Only JPEG uses the quality and env; the other three formats are written without loss from the
// 8-bit RGB values.
ThumbResult<std::vector<std::uint8_t>> encode_export_image(const Rgba8Image& image, ExportFormat format,
                                                           std::uint8_t quality, OptionalBytes icc, OptionalBytes exif,
                                                           const DecodeEnv& env) {
  switch (format) {
    case ExportFormat::jpeg:
      return encode_jpeg(image, quality, icc, exif, env);
    case ExportFormat::png:
      return encode_png(image, icc, exif);
    case ExportFormat::webp:
      return encode_webp(image, icc, exif);
    case ExportFormat::tiff:
      return encode_tiff(image, icc);
    case ExportFormat::original:
      break;
  }
  return thumb_fail(ThumbError::unsupported("export: original files are copied, not encoded"));
}

std::optional<std::vector<std::uint8_t>> rewrite_export_exif(const std::filesystem::path& source, MediaKind kind,
                                                             OptionalBytes fallback_container, bool strip_gps,
                                                             std::uint32_t width, std::uint32_t height,
                                                             const DecodeEnv& env) {
  std::optional<std::vector<ExifField>> read = read_exif_fields_of_file(source, kind, env);
  // The fallback is read only when the source gives no field list at all; a list that is merely
  // empty counts as an answer.
  if (!read && fallback_container) read = read_exif_fields_of_jpeg(*fallback_container);
  if (!read) return std::nullopt;
  std::vector<ExifField> kept;
  for (ExifField& f : *read) {
    if (!field_kept(f, strip_gps)) continue;
    // The first of repeated fields wins. The context is compared too because tag numbers are
    // reused: 0x0001 means one thing under GPS and another under Interop.
    const bool repeated = std::any_of(kept.begin(), kept.end(),
                                      [&](const ExifField& k) { return k.tag == f.tag && k.context == f.context; });
    if (!repeated) kept.push_back(std::move(f));
  }
  // Added after the filter, which removed the source's own versions, so each appears once. An
  // export at 1500x1000 from a 6000x4000 source thus records 1500 and 1000. The block holds these
  // three fields even if nothing else was kept.
  kept.push_back(ExifField::short_value(exif_tag::kOrientation, ExifContext::Tiff, 1));
  kept.push_back(ExifField::long_value(exif_tag::kPixelX, ExifContext::Exif, width));
  kept.push_back(ExifField::long_value(exif_tag::kPixelY, ExifContext::Exif, height));
  auto block = write_exif_block(kept);
  // A block that cannot be written does not stop the export: it is logged, and the caller gets
  // nothing, just as for a source without EXIF.
  if (!block) {
    diag::warn("export:",
               fmt::format("EXIF not rewritable, exporting without it ({}: {})", source.string(), block.error()));
    return std::nullopt;
  }
  return std::move(*block);
}

}  // namespace marlun::decode
