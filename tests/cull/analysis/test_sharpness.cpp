#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cull/analysis/sharpness.hpp"
#include "tests/cull/analysis/fixtures.hpp"

namespace marlun::cull {
namespace {

using testing::blocks_plane;
using testing::flat_plane;
using testing::step_plane;

// An analysis with `tiles` empty tiles of 1000 Laplacian pixels each.
EdgeAnalysis empty_analysis(std::uint32_t tx, std::uint32_t ty) {
  EdgeAnalysis a;
  const std::size_t n = static_cast<std::size_t>(tx) * ty;
  a.tilesX = tx;
  a.tilesY = ty;
  a.tileHistograms.assign(n, WidthHistogram{});
  a.tileEdgeCounts.assign(n, 0);
  a.tilePixelCounts.assign(n, 1000);
  a.tileLaplacianSums.assign(n, 0.0);
  a.tileDirectionHistograms.assign(n, std::array<WidthHistogram, 4>{});
  return a;
}

void add_edges(EdgeAnalysis& a, std::size_t tile, int direction, std::size_t bin, std::uint32_t count) {
  a.tileHistograms[tile][bin] += count;
  a.tileEdgeCounts[tile] += count;
  a.directionHistograms[direction][bin] += count;
  a.tileDirectionHistograms[tile][direction][bin] += count;
}

TEST(SharpnessFromEdges, GlobalAndPeakSubtractLaplacianNoise) {
  auto a = empty_analysis(5, 2);
  // Tile energies 0, 10, ..., 90 per pixel; σL = 2 takes 4 off each.
  for (std::size_t t = 0; t < 10; ++t) a.tileLaplacianSums[t] = 1000.0 * 10.0 * static_cast<double>(t);
  a.tilePixelCounts[0] = 0;  // energy 0, still one of the ten tiles
  a.noise.sigmaLaplacian = 2.0f;
  const auto s = sharpness_from_edges(a);
  // Sorted energies 0 (tile 0 has no pixels), 6, 16, ..., 86; index round(0.9·9) = 8 holds 80 − 4.
  EXPECT_FLOAT_EQ(s.peak, 76.0f);
  EXPECT_FLOAT_EQ(s.global, static_cast<float>(450000.0 / 9000.0) - 4.0f);
  EXPECT_EQ(s.score, 0.6f);  // no edges at all
  EXPECT_EQ(s.motion_blur, 0.0f);
  EXPECT_FALSE(s.subject.has_value());
}

TEST(SharpnessFromEdges, NoiseAboveEnergyGivesZero) {
  auto a = empty_analysis(1, 1);
  a.tileLaplacianSums[0] = 1000.0;  // energy 1
  a.noise.sigmaLaplacian = 3.0f;
  const auto s = sharpness_from_edges(a);
  EXPECT_EQ(s.peak, 0.0f);
  EXPECT_EQ(s.global, 0.0f);
}

TEST(SharpnessFromEdges, ManyNarrowEdgesScoreNearOne) {
  // 5000 edges in bin 0: median width 0.25·r^0.5 ≈ 0.259, q ≈ 0.9955, c = 5000/5080.
  auto a = empty_analysis(1, 1);
  add_edges(a, 0, 0, 0, 5000);
  EXPECT_NEAR(sharpness_from_edges(a).score, 0.9892787205292071, 1e-5);
}

TEST(SharpnessFromEdges, ScoreUsesTheSharpestQualifyingTiles) {
  // Tiles: two at bin 19 (≈1 px), one at bin 40; 100 edges each. k = 2 gives the
  // geometric mean of the two sharpest medians; m = max(ceil(0.45), 2) = 2 tiles, N = 200.
  auto a = empty_analysis(3, 1);
  add_edges(a, 0, 0, 40, 100);
  add_edges(a, 1, 0, 19, 100);
  add_edges(a, 2, 2, 19, 100);
  const double w = 0.25 * std::pow(2.0, 5.0 * 19.5 / 48.0);
  const double q = 1 / (1 + std::pow(w, 4));
  const double c = 200.0 / 280.0;
  EXPECT_NEAR(sharpness_from_edges(a).score, (1 - c) * 0.6 + c * q, 1e-5);
}

TEST(SharpnessFromEdges, TooFewEdgesPerTileFallBackToTheWholeImage) {
  // 20 edges per tile (< 24): the whole image's quarter width with N = 40.
  auto a = empty_analysis(2, 1);
  add_edges(a, 0, 0, 10, 20);
  add_edges(a, 1, 0, 30, 20);
  // x = 40·0.25 = 10 is half way through bin 10.
  const double w = 0.25 * std::pow(2.0, 5.0 * 10.5 / 48.0);
  const double c = 40.0 / 120.0;
  EXPECT_NEAR(sharpness_from_edges(a).score, (1 - c) * 0.6 + c / (1 + std::pow(w, 4)), 1e-5);
}

struct MotionCase {
  const char* name;
  int sharpBoth;      // tiles sharp in both directions
  int blurredX;       // tiles whose class-0 widths are wide
  bool globalAgrees;  // whole-image histograms lean the same way
  float expected;
};

TEST(MotionBlur, PairRules) {
  // A blurred tile: class 0 in bin 40 (≈2.8 px), class 2 in bin 0 (≈0.26 px): a
  // log ratio far above ln 2.2, so every counted pair is at full strength m/(m + 3).
  const MotionCase cases[] = {
      {"eight blurred tiles", 0, 8, true, 4.0f / 7.0f},    {"one sharp tile of nine", 1, 8, true, 5.0f / 8.0f},
      {"three sharp of eleven", 3, 8, true, 0.0f},         {"global disagrees", 0, 8, false, 0.0f},
      {"two sharp of twenty", 2, 18, true, 10.0f / 13.0f},
  };
  for (const auto& c : cases) {
    const int n = c.sharpBoth + c.blurredX;
    auto a = empty_analysis(static_cast<std::uint32_t>(n), 1);
    for (int t = 0; t < n; ++t) {
      if (t < c.sharpBoth) {
        a.tileDirectionHistograms[t][0][0] = 20;
        a.tileDirectionHistograms[t][2][0] = 20;
      } else {
        a.tileDirectionHistograms[t][0][40] = 20;
        a.tileDirectionHistograms[t][2][0] = 20;
      }
    }
    a.directionHistograms[0][c.globalAgrees ? 40 : 0] = 100;
    a.directionHistograms[2][c.globalAgrees ? 0 : 40] = 100;
    // m = ceil(n/2) tiles enter the median; the sharp ones (log ratio 0) come
    // first but stay a minority, so the median is the blurred tiles' ratio.
    EXPECT_NEAR(motion_blur(a), c.expected, 1e-6) << c.name;
  }
}

TEST(MotionBlur, HandCheckedStrengths) {
  // Eight tiles blurred across x only: m = 4, strength 4/7.
  auto a = empty_analysis(8, 1);
  for (int t = 0; t < 8; ++t) {
    a.tileDirectionHistograms[t][0][40] = 20;
    a.tileDirectionHistograms[t][2][0] = 20;
  }
  a.directionHistograms[0][40] = 100;
  a.directionHistograms[2][0] = 100;
  EXPECT_NEAR(motion_blur(a), 4.0f / 7.0f, 1e-6);
  // Too few whole-image edges (39) in one class: the pair is skipped.
  a.directionHistograms[2][0] = 39;
  EXPECT_EQ(motion_blur(a), 0.0f);
  // A ratio of exactly 1.35·… below the start gives nothing: both classes in the same bin.
  a.directionHistograms[2][0] = 100;
  for (int t = 0; t < 8; ++t) {
    a.tileDirectionHistograms[t][0] = WidthHistogram{};
    a.tileDirectionHistograms[t][0][1] = 20;
  }
  EXPECT_EQ(motion_blur(a), 0.0f);
}

TEST(RegionSharpness, NothingToJudge) {
  for (const auto& p :
       {flat_plane(64, 64, 100), flat_plane(7, 64, 100), flat_plane(0, 0, 0), step_plane(64, 64, 31.5, 0.0, 1, 128)}) {
    const auto r = region_sharpness(p, std::nullopt);
    EXPECT_FALSE(r.width.has_value());
    EXPECT_EQ(r.score, 0.6f);
    EXPECT_EQ(r.edges, 0u);
  }
}

TEST(RegionSharpness, TwentyFiveEdgesOfOnePixel) {
  // A σ = 1 step over 29 rows: rows 2..26 give one edge pixel each, c = 25/50.
  const auto r = region_sharpness(step_plane(40, 29, 19.3, 1.0, 40, 200), std::nullopt);
  ASSERT_TRUE(r.width.has_value());
  EXPECT_EQ(r.edges, 25u);
  EXPECT_GT(*r.width, 0.9f);
  EXPECT_LT(*r.width, 1.1f);
  const float w4 = std::pow(*r.width, 4.0f);
  EXPECT_NEAR(r.score, 0.5f * 0.6f + 0.5f / (1 + w4), 1e-6);
  EXPECT_NEAR(r.score, 0.55f, 0.03f);  // the width lies within one bin of 1
}

TEST(RegionSharpness, OrdersByBlur) {
  float previous = 2;
  for (const double sigma : {0.0, 0.8, 1.5, 3.0}) {
    const auto r = region_sharpness(blocks_plane(128, 128, 64, sigma, sigma), std::nullopt);
    EXPECT_LT(r.score, previous) << sigma;
    previous = r.score;
  }
}

TEST(RegionSharpness, BlurInOneDirectionRaisesTheWidth) {
  const auto sharp = region_sharpness(blocks_plane(128, 128, 64, 0.7, 0.7), std::nullopt);
  const auto smeared = region_sharpness(blocks_plane(128, 128, 64, 3.0, 0.7), std::nullopt);
  ASSERT_TRUE(sharp.width && smeared.width);
  EXPECT_GT(*smeared.width, 2.0f * *sharp.width);
  EXPECT_LT(smeared.score, sharp.score);
}

TEST(SharpnessFromEdges, GeneratedMotionBlur) {
  // Blocks blurred 3 px across x and 0.5 across y over a 4×4 grid, against
  // blocks blurred alike both ways and blocks sharp both ways.
  const auto moving = analyze_edges(blocks_plane(512, 512, 64, 3.0, 0.5), 4, 4, std::nullopt, false);
  const auto still = analyze_edges(blocks_plane(512, 512, 64, 1.5, 1.5), 4, 4, std::nullopt, false);
  const auto sharp = analyze_edges(blocks_plane(512, 512, 64, 0.5, 0.5), 4, 4, std::nullopt, false);
  ASSERT_TRUE(moving && still && sharp);
  // Every tile sees both edge directions, none sharp both ways: m = 8 of 16, 8/11.
  EXPECT_NEAR(sharpness_from_edges(*moving).motion_blur, 8.0f / 11.0f, 1e-6);
  EXPECT_EQ(sharpness_from_edges(*still).motion_blur, 0.0f);
  EXPECT_EQ(sharpness_from_edges(*sharp).motion_blur, 0.0f);
  EXPECT_GT(sharpness_from_edges(*sharp).score, sharpness_from_edges(*still).score);
}

}  // namespace
}  // namespace marlun::cull
