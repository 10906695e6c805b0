/*
 * Checks the bicubic resampler at two levels: the per-axis taps, each holding four source indices
 * and four weights, and the two-axis grid resampling. The tap tests fix exact indices and weights
 * for simple scales, then bounds for extreme ones. The grid test fills grids from a seeded
 * generator, hands the same doubles to our code and, through a temporary file, to the numpy
 * script, and compares the results value by value. Failures are read from the returned object's
 * truth value.
 */
#include "cull/ml/bicubic.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tests/cull/ml/ml_math_fixtures.hpp"

namespace marlun::cull::ml {
namespace {

using namespace testing;

TEST(BicubicTaps, WholePositionsTakeTheSourceSampleAlone) {
  // At scale 1 output i lies exactly on source i, and its taps cover i-1 to i+2. Neighbours
  // outside the source are clamped to the edge: output 0 wants -1, 0, 1, 2 and gets 0, 0, 1, 2.
  auto taps = bicubic_taps(5, 5, 1.0);
  ASSERT_TRUE(taps);
  const std::array<std::array<std::size_t, 4>, 5> index = {
      {{0, 0, 1, 2}, {0, 1, 2, 3}, {1, 2, 3, 4}, {2, 3, 4, 4}, {3, 4, 4, 4}}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ((*taps)[i].index, index[i]) << i;
    const std::array<double, 4> unit = {0.0, 1.0, 0.0, 0.0};
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR((*taps)[i].weight[k], unit[k], 1e-15) << i << " " << k;
  }
}

TEST(BicubicTaps, HalvingGivesTheFixedFourTapFilter) {
  auto taps = bicubic_taps(28, 14, 2.0);
  ASSERT_TRUE(taps);
  ASSERT_EQ(taps->size(), 14u);
  // With half-pixel centres, output k sits at 2k + 0.5, midway between two samples, so the weights
  // are symmetric and the same for each output. They sum to 1.
  const std::array<double, 4> expected = {-0.09375, 0.59375, 0.59375, -0.09375};
  for (std::size_t k = 0; k < 14; ++k) {
    for (std::size_t j = 0; j < 4; ++j) EXPECT_DOUBLE_EQ((*taps)[k].weight[j], expected[j]);
    // The indices are unsigned, so 2k - 1 would wrap round at k = 0; the first tap there is the
    // clamped index 0.
    const std::size_t first = 2 * k == 0 ? 0 : 2 * k - 1;
    EXPECT_EQ((*taps)[k].index[0], first);
    EXPECT_EQ((*taps)[k].index[3], std::min<std::size_t>(2 * k + 2, 27));
  }
}

TEST(BicubicTaps, WeightsSumToOneAndTheTableFitIsNearTheIdentity) {
  for (double scale : {37.0 / 37.1, 2.0, 0.3, 37.0 / 5.1, 1.0}) {
    auto taps = bicubic_taps(37, 40, scale);
    ASSERT_TRUE(taps);
    for (const auto& tap : *taps)
      EXPECT_NEAR(tap.weight[0] + tap.weight[1] + tap.weight[2] + tap.weight[3], 1.0, 1e-12) << scale;
  }
  auto taps = bicubic_taps(37, 37, 37.0 / 37.1);
  ASSERT_TRUE(taps);
  for (std::size_t i = 0; i < 37; ++i) {
    const auto& tap = (*taps)[i];
    std::size_t heaviest = 0;
    for (std::size_t k = 1; k < 4; ++k)
      if (tap.weight[k] > tap.weight[heaviest]) heaviest = k;
    // The slot of the heaviest weight varies: output 0 sits just below 0, so source 0 falls in
    // slot 2 rather than slot 1. Looking up the index of the heaviest slot avoids relying on that.
    EXPECT_EQ(tap.index[heaviest], i);
  }
  EXPECT_EQ((*taps)[0].index[0], 0u);
  EXPECT_EQ((*taps)[36].index[3], 36u);
}

TEST(BicubicTaps, EmptySourceAndWildScalesFailCleanly) {
  EXPECT_FALSE(bicubic_taps(0, 4, 1.0));
  // NaN positions count as 0; the weights are NaN but every index is inside.
  auto nan = bicubic_taps(6, 3, std::numeric_limits<double>::quiet_NaN());
  ASSERT_TRUE(nan);
  for (const auto& tap : *nan) EXPECT_EQ(tap.index, (std::array<std::size_t, 4>{0, 0, 1, 2}));
  // These positions fit no integer type, so only the bounds of the indices are checked, not their
  // values.
  for (double scale : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), 1e300}) {
    auto taps = bicubic_taps(6, 3, scale);
    ASSERT_TRUE(taps);
    for (const auto& tap : *taps)
      for (std::size_t index : tap.index) EXPECT_LT(index, 6u) << scale;
  }
}

std::vector<double> reference_grid(const std::vector<double>& grid, std::size_t rows, std::size_t cols,
                                   std::size_t out_rows, std::size_t out_cols, double vs, double hs) {
  TempDir dir;
  write_raw(dir / "grid.f64", grid.data(), grid.size() * sizeof(double));
  return run_ml_reference(fmt::format("bicubic {} {} {} {} {} {:.17g} {:.17g}", (dir / "grid.f64").string(), rows, cols,
                                      out_rows, out_cols, vs, hs));
}

TEST(ResampleGridBicubic, MatchesTheReference) {
  struct Case {
    std::size_t rows, cols, out_rows, out_cols;
    double vs, hs;
  } cases[] = {
      {37, 37, 37, 37, 37 / 37.1, 37 / 37.1},  // the table on its own grid: still resampled
      {37, 37, 28, 37, 37 / 28.1, 37 / 37.1},
      {37, 37, 5, 74, 37 / 5.1, 37 / 74.1},  // one row of a thin photo, enlarged across
      {28, 28, 14, 14, 2.0, 2.0},            // a coarse patch
      {3, 9, 7, 2, 3 / 7.1, 9 / 2.1},
      {1, 4, 3, 3, 1 / 3.1, 4 / 3.1},  // a single source row repeats
  };
  // A fixed seed makes the grids repeatable. The state runs on from case to case, and its top 24
  // bits are scaled to [-1, 1).
  std::uint32_t state = 12345;
  for (const auto& c : cases) {
    std::vector<double> grid(c.rows * c.cols);
    for (double& v : grid) {
      state = state * 1664525u + 1013904223u;
      v = double(state >> 8) / double(1u << 24) * 2.0 - 1.0;
    }
    auto ours = resample_grid_bicubic(grid, c.rows, c.cols, c.out_rows, c.out_cols, c.vs, c.hs);
    ASSERT_TRUE(ours);
    const auto ref = reference_grid(grid, c.rows, c.cols, c.out_rows, c.out_cols, c.vs, c.hs);
    // A failed script yields no values, and the loop below would then pass without comparing
    // anything.
    ASSERT_EQ(ref.size(), c.out_rows * c.out_cols) << "reference failed";
    for (std::size_t i = 0; i < ref.size(); ++i)
      ASSERT_NEAR((*ours)[i], ref[i], 1e-12)
          << c.rows << "x" << c.cols << " -> " << c.out_rows << "x" << c.out_cols << " at " << i;
  }
}

TEST(ResampleGridBicubic, RefusesAnEmptyOrShortGrid) {
  const std::vector<double> grid(6, 1.0);
  EXPECT_FALSE(resample_grid_bicubic(grid, 0, 6, 2, 2, 1.0, 1.0));
  EXPECT_FALSE(resample_grid_bicubic(grid, 2, 0, 2, 2, 1.0, 1.0));
  // Six values cannot fill 3 x 3, which needs nine. An output of 0 x 0, in contrast, is a success
  // with no values.
  EXPECT_FALSE(resample_grid_bicubic(grid, 3, 3, 2, 2, 1.0, 1.0));
  auto empty_out = resample_grid_bicubic(grid, 2, 3, 0, 0, 1.0, 1.0);
  ASSERT_TRUE(empty_out);
  EXPECT_TRUE(empty_out->empty());
}

}  // namespace
}  // namespace marlun::cull::ml
