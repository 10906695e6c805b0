// The export encoders with their metadata, and the EXIF rewrite.

#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/mux.h>

#include <gtest/gtest.h>

#include "decode/export/exif_block.hpp"
#include "decode/export/export_encode.hpp"
#include "decode/jpeg/jpeg_encode.hpp"
#include "decode/jpeg/jpeg_icc.hpp"
#include "tests/decode/export/export_fixtures.hpp"
#include "tests/decode/jpeg_reader.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::decode {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

using testing::kEnv;

// Encodes small pictures through `encode_export_image` in each export format, takes the result
// apart again with libpng, libwebp, libtiff or a plain JPEG marker walk, and compares pixels,
// profile and EXIF with what went in. The `read_` helpers return plain structs of copied bytes, so
// the tests never hold library memory. The second half writes source files to a temporary folder,
// runs `rewrite_export_exif` on them and reads the new block back into fields. `picture` supplies
// the input; with alpha on, its alpha runs 0, 13, 26 and so on, wrapping at 256, so any use of
// alpha would show in the colours.
Rgba8Image picture(std::uint32_t w, std::uint32_t h, bool with_alpha) {
  const Bytes rgb = testing::scene_rgb(w, h);
  Rgba8Image img = Rgba8Image::unfilled(w, h);
  for (std::size_t i = 0, n = std::size_t(w) * h; i < n; ++i) {
    img.pixels[i * 4] = rgb[i * 3];
    img.pixels[i * 4 + 1] = rgb[i * 3 + 1];
    img.pixels[i * 4 + 2] = rgb[i * 3 + 2];
    img.pixels[i * 4 + 3] = with_alpha ? static_cast<std::uint8_t>(i * 13) : 255;
  }
  return img;
}

// Drops each fourth byte and leaves the colours untouched. This is what a lossless export must
// decode to: alpha is left out, not blended in.
Bytes rgb_of(const Rgba8Image& img) {
  Bytes out;
  for (std::size_t i = 0; i < img.pixels.size(); i += 4)
    out.insert(out.end(), {img.pixels[i], img.pixels[i + 1], img.pixels[i + 2]});
  return out;
}

// `at` is the position of the 0xFF byte, so the payload starts at `at + 4`, after the marker and
// the two length bytes.
struct Segment {
  std::uint8_t marker;
  std::size_t at, length;  // length of the whole segment, marker included
};

// The segments before the first scan.
std::vector<Segment> segments_of(const Bytes& jpeg) {
  std::vector<Segment> out;
  // Starts after the two SOI bytes, which carry no length.
  std::size_t pos = 2;
  // The walk has to stop at the start of scan (0xDA): compressed data follows it, and that cannot
  // be skipped by a length.
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xDA) {
    const std::size_t len = (std::size_t(jpeg[pos + 2]) << 8) | jpeg[pos + 3];
    // The stored length counts its own two bytes but not the marker, hence the 2 added. A stored
    // 65535 is a segment of 65537 bytes.
    out.push_back({jpeg[pos + 1], pos, len + 2});
    pos += len + 2;
  }
  return out;
}

// The stream without the APP1 "Exif" and APP2 "ICC_PROFILE" segments.
Bytes without_our_segments(const Bytes& jpeg) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  // `resume` is the first byte not copied yet. Segments that stay are not copied one by one; they
  // go out with the gap before the next removed segment, or with the tail at the end.
  std::size_t resume = 2;
  for (const auto& s : segments_of(jpeg)) {
    // The marker alone is not enough, since other data may use APP1 and APP2 as well. The
    // identifier after the four header bytes decides: 6 bytes for EXIF, 12 for the profile.
    const bool exif = s.marker == 0xE1 && std::equal(jpeg.begin() + s.at + 4, jpeg.begin() + s.at + 10, "Exif\0\0");
    const bool icc = s.marker == 0xE2 && std::equal(jpeg.begin() + s.at + 4, jpeg.begin() + s.at + 16, "ICC_PROFILE\0");
    if (exif || icc) {
      out.insert(out.end(), jpeg.begin() + resume, jpeg.begin() + s.at);
      resume = s.at + s.length;
    }
  }
  out.insert(out.end(), jpeg.begin() + resume, jpeg.end());
  return out;
}

// Counts by marker only, whatever the payload says, so a stray APP1 or APP2 segment would be
// counted too.
std::size_t count_markers(const Bytes& jpeg, std::uint8_t marker) {
  std::size_t n = 0;
  for (const auto& s : segments_of(jpeg)) n += s.marker == marker;
  return n;
}

ThumbResult<Bytes> encode(const Rgba8Image& img, ExportFormat f, std::uint8_t q, const std::optional<Bytes>& icc,
                          const std::optional<Bytes>& exif) {
  // Both stay empty when the caller passes `nullopt`, which means no such metadata. Otherwise they
  // only borrow the caller's bytes, which outlive the call below.
  OptionalBytes i, e;
  if (icc) i = std::span<const std::uint8_t>(*icc);
  if (exif) e = std::span<const std::uint8_t>(*exif);
  return encode_export_image(img, f, q, i, e, kEnv);
}

// `ok` turns true only once the pixels have decoded. An empty `icc` or `exif` means that the file
// has no such chunk.
struct WebpParts {
  Bytes rgb, icc, exif;
  bool ok = false;
};
WebpParts read_webp(const Bytes& data) {
  WebpParts out;
  int w = 0, h = 0;
  std::uint8_t* rgb = WebPDecodeRGB(data.data(), data.size(), &w, &h);
  if (rgb == nullptr) return out;
  // libwebp allocated this buffer, so it is copied first and then released with `WebPFree`.
  out.rgb.assign(rgb, rgb + std::size_t(w) * h * 3);
  WebPFree(rgb);
  WebPData whole{data.data(), data.size()};
  // The 0 tells the mux not to copy `data`. The chunks found below are borrowed too, so they must
  // be copied out before `WebPMuxDelete`.
  WebPMux* mux = WebPMuxCreate(&whole, 0);
  WebPData chunk;
  if (WebPMuxGetChunk(mux, "ICCP", &chunk) == WEBP_MUX_OK) out.icc.assign(chunk.bytes, chunk.bytes + chunk.size);
  if (WebPMuxGetChunk(mux, "EXIF", &chunk) == WEBP_MUX_OK) out.exif.assign(chunk.bytes, chunk.bytes + chunk.size);
  WebPMuxDelete(mux);
  out.ok = true;
  return out;
}

struct PngParts {
  Bytes rgb, icc, exif;
  int channels = 0, depth = 0;
};
PngParts read_png(const Bytes& data) {
  PngParts out;
  testing::TempDir dir;
  testing::write_file(dir / "x.png", std::string(data.begin(), data.end()));
  FILE* f = std::fopen((dir / "x.png").c_str(), "rb");
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports a fatal error by jumping back to this point, where `setjmp` then returns
  // non-zero. The branch releases what was opened before it.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return out;
  }
  png_init_io(png, f);
  // No transforms are asked for, so channels and depth are those stored in the file. A PNG written
  // with alpha would show 4 channels here and not be reduced to 3 unnoticed.
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  out.channels = png_get_channels(png, info);
  out.depth = png_get_bit_depth(png, info);
  png_bytepp rows = png_get_rows(png, info);
  const auto w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  // A row of `w * channels` bytes is right for 8 bits a channel, the depth the test checks.
  for (png_uint_32 y = 0; y < h; ++y) out.rgb.insert(out.rgb.end(), rows[y], rows[y] + w * out.channels);
  png_charp name;
  int compression;
  png_bytep profile;
  png_uint_32 length;
  // The profile, like the EXIF bytes and the rows, belongs to `info`, so it is copied before
  // `png_destroy_read_struct` frees it.
  if (png_get_iCCP(png, info, &name, &compression, &profile, &length)) out.icc.assign(profile, profile + length);
  png_bytep exif;
  png_uint_32 exif_length;
  if (png_get_eXIf_1(png, info, &exif_length, &exif)) out.exif.assign(exif, exif + exif_length);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return out;
}

struct TiffParts {
  Bytes rgb, icc;
  bool has_exif_pointer = false;
  std::uint16_t samples = 0, bits = 0, compression = 0;
  bool little_endian = false;
};
TiffParts read_tiff(const Bytes& data) {
  TiffParts out;
  testing::TempDir dir;
  testing::write_file(dir / "x.tif", std::string(data.begin(), data.end()));
  TIFF* tif = TIFFOpen((dir / "x.tif").c_str(), "r");
  if (tif == nullptr) return out;
  std::uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &out.samples);
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &out.bits);
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &out.compression);
  std::uint32_t icc_len = 0;
  void* icc = nullptr;
  // The profile memory belongs to the open TIFF and is gone after `TIFFClose`, hence the copy.
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &icc_len, &icc)) {
    const auto* p = static_cast<const std::uint8_t*>(icc);
    out.icc.assign(p, p + icc_len);
  }
  // libtiff stores this offset as 64 bits through the pointer, so a narrower variable would be
  // overrun.
  std::uint64_t exif_offset = 0;
  out.has_exif_pointer = TIFFGetField(tif, TIFFTAG_EXIFIFD, &exif_offset) != 0;
  Bytes row(TIFFScanlineSize(tif));
  for (std::uint32_t y = 0; y < h; ++y) {
    TIFFReadScanline(tif, row.data(), y, 0);
    out.rgb.insert(out.rgb.end(), row.begin(), row.end());
  }
  TIFFClose(tif);
  // Taken from the raw bytes, where "II" marks little-endian: libtiff swaps values while reading,
  // so the fields above do not show the order.
  out.little_endian = data.size() >= 2 && data[0] == 'I' && data[1] == 'I';
  return out;
}

TEST(EncodeExport, JpegQualityIsClamped) {
  const Rgba8Image img = picture(64, 48, false);
  struct Case {
    std::uint8_t given;
    int used;
  };
  // 0 is raised to 1, and 101 and 255 are lowered to 100. The comparison is byte for byte with the
  // encoder called directly, so it also shows that an export without metadata adds nothing to the
  // stream.
  for (const Case c : {Case{0, 1}, Case{255, 100}, Case{101, 100}, Case{1, 1}, Case{57, 57}}) {
    auto out = encode(img, ExportFormat::jpeg, c.given, std::nullopt, std::nullopt);
    auto expected = encode_jpeg_parallel(img, c.used, kEnv);
    ASSERT_TRUE(out);
    ASSERT_TRUE(expected);
    EXPECT_EQ(*out, *expected) << int(c.given);
  }
}

TEST(EncodeExport, LosslessFormatsIgnoreQualityAndDropAlpha) {
  // The width is odd on purpose for the check: a row is 61 * 3 = 183 bytes, not a multiple of 4,
  // so a mistake with row padding would shift the pixels.
  const Rgba8Image img = picture(61, 37, true);
  const Bytes expected_rgb = rgb_of(img);
  for (ExportFormat f : {ExportFormat::png, ExportFormat::webp, ExportFormat::tiff}) {
    // 0 and 255 are the ends of the quality range, so equal output shows that the value has no
    // effect.
    auto a = encode(img, f, 0, std::nullopt, std::nullopt);
    auto b = encode(img, f, 255, std::nullopt, std::nullopt);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(*a, *b) << int(f);
  }
  const PngParts png = read_png(*encode(img, ExportFormat::png, 90, std::nullopt, std::nullopt));
  EXPECT_EQ(png.channels, 3);
  EXPECT_EQ(png.depth, 8);
  EXPECT_EQ(png.rgb, expected_rgb);
  const WebpParts webp = read_webp(*encode(img, ExportFormat::webp, 90, std::nullopt, std::nullopt));
  ASSERT_TRUE(webp.ok);
  EXPECT_EQ(webp.rgb, expected_rgb);
  const TiffParts tiff = read_tiff(*encode(img, ExportFormat::tiff, 90, std::nullopt, std::nullopt));
  EXPECT_EQ(tiff.samples, 3);
  EXPECT_EQ(tiff.bits, 8);
  EXPECT_EQ(tiff.compression, COMPRESSION_NONE);
  EXPECT_TRUE(tiff.little_endian);
  EXPECT_EQ(tiff.rgb, expected_rgb);
  // JPEG ignores alpha as well: the same picture opaque gives the same bytes.
  Rgba8Image opaque = img;
  for (std::size_t i = 3; i < opaque.pixels.size(); i += 4) opaque.pixels[i] = 255;
  EXPECT_EQ(*encode(img, ExportFormat::jpeg, 80, std::nullopt, std::nullopt),
            *encode(opaque, ExportFormat::jpeg, 80, std::nullopt, std::nullopt));
}

// The sizes sit on the limits of a JPEG segment, whose length field holds at most 65535. Less 2
// length bytes and 6 for "Exif\0\0" that leaves 65527 for EXIF; less 2 and the 14-byte chunk
// header it leaves 65519 for each profile chunk. Chunks are numbered in one byte, so 255 is the
// most, and one byte beyond 255 * 65519 would need a 256th. Metadata that does not fit is left out
// and the export still succeeds.
TEST(EncodeExport, JpegMetadataSegmentsAndTheEncodersBytes) {
  const Rgba8Image img = picture(80, 60, false);
  const Bytes plain = *encode_jpeg_parallel(img, 90, kEnv);
  struct Case {
    const char* what;
    std::size_t icc_size;   // 0: none
    std::size_t exif_size;  // 0: none
    std::size_t app1, app2;
  };
  const std::vector<Case> cases{
      {"nothing", 0, 0, 0, 0},
      {"small EXIF", 0, 100, 1, 0},
      {"largest EXIF that fits", 0, 65527, 1, 0},
      {"EXIF too long", 0, 65528, 0, 0},
      {"one ICC chunk", 65519, 0, 0, 1},
      {"two ICC chunks", 65520, 0, 0, 2},
      {"three ICC chunks and EXIF", 2 * 65519 + 5, 300, 1, 3},
      {"too many ICC chunks", 255 * 65519 + 1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    std::optional<Bytes> icc, exif;
    if (c.icc_size) {
      icc = Bytes(c.icc_size);
      // The pattern differs from chunk to chunk: the first starts with 0, the second with 242. A
      // profile joined in the wrong order could not compare equal.
      for (std::size_t i = 0; i < icc->size(); ++i) (*icc)[i] = static_cast<std::uint8_t>(i * 31 + i / 65519);
    }
    if (c.exif_size) exif = Bytes(c.exif_size, 0x4D);
    auto out = encode(img, ExportFormat::jpeg, 90, icc, exif);
    ASSERT_TRUE(out) << c.what;
    // With the metadata cut out again the stream must equal the plain encode, so adding it changes
    // no other byte.
    EXPECT_EQ(without_our_segments(*out), plain) << c.what;
    EXPECT_EQ(count_markers(*out, 0xE1), c.app1) << c.what;
    EXPECT_EQ(count_markers(*out, 0xE2), c.app2) << c.what;
    const auto segs = segments_of(*out);
    if (c.app1) {
      // The EXIF bytes begin 10 bytes into the segment: 4 of header and 6 of identifier.
      EXPECT_EQ(segs.front().marker, 0xE1) << c.what << ": EXIF comes first";
      EXPECT_TRUE(std::equal(exif->begin(), exif->end(), out->begin() + segs.front().at + 10)) << c.what;
    }
    if (c.app2) {
      auto back = extract_jpeg_icc_profile(*out);
      ASSERT_TRUE(back) << c.what;
      EXPECT_EQ(*back, *icc) << c.what;
    }
    EXPECT_TRUE(testing::read_jpeg(*out).ok) << c.what;
  }
}

TEST(EncodeExport, OtherFormatsCarryProfileAndExifWhateverTheirSize) {
  const Rgba8Image img = picture(40, 30, false);
  const Bytes icc = testing::icc_profile();
  auto exif = write_exif_block(std::vector<ExifField>{ExifField::short_value(0x0112, ExifContext::Tiff, 1)});
  ASSERT_TRUE(exif);
  Bytes big_exif = *exif;
  // The zeros follow a complete block. They must come back as well, because the formats that store
  // EXIF are expected to carry it byte for byte.
  big_exif.resize(70000, 0);  // too long for JPEG, not for these
  for (const Bytes& e : {*exif, big_exif}) {
    const PngParts png = read_png(*encode(img, ExportFormat::png, 90, icc, e));
    EXPECT_EQ(png.icc, icc);
    EXPECT_EQ(png.exif, e);
    const WebpParts webp = read_webp(*encode(img, ExportFormat::webp, 90, icc, e));
    EXPECT_EQ(webp.icc, icc);
    EXPECT_EQ(webp.exif, e);
    const TiffParts tiff = read_tiff(*encode(img, ExportFormat::tiff, 90, icc, e));
    EXPECT_EQ(tiff.icc, icc);
    // TIFF is the exception to the EXIF part: it gets the profile, but the EXIF handed in must not
    // appear as an Exif directory.
    EXPECT_FALSE(tiff.has_exif_pointer);
  }
}

TEST(EncodeExport, EncoderFailuresAreDecodeErrors) {
  // WebP holds at most 16383 pixels a side.
  auto out = encode(Rgba8Image::blank(16384, 1), ExportFormat::webp, 90, std::nullopt, std::nullopt);
  // One pixel over the limit is enough. The failure has to come back as an error of kind Decode
  // that names the encoder, not as an empty result.
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().is(ThumbError::Kind::Decode));
  EXPECT_TRUE(out.error().display().starts_with("decode: encode: WebP: ")) << out.error().display();
}

// `original` has no encoder behind it, so asking for one must give an error; the test leaves open
// which kind.
TEST(EncodeExport, OriginalIsNeverEncoded) {
  auto out = encode(picture(4, 4, false), ExportFormat::original, 90, std::nullopt, std::nullopt);
  EXPECT_FALSE(out);
}

// ---- the EXIF rewrite ----

const ExifField* find_any_ifd(const std::vector<ExifField>& fields, std::uint16_t tag, ExifContext ctx) {
  // The directory number is not compared, so a thumbnail field left in directory 1 would match as
  // well. The first match wins.
  for (const auto& f : fields)
    if (f.tag == tag && f.context == ctx) return &f;
  return nullptr;
}

std::vector<ExifField> rewritten(const fs::path& file, MediaKind kind, bool strip_gps,
                                 std::optional<Bytes> fallback = std::nullopt) {
  OptionalBytes fb;
  if (fallback) fb = std::span<const std::uint8_t>(*fallback);
  // 1234 by 567 stands for the size of the exported picture. It differs from both the source's
  // pixels and the 4000 by 3000 in its EXIF, so a copied size cannot pass for the new one.
  auto block = rewrite_export_exif(file, kind, fb, strip_gps, 1234, 567, kEnv);
  // An empty list therefore means that no block was made. A block that was made but cannot be read
  // fails the test below.
  if (!block) return {};
  EXPECT_EQ(Bytes(block->begin(), block->begin() + 8), (Bytes{'M', 'M', 0, 42, 0, 0, 0, 8}));
  auto fields = read_exif_fields(*block);
  EXPECT_TRUE(fields);
  return fields.value_or(std::vector<ExifField>{});
}

TEST(RewriteExportExif, KeepsWhatTheNewPictureCanClaim) {
  testing::TempDir dir;
  const Bytes jpeg =
      testing::jpeg_with_metadata(testing::jpeg_of_rgb(testing::scene_rgb(32, 24), 32, 24),
                                  testing::source_exif({.little_endian = true, .orientation = 6}), std::nullopt);
  testing::write_file(dir / "s.jpg", std::string(jpeg.begin(), jpeg.end()));
  // Both settings run the same checks, so that removing GPS is shown to remove nothing else that
  // is listed here.
  for (bool strip : {false, true}) {
    const auto fields = rewritten(dir / "s.jpg", MediaKind::Jpeg, strip);
    ASSERT_FALSE(fields.empty());
    for (const auto& f : fields) {
      // Nothing from the thumbnail's directory may remain: the old thumbnail would not belong to
      // the new picture.
      EXPECT_EQ(f.ifd, 0);
      EXPECT_NE(f.tag, exif_tag::kMakerNote);
      EXPECT_NE(f.tag, 0x9286) << "an over-long comment";
      if (f.context == ExifContext::Tiff) {
        EXPECT_TRUE(f.tag != 0x0100 && f.tag != 0x0101 && f.tag != 0x0103) << std::hex << f.tag;
      }
      if (strip) {
        EXPECT_NE(f.context, ExifContext::Gps);
      }
    }
    ASSERT_NE(find_any_ifd(fields, 0x0112, ExifContext::Tiff), nullptr);
    // The source says 6. The rewritten block says 1, upright, since keeping 6 would make a viewer
    // turn the picture.
    EXPECT_EQ(find_any_ifd(fields, 0x0112, ExifContext::Tiff)->value, (Bytes{0, 1}));
    // 1234 is 0x04D2 and 567, checked next, is 0x0237. Both replace the source's 4000 and 3000.
    EXPECT_EQ(find_any_ifd(fields, 0xA002, ExifContext::Exif)->value, (Bytes{0, 0, 0x04, 0xD2}));
    EXPECT_EQ(find_any_ifd(fields, 0xA003, ExifContext::Exif)->value, (Bytes{0, 0, 0x02, 0x37}));
    // The source has the ISO twice, 200 and then 400. The first one is kept, as the writer accepts
    // no repeats.
    EXPECT_EQ(find_any_ifd(fields, 0x8827, ExifContext::Exif)->value, (Bytes{0, 200}));
    for (std::uint16_t tag : {0x010E, 0x010F, 0x0110, 0x011A, 0x011B, 0x0128, 0x0131, 0x0132, 0x013B, 0x8298})
      EXPECT_NE(find_any_ifd(fields, tag, ExifContext::Tiff), nullptr) << std::hex << tag;
    EXPECT_NE(find_any_ifd(fields, 0xA434, ExifContext::Exif), nullptr);
    EXPECT_NE(find_any_ifd(fields, 0x0001, ExifContext::Interop), nullptr);
    EXPECT_EQ(find_any_ifd(fields, 0x0002, ExifContext::Gps) != nullptr, !strip);
  }
}

TEST(RewriteExportExif, SourcesWithoutExifAndTheFallback) {
  testing::TempDir dir;
  const Bytes bare = testing::jpeg_of_rgb(testing::scene_rgb(16, 16), 16, 16);
  testing::write_file(dir / "bare.jpg", std::string(bare.begin(), bare.end()));
  // Only the signature is written, with no picture behind it: the EXIF rewrite has to cope with it
  // without decoding.
  testing::write_file(dir / "x.gif", "GIF89a");
  // The fallback is a whole JPEG stream with its EXIF segment, not a bare EXIF block.
  const Bytes with = testing::jpeg_with_metadata(bare, testing::source_exif({}), std::nullopt);
  // Without a fallback, a source with no EXIF, a missing file and a GIF all end the same way: no
  // block, and no failure.
  EXPECT_TRUE(rewritten(dir / "bare.jpg", MediaKind::Jpeg, false).empty());
  EXPECT_TRUE(rewritten(dir / "missing.jpg", MediaKind::Jpeg, false).empty());
  EXPECT_TRUE(rewritten(dir / "x.gif", MediaKind::Gif, false).empty());
  // A kind without EXIF of its own reads the handed-over JPEG stream.
  EXPECT_NE(find_any_ifd(rewritten(dir / "x.gif", MediaKind::Gif, false, with), 0x010F, ExifContext::Tiff), nullptr);
  // A file that cannot be opened falls back too.
  EXPECT_NE(find_any_ifd(rewritten(dir / "missing.jpg", MediaKind::Jpeg, false, with), 0x010F, ExifContext::Tiff),
            nullptr);
  // PNG with an eXIf chunk, big-endian source.
  testing::PngSpec spec;
  spec.width = 2, spec.height = 2, spec.color_type = PNG_COLOR_TYPE_RGB;
  // 2 by 2 pixels with 3 channels make 12 samples.
  spec.samples = Bytes(12, 100);
  spec.exif = testing::source_exif({.little_endian = false});
  const Bytes png = testing::png_bytes(spec);
  testing::write_file(dir / "e.png", std::string(png.begin(), png.end()));
  EXPECT_NE(find_any_ifd(rewritten(dir / "e.png", MediaKind::Png, false), 0x0110, ExifContext::Tiff), nullptr);
}

}  // namespace
}  // namespace marlun::decode
