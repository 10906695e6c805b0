/*
 * Checks the path from a colour filter mosaic to an 8-bit RGBA picture at half size, one pixel for
 * each 2 x 2 block. The smaller steps are tested alone first: the tone table, the output area,
 * white balance, the colour matrix and the split into bands. Then whole images go through
 * demosaic_cfa. Most of those are filled uniformly, so the expected pixel can be worked out by
 * hand and passed through the same table. The last test requires identical pixels for any of the
 * worker counts it tries.
 */
#include "decode/raw/demosaic.hpp"
#include "tests/decode/fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace marlun::decode {
namespace {

// A w×h mosaic filled with `fill`, white level 1000, black 0.
CfaImage mosaic(std::size_t w, std::size_t h, std::uint16_t fill = 0) {
  CfaImage im;
  im.width = w;
  im.height = h;
  im.samples.assign(w * h, fill);
  // The order is top, left, bottom, right, so the height comes before the width.
  im.active_area = {0, 0, h, w};
  im.white_level = 1000.0f;
  return im;
}

using marlun::testing::workers;

// The curve is applied to the finished sRGB table. Expected pixels must come from this table and
// not from the plain one.
SrgbTable contrast_table() {
  SrgbTable t = build_srgb_table();
  apply_contrast_curve(t);
  return t;
}

// Each pixel takes four bytes. The pointer leads into the image's own buffer and is valid only
// while that image exists.
const std::uint8_t* pixel(const Rgba8Image& im, std::size_t r, std::size_t c) {
  return &im.pixels[(r * im.width + c) * 4];
}

TEST(SrgbTable, KnownEntries) {
  const SrgbTable plain = build_srgb_table();
  EXPECT_EQ(plain[0], 0);
  EXPECT_EQ(plain[4095], 255);
  // Entry 2048 stands for 2048 / 4095 = 0.5001, which sRGB encodes as 0.7354; times 255 that is
  // 187.54, rounded to 188. The contrast curve then lifts it to 204.
  EXPECT_EQ(plain[2048], 188);
  EXPECT_EQ(plain[1000], 135);
  const SrgbTable curved = contrast_table();
  EXPECT_EQ(curved[0], 0);
  EXPECT_EQ(curved[4095], 255);
  EXPECT_EQ(curved[2048], 204);
  EXPECT_EQ(curved[1000], 138);
  // Neither table may fall, or a brighter input could come out darker than its neighbour.
  for (std::size_t i = 1; i < plain.size(); ++i) {
    ASSERT_GE(plain[i], plain[i - 1]) << i;
    ASSERT_GE(curved[i], curved[i - 1]) << i;
  }
}

TEST(SrgbTable, ContrastCurveWorksOnEightBitValues) {
  SrgbTable t{};
  const std::pair<std::uint8_t, std::uint8_t> cases[] = {{0, 0}, {64, 48}, {128, 128}, {192, 208}, {255, 255}};
  // The test values sit in the first five entries, which shows that the curve works on the stored
  // value and ignores its index. It darkens 64 by 16, brightens 192 by 16 and keeps both ends and
  // 128.
  for (std::size_t i = 0; i < std::size(cases); ++i) t[i] = cases[i].first;
  apply_contrast_curve(t);
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(t[i], cases[i].second) << int(cases[i].first);
}

TEST(SrgbTable, LookupClampsAndRounds) {
  SrgbTable t{};
  // Neighbouring entries differ, so a lookup that is off by one gives a wrong value.
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<std::uint8_t>(i % 251);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // NaN has to land on entry 0, so it must be dealt with before the conversion to an index, which
  // is undefined for NaN. In the last case 0.0001 adds 0.41 to index 10, which still rounds to 10.
  const std::pair<float, std::size_t> cases[] = {
      {nan, 0},
      {-1.0f, 0},
      {-inf, 0},
      {0.0f, 0},
      {1.0f, 4095},
      {7.0f, 4095},
      {inf, 4095},
      {0.5f, 2048},  // 2047.5 + 0.5
      {1.0f / 4095 * 10 + 0.0001f, 10},
  };
  for (auto [v, index] : cases) EXPECT_EQ(srgb_table_lookup(t, v), t[index]) << v;
}

TEST(Demosaic, OutputArea) {
  // A crop lists left, top, width and height. Its origin is rounded down to an even sample so that
  // blocks keep their colour order, and everything is then halved: 3, 5, 20, 16 gives 2, 4, 10, 8.
  // An odd last row or column is dropped, and a crop that is unusable gives way to the full area.
  struct Case {
    std::size_t w, h;
    std::optional<DefaultCrop> crop;
    OutputArea want;
  } cases[] = {
      {32, 32, std::nullopt, {0, 0, 16, 16}},
      {3, 3, std::nullopt, {0, 0, 1, 1}},
      {40, 40, DefaultCrop{3, 5, 20, 16}, {2, 4, 10, 8}},
      {40, 40, DefaultCrop{0, 0, 15, 20}, {0, 0, 20, 20}},         // 15 columns: ignored
      {40, 40, DefaultCrop{0, 0, 20, 15}, {0, 0, 20, 20}},         // 15 rows: ignored
      {40, 40, DefaultCrop{30, 0, 20, 20}, {0, 0, 20, 20}},        // does not fit across
      {40, 40, DefaultCrop{0, 30, 20, 20}, {0, 0, 20, 20}},        // does not fit down
      {40, 40, DefaultCrop{-3, -1, 40, 40}, {0, 0, 20, 20}},       // negative origin counts as 0
      {40, 40, DefaultCrop{1e300, 0, 1e300, 20}, {0, 0, 20, 20}},  // absurd values do not wrap
      {40, 40, DefaultCrop{0, 0, 1e300, 16}, {0, 0, 20, 20}},
      {40, 40, DefaultCrop{0x1p62, 0, 20, 20}, {0, 0, 20, 20}},
  };
  for (const auto& k : cases) {
    CfaImage im = mosaic(k.w, k.h);
    im.default_crop = k.crop;
    EXPECT_EQ(demosaic_output_area(im), k.want) << k.w << "x" << k.h;
  }
}

TEST(Demosaic, AnAreaWithoutAWholeBlockIsAnEmptyCrop) {
  // The four numbers are top, bottom, left and right. The first area is one row high and the
  // second one column wide, so neither contains a 2 x 2 block.
  for (auto [top, bottom, left, right] : {std::array<std::size_t, 4>{4, 5, 0, 16}, {0, 16, 7, 8}}) {
    CfaImage im = mosaic(16, 16);
    im.active_area = {top, left, bottom, right};
    auto out = demosaic_cfa(im, workers(2));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), ThumbError::Kind::Corrupt);
    EXPECT_EQ(out.error().text(), "DNG: empty crop");
  }
}

TEST(Demosaic, WhiteBalanceMultipliers) {
  // The multipliers are the reciprocals of the neutral colour: 1 / 0.5 = 2 for red and 1 / 0.8 =
  // 1.25 for blue, with green at 1.
  const auto m = white_balance_multipliers({0.5f, 1.0f, 0.8f});
  EXPECT_FLOAT_EQ(m[0], 2.0f);
  EXPECT_EQ(m[1], 1.0f);
  EXPECT_FLOAT_EQ(m[2], 1.25f);
}

// A missing matrix, one that cannot be inverted and one with an infinite entry all have to give
// exactly the identity, so no NaN or infinity reaches the pixels.
TEST(Demosaic, ColourMatrixFallsBackToTheIdentity) {
  const std::array<float, 9> identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(rgb_from_camera(std::nullopt), identity);
  EXPECT_EQ(rgb_from_camera(std::array<double, 9>{}), identity);
  // Rows that sum to 1 after normalising but are linearly dependent.
  EXPECT_EQ(rgb_from_camera(std::array<double, 9>{1, 2, 3, 2, 4, 6, 1, 1, 1}), identity);
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(rgb_from_camera(std::array<double, 9>{inf, 0, 0, 0, 1, 0, 0, 0, 1}), identity);
}

TEST(Demosaic, ColourMatrixInvertsTheNormalisedCameraMatrix) {
  // XYZ to camera for a made-up camera; the result times the normalised
  // camera-from-sRGB matrix must be the identity, and sRGB white stays white.
  const std::array<double, 9> cm{0.9, -0.3, -0.1, -0.4, 1.2, 0.2, -0.05, 0.1, 0.6};
  const auto m = rgb_from_camera(cm);
  // The linear sRGB to XYZ matrix for the D65 white point. Multiplying the camera matrix by it
  // leads from sRGB straight to camera values.
  const double s[9] = {0.412453, 0.357580, 0.180423, 0.212671, 0.715160, 0.072169, 0.019334, 0.119193, 0.950227};
  double cam[9] = {};
  for (int r = 0; r < 3; ++r) {
    double sum = 0;
    for (int c = 0; c < 3; ++c) {
      for (int k = 0; k < 3; ++k) cam[3 * r + c] += cm[3 * r + k] * s[3 * k + c];
      sum += cam[3 * r + c];
    }
    // Dividing each row by its sum makes sRGB white (1, 1, 1) give camera (1, 1, 1).
    for (int c = 0; c < 3; ++c) cam[3 * r + c] /= sum;
  }
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      double v = 0;
      for (int k = 0; k < 3; ++k) v += m[3 * r + k] * cam[3 * k + c];
      EXPECT_NEAR(v, r == c ? 1.0 : 0.0, 1e-5) << r << "," << c;
    }
    // The inverse of a matrix that keeps (1, 1, 1) keeps it too, so its rows also sum to 1.
    EXPECT_NEAR(m[3 * r] + m[3 * r + 1] + m[3 * r + 2], 1.0, 1e-5);
  }
}

TEST(Demosaic, BandPlan) {
  // Both divisions round up. For 17 rows and 8 workers, 17 / 8 gives 3 rows per band and 17 / 3
  // gives 6 bands, fewer than the workers. Zero workers are treated as one.
  struct Case {
    std::size_t height;
    unsigned workers;
    BandPlan want;
  } cases[] = {{3, 8, {1, 3}},     {100, 8, {13, 8}}, {100, 1, {100, 1}},
               {100, 0, {100, 1}}, {16, 2, {8, 2}},   {17, 8, {3, 6}}};
  for (const auto& k : cases) {
    const BandPlan p = demosaic_bands(k.height, k.workers);
    EXPECT_EQ(p.rows_per_band, k.want.rows_per_band) << k.height << "/" << k.workers;
    EXPECT_EQ(p.bands, k.want.bands) << k.height << "/" << k.workers;
  }
}

// Exposure gain 1 (baseline −0.75), identity matrix: each channel is the table
// entry of its normalised value.
std::uint8_t expect_channel(float v) { return srgb_table_lookup(contrast_table(), v); }

TEST(Demosaic, EachBlockPositionGivesItsColourAndBlackLevel) {
  // GRBG: green at (0,0) and (1,1), red at (0,1), blue at (1,0).
  CfaImage im = mosaic(16, 16);
  // The codes are 0 for red, 1 for green and 2 for blue, listed row by row, and the black levels
  // below follow the same order.
  im.cfa_pattern = {1, 0, 2, 1};
  im.black_levels = {100, 200, 0, 100};
  im.baseline_exposure = -0.75f;
  // Repeats one block over the whole image, so whichever output pixel is read has the same
  // expected value.
  for (std::size_t y = 0; y < 16; y += 2)
    for (std::size_t x = 0; x < 16; x += 2) {
      im.samples[y * 16 + x] = 400;            // green (400 − 100) / 900
      im.samples[y * 16 + x + 1] = 600;        // red (600 − 200) / 800
      im.samples[(y + 1) * 16 + x] = 50;       // blue 50 / 1000
      im.samples[(y + 1) * 16 + x + 1] = 700;  // green (700 − 100) / 900
    }
  auto out = demosaic_cfa(im, workers(1));
  ASSERT_TRUE(out);
  ASSERT_EQ(out->width, 8u);
  ASSERT_EQ(out->height, 8u);
  const std::uint8_t* p = pixel(*out, 3, 5);
  EXPECT_EQ(p[0], expect_channel(400.0f / 800.0f));
  // Each green sample is normalised before the two are averaged: 300 / 900 and 600 / 900 give 0.5.
  EXPECT_EQ(p[1], expect_channel((300.0f / 900.0f + 600.0f / 900.0f) / 2));
  EXPECT_EQ(p[2], expect_channel(50.0f / 1000.0f));
  EXPECT_EQ(p[3], 255);
}

TEST(Demosaic, BlackGivesZeroAndHighlightsClipBeforeTheMatrix) {
  // Below black: 0. Far above white: clipped to 1 by the white balance, so it
  // renders like a sample exactly at white even at a low exposure.
  for (std::uint16_t level : {0, 100}) {
    CfaImage im = mosaic(16, 16, level);
    im.black_levels.fill(100);
    auto out = demosaic_cfa(im, workers(1));
    ASSERT_TRUE(out);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(pixel(*out, 0, 0)[c], 0);
  }
  CfaImage at_white = mosaic(16, 16, 1000), above = mosaic(16, 16, 60000);
  // The exponent is -4 + 0.75 = -3.25, a gain of about 0.105. Without the early clip, 60000 would
  // still be about 6.3 after this gain and would render as white.
  at_white.baseline_exposure = above.baseline_exposure = -4.0f;
  auto a = demosaic_cfa(at_white, workers(1)), b = demosaic_cfa(above, workers(1));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->pixels, b->pixels);
  EXPECT_EQ(pixel(*a, 0, 0)[0], expect_channel(std::pow(2.0f, -3.25f)));
  // Without a bias the 0.75 stop still lifts camera white to the top entry.
  auto c = demosaic_cfa(mosaic(16, 16, 1000), workers(1));
  ASSERT_TRUE(c);
  EXPECT_EQ(pixel(*c, 0, 0)[1], 255);
}

TEST(Demosaic, WhiteBalanceScalesTheChannels) {
  CfaImage im = mosaic(16, 16, 200);
  im.as_shot_neutral = {0.5f, 1.0f, 0.8f};
  im.baseline_exposure = -0.75f;
  auto out = demosaic_cfa(im, workers(1));
  ASSERT_TRUE(out);
  // The samples are 200 / 1000 = 0.2, so red becomes 0.2 x 2 = 0.4 and blue 0.2 x 1.25 = 0.25.
  EXPECT_EQ(pixel(*out, 0, 0)[0], expect_channel(0.4f));
  EXPECT_EQ(pixel(*out, 0, 0)[1], expect_channel(0.2f));
  EXPECT_EQ(pixel(*out, 0, 0)[2], expect_channel(0.25f));
}

TEST(Demosaic, VignetteGainIsClamped) {
  struct Case {
    double k0;
    float gain;
  } cases[] = {{1e6, 8.0f}, {-1e6, 0.25f}, {0.0, 1.0f}};
  for (const auto& k : cases) {
    // The base value 0.05 is low enough that a gain of 8 gives 0.4. The result then shows the
    // limit on the gain and not the clip at white.
    CfaImage im = mosaic(16, 16, 50);
    im.baseline_exposure = -0.75f;
    im.vignette = RadialVignette{k.k0, 0, 0, 0, 0, 0.5, 0.5};
    auto out = demosaic_cfa(im, workers(1));
    ASSERT_TRUE(out);
    // Reads two opposite corners and a pixel next to the centre, so the limits are checked at
    // different radii.
    for (std::size_t r : {0u, 3u, 7u}) EXPECT_EQ(pixel(*out, r, r)[0], expect_channel(0.05f * k.gain)) << k.k0;
  }
}

TEST(Demosaic, SameImageOnOneTwoAndEightWorkers) {
  CfaImage im = mosaic(70, 54);
  // A fixed seed gives the same samples on each run. Values up to 1099 pass the white level of
  // 1000, and some fall below black, so both clips take part.
  std::mt19937 rng(7);
  for (auto& v : im.samples) v = static_cast<std::uint16_t>(rng() % 1100);
  im.active_area = {2, 4, 52, 68};
  im.default_crop = DefaultCrop{3, 1, 40, 33};
  im.black_levels = {10, 20, 30, 40};
  im.color_matrix = std::array<double, 9>{0.9, -0.3, -0.1, -0.4, 1.2, 0.2, -0.05, 0.1, 0.6};
  im.as_shot_neutral = {0.6f, 1.0f, 0.7f};
  // The correction varies with position and is centred off the middle. A band that counted rows
  // from its own start would change the pixels.
  im.vignette = RadialVignette{0.3, -0.1, 0.05, 0, 0, 0.4, 0.6};
  auto one = demosaic_cfa(im, workers(1));
  ASSERT_TRUE(one);
  // The 40 x 33 crop halves to 20 x 16, with the odd last row dropped.
  EXPECT_EQ(one->width, 20u);
  EXPECT_EQ(one->height, 16u);
  for (unsigned n : {2u, 8u, 0u}) {
    auto many = demosaic_cfa(im, workers(n));
    ASSERT_TRUE(many);
    EXPECT_EQ(many->pixels, one->pixels) << n;
  }
}

}  // namespace
}  // namespace marlun::decode
