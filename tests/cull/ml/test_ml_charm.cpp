/*
 * Checks how a photo becomes the token arrays of the charm model: patches, position rows and scale
 * ids, with token 0 reserved for the class row. A small photo gives one token per 14 x 14 patch; a
 * larger one is split into 28 x 28 regions, of which the 64 most detailed become four fine patches
 * and the rest one reduced patch. Synthetic images with noise in chosen regions make the selection
 * predictable, so expected pixels and position rows can be worked out from the region number. The
 * remaining tests cover the detail score, plane cropping and final score mapping separately.
 */
#include "cull/ml/charm.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "tests/cull/ml/ml_math_fixtures.hpp"

namespace marlun::cull::ml {
namespace {

using namespace testing;

// A 37 x 37 table like the pack's, four channels wide, every value distinct.
std::unique_ptr<CharmPosTable> small_table() {
  auto table = std::make_unique<CharmPosTable>();
  table->side = 37;
  table->dim = 4;
  table->class_row = {0.25f, -0.5f, 0.75f, -1.0f};
  table->grid.resize(std::size_t{37} * 37 * 4);
  for (std::size_t i = 0; i < table->grid.size(); ++i) table->grid[i] = std::sin(double(i) * 0.37);
  return table;
}

std::size_t count_of(const std::vector<std::int64_t>& ids, std::int64_t v) {
  return static_cast<std::size_t>(std::count(ids.begin(), ids.end(), v));
}

TEST(CharmTokens, CountsAndScaleIdsFollowThePhotosShape) {
  struct Case {
    std::uint32_t w, h;
    std::size_t count, fine;  // fine: tokens with scale id 1
  } cases[] = {
      {448, 448, 1025, 0},      // 32 x 32 patches: one scale
      {462, 448, 465, 256},     // padded to 476 x 448: 272 regions
      {1440, 960, 1057, 256},   // 1024 x 682, cropped to 1008 x 672: 864 regions
      {1440, 1080, 1229, 256},  // 1024 x 768, padded to 1036 x 784: 1036 regions
      {1024, 1024, 1562, 256},  // not resized, padded to 37 x 37 regions
      {1440, 10, 75, 0},        // 1024 x 7: one row of 74 patches
      {1440, 21, 75, 0},        // 1024 x 14.93 rounds down to 14: still one row
  };
  auto table = small_table();
  for (const auto& c : cases) {
    auto tokens = build_charm_tokens(detail_image(c.w, c.h, c.w + c.h), *table);
    ASSERT_TRUE(tokens) << c.w << "x" << c.h << ": " << tokens.error();
    // With two scales the count is 1 + (regions - 64) + 64 x 4. For 272 regions that is 1 + 208 +
    // 256 = 465. The first two cases straddle the switch: 1024 patches still use one scale, 33 x
    // 32 = 1056 do not.
    EXPECT_EQ(tokens->count, c.count) << c.w << "x" << c.h;
    EXPECT_EQ(tokens->patches.size(), c.count * kPatchValues);
    EXPECT_EQ(tokens->pos_embed.size(), c.count * 4);
    ASSERT_EQ(tokens->scale_ids.size(), c.count);
    EXPECT_EQ(count_of(tokens->scale_ids, 1), c.fine) << c.w << "x" << c.h;
    // Zeros first, then the ones: token 0, coarse tokens, fine tokens.
    EXPECT_TRUE(std::is_sorted(tokens->scale_ids.begin(), tokens->scale_ids.end()));
    // Token 0: a zero patch with the class row.
    EXPECT_TRUE(std::all_of(tokens->patches.begin(), tokens->patches.begin() + kPatchValues,
                            [](float v) { return v == 0.0f; }));
    EXPECT_EQ(std::vector<float>(tokens->pos_embed.begin(), tokens->pos_embed.begin() + 4), table->class_row);
    EXPECT_EQ(tokens->scale_ids[0], 0);
  }
}

TEST(CharmTokens, OneScalePatchesAreThePixelsPaddedWithZeros) {
  auto table = small_table();
  const Rgb8Image img = detail_image(30, 20, 3);  // 3 x 2 patches, padded to 42 x 28
  auto tokens = build_charm_tokens(img, *table);
  ASSERT_TRUE(tokens);
  ASSERT_EQ(tokens->count, 7u);
  // The grid size is given as rows, then columns. The result wraps a pointer to the values, hence
  // the double dereference below.
  auto pos = pos_embed_for_grid(*table, 2, 3);
  ASSERT_TRUE(pos);
  for (std::size_t r = 0; r < 2; ++r)
    for (std::size_t k = 0; k < 3; ++k) {
      // Patch tokens run row by row after the class token, so row 1, column 2 is token 1 + 3 + 2 =
      // 6.
      const std::size_t t = 1 + r * 3 + k;
      for (std::size_t ch = 0; ch < 3; ++ch)
        for (std::size_t y = 0; y < 14; ++y)
          for (std::size_t x = 0; x < 14; ++x) {
            // The last patch column covers x from 28 to 41, of which only 28 and 29 are in the
            // photo; the second row covers y from 14 to 27, real up to 19. Image bytes are
            // interleaved by channel, while the token holds one 14 x 14 plane per channel.
            const std::size_t px = k * 14 + x, py = r * 14 + y;
            const float want =
                px < 30 && py < 20 ? static_cast<float>(img.pixels[(py * 30 + px) * 3 + ch]) / 255.0f : 0.0f;
            // Exact equality is possible because nothing is resampled here: each value is one byte
            // divided by 255.
            ASSERT_EQ(tokens->patches[t * kPatchValues + (ch * 14 + y) * 14 + x], want)
                << "token " << t << " ch " << ch << " at " << x << "," << y;
          }
      for (std::size_t d = 0; d < 4; ++d) EXPECT_EQ(tokens->pos_embed[t * 4 + d], (**pos)[(r * 3 + k) * 4 + d]);
    }
}

// 17 x 16 regions of 28 x 28 (1088 patches: two scales, no padding); the
// regions numbered in `noisy` hold random bytes, the others a gentle ramp.
Rgb8Image regions_image(const std::vector<std::size_t>& noisy) {
  const std::uint32_t C = 17, R = 16;
  Rgb8Image img{C * 28, R * 28, std::vector<std::uint8_t>(std::size_t{C} * 28 * R * 28 * 3)};
  std::uint32_t state = 7;
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x) {
      const std::size_t region = (y / 28) * C + x / 28;
      const bool noise = std::find(noisy.begin(), noisy.end(), region) != noisy.end();
      for (std::size_t ch = 0; ch < 3; ++ch) {
        // The generator advances for ramp pixels too, so the noise in a region does not depend on
        // which other regions are noisy.
        state = state * 1664525u + 1013904223u;
        // The high byte is used because the low bits of such a generator repeat with a short
        // period. The ramp peaks at 60 + 27 + 27 + 20 = 134 and stays within a byte.
        const std::uint8_t v = noise ? static_cast<std::uint8_t>(state >> 24)
                                     : static_cast<std::uint8_t>(60 + (x % 28) + (y % 28) + ch * 10);
        img.pixels[(std::size_t{y} * img.width + x) * 3 + ch] = v;
      }
    }
  return img;
}

float pixel(const Rgb8Image& img, std::size_t x, std::size_t y, std::size_t ch) {
  return static_cast<float>(img.pixels[(y * img.width + x) * 3 + ch]) / 255.0f;
}

TEST(CharmTokens, TheMostDetailedRegionsGiveFourFinePatchesInRegionOrder) {
  // 64 noisy regions, among them 20 and 21 side by side; listed out of order.
  std::vector<std::size_t> noisy = {21, 20};
  // Counting down from 271 by 4 adds 62 regions, the last being 27. All leave remainder 3 when
  // divided by 4, so none repeats 20 or 21, and the unsigned counter stops well before 0.
  for (std::size_t n = 271; noisy.size() < 64; n -= 4) noisy.push_back(n);
  const Rgb8Image img = regions_image(noisy);
  auto table = small_table();
  auto tokens = build_charm_tokens(img, *table);
  ASSERT_TRUE(tokens) << tokens.error();
  const std::size_t regions = 17 * 16, coarse = regions - 64;
  ASSERT_EQ(tokens->count, 1 + coarse + 256);

  std::vector<std::size_t> kept = noisy;
  // Fine tokens follow region order, not score order or the order in the list, so the expected
  // list has to be sorted.
  std::sort(kept.begin(), kept.end());
  auto fine_pos = pos_embed_for_grid(*table, 32, 34);
  ASSERT_TRUE(fine_pos);
  for (std::size_t q = 0; q < kept.size(); ++q) {
    const std::size_t i = kept[q] / 17, j = kept[q] % 17;
    for (std::size_t cell = 0; cell < 4; ++cell) {
      // Cells go top left, top right, bottom left, bottom right, and the four tokens of a region
      // stay together: region 20 takes tokens 209 to 212 and its neighbour 21 takes 213 to 216.
      const std::size_t a = cell / 2, b = cell % 2, t = 1 + coarse + q * 4 + cell;
      ASSERT_EQ(tokens->scale_ids[t], 1);
      for (std::size_t ch = 0; ch < 3; ++ch)
        for (std::size_t y = 0; y < 14; ++y)
          for (std::size_t x = 0; x < 14; ++x)
            ASSERT_EQ(tokens->patches[t * kPatchValues + (ch * 14 + y) * 14 + x],
                      pixel(img, j * 28 + b * 14 + x, i * 28 + a * 14 + y, ch))
                << "region " << kept[q] << " cell " << cell;
      // The fine position grid has one row per 14-pixel patch, 34 to a line. Region 20 is at i =
      // 1, j = 3, so its last cell reads row (2 + 1) x 34 + (6 + 1) = 109.
      const std::size_t row = (2 * i + a) * 34 + (2 * j + b);
      for (std::size_t d = 0; d < 4; ++d) EXPECT_EQ(tokens->pos_embed[t * 4 + d], (**fine_pos)[row * 4 + d]);
    }
  }

  // The first coarse token is region 0, reduced by the fixed half-size filter.
  auto coarse_pos = pos_embed_for_grid(*table, 16, 17);
  // Region 0 is not noisy, so it stays coarse and comes first after the class token. Coarse tokens
  // take their position rows from the 16 x 17 region grid, not from the fine one.
  ASSERT_TRUE(coarse_pos);
  const double k4[4] = {-0.09375, 0.59375, 0.59375, -0.09375};
  // Each region is reduced on its own: at x = 13 the last tap wants column 28, which belongs to
  // the next region, and repeats column 27 instead. Signed arithmetic is needed because x = 0
  // starts at -1.
  auto clampi = [](long v) { return static_cast<std::size_t>(std::clamp(v, 0L, 27L)); };
  for (std::size_t ch = 0; ch < 3; ++ch)
    for (std::size_t y = 0; y < 14; ++y)
      for (std::size_t x = 0; x < 14; ++x) {
        double want = 0.0;
        for (long dy = 0; dy < 4; ++dy) {
          double across = 0.0;
          for (long dx = 0; dx < 4; ++dx)
            across += k4[dx] * pixel(img, clampi(long(2 * x) - 1 + dx), clampi(long(2 * y) - 1 + dy), ch);
          want += k4[dy] * across;
        }
        EXPECT_NEAR(tokens->patches[1 * kPatchValues + (ch * 14 + y) * 14 + x], want, 1e-6);
      }
  for (std::size_t d = 0; d < 4; ++d) EXPECT_EQ(tokens->pos_embed[1 * 4 + d], (**coarse_pos)[d]);
}

TEST(CharmTokens, RegionsPastTheEdgeAreCutOrPaddedWithZeros) {
  // 16 rows of regions and a width 17 x 28 + extra: the extra columns are
  // padded to an 18th column of regions when that adds fewer pixels than
  // cutting them loses, else cut. The regions of the last column of the grid
  // and 48 others hold random bytes; the rest a gentle ramp.
  struct Case {
    const char* name;
    std::uint32_t extra;
    std::size_t columns;
  } cases[] = {{"20 columns over: padded", 20, 18}, {"3 columns over: cut", 3, 17}};
  auto table = small_table();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first photo is 496 wide: 8 columns of zeros complete an 18th region, while cutting would
    // lose 20. The second is 479 wide: it would need 25 columns but loses only 3.
    const std::size_t R = 16, C = c.columns;
    std::vector<std::size_t> noisy;
    // Noise in the last region column makes those 16 regions fine, so the pixel checks below reach
    // the padded or cut edge.
    for (std::size_t i = 0; i < R; ++i) noisy.push_back(i * C + C - 1);
    // The last column is already in the list; skipping it avoids duplicates that would leave fewer
    // than 64 distinct noisy regions.
    for (std::size_t n = 1; noisy.size() < 64; n += 5)
      if (n % C != C - 1) noisy.push_back(n);
    // Both the binary search below and the expected order of the fine tokens rely on this sort.
    std::sort(noisy.begin(), noisy.end());
    Rgb8Image img{17 * 28 + c.extra, 16 * 28, {}};
    img.pixels.resize(std::size_t{img.width} * img.height * 3);
    std::uint32_t state = 11;
    for (std::uint32_t y = 0; y < img.height; ++y)
      for (std::uint32_t x = 0; x < img.width; ++x) {
        const std::size_t region = (y / 28) * C + x / 28;
        // When the edge is cut, pixels from x = 476 on have x / 28 = 17, and their computed number
        // would be that of the first region in the next row. The column test keeps them out.
        const bool noise = x / 28 < C && std::binary_search(noisy.begin(), noisy.end(), region);
        for (std::size_t ch = 0; ch < 3; ++ch) {
          state = state * 1664525u + 1013904223u;
          img.pixels[(std::size_t{y} * img.width + x) * 3 + ch] =
              noise ? static_cast<std::uint8_t>(state >> 24)
                    : static_cast<std::uint8_t>(60 + (x % 28) + (y % 28) + ch * 10);
        }
      }
    auto tokens = build_charm_tokens(img, *table);
    ASSERT_TRUE(tokens) << tokens.error();
    const std::size_t coarse = R * C - 64;
    ASSERT_EQ(tokens->count, 1 + coarse + 256);
    auto fine_pos = pos_embed_for_grid(*table, 2 * R, 2 * C);
    ASSERT_TRUE(fine_pos);
    for (std::size_t q = 0; q < noisy.size(); ++q) {
      const std::size_t i = noisy[q] / C, j = noisy[q] % C;
      for (std::size_t cell = 0; cell < 4; ++cell) {
        const std::size_t a = cell / 2, b = cell % 2, t = 1 + coarse + q * 4 + cell;
        for (std::size_t ch = 0; ch < 3; ++ch)
          for (std::size_t y = 0; y < 14; ++y)
            for (std::size_t x = 0; x < 14; ++x) {
              const std::size_t px = j * 28 + b * 14 + x, py = i * 28 + a * 14 + y;
              // Only the width needs a test, since the height is exactly 16 regions. In the padded
              // case px runs up to 503, and columns 496 to 503 must be zero.
              ASSERT_EQ(tokens->patches[t * kPatchValues + (ch * 14 + y) * 14 + x],
                        px < img.width ? pixel(img, px, py, ch) : 0.0f)
                  << "region " << noisy[q] << " cell " << cell << " at " << px << "," << py;
            }
        const std::size_t row = (2 * i + a) * (2 * C) + (2 * j + b);
        EXPECT_EQ(tokens->pos_embed[t * 4 + 1], (**fine_pos)[row * 4 + 1]);
      }
    }
  }
}

TEST(CharmTokens, EmptyAndShortImagesFail) {
  auto table = small_table();
  for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{0, 0}, {0, 10}, {10, 0}}) {
    auto tokens = build_charm_tokens(Rgb8Image{w, h, {}}, *table);
    ASSERT_FALSE(tokens);
    EXPECT_EQ(tokens.error(), "charm: empty image");
  }
  // One byte too few for 20 x 20 is reported by the token builder itself, as this size is not
  // resized.
  auto short_buffer = build_charm_tokens(Rgb8Image{20, 20, std::vector<std::uint8_t>(20 * 20 * 3 - 1)}, *table);
  ASSERT_FALSE(short_buffer);
  EXPECT_TRUE(short_buffer.error().starts_with("charm: ")) << short_buffer.error();
  // At 2000 pixels wide the photo must be reduced first, so the short buffer surfaces as the
  // resizer's error, passed on with its own prefix.
  auto big_short = build_charm_tokens(Rgb8Image{2000, 20, std::vector<std::uint8_t>(10)}, *table);
  ASSERT_FALSE(big_short);
  EXPECT_TRUE(big_short.error().starts_with("resize: ")) << big_short.error();
}

TEST(RegionDetailScore, MatchesTheReferenceAndAZeroRegionIsMinusInfinity) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    std::vector<float> region(kRegionValues);
    const Rgb8Image img = detail_image(28, 28, seed);
    // The score takes three planes of 784 values, so the interleaved bytes are rearranged first;
    // the script gets the same floats.
    for (std::size_t ch = 0; ch < 3; ++ch)
      for (std::size_t i = 0; i < 784; ++i) region[ch * 784 + i] = static_cast<float>(img.pixels[i * 3 + ch]) / 255.0f;
    TempDir dir;
    write_raw(dir / "r.f32", region.data(), region.size() * sizeof(float));
    const auto ref = run_ml_reference("region " + (dir / "r.f32").string());
    ASSERT_EQ(ref.size(), 1u) << "reference failed";
    EXPECT_NEAR(region_detail_score(region), ref[0], 1e-9 * std::fabs(ref[0]) + 1e-9) << seed;
  }
  const std::vector<float> zeros(kRegionValues, 0.0f);
  // Minus infinity sorts below any finite score, so an all-zero region ranks behind regions with
  // finite detail scores.
  EXPECT_EQ(region_detail_score(zeros), -std::numeric_limits<double>::infinity());
}

TEST(CropOrPadPlanes, KeepsTheTopLeftAndFillsWithZeros) {
  // Three planes of 2 x 2: 1 2 / 3 4, then 5 6 / 7 8, then 9 10 / 11 12.
  PlanarImage img{2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
  // Sizes are rows, then columns. This call pads one axis and cuts the other in the same step,
  // separately in each plane: the first keeps 1 and 3, then gets a 0.
  const PlanarImage tall = crop_or_pad_planes(img, 3, 1);
  EXPECT_EQ(tall.rows, 3u);
  EXPECT_EQ(tall.cols, 1u);
  EXPECT_EQ(tall.values, (std::vector<float>{1, 3, 0, 5, 7, 0, 9, 11, 0}));
  const PlanarImage wide = crop_or_pad_planes(img, 1, 3);
  EXPECT_EQ(wide.values, (std::vector<float>{1, 2, 0, 5, 6, 0, 9, 10, 0}));
  EXPECT_TRUE(crop_or_pad_planes(img, 0, 0).values.empty());
}

TEST(CharmAesthetic, MapsOneToFiveOntoOneToTen) {
  // The mapping is linear, 1 + (s - 1) x 9 / 4, so 3 gives 1 + 4.5 = 5.5.
  for (auto [s, want] : {std::pair{1.0f, 1.0f}, {3.0f, 5.5f}, {5.0f, 10.0f}}) {
    auto a = charm_aesthetic(s);
    ASSERT_TRUE(a);
    EXPECT_FLOAT_EQ(*a, want);
  }
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    auto a = charm_aesthetic(bad);
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "charm: score is not finite");
  }
}

}  // namespace
}  // namespace marlun::cull::ml
