/*
 * Checks the way from Radiance and OpenEXR files to 8-bit pixels, first in its parts and then as a
 * whole. The sRGB table, the memory estimate and the tone mapping are tested on plain arrays. The
 * codecs are run through codec_decode, which stops at the floating-point image, so their values
 * can be compared exactly. decode_hdr_image covers the full path with its size checks, tone
 * mapping and error kinds. Most input is generated into a temporary folder, and the last test runs
 * over the shared corpus.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>

#include <ImfRgbaFile.h>

#include "decode/hdr/hdr_codec.hpp"
#include "decode/hdr/hdr_image.hpp"
#include "decode/hdr/radiance.hpp"
#include "decode/io/srgb_table.hpp"
#include "tests/decode/corpus_files.hpp"
#include "tests/decode/fixtures.hpp"
#include "tests/decode/hdr_writer.hpp"
#include "tests/support/float_limits.hpp"
#include "tests/support/temp_dir.hpp"

using namespace marlun;
using namespace marlun::decode;
using namespace marlun::testing;

namespace {

using marlun::testing::kInf;
using marlun::testing::kNaN;

using marlun::testing::workers;

std::array<std::uint8_t, 4> pixel(const Rgba8Image& img, std::size_t i) {
  return {img.pixels[i * 4], img.pixels[i * 4 + 1], img.pixels[i * 4 + 2], img.pixels[i * 4 + 3]};
}

void write(const std::filesystem::path& p, const Bytes& b) { write_file(p, std::string(b.begin(), b.end())); }

// Stops before tone mapping and returns the codec's own floats. The limits have to be set before
// make_decoder, since they apply to the decoder made from this reader.
ThumbResult<FloatImage> codec_decode(const std::filesystem::path& p, HdrLimits limits = {}) {
  auto reader = HdrImageReader::open(p);
  if (!reader) return thumb_fail(reader.error());
  reader->set_limits(limits);
  auto decoder = reader->make_decoder();
  if (!decoder) return thumb_fail(decoder.error());
  return (*decoder)->decode();
}

// The strides count pixels, not bytes: 1 to the next pixel and w to the next row. Without alpha
// the file gets three channels, whatever the a values in px are.
void write_exr(const std::filesystem::path& p, int w, int h, const std::vector<Imf::Rgba>& px, bool alpha) {
  Imf::RgbaOutputFile out(p.c_str(), w, h, alpha ? Imf::WRITE_RGBA : Imf::WRITE_RGB);
  out.setFrameBuffer(px.data(), 1, w);
  out.writePixels(h);
}

}  // namespace

TEST(SrgbTable, EncodesLinearLightAndClampsTheLookup) {
  const SrgbTable t = build_srgb_table();
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[4095], 255);
  // That is 0.80 + 0.5 = 1.30, cut to 1.
  EXPECT_EQ(t[1], 1);  // the linear toe: 12.92 × 255 / 4095 + 0.5
  for (std::size_t i = 1; i < t.size(); ++i) EXPECT_LE(t[i - 1], t[i]) << i;
  struct Case {
    float v;
    std::size_t index;
  };
  // NaN has to land on the dark end, since converting it to an index would be undefined. The
  // table's bytes are compared and not the indexes, so an index next to the listed one passes if
  // it holds the same byte.
  const Case cases[] = {{0.0f, 0},    {-1.0f, 0},   {kNaN, 0},    {-kInf, 0},  {1.0f, 4095},
                        {7.0f, 4095}, {kInf, 4095}, {0.5f, 2048}, {0.18f, 738}};
  for (const auto& c : cases) EXPECT_EQ(srgb_table_lookup(t, c.v), t[c.index]) << c.v;
  // Half of full light is 0.735 in sRGB, and 0.735 × 255 rounds to 188, not 128.
  EXPECT_EQ(t[2048], 188);
}

// The estimate is twice the float data plus 4 bytes per output pixel, so 28 bytes a pixel for
// three channels and 36 for four. 38,347,922 × 28 is 8 bytes below 1 GiB, and one more pixel goes
// past it.
TEST(HdrEstimate, RefusesAboveOneGibibyte) {
  struct Case {
    std::uint64_t pixels;
    unsigned channels;
    bool fits;
  };
  const Case cases[] = {
      {38'347'922, 3, true},  {38'347'923, 3, false}, {29'826'161, 4, true},
      {29'826'162, 4, false}, {4096 * 4096, 3, true},
  };
  for (const auto& c : cases) {
    // The pixel count is passed as the width of a one-row image, because only the product of the
    // sides matters here.
    const std::uint64_t e = hdr_decode_estimate(c.pixels * c.channels * 4, static_cast<std::uint32_t>(c.pixels), 1);
    EXPECT_EQ(e <= kHdrMaxEstimate, c.fits) << c.pixels << " × " << c.channels;
  }
  EXPECT_EQ(hdr_decode_estimate(std::uint64_t(4096) * 4096 * 12, 4096, 4096) >> 20, 448u);
  EXPECT_EQ(hdr_decode_estimate(std::uint64_t(16384) * 16384 * 12, 16384, 16384) >> 20, 7168u);
  // Twice 2^63 does not fit in 64 bits. The result must stop at the maximum, as a wrapped sum
  // would look small and pass the limit. The next line, 2^63 + 4, still fits.
  EXPECT_EQ(hdr_decode_estimate(std::uint64_t{1} << 63, 1, 1), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(hdr_decode_estimate(std::uint64_t{1} << 62, 1, 1), (std::uint64_t{1} << 63) + 4);
}

TEST(HdrToneMap, RendersTheDocumentedPixels) {
  struct Case {
    const char* name;
    unsigned channels;
    std::vector<float> pixels;  // all other pixels copy the first
    std::array<std::uint8_t, 4> first;
  };
  // A grey of 0.18 is about 0.461 in sRGB, and × 255 that is 117.6, so 118: an evenly mid-grey
  // picture comes out almost as it went in. Alpha is taken as opaque when it is NaN or above 1.
  const Case cases[] = {
      {"all black", 3, {0, 0, 0}, {0, 0, 0, 255}},
      {"uniform grey 0.18", 3, {0.18f, 0.18f, 0.18f}, {118, 118, 118, 255}},
      {"negative, infinite and NaN are black", 3, {-1.0f, kInf, kNaN}, {0, 0, 0, 255}},
      {"fully transparent is white", 4, {0.18f, 0.18f, 0.18f, 0.0f}, {255, 255, 255, 255}},
      {"alpha NaN is opaque", 4, {0.18f, 0.18f, 0.18f, kNaN}, {118, 118, 118, 255}},
      {"alpha above 1 is opaque", 4, {0.18f, 0.18f, 0.18f, 3.0f}, {118, 118, 118, 255}},
  };
  for (const auto& c : cases) {
    std::vector<float> px;
    // Six equal pixels fill the 3 × 2 image, so the exposure depends on the one colour of the
    // case.
    for (int i = 0; i < 6; ++i) px.insert(px.end(), c.pixels.begin(), c.pixels.end());
    const Rgba8Image img = tone_map_hdr(px, c.channels, 3, 2, workers(1));
    ASSERT_EQ(img.pixels.size(), 24u);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(pixel(img, i), c.first) << c.name << " pixel " << i;
  }
}

TEST(HdrToneMap, KeyAndWhitePoint) {
  const float black[3] = {0, 0, 0};
  // The key is 0.18 over the average light, which has 0.0001 added to keep it from zero. Black
  // would give 1800, so the 64 here is the upper bound.
  const HdrExposure dark = hdr_exposure(black, 3, 1);
  EXPECT_EQ(dark.key, 64.0f);
  EXPECT_EQ(dark.inv_white_sq, 1.0f);

  const float grey[3] = {0.18f, 0.18f, 0.18f};
  EXPECT_NEAR(hdr_exposure(grey, 3, 1).key, 0.18 / 0.1801, 1e-5);

  // One pixel of 1000 among 999 of 0.01: the 99.5th percentile is 0.01, so
  // the bright pixel clips at Lw = max(0.01 × key, 1) = 1.
  std::vector<float> px(3000, 0.01f);
  px[0] = px[1] = px[2] = 1000.0f;
  const HdrExposure e = hdr_exposure(px, 3, 1000);
  EXPECT_EQ(e.inv_white_sq, 1.0f);
  // With many bright pixels the white point follows them.
  for (std::size_t i = 0; i < 30; ++i) px[i * 3] = px[i * 3 + 1] = px[i * 3 + 2] = 1000.0f;
  // Thirty pixels of 1000 are 3 %, more than the 0.5 % above the 99.5th percentile, so that
  // percentile is now 1000. One over the root of inv_white_sq gives Lw back.
  const HdrExposure bright = hdr_exposure(px, 3, 1000);
  EXPECT_NEAR(1.0f / std::sqrt(bright.inv_white_sq), 1000.0f * bright.key, 1e-2);
}

TEST(HdrToneMap, LargeImagesAreSampledEveryPthPixel) {
  // 262144 × 3 pixels: only every third pixel is a sample, so the others cannot move the key.
  const std::size_t n = 262144 * 3;
  std::vector<float> px(n * 3, 0.5f);
  const HdrExposure base = hdr_exposure(px, 3, n);
  // Changes pixels 1, 2, 4, 5 and so on, and leaves the multiples of 3, which are the samples.
  for (std::size_t i = 0; i < n; ++i)
    if (i % 3 != 0) px[i * 3] = px[i * 3 + 1] = px[i * 3 + 2] = 50.0f;
  const HdrExposure other = hdr_exposure(px, 3, n);
  EXPECT_EQ(base.key, other.key);
  EXPECT_EQ(base.inv_white_sq, other.inv_white_sq);
  // At 262144 pixels every pixel counts.
  std::vector<float> small(262144 * 3, 0.5f);
  // This is pixel 1, which any step above 1 would pass over.
  small[3] = small[4] = small[5] = 50.0f;
  EXPECT_NE(hdr_exposure(small, 3, 262144).key, base.key);
}

TEST(HdrToneMap, SamePixelsWithOneTwoAndEightWorkers) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> light(0.0f, 20.0f);
  for (unsigned channels : {3u, 4u}) {
    // The small sizes have fewer rows than there are workers, down to a single pixel for eight of
    // them.
    for (auto [w, h] : {std::pair{37u, 23u}, std::pair{5u, 3u}, std::pair{1u, 1u}}) {
      std::vector<float> px(std::size_t(w) * h * channels);
      for (float& v : px) v = light(rng);
      // The random values go up to 20, so alpha is scaled back to 0..1 to get partly transparent
      // pixels rather than opaque ones.
      if (channels == 4)
        for (std::size_t i = 3; i < px.size(); i += 4) px[i] /= 20.0f;
      // The one-worker result is the reference. Every other count must match it byte for byte, so
      // no pixel may depend on how the rows are shared out.
      const Rgba8Image one = tone_map_hdr(px, channels, w, h, workers(1));
      EXPECT_EQ(one, tone_map_hdr(px, channels, w, h, workers(2)));
      EXPECT_EQ(one, tone_map_hdr(px, channels, w, h, workers(8)));
      EXPECT_EQ(one, tone_map_hdr(px, channels, w, h, workers(0)));
    }
  }
}

TEST(Radiance, DecodesFlatOldRunAndComponentRunScanlines) {
  TempDir dir;
  std::mt19937 rng(3);
  // 5 is too narrow for component runs, 9 is just wide enough, and 300 needs both bytes of the
  // width field and more than one run to fill a line.
  for (std::uint32_t w : {5u, 9u, 300u}) {
    const std::uint32_t h = 4;
    std::vector<Rgbe> px(std::size_t(w) * h);
    for (std::size_t i = 0; i < px.size(); ++i) {
      // Stretches of equal pixels so that the run forms have work to do.
      if (i % w != 0 && rng() % 3 == 0) {
        px[i] = px[i - 1];
      } else {
        // Red starts at 16 so that no pixel looks like a marker: 1, 1, 1 means a repeat in the old
        // form, and 2, 2 opens a line of component runs.
        px[i] = {static_cast<std::uint8_t>(16 + rng() % 200), static_cast<std::uint8_t>(rng() % 256),
                 static_cast<std::uint8_t>(rng() % 256), static_cast<std::uint8_t>(120 + rng() % 16)};
      }
    }
    // An exponent of 0 means black, a case the random exponents from 120 to 135 never reach.
    px[1] = {0, 0, 0, 0};
    for (auto layout : {RgbeLayout::Flat, RgbeLayout::OldRuns, RgbeLayout::ComponentRuns}) {
      if (layout == RgbeLayout::ComponentRuns && w < 8) continue;
      write(dir / "a.hdr", radiance_bytes(w, h, px, layout));
      auto img = codec_decode(dir / "a.hdr");
      ASSERT_TRUE(img.has_value()) << img.error().display();
      ASSERT_EQ(img->width, w);
      ASSERT_EQ(img->height, h);
      ASSERT_EQ(img->channels, 3u);
      for (std::size_t i = 0; i < px.size(); ++i) {
        float expected[3];
        // The expected value comes from the same conversion the decoder is held to, so exact
        // equality is fair. The conversion itself is checked with known numbers at the end.
        rgbe_to_float(px[i].data(), expected);
        for (int c = 0; c < 3; ++c) ASSERT_EQ(img->pixels[i * 3 + c], expected[c]) << "width " << w << " pixel " << i;
      }
    }
  }
  // The exponent is offset by 128 and the mantissa counts in 256ths, so 128 / 256 × 2^(129 − 128)
  // = 1, and 64 gives half of that.
  const std::uint8_t one[4] = {128, 64, 0, 129};
  float f[3];
  rgbe_to_float(one, f);
  EXPECT_EQ(f[0], 1.0f);
  EXPECT_EQ(f[1], 0.5f);
  EXPECT_EQ(f[2], 0.0f);
}

TEST(Radiance, RefusesMalformedFilesWithItsOwnTexts) {
  TempDir dir;
  auto flat = [](std::uint32_t w, std::uint32_t h) {
    return radiance_bytes(w, h, std::vector<Rgbe>(std::size_t(w) * h, Rgbe{100, 100, 100, 128}), RgbeLayout::Flat);
  };
  Bytes truncated = flat(3, 3);
  truncated.resize(truncated.size() - 2);
  Bytes long_run = radiance_header(8, 1);
  // The first four bytes announce component runs for a width of 8. A count byte above 128 repeats
  // the next byte count − 128 times, so 130 is a run of 2 and 135 one of 7.
  append(long_run, Bytes{2, 2, 0, 8, 130, 1, 128 + 7, 1});  // 2 then 7 in an 8-wide line
  Bytes long_old = radiance_header(3, 1);
  // One ordinary pixel, then a repeat of 5 in a line that has room for 2 more.
  append(long_old, Bytes{9, 9, 9, 130, 1, 1, 1, 5});
  Bytes lonely_repeat = radiance_header(3, 1);
  // The line opens with a repeat marker, when there is nothing yet to repeat.
  append(lonely_repeat, Bytes{1, 1, 1, 2});
  Bytes wrong_width = radiance_header(8, 1);
  // The scanline claims 9 pixels while the header says 8.
  append(wrong_width, Bytes{2, 2, 0, 9});
  struct Case {
    const char* name;
    Bytes bytes;
    std::string text;
  };
  const Case cases[] = {
      {"no signature", bytes_of("RADIANCE\n\n-Y 1 +X 1\n\x80\x80\x80\x80"), "Radiance HDR: missing #? signature"},
      {"xyze", bytes_of("#?RADIANCE\nFORMAT=32-bit_rle_xyze\n\n-Y 1 +X 1\n"),
       "Radiance HDR: unsupported format 32-bit_rle_xyze"},
      {"no blank line", bytes_of("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n"), "Radiance HDR: header has no end"},
      {"flipped", bytes_of("#?RADIANCE\n\n+Y 1 +X 1\n\x80\x80\x80\x80"), "Radiance HDR: unsupported resolution line"},
      {"zero side", bytes_of("#?RADIANCE\n\n-Y 0 +X 1\n"), "Radiance HDR: bad image size"},
      {"side above the limit", bytes_of("#?RADIANCE\n\n-Y 1 +X 100001\n"),
       "Radiance HDR: image 100001x1 is larger than the limit"},
      {"truncated", truncated, "Radiance HDR: truncated pixel data"},
      {"component run too long", long_run, "Radiance HDR: run past the end of the scanline"},
      {"old run too long", long_old, "Radiance HDR: run past the end of the scanline"},
      {"repeat first", lonely_repeat, "Radiance HDR: repeat without a pixel before it"},
      {"scanline width", wrong_width, "Radiance HDR: scanline width mismatch"},
  };
  for (const auto& c : cases) {
    write(dir / "bad.hdr", c.bytes);
    auto img = decode_hdr_image(dir / "bad.hdr", workers(1));
    ASSERT_FALSE(img.has_value()) << c.name;
    EXPECT_TRUE(img.error().is(ThumbError::Kind::Decode)) << c.name;
    EXPECT_EQ(img.error().text(), c.text) << c.name;
  }
}

TEST(HdrImage, RefusesSizesBeforeDecoding) {
  TempDir dir;
  struct Case {
    std::uint32_t w, h;
    std::string text;
  };
  // Headers alone: the refusals come before any pixel is read.
  const Case cases[] = {
      {20000, 10001, "HDR: bad image size 20000x10001"},
      // Above 200,000,000 pixels: the size check comes before the memory estimate.
      {16384, 16384, "HDR: bad image size 16384x16384"},
      {6193, 6193, "HDR: 6193x6193 needs ~1024 MB to decode"},  // 38,353,249 pixels of 28 bytes
  };
  // 20000 × 10001 is 20,000 pixels above the limit of 200,000,000. 6193 × 6193 passes that check,
  // but at 28 bytes a pixel it needs 1,073,890,972 bytes, just over 1 GiB.
  for (const auto& c : cases) {
    write(dir / "big.hdr", radiance_header(c.w, c.h));
    auto img = decode_hdr_image(dir / "big.hdr", workers(1));
    ASSERT_FALSE(img.has_value());
    EXPECT_TRUE(img.error().is(ThumbError::Kind::Decode));
    EXPECT_EQ(img.error().text(), c.text);
  }
}

TEST(HdrImage, OpenExrThroughTheLibrary) {
  TempDir dir;
  const int w = 7, h = 5;
  std::vector<Imf::Rgba> px(std::size_t(w) * h);
  // Steps of an eighth, up to 34 / 8 = 4.25, are exact in a 16-bit half, so the decoded floats can
  // be compared with ==. Odd pixels are fully transparent.
  for (std::size_t i = 0; i < px.size(); ++i)
    px[i] = Imf::Rgba(half(float(i) / 8.0f), half(0.5f), half(2.0f), half(i % 2 == 0 ? 1.0f : 0.0f));
  for (bool alpha : {false, true}) {
    write_exr(dir / "a.exr", w, h, px, alpha);
    auto img = codec_decode(dir / "a.exr");
    ASSERT_TRUE(img.has_value()) << img.error().display();
    ASSERT_EQ(img->channels, alpha ? 4u : 3u);
    ASSERT_EQ(img->width, unsigned(w));
    for (std::size_t i = 0; i < px.size(); ++i) {
      // Red and blue hold different values, so swapped channels would show.
      EXPECT_EQ(img->pixels[i * img->channels], float(i) / 8.0f);
      EXPECT_EQ(img->pixels[i * img->channels + 2], 2.0f);
      if (alpha) {
        EXPECT_EQ(img->pixels[i * 4 + 3], i % 2 == 0 ? 1.0f : 0.0f);
      }
    }
    auto rgba = decode_hdr_image(dir / "a.exr", workers(2));
    ASSERT_TRUE(rgba.has_value()) << rgba.error().display();
    EXPECT_EQ(rgba->width, unsigned(w));
    // Transparent pixels are laid over white.
    if (alpha) {
      EXPECT_EQ(pixel(*rgba, 1), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    }
  }
  // The format comes from the content, whatever the name says.
  std::filesystem::rename(dir / "a.exr", dir / "a.hdr");
  // The file is the one from the last round, with alpha, now under a Radiance name.
  auto renamed = codec_decode(dir / "a.hdr");
  ASSERT_TRUE(renamed.has_value()) << renamed.error().display();

  // A cut file and a size above the limit are decode errors with the codec's text.
  const std::string whole = read_file(dir / "a.hdr");
  // The header stays whole, so the file is still recognised as OpenEXR and fails only when its
  // pixels are read.
  write_file(dir / "cut.exr", whole.substr(0, whole.size() - 40));
  auto cut = decode_hdr_image(dir / "cut.exr", workers(1));
  ASSERT_FALSE(cut.has_value());
  EXPECT_TRUE(cut.error().is(ThumbError::Kind::Decode));
  EXPECT_TRUE(cut.error().text().starts_with("OpenEXR: ")) << cut.error().text();
  HdrLimits narrow;
  // One less than the width of 7, so the limit passed in is what refuses the image.
  narrow.max_width = 6;
  auto wide = codec_decode(dir / "a.hdr", narrow);
  ASSERT_FALSE(wide.has_value());
  EXPECT_EQ(wide.error().text(), "OpenEXR: image 7x5 is larger than the limit");
}

TEST(HdrImage, UnknownFormatsAndMissingFiles) {
  TempDir dir;
  write_file(dir / "a.bin", "not an image at all");
  auto unknown = decode_hdr_image(dir / "a.bin", workers(1));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(unknown.error().is(ThumbError::Kind::Decode));
  EXPECT_EQ(unknown.error().text(), "the image format could not be determined");
  // Without a signature the extension decides.
  write_file(dir / "a.hdr", "not an image at all");
  // The name picks the Radiance reader, which then refuses the content with its own text, where
  // the .bin file above matched no format at all.
  EXPECT_EQ(decode_hdr_image(dir / "a.hdr", workers(1)).error().text(), "Radiance HDR: missing #? signature");
  auto missing = decode_hdr_image(dir / "absent.exr", workers(1));
  ASSERT_FALSE(missing.has_value());
  // A file that cannot be opened is an Io error, kept apart from the Decode errors for bad
  // content.
  EXPECT_TRUE(missing.error().is(ThumbError::Kind::Io));
}

// Uses the shared corpus of real Radiance and OpenEXR files.
TEST(HdrImage, CorpusFilesDecodeToTheirSize) {
  auto dir = corpus_dir();
  if (!dir || !have_exiftool()) GTEST_SKIP() << "no corpus or exiftool";
  std::size_t decoded = 0;
  for (const char* folder : {"hdr", "exr"}) {
    for (const auto& file : corpus_files(*dir / folder)) {
      SCOPED_TRACE(file.filename().string());
      const auto tags = exiftool_json(file);
      ASSERT_FALSE(tags.is_null());
      auto img = decode_hdr_image(file, workers(4));
      ASSERT_TRUE(img.has_value()) << img.error().display();
      EXPECT_EQ(img->width, json_number(tags["ImageWidth"]));
      EXPECT_EQ(img->height, json_number(tags["ImageHeight"]));
      // Each colour is packed into 24 bits and alpha is left out, so the set's size is the number
      // of different colours.
      std::set<std::uint32_t> colours;
      for (std::size_t i = 0; i < img->pixels.size(); i += 4)
        colours.insert(img->pixels[i] | img->pixels[i + 1] << 8 | img->pixels[i + 2] << 16);
      // A very small picture may well have few colours, so only those from 10,000 pixels up are
      // held to this.
      if (img->width * img->height >= 10'000) {
        EXPECT_GT(colours.size(), 4u) << "a flat picture";
      }
      ++decoded;
    }
  }
  // Keeps the test from passing on empty or partly filled corpus folders.
  EXPECT_GE(decoded, 9u);
}
