/*
 * Feeds compute_exposure small planes whose statistics can be worked out by hand and compares its
 * six results with them. Uniform and two-tone planes pin down the mean, median, clipped shares,
 * contrast and score, while a ramp with one sample per byte value and planes just either side of a
 * bin edge pin down the binning. Non-finite samples and empty planes must still give finite
 * results, and darker greys must score lower. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cull/analysis/exposure.hpp"
#include "tests/cull/analysis/fixtures.hpp"

namespace marlun::cull {
namespace {

using testing::flat_plane;
using testing::make_plane;

// Expected values from a double-precision evaluation of the formulas in
// Python (and the worked figures 0.82, 0.004, ≈0 and 0.34). Our arithmetic is
// f32 with log2/exp/pow, each good to a few ulps; the score passes through
// exp((x − 2)/0.35), which scales an absolute error of ~1e-6 in x by at most
// 1/(4·0.35), so 1e-5 holds for every field.
struct Case {
  const char* name;
  LumaPlane plane;
  // Lumas and contrast are on a 0..1 scale (sample / 255) and the clipped values are shares of all
  // samples. The initialisers in WorkedPlanes are positional, so they depend on this order.
  double mean, median, highlights, shadows, contrast, score;
};

TEST(ComputeExposure, WorkedPlanes) {
  // With 50 samples at 0 and 50 at 255, the median rank 50 falls at the end of bin 0, whose upper
  // edge is 0.5, hence a median of 0.5/255. The standard deviation is 127.5/255 = 0.5.
  const auto halves = make_plane(10, 10, [](double x, double) { return x < 5 ? 0.0f : 255.0f; });
  const Case cases[] = {
      {"all 128", flat_plane(20, 10, 128), 128 / 255.0, 128 / 255.0, 0, 0, 0, 0.8186990523200891},
      {"all 255", flat_plane(20, 10, 255), 1, 1, 1, 0, 0, 0.0040812714896878615},
      {"all 0", flat_plane(20, 10, 0), 0, 0, 0, 1, 0, 3.588820385960723e-08},
      {"half and half", halves, 0.5, 0.5 / 255, 0.5, 0.5, 0.5, 0.343287148752719},
  };
  for (const auto& c : cases) {
    const auto e = compute_exposure(c.plane);
    EXPECT_NEAR(e.mean_luma, c.mean, 1e-6) << c.name;
    EXPECT_NEAR(e.median_luma, c.median, 1e-6) << c.name;
    EXPECT_NEAR(e.highlights_clipped, c.highlights, 1e-6) << c.name;
    EXPECT_NEAR(e.shadows_clipped, c.shadows, 1e-6) << c.name;
    EXPECT_NEAR(e.contrast, c.contrast, 1e-6) << c.name;
    EXPECT_NEAR(e.score, c.score, 1e-5) << c.name;
  }
}

TEST(ComputeExposure, RampUsesEveryBin) {
  // One sample per bin: median rank 128 ends bin 127, mean 0.5, 6 of 256 clipped each way.
  const auto ramp = make_plane(256, 1, [](double x, double) { return static_cast<float>(x); });
  const auto e = compute_exposure(ramp);
  EXPECT_NEAR(e.mean_luma, 0.5, 1e-6);
  EXPECT_NEAR(e.median_luma, 0.5, 1e-6);
  EXPECT_NEAR(e.highlights_clipped, 6 / 256.0, 1e-7);
  EXPECT_NEAR(e.shadows_clipped, 6 / 256.0, 1e-7);
  EXPECT_NEAR(e.contrast, 0.28980498288431084, 1e-6);
  EXPECT_NEAR(e.score, 0.9967123386140659, 1e-5);
}

TEST(ComputeExposure, BinBoundaries) {
  struct Bin {
    float value;
    bool clipped, crushed;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Samples are rounded to a bin first: 249.6 lands in 250 and counts as clipped, 249.4 in 249 and
  // does not; 5.49 lands in 5 and is crushed, 5.5 in 6 and is not. Out-of-range values count in
  // the end bins, NaN as black.
  for (const auto& b : {Bin{249.6f, true, false}, Bin{249.4f, false, false}, Bin{5.49f, false, true},
                        Bin{5.5f, false, false}, Bin{-3.0f, false, true}, Bin{nan, false, true}, Bin{-inf, false, true},
                        Bin{inf, true, false}, Bin{1e30f, true, false}, Bin{300.0f, true, false}}) {
    const auto e = compute_exposure(flat_plane(4, 4, b.value));
    EXPECT_EQ(e.highlights_clipped, b.clipped ? 1.0f : 0.0f) << b.value;
    EXPECT_EQ(e.shadows_clipped, b.crushed ? 1.0f : 0.0f) << b.value;
    EXPECT_TRUE(std::isfinite(e.score) && e.score >= 0 && e.score <= 1) << b.value;
    EXPECT_TRUE(std::isfinite(e.mean_luma) && std::isfinite(e.median_luma) && std::isfinite(e.contrast)) << b.value;
  }
}

TEST(ComputeExposure, EmptyPlaneIsAllZero) {
  for (const auto& [w, h] : {std::pair{0u, 0u}, std::pair{0u, 5u}, std::pair{5u, 0u}}) {
    LumaPlane p;
    p.width = w;
    p.height = h;
    const auto e = compute_exposure(p);
    EXPECT_EQ(e.mean_luma, 0);
    EXPECT_EQ(e.median_luma, 0);
    EXPECT_EQ(e.highlights_clipped, 0);
    EXPECT_EQ(e.shadows_clipped, 0);
    EXPECT_EQ(e.contrast, 0);
    EXPECT_EQ(e.score, 0);
  }
}

TEST(ComputeExposure, DarkerIsWorseBelowMidGrey) {
  // Starts above the top score of 1, so the first grey passes and each later one is held against
  // its brighter neighbour.
  float previous = 2;
  for (const float v : {118.0f, 90.0f, 60.0f, 30.0f, 10.0f}) {
    const float score = compute_exposure(flat_plane(8, 8, v)).score;
    EXPECT_LT(score, previous) << v;
    previous = score;
  }
}

}  // namespace
}  // namespace marlun::cull
