/*
 * Checks the still-image decoder by building small PNG, TIFF, WebP, GIF, BMP and JPEG files,
 * decoding them and comparing pixels, orientation, profile and error texts. Most tests pass bytes
 * through decode_bytes, which wraps them in an in-memory file; the TIFF tests write to a temporary
 * directory and use decode_codec_file instead. Results come back as RGBA composited over white
 * with the original alpha kept, so expected values are the blended colours. Turned pictures are
 * compared with apply_exif_orientation applied to the unturned decode. The last tests cover size
 * limits, memory caps and failures.
 */
#include "decode/io/image_codec.hpp"

#include <csetjmp>
#include <cstring>

#include <gtest/gtest.h>
#include <jpeglib.h>

#include "decode/io/orientation.hpp"
#include "tests/decode/fixtures.hpp"
#include "tests/support/image_writers.hpp"
#include "tests/support/jpeg_encoder.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::decode {
namespace {

using testing::Bytes;
using testing::flat_jpeg;
using testing::MemoryFile;

using Px = std::array<int, 4>;

// With the default kind, Other, the caller gives no hint about the format, so it has to be found
// from the leading bytes. Tests that pass a kind exercise the route where a file name suggested
// one.
ThumbResult<CodecPicture> decode_bytes(const Bytes& bytes, MediaKind kind = MediaKind::Other,
                                       const CodecLimits& limits = {}) {
  auto control = std::make_shared<MemoryFile::Control>();
  control->bytes = bytes;
  MemoryFile file(control);
  return decode_codec_image(file, bytes.size(), kind, limits);
}

// Channels are widened to int so that failures print as numbers and differences cannot wrap. The
// index is widened to size_t before multiplying. There is no bounds check, so x and y must lie
// inside the image.
Px px(const Rgba8Image& img, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = img.pixels.data() + (std::size_t(y) * img.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Pixels come out row by row from the top, left to right, so an expected list reads like the
// picture.
std::vector<Px> all_px(const Rgba8Image& img) {
  std::vector<Px> out;
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x) out.push_back(px(img, x, y));
  return out;
}

// An EXIF block (TIFF structure) carrying only an orientation.
Bytes exif_orientation(std::uint16_t orientation) {
  // Tag 274 is the TIFF and EXIF orientation tag, stored as one SHORT. The tests use value 6,
  // which turns the picture a quarter and so swaps width and height.
  testing::TiffWriter w;
  w.add_ifd({{w.shorts(274, {orientation})}});
  return w.build();
}

// The samples are copied in the machine's own byte order, two bytes each, not in a fixed file
// order.
Bytes u16_samples(std::initializer_list<std::uint16_t> values) {
  Bytes b(values.size() * 2);
  std::memcpy(b.data(), std::data(values), b.size());
  return b;
}

// A semi-transparent pixel and what the white behind it makes of it:
// (100 × 128 + 127 × 255 + 127) / 255 = 177 and so on.
constexpr Px kHalfClear{100, 0, 255, 128};
// The other channels by the same formula: green (0 + 127 × 255 + 127) / 255 = 127, blue (255 × 128
// + 127 × 255 + 127) / 255 = 255. Alpha stays 128; it is not raised to opaque after blending.
constexpr Px kHalfClearOnWhite{177, 127, 255, 128};

// ---- the pieces ----

TEST(CodecFormat, LeadingBytesDecideBeforeTheName) {
  struct Case {
    std::string head;
    std::optional<CodecFormat> format;
  };
  using namespace std::string_literals;
  // The s suffix matters: several heads contain zero bytes, and a plain literal would end at the
  // first one, leaving "II*" with three bytes instead of four. The two RIFF rows share their first
  // eight bytes, so the form type after them has to decide. "GIF8" stops before the version digits
  // and must not match.
  const std::vector<Case> cases{
      {"\x89PNG\r\n\x1a\n...."s, CodecFormat::Png},
      {"\xFF\xD8\xFF\xE0"s, CodecFormat::Jpeg},
      {"GIF87a"s, CodecFormat::Gif},
      {"GIF89a"s, CodecFormat::Gif},
      {"II*\0"s, CodecFormat::Tiff},
      {"MM\0*"s, CodecFormat::Tiff},
      {"II+\0"s, CodecFormat::Tiff},
      {"RIFF\x10\0\0\0WEBPVP8L"s, CodecFormat::Webp},
      {"RIFF\x10\0\0\0WAVEfmt "s, std::nullopt},
      {"BM"s, CodecFormat::Bmp},
      {"GIF8"s, std::nullopt},
      {"8BPS"s, std::nullopt},
      {""s, std::nullopt},
  };
  for (const auto& c : cases) {
    const Bytes b(c.head.begin(), c.head.end());
    EXPECT_EQ(sniff_codec_format(b), c.format) << c.head;
  }
  // The mapping from a kind is separate from the sniffing and takes no bytes. A kind without a
  // codec here, such as Psd, gives no format rather than a default.
  EXPECT_EQ(codec_format_of_kind(MediaKind::Tiff), CodecFormat::Tiff);
  EXPECT_EQ(codec_format_of_kind(MediaKind::Jpeg), CodecFormat::Jpeg);
  EXPECT_EQ(codec_format_of_kind(MediaKind::Psd), std::nullopt);
}

TEST(CodecComposite, WhiteBehindByTheIntegerFormula) {
  struct Case {
    Px in, out;
  };
  // Rounding is where a different formula would show. For {10, 0, 255, 1}, red is (10 × 1 + 254 ×
  // 255 + 127) / 255 = 254. For {0, 128, 255, 254}, red is (0 + 1 × 255 + 127) / 255 = 1. Alpha
  // 255 must leave the colour untouched and alpha 0 must give pure white.
  const std::vector<Case> cases{
      {{0, 0, 0, 0}, {255, 255, 255, 0}},       {{200, 10, 0, 255}, {200, 10, 0, 255}},
      {kHalfClear, kHalfClearOnWhite},          {{10, 0, 255, 1}, {254, 254, 255, 1}},
      {{0, 128, 255, 254}, {1, 128, 255, 254}}, {{255, 255, 255, 77}, {255, 255, 255, 77}},
  };
  for (const auto& c : cases) {
    // The blend works in place on four bytes, so each case gets a fresh copy. The casts are needed
    // because braces do not allow an int variable to narrow to a byte.
    std::uint8_t p[4] = {std::uint8_t(c.in[0]), std::uint8_t(c.in[1]), std::uint8_t(c.in[2]), std::uint8_t(c.in[3])};
    composite_over_white(p);
    EXPECT_EQ((Px{p[0], p[1], p[2], p[3]}), c.out);
  }
}

TEST(CodecEstimate, OutputDoubledWhenTurnedPlusRgbaSaturating) {
  // The RGBA part is 10 × 20 × 4 = 800 bytes in both calls. Turning doubles the 600 bytes of
  // decoder output and leaves the RGBA part alone.
  EXPECT_EQ(codec_decode_estimate(600, false, 10, 20), 600u + 800u);
  EXPECT_EQ(codec_decode_estimate(600, true, 10, 20), 1200u + 800u);
  // Both sums would wrap in 64 bits and look tiny: the second would come to 394 after adding 400
  // bytes of RGBA. Sticking at the maximum keeps such a claim above any limit it is compared with.
  EXPECT_EQ(codec_decode_estimate(~std::uint64_t{0} - 5, true, 1, 1), ~std::uint64_t{0});
  EXPECT_EQ(codec_decode_estimate(~std::uint64_t{0} - 5, false, 10, 10), ~std::uint64_t{0});
}

// ---- PNG ----

TEST(CodecPng, EveryColourTypeBecomesRgbaOverWhite) {
  using testing::PngSpec;
  struct Case {
    const char* name;
    PngSpec spec;
    std::vector<Px> want;
  };
  // The palette case gives entry 1 a transparency of 0, so its blue turns to white with alpha 0.
  // In the 16-bit case the sample 0x8080 is 128 × 257 and comes down to 128.
  const std::vector<Case> cases{
      {"rgba",
       {.width = 2, .color_type = PNG_COLOR_TYPE_RGBA, .samples = {10, 20, 30, 255, 100, 0, 255, 128}},
       {{10, 20, 30, 255}, kHalfClearOnWhite}},
      {"clear", {.color_type = PNG_COLOR_TYPE_RGBA, .samples = {9, 9, 9, 0}}, {{255, 255, 255, 0}}},
      {"grey", {.color_type = PNG_COLOR_TYPE_GRAY, .samples = {77}}, {{77, 77, 77, 255}}},
      {"grey alpha", {.color_type = PNG_COLOR_TYPE_GRAY_ALPHA, .samples = {77, 0}}, {{255, 255, 255, 0}}},
      {"palette with clear entry",
       {.width = 2,
        .color_type = PNG_COLOR_TYPE_PALETTE,
        .samples = {0, 1},
        .palette = {{255, 0, 0}, {0, 0, 255}},
        .trns = {255, 0}},
       {{255, 0, 0, 255}, {255, 255, 255, 0}}},
      {"16-bit rgb",
       {.color_type = PNG_COLOR_TYPE_RGB, .bit_depth = 16, .samples = {0xFF, 0xFF, 0x80, 0x80, 0, 0}},
       {{255, 128, 0, 255}}},
  };
  for (const auto& c : cases) {
    auto got = decode_bytes(testing::png_bytes(c.spec), MediaKind::Png);
    ASSERT_TRUE(got) << c.name << ": " << got.error().display();
    EXPECT_EQ(all_px(got->image), c.want) << c.name;
    // None of these files carries an EXIF block, and a missing orientation is reported as 1, the
    // upright value.
    EXPECT_EQ(got->orientation, 1);
  }
}

TEST(CodecPng, InterlacedEqualsPlainAndOrientationIsRead) {
  // Interlaced PNG works in 8 × 8 tiles. A width of 9 spills one column into a second tile and a
  // height of 7 leaves the tiles incomplete, so passes with short or empty rows are covered.
  testing::PngSpec spec{.width = 9, .height = 7, .color_type = PNG_COLOR_TYPE_RGB};
  // The 189 samples are all different, because multiples of 7 do not repeat modulo 256 within 256
  // steps. A sample put in the wrong place therefore changes the result.
  for (int i = 0; i < 9 * 7 * 3; ++i) spec.samples.push_back(std::uint8_t(i * 7));
  auto plain = decode_bytes(testing::png_bytes(spec));
  // The same samples are encoded again, so the two files differ only in interlacing and the EXIF
  // block.
  spec.interlace = true;
  spec.exif = exif_orientation(6);
  auto turned = decode_bytes(testing::png_bytes(spec));
  ASSERT_TRUE(plain && turned);
  // The field reports the value found in the file although the pixels are already turned. A caller
  // that applied it again would turn the picture twice.
  EXPECT_EQ(turned->orientation, 6);
  EXPECT_EQ(turned->image, apply_exif_orientation(plain->image, 6));
  EXPECT_EQ(turned->image.width, 7u);
  EXPECT_EQ(plain->icc, std::nullopt);
}

// ---- TIFF ----

TEST(CodecTiff, DepthsAndAlphaKinds) {
  testing::TempDir dir;
  using testing::TiffImageSpec;
  struct Case {
    const char* name;
    TiffImageSpec spec;
    std::vector<Px> want;
  };
  // An 8-bit value v corresponds to v × 257 in 16 bits, so 257 × 128 must come back as 128. The
  // premultiplied sample needs no further multiplication by alpha: 50 + 127 = 177, 0 + 127 = 127
  // and 128 + 127 = 255, the same pixel as from straight alpha. Mixing up the two kinds would
  // darken or lighten it.
  const std::vector<Case> cases{
      {"16-bit rgb",
       {.width = 2, .bits = 16, .samples = u16_samples({65535, 257 * 128, 0, 0, 257 * 7, 65535})},
       {{255, 128, 0, 255}, {0, 7, 255, 255}}},
      {"straight alpha",
       {.samples_per_pixel = 4, .extra = EXTRASAMPLE_UNASSALPHA, .samples = {100, 0, 255, 128}},
       {kHalfClearOnWhite}},
      {"premultiplied alpha",
       {.samples_per_pixel = 4, .extra = EXTRASAMPLE_ASSOCALPHA, .samples = {50, 0, 128, 128}},
       {kHalfClearOnWhite}},
      {"16-bit straight alpha",
       {.samples_per_pixel = 4,
        .bits = 16,
        .extra = EXTRASAMPLE_UNASSALPHA,
        .samples = u16_samples({257 * 100, 0, 65535, 257 * 128})},
       {kHalfClearOnWhite}},
      {"grey", {.samples_per_pixel = 1, .photometric = PHOTOMETRIC_MINISBLACK, .samples = {77}}, {{77, 77, 77, 255}}},
  };
  for (const auto& c : cases) {
    // Each case gets its own file, named after the case. Going through a path also covers the
    // entry point that opens the file itself.
    const auto path = dir / (std::string(c.name) + ".tif");
    testing::write_tiff_image(path, c.spec);
    auto got = decode_codec_file(path);
    ASSERT_TRUE(got) << c.name << ": " << got.error().display();
    EXPECT_EQ(all_px(got->image), c.want) << c.name;
  }
}

TEST(CodecTiff, OrientationTagTurnsAndProfileIsKept) {
  testing::TempDir dir;
  testing::TiffImageSpec spec{.width = 3, .height = 2};
  // 3 × 2 pixels of three samples make 18, and the largest value, 17 × 13 = 221, still fits a
  // byte. The samples all differ, so a wrong turn cannot go unnoticed.
  for (int i = 0; i < 18; ++i) spec.samples.push_back(std::uint8_t(i * 13));
  testing::write_tiff_image(dir / "plain.tif", spec);
  spec.orientation = 6;
  // The profile is filler of 132 equal bytes. It only has to come back byte for byte.
  spec.icc = Bytes(132, 7);
  testing::write_tiff_image(dir / "turned.tif", spec);
  auto plain = decode_codec_file(dir / "plain.tif");
  auto turned = decode_codec_file(dir / "turned.tif");
  ASSERT_TRUE(plain && turned);
  EXPECT_EQ(turned->orientation, 6);
  EXPECT_EQ(turned->image, apply_exif_orientation(plain->image, 6));
  EXPECT_EQ(turned->icc, spec.icc);
}

// ---- WebP, GIF, BMP ----

TEST(CodecWebp, LosslessAlphaOverWhiteAndExifOrientation) {
  const Bytes rgba{100, 0, 255, 128, 1, 2, 3, 255};
  const Bytes simple = testing::webp_lossless(rgba, 2, 1);
  auto plain = decode_bytes(simple, MediaKind::Webp);
  ASSERT_TRUE(plain) << plain.error().display();
  EXPECT_EQ(all_px(plain->image), (std::vector<Px>{kHalfClearOnWhite, {1, 2, 3, 255}}));
  // No kind is passed this time, so the container with the EXIF chunk must also be recognised from
  // its bytes.
  auto turned = decode_bytes(testing::webp_with_exif(simple, 2, 1, exif_orientation(6)));
  ASSERT_TRUE(turned) << turned.error().display();
  EXPECT_EQ(turned->orientation, 6);
  EXPECT_EQ(turned->image, apply_exif_orientation(plain->image, 6));
}

TEST(CodecGif, FirstFrameOnAClearCanvas) {
  // The frame covers only the middle of the canvas, and index 1 is transparent. Indices 0, 1, 1, 0
  // at offset (1, 1) put red at (1, 1) and (2, 2), which are entries 5 and 10 of the 4 × 3 list.
  // Everything else stays clear, and clear pixels read as white with alpha 0.
  testing::GifSpec spec{.screen_width = 4,
                        .screen_height = 3,
                        .left = 1,
                        .top = 1,
                        .width = 2,
                        .height = 2,
                        .palette = {{255, 0, 0}, {0, 255, 0}},
                        .indices = {0, 1, 1, 0},
                        .transparent = 1};
  auto got = decode_bytes(testing::gif_bytes(spec));
  ASSERT_TRUE(got) << got.error().display();
  // The size must be that of the screen, not of the 2 × 2 frame. It is asserted first because the
  // pixel list only makes sense for that size.
  ASSERT_EQ(got->image.width, 4u);
  ASSERT_EQ(got->image.height, 3u);
  const Px clear{255, 255, 255, 0}, red{255, 0, 0, 255};
  EXPECT_EQ(all_px(got->image),
            (std::vector<Px>{clear, clear, clear, clear, clear, red, clear, clear, clear, clear, red, clear}));
}

TEST(CodecGif, InterlacedRowsLandInPlace) {
  // Eleven rows are enough to use all four GIF passes: rows 0 and 8, then 4, then 2, 6 and 10,
  // then the odd ones. Decoding them in stored order would put row 8 in second place.
  testing::GifSpec spec{.screen_width = 1, .screen_height = 11, .width = 1, .height = 11, .interlace = true};
  for (int y = 0; y < 11; ++y) {
    // Each row has its own palette entry, so its colour tells which row it is. The largest red, 10
    // × 20 = 200, fits a byte.
    spec.palette.push_back({GifByteType(y * 20), GifByteType(y), 0});
    spec.indices.push_back(GifByteType(y));
  }
  auto got = decode_bytes(testing::gif_bytes(spec));
  ASSERT_TRUE(got) << got.error().display();
  for (std::uint32_t y = 0; y < 11; ++y) EXPECT_EQ(px(got->image, 0, y), (Px{int(y * 20), int(y), 0, 255})) << y;
}

TEST(CodecBmp, BottomUpAndTopDownRows) {
  // Three 24-bit pixels take 9 bytes, and BMP rows are padded to a multiple of 4. A decoder that
  // skipped the padding wrongly would shift the second row.
  const Bytes rgb{1, 2, 3, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160, 170, 180};
  const std::vector<Px> want{{1, 2, 3, 255},       {40, 50, 60, 255},    {70, 80, 90, 255},
                             {100, 110, 120, 255}, {130, 140, 150, 255}, {160, 170, 180, 255}};
  // Both row orders describe the same picture, so the expected list does not change.
  for (bool top_down : {false, true}) {
    auto got = decode_bytes(testing::bmp24_bytes(3, 2, rgb, top_down), MediaKind::Bmp);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(all_px(got->image), want) << top_down;
  }
}

// ---- JPEG ----

// A flat CMYK JPEG as Adobe programs write it (inks stored inverted).
Bytes cmyk_jpeg(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> stored) {
  return flat_jpeg(w, h, stored, 4, 95);
}

TEST(CodecJpeg, CmykGreyAndApp1Orientation) {
  // Red in inverted inks: cyan 0, magenta and yellow full, no black.
  auto red = decode_bytes(cmyk_jpeg(16, 16, {255, 0, 0, 255}));
  ASSERT_TRUE(red) << red.error().display();
  // A pixel in the middle of a flat picture stays clear of edge effects. The tolerance of 3 allows
  // for lossy coding and colour conversion.
  const Px p = px(red->image, 8, 8);
  EXPECT_NEAR(p[0], 255, 3);
  EXPECT_NEAR(p[1], 0, 3);
  EXPECT_NEAR(p[2], 0, 3);
  EXPECT_EQ(p[3], 255);

  auto grey = decode_bytes(testing::encode_jpeg({.width = 8, .height = 8, .components = 1}));
  ASSERT_TRUE(grey);
  const Px g = px(grey->image, 3, 3);
  EXPECT_TRUE(g[0] == g[1] && g[1] == g[2] && g[3] == 255);

  const Bytes plain = testing::encode_jpeg({.width = 16, .height = 8});
  // The first two bytes are the start-of-image marker. The APP1 segment goes straight after it and
  // the rest of the file follows unchanged, so both files decode to identical pixels before the
  // turn.
  Bytes turned(plain.begin(), plain.begin() + 2);
  testing::append(turned, testing::segment(0xE1, testing::exif_app1(exif_orientation(6))));
  turned.insert(turned.end(), plain.begin() + 2, plain.end());
  auto a = decode_bytes(plain);
  auto b = decode_bytes(turned);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(b->orientation, 6);
  EXPECT_EQ(b->image, apply_exif_orientation(a->image, 6));
  EXPECT_EQ(b->image.width, 8u);
}

// ---- limits and errors ----

// A TIFF directory that claims a size and has no pixel data behind it.
Bytes tiff_claiming(std::uint32_t w, std::uint32_t h) {
  // One strip is declared to hold all rows, with three 8-bit samples per pixel and no compression.
  // Its byte count is just one row's worth, w × 3, and no such data follows; the directory alone
  // has to be enough for the refusal.
  testing::TiffWriter t;
  t.add_ifd({{t.longs(256, {w}), t.longs(257, {h}), t.shorts(258, {8, 8, 8}), t.shorts(259, {1}), t.shorts(262, {2}),
              t.longs(273, {8}), t.shorts(277, {3}), t.longs(278, {h}), t.longs(279, {std::uint32_t(w * 3)})}});
  return t.build();
}

// A VP8L header that claims a size.
Bytes webp_claiming(std::uint32_t w, std::uint32_t h) {
  Bytes vp8l{0x2F};
  // After the signature byte, VP8L packs width - 1 and height - 1 into 14 bits each, lowest bits
  // first. 16383 is stored as 16382, which still fits.
  testing::put_u32(vp8l, (w - 1) | ((h - 1) << 14), true);
  vp8l.insert(vp8l.end(), 16, 0);
  Bytes out;
  testing::append(out, "RIFF");
  // The RIFF size counts what follows it: 4 bytes for "WEBP", 8 for the chunk's tag and length,
  // then the payload.
  testing::put_u32(out, std::uint32_t(4 + 8 + vp8l.size()), true);
  testing::append(out, "WEBPVP8L");
  testing::put_u32(out, std::uint32_t(vp8l.size()), true);
  testing::append(out, vp8l);
  return out;
}

TEST(CodecLimits, HeaderClaimsAreRefusedBeforeAnyPixelIsRead) {
  struct Case {
    const char* name;
    Bytes file;
    std::string error;
  };
  // Only the screen is large; there is a single pixel index. The limit must therefore look at the
  // canvas that would be allocated.
  testing::GifSpec big_gif{.screen_width = 15000, .screen_height = 15000, .palette = {{0, 0, 0}}, .indices = {0}};
  Bytes bmp_header = testing::bmp24_bytes(1, 1, {0, 0, 0});
  // Width and height sit at offsets 18 and 22 of a BMP. They are overwritten in a valid 1 × 1
  // file, which is then cut to its 54 header bytes so that no pixel is left to read.
  testing::set_u32(bmp_header, 18, 15000, true);
  testing::set_u32(bmp_header, 22, 15000, true);
  bmp_header.resize(54);
  // 15000 × 15000 is 225 million pixels, above the limit. 20000 × 10000 is exactly 200 million and
  // passes that check, but 600 MB of RGB plus 800 MB of RGBA is 1335 MiB, which the estimate
  // refuses. The 16-bit PNG needs 144 million × 8 + 144 million × 4 bytes, or 1647 MiB. A side of
  // 100001 is refused although the image has few pixels.
  const std::vector<Case> cases{
      {"tiff", tiff_claiming(15000, 15000), "decode: image: 15000x15000 is larger than 200000000 pixels"},
      {"tiff at the pixel limit", tiff_claiming(20000, 10000), "decode: image: 20000x10000 needs ~1335 MB to decode"},
      {"tiff too wide", tiff_claiming(100001, 1), "decode: Image size exceeds limit"},
      {"png",
       testing::png_bytes({.width = 15000, .height = 15000, .color_type = PNG_COLOR_TYPE_RGB, .header_only = true}),
       "decode: image: 15000x15000 is larger than 200000000 pixels"},
      {"png estimate",
       testing::png_bytes(
           {.width = 12000, .height = 12000, .color_type = PNG_COLOR_TYPE_RGBA, .bit_depth = 16, .header_only = true}),
       "decode: image: 12000x12000 needs ~1647 MB to decode"},
      {"gif", testing::gif_bytes(big_gif), "decode: image: 15000x15000 is larger than 200000000 pixels"},
      {"webp", webp_claiming(16383, 16383), "decode: image: 16383x16383 is larger than 200000000 pixels"},
      {"bmp", bmp_header, "decode: image: 15000x15000 is larger than 200000000 pixels"},
  };
  for (const auto& c : cases) {
    auto got = decode_bytes(c.file);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().display(), c.error) << c.name;
  }
}

TEST(CodecLimits, LibraryAllocationsAreCapped) {
  const CodecLimits small{.max_alloc = 1000};
  // The rows alone take 20 × 20 × 3 = 1200 bytes, more than the cap of 1000.
  auto bmp = decode_bytes(testing::bmp24_bytes(20, 20, Bytes(20 * 20 * 3, 9)), MediaKind::Bmp, small);
  ASSERT_FALSE(bmp);
  EXPECT_EQ(bmp.error().display(), "decode: Memory limit exceeded");
  // A whole JPEG is read into memory; a file beyond the cap is not.
  auto jpeg = decode_bytes(testing::encode_jpeg({.width = 64, .height = 64}), MediaKind::Jpeg, small);
  ASSERT_FALSE(jpeg);
  EXPECT_EQ(jpeg.error().display(), "decode: Memory limit exceeded");
}

TEST(CodecErrors, FormatFromNameReadFailuresAndDamage) {
  const Bytes png = testing::png_bytes({.color_type = PNG_COLOR_TYPE_GRAY, .samples = {5}});
  // The bytes win over the name.
  auto named_tiff = decode_bytes(png, MediaKind::Tiff);
  ASSERT_TRUE(named_tiff);
  EXPECT_EQ(px(named_tiff->image, 0, 0), (Px{5, 5, 5, 255}));

  // Without a hint these bytes match no format, which has its own message. With a hint the named
  // decoder is tried, and its refusal has to be a decode error, not a read error.
  const Bytes junk(100, 'x');
  EXPECT_EQ(decode_bytes(junk).error().display(), "decode: The image format could not be determined");
  for (MediaKind k :
       {MediaKind::Png, MediaKind::Tiff, MediaKind::Webp, MediaKind::Gif, MediaKind::Bmp, MediaKind::Jpeg}) {
    auto got = decode_bytes(junk, k);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is(ThumbError::Kind::Decode)) << got.error().display();
  }

  Bytes cut =
      testing::png_bytes({.width = 64, .height = 64, .color_type = PNG_COLOR_TYPE_GRAY, .samples = Bytes(64 * 64, 0)});
  // The first 40 bytes cover the PNG signature and the 33 bytes up to the end of the header chunk,
  // so the file is still recognised with a valid size. Every later byte is changed, because XOR
  // with a non-zero value never gives the same byte.
  for (std::size_t i = 0; i < cut.size(); ++i) cut[i] = i < 40 ? cut[i] : std::uint8_t(cut[i] ^ 0x5A);
  EXPECT_TRUE(decode_bytes(cut).error().is(ThumbError::Kind::Decode));

  auto control = std::make_shared<MemoryFile::Control>();
  control->bytes = png;
  // The file itself is a good PNG, so the failing read is the only possible cause. It must surface
  // as an io error with the system's text and not be taken for a damaged picture.
  control->fail_errno = EIO;
  MemoryFile failing(control);
  EXPECT_EQ(decode_codec_image(failing, png.size(), MediaKind::Png).error().display(),
            "io: Input/output error (os error 5)");

  testing::TempDir dir;
  EXPECT_EQ(decode_codec_file(dir / "absent.png").error().display(), "io: No such file or directory (os error 2)");
  // A directory exists, so the failure differs from the absent file. Only the error kind is
  // checked here, not its text.
  EXPECT_TRUE(decode_codec_file(dir.path()).error().is(ThumbError::Kind::Io));
}

}  // namespace
}  // namespace marlun::decode
