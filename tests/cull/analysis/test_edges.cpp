#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "cull/analysis/edges.hpp"
#include "tests/cull/analysis/fixtures.hpp"

namespace marlun::cull {
namespace {

using testing::flat_plane;
using testing::make_plane;
using testing::step_plane;

// First table index whose entry is at most b, for b = 0..47, from an
// independent build (width_table.py beside this file: double precision, the
// same erf approximation and sampling). The table never increases, so these
// 48 numbers fix all 4096 entries.
constexpr std::array<int, 48> kFirstAtMost = {862, 856, 849, 841, 831, 821, 808, 794, 778, 761, 741, 719,
                                              695, 669, 640, 611, 579, 546, 513, 478, 444, 410, 376, 343,
                                              311, 281, 253, 227, 202, 180, 159, 141, 124, 109, 96,  84,
                                              73,  64,  56,  49,  42,  37,  32,  28,  24,  21,  18,  0};

TEST(EdgeWidthTable, MatchesIndependentBuild) {
  const auto& table = edge_width_table();
  for (int k = 0; k < 4096; ++k) {
    int expected = 0;
    while (kFirstAtMost[expected] > k) ++expected;
    ASSERT_EQ(table[k], expected) << "entry " << k;
  }
  EXPECT_EQ(table[0], 47);
  EXPECT_EQ(table[4095], 0);
  EXPECT_EQ(&edge_width_table(), &table);  // built once, shared
}

TEST(WidthPercentile, SingleBinSpansItsRange) {
  for (const int k : {0, 1, 20, 28, 46, 47}) {
    WidthHistogram h{};
    h[k] = 10;
    const double lo = 0.25 * std::pow(2.0, 5.0 * k / 48.0);
    const double hi = 0.25 * std::pow(2.0, 5.0 * (k + 1) / 48.0);
    // f32 result of a double computation: one rounding, relative 6e-8.
    EXPECT_NEAR(*width_percentile(h, 0.0), lo, lo * 1e-6) << k;
    EXPECT_NEAR(*width_percentile(h, 1.0), hi, hi * 1e-6) << k;
    EXPECT_NEAR(*width_percentile(h, 5.0), hi, hi * 1e-6) << k;  // clamped at 1
    EXPECT_NEAR(*width_percentile(h, 0.5), 0.25 * std::pow(2.0, 5.0 * (k + 0.5) / 48.0), hi * 1e-6) << k;
  }
}

TEST(WidthPercentile, EmptyAndNaN) {
  EXPECT_FALSE(width_percentile(WidthHistogram{}, 0.5).has_value());
  WidthHistogram h{};
  h[3] = 1;
  EXPECT_EQ(width_percentile(h, std::numeric_limits<double>::quiet_NaN()), 8.0f);
  // A negative fraction gives the bottom of the first non-empty bin.
  EXPECT_NEAR(*width_percentile(h, -1.0), 0.25 * std::pow(2.0, 15.0 / 48.0), 1e-6);
}

TEST(WidthPercentile, WalksCumulativeCounts) {
  WidthHistogram h{};
  h[2] = 1;
  h[10] = 3;
  // x = 4·0.25 = 1 is reached inside bin 2 at f = 1; x = 2 inside bin 10 at f = 1/3.
  EXPECT_NEAR(*width_percentile(h, 0.25), 0.25 * std::pow(2.0, 5.0 * 3 / 48.0), 1e-6);
  EXPECT_NEAR(*width_percentile(h, 0.5), 0.25 * std::pow(2.0, 5.0 * (10 + 1.0 / 3) / 48.0), 1e-6);
}

TEST(SobelAt, FormulaAndBounds) {
  // v = 3x + 5y: gx = (2·3·2 + 3·2 + 3·2)/8 = 3, gy = 5.
  const auto p = make_plane(5, 4, [](double x, double y) { return static_cast<float>(3 * x + 5 * y); });
  const auto [gx, gy] = sobel_at(p.samples, 5, 1 * 5 + 2);
  EXPECT_FLOAT_EQ(gx, 3.0f);
  EXPECT_FLOAT_EQ(gy, 5.0f);
  for (const std::size_t border : {0u, 4u, 5u, 9u, 15u, 19u, 100u}) {
    const auto [bx, by] = sobel_at(p.samples, 5, border);
    EXPECT_EQ(bx, 0.0f) << border;
    EXPECT_EQ(by, 0.0f) << border;
  }
}

TEST(AnalyzeEdges, TooSmallOrMismatchedGivesNothing) {
  struct Case {
    std::uint32_t w, h;
    std::size_t samples;
    bool some;
  };
  for (const auto& c : {Case{7, 100, 700, false}, Case{100, 7, 700, false}, Case{0, 0, 0, false}, Case{8, 8, 63, false},
                        Case{8, 8, 65, false}, Case{8, 8, 64, true}}) {
    LumaPlane p;
    p.width = c.w;
    p.height = c.h;
    p.samples.assign(c.samples, 100.0f);
    EXPECT_EQ(analyze_edges(p, 1, 1, std::nullopt, false).has_value(), c.some) << c.w << "x" << c.h;
  }
}

TEST(AnalyzeEdges, UniformPlaneNoiseFloorAndNoEdges) {
  const auto a = analyze_edges(flat_plane(64, 48, 120.0f), 4, 3, std::nullopt, false);
  ASSERT_TRUE(a.has_value());
  // Every noise sample in bin 0: level = 0.25·binWidth / 0.318639.
  EXPECT_FLOAT_EQ(a->noise.sigmaWide, 0.25f * 0.002f / 0.318639f);
  EXPECT_FLOAT_EQ(a->noise.sigmaNarrow, 0.25f * 0.02f / 0.318639f);
  EXPECT_FLOAT_EQ(a->noise.sigmaLaplacian, 0.25f * 0.05f / 0.318639f);
  EXPECT_EQ(a->tilesX, 4u);
  EXPECT_EQ(a->tilesY, 3u);
  std::uint64_t pixels = 0;
  for (std::size_t t = 0; t < a->tileLaplacianSums.size(); ++t) {
    EXPECT_EQ(a->tileLaplacianSums[t], 0.0);
    EXPECT_EQ(a->tileEdgeCounts[t], 0u);
    pixels += a->tilePixelCounts[t];
  }
  EXPECT_EQ(pixels, 62u * 46u);  // the interior, where the Laplacian exists
  for (const auto& h : a->directionHistograms) EXPECT_EQ(h, WidthHistogram{});
}

TEST(AnalyzeEdges, EightByEightHasAFourByFourInterior) {
  // Steps between columns 0|1, 3|4 and 6|7: only columns (and rows) 2..5
  // are visited, so only the middle step is counted.
  for (const auto& [edge, counted] : {std::pair{0.5, false}, std::pair{3.5, true}, std::pair{6.5, false}}) {
    const auto a = analyze_edges(step_plane(8, 8, edge, 0.0, 40, 200), 1, 1, NoiseLevels{}, false);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->tileEdgeCounts[0] > 0, counted) << edge;
    EXPECT_LE(a->tileEdgeCounts[0], 4u) << edge;  // at most one per visited row
  }
}

TEST(AnalyzeEdges, GridIsCutToThePlane) {
  const auto a = analyze_edges(flat_plane(10, 12, 50.0f), 20, 30, std::nullopt, true);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->tilesX, 10u);
  EXPECT_EQ(a->tilesY, 12u);
  EXPECT_EQ(a->tileHistograms.size(), 120u);
  EXPECT_EQ(a->tileDirectionHistograms.size(), 120u);
  // A grid of zero tiles is one tile.
  const auto one = analyze_edges(flat_plane(10, 12, 50.0f), 0, 0, std::nullopt, true);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->tilesX, 1u);
  EXPECT_EQ(one->tilesY, 1u);
  EXPECT_EQ(one->tilePixelCounts[0], 8u * 10u);
}

TEST(AnalyzeEdges, LaplacianSumOfOneBrightPixel) {
  // A bump of d at an interior pixel: (−4d)² there and d² at its four neighbours.
  auto p = flat_plane(16, 16, 100.0f);
  p.samples[7 * 16 + 9] = 110.0f;
  const auto a = analyze_edges(p, 2, 2, NoiseLevels{}, true);
  ASSERT_TRUE(a.has_value());
  double total = 0;
  for (const double s : a->tileLaplacianSums) total += s;
  EXPECT_DOUBLE_EQ(total, 20.0 * 100.0);
  // Pixel (9, 7) and its neighbours (8, 7), (10, 7), (9, 6) lie in tile
  // (row 0, column 1); (9, 8) starts tile row 1.
  EXPECT_DOUBLE_EQ(a->tileLaplacianSums[1], 16.0 * 100.0 + 3 * 100.0);
  EXPECT_DOUBLE_EQ(a->tileLaplacianSums[3], 100.0);
  EXPECT_EQ(a->noise, NoiseLevels{});  // the override is copied
}

TEST(AnalyzeEdges, NoiseOnlyLeavesHistogramsEmpty) {
  const auto a = analyze_edges(step_plane(64, 64, 31.3, 1.0, 40, 200), 2, 2, std::nullopt, true);
  ASSERT_TRUE(a.has_value());
  for (const auto c : a->tileEdgeCounts) EXPECT_EQ(c, 0u);
  for (const auto& h : a->directionHistograms) EXPECT_EQ(h, WidthHistogram{});
}

int bin_of(const WidthHistogram& h) {
  // The bin holding the median edge.
  const auto w = width_percentile(h, 0.5);
  return w ? static_cast<int>(std::floor(std::log(*w / 0.25) / std::log(kWidthBinRatio))) : -1;
}

TEST(AnalyzeEdges, IdealStepCountsInTheNarrowestBins) {
  const auto a = analyze_edges(step_plane(64, 64, 31.5, 0.0, 40, 200), 1, 1, std::nullopt, false);
  ASSERT_TRUE(a.has_value());
  EXPECT_GT(a->tileEdgeCounts[0], 40u);  // one edge pixel per row of the edge pass
  EXPECT_LE(bin_of(a->tileHistograms[0]), 2);
  // A vertical edge: gradient along x only.
  EXPECT_EQ(a->directionHistograms[0], a->tileHistograms[0]);
}

// The table models exactly these blurs and the Sobel difference on a straight
// edge, so the measured median lies within one bin of ln(4σ)/ln r (table
// entries are bucketed by ratio, the widths by bin).
TEST(AnalyzeEdges, BlurredStepsGiveTheirWidth) {
  int previous = -1;
  for (const double sigma : {1.0, 1.5, 2.0, 3.0, 4.0}) {
    for (const bool alongX : {true, false}) {
      const auto a = analyze_edges(step_plane(96, 96, 47.3, sigma, 40, 200, alongX), 1, 1, std::nullopt, false);
      ASSERT_TRUE(a.has_value());
      const int expected = static_cast<int>(std::floor(std::log(4 * sigma) / 0.07220283130832765));
      const int got = bin_of(a->tileHistograms[0]);
      EXPECT_NEAR(got, expected, 1) << "sigma " << sigma;
      EXPECT_EQ(a->directionHistograms[alongX ? 0 : 2], a->tileHistograms[0]) << sigma;
      if (alongX) {
        EXPECT_GT(got, previous) << "sigma " << sigma;
        previous = got;
      }
    }
  }
  // σ = 2 lands near bin floor(ln 8 / 0.0722) = 28.
  const auto a = analyze_edges(step_plane(64, 64, 31.5, 2.0, 40, 200), 1, 1, std::nullopt, false);
  EXPECT_NEAR(bin_of(a->tileHistograms[0]), 28, 1);
}

TEST(AnalyzeEdges, DiagonalGradientsTakeTheirClass) {
  // v rises with x + y: gx and gy share a sign (class 1); with x − y they differ (class 3).
  const auto rising = make_plane(64, 64, [](double x, double y) {
    return static_cast<float>(40 + 160 * testing::blurred_step((x + y) / std::sqrt(2.0), 44.5, 1.5));
  });
  const auto falling = make_plane(64, 64, [](double x, double y) {
    return static_cast<float>(40 + 160 * testing::blurred_step((x - y) / std::sqrt(2.0) + 30, 30.2, 1.5));
  });
  for (const auto& [plane, cls] : {std::pair{&rising, 1}, std::pair{&falling, 3}}) {
    const auto a = analyze_edges(*plane, 1, 1, std::nullopt, false);
    ASSERT_TRUE(a.has_value());
    EXPECT_GT(a->tileEdgeCounts[0], 20u) << cls;
    EXPECT_EQ(a->directionHistograms[cls], a->tileHistograms[0]) << cls;
  }
}

TEST(AnalyzeEdges, ClippedSidesAreNotCounted) {
  struct Case {
    float low, high;
    bool counted;
  };
  for (const auto& c : {Case{1, 128, false}, Case{128, 253, false}, Case{2, 128, false}, Case{128, 252, false},
                        Case{3, 128, true}, Case{128, 251, true}}) {
    const auto a = analyze_edges(step_plane(64, 64, 31.5, 0.0, c.low, c.high), 1, 1, std::nullopt, false);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->tileEdgeCounts[0] > 0, c.counted) << c.low << " → " << c.high;
  }
}

TEST(AnalyzeEdges, EdgesLandInTheirTile) {
  // A vertical step between columns 40 and 41 of a 64-wide plane lies in tile column 2 of 4.
  const auto a = analyze_edges(step_plane(64, 64, 40.5, 1.0, 40, 200), 4, 2, std::nullopt, false);
  ASSERT_TRUE(a.has_value());
  for (std::size_t t = 0; t < 8; ++t) {
    if (t % 4 == 2) {
      EXPECT_GT(a->tileEdgeCounts[t], 10u) << t;
    } else {
      EXPECT_EQ(a->tileEdgeCounts[t], 0u) << t;
    }
  }
}

TEST(AnalyzeEdges, NonFiniteSamplesDoNotBreakIt) {
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(), 1e30f}) {
    auto p = step_plane(32, 32, 15.5, 1.0, 40, 200);
    for (std::size_t i = 0; i < p.samples.size(); i += 7) p.samples[i] = bad;
    const auto a = analyze_edges(p, 3, 3, std::nullopt, false);
    ASSERT_TRUE(a.has_value());
    for (const auto& h : a->tileHistograms) width_percentile(h, 0.5);
  }
}

}  // namespace
}  // namespace marlun::cull
