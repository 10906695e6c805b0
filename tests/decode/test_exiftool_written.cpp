// exiftool writes tags into files we generate; we read them back.
#include <gtest/gtest.h>

#include "decode/media/media_meta.hpp"
#include "tests/decode/exiftool.hpp"
#include "tests/decode/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

using namespace marlun;
using namespace marlun::decode;
using namespace marlun::testing;

namespace {

// PNG's CRC covers the chunk type and then the data, as one run and without the length field. It
// works bit by bit: `0u - (c & 1)` is all ones when the low bit is set and 0 otherwise, which
// applies the polynomial without a branch.
std::uint32_t crc32(std::string_view type, const Bytes& data) {
  std::uint32_t c = 0xFFFFFFFFu;
  auto feed = [&](std::uint8_t b) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  };
  for (char ch : type) feed(static_cast<std::uint8_t>(ch));
  for (auto b : data) feed(b);
  return c ^ 0xFFFFFFFFu;
}

Bytes png_file(std::uint32_t w, std::uint32_t h) {
  Bytes out = bytes_of("\x89PNG\r\n\x1a\n");
  auto chunk = [&](std::string_view type, const Bytes& data) {
    // The length counts the data alone, not the type or the CRC.
    put_u32(out, static_cast<std::uint32_t>(data.size()), false);
    append(out, type);
    append(out, data);
    put_u32(out, crc32(type, data), false);
  };
  Bytes ihdr;
  put_u32(ihdr, w, false);
  put_u32(ihdr, h, false);
  // Eight bits a sample, greyscale, and the standard compression and filter with no interlacing.
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});
  chunk("IHDR", ihdr);
  // A zlib stream of empty stored blocks is enough for a header walk.
  chunk("IDAT", Bytes{0x78, 0x01, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x01});
  chunk("IEND", {});
  return out;
}

Bytes webp_file(std::uint32_t w, std::uint32_t h) {
  Bytes vp8l{0x2F};
  // VP8L packs width - 1 and height - 1 into 14 bits each, so both sides must be from 1 to 16384.
  // For 40 × 10 this is 39 | (9 << 14) = 147495.
  put_u32(vp8l, (w - 1) | ((h - 1) << 14), true);
  vp8l.insert(vp8l.end(), {0, 0, 0});
  Bytes out = bytes_of("RIFF");
  // The RIFF size leaves out its own first eight bytes: 4 for "WEBP", 8 for the chunk header and 8
  // of payload make 20. The payload is even, so no padding byte is needed.
  put_u32(out, static_cast<std::uint32_t>(4 + 8 + vp8l.size()), true);
  append(out, "WEBPVP8L");
  put_u32(out, static_cast<std::uint32_t>(vp8l.size()), true);
  append(out, vp8l);
  return out;
}

Bytes tiff_file(std::uint32_t w, std::uint32_t h) {
  TiffWriter t;
  // The strip's position is unknown until build(), so the directory refers to the blob by this
  // index for both its offset and its length.
  const std::size_t strip = t.add_blob(Bytes(std::size_t{w} * h, 0x80));
  // TIFF wants the entries in ascending tag order, so a new one has to go in its place.
  t.add_ifd({{t.longs(256, {w}), t.longs(257, {h}), t.shorts(258, {8}), t.shorts(259, {1}), t.shorts(262, {1}),
              t.blob_offset(273, strip), t.shorts(277, {1}), t.longs(278, {h}), t.blob_length(279, strip)}});
  return t.build();
}

}  // namespace

TEST(ExiftoolWritten, TagsReadBackFromJpegTiffPngAndWebp) {
  if (!have_exiftool()) GTEST_SKIP() << "exiftool is not installed";
  TempDir dir;
  const struct {
    const char* name;
    Bytes bytes;
    std::uint32_t w, h;
  } files[] = {
      {"a.jpg", jpeg_bytes({.width = 120, .height = 80}), 120, 80},
      {"a.tif", tiff_file(12, 8), 12, 8},
      {"a.png", png_file(30, 20), 30, 20},
      {"a.webp", webp_file(40, 10), 40, 10},
  };
  for (const auto& f : files) {
    const auto path = dir / f.name;
    write_file(path, std::string(f.bytes.begin(), f.bytes.end()));
    // The # in "-Orientation#=6" makes exiftool take 6 as the raw number instead of a description
    // to look up.
    auto written = run_exiftool({"-q", "-overwrite_original", "-Make=FUJIFILM", "-Model=X-T4",
                                 "-LensModel=XF23mmF1.4 R", "-Orientation#=6", "-ExposureTime=1/250", "-FNumber=5.6",
                                 "-ISO=640", "-FocalLength=23", "-DateTimeOriginal=2024:05:17 09:30:00",
                                 "-OffsetTimeOriginal=+07:00", "-SubSecTimeOriginal=42", path.string()});
    ASSERT_TRUE(written) << f.name;
    auto m = read_media_meta(path, {});
    ASSERT_TRUE(m) << f.name << ": " << m.error().display();
    EXPECT_EQ(m->make, "FUJIFILM") << f.name;
    EXPECT_EQ(m->model, "X-T4") << f.name;
    EXPECT_EQ(m->lens, "XF23mmF1.4 R") << f.name;
    EXPECT_EQ(m->orientation, 6) << f.name;
    EXPECT_EQ(m->width, f.h) << f.name;  // turned by orientation 6
    EXPECT_EQ(m->height, f.w) << f.name;
    EXPECT_EQ(m->shutter, "1/250") << f.name;
    EXPECT_FLOAT_EQ(m->aperture.value_or(0), 5.6f) << f.name;
    EXPECT_EQ(m->iso, 640u) << f.name;
    EXPECT_FLOAT_EQ(m->focal_length.value_or(0), 23.0f) << f.name;
    EXPECT_EQ(m->date_taken, "2024-05-17T09:30:00+07:00") << f.name;
    // The tag holds the digits after the decimal point, so "42" means 0.42 s, or 420 ms, and not
    // 42 ms.
    EXPECT_EQ(m->sub_sec_ms, 420) << f.name;
  }
}
