#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cull/analysis/tilt.hpp"
#include "tests/cull/analysis/fixtures.hpp"

namespace marlun::cull {
namespace {

using testing::draw_line;
using testing::flat_plane;
using testing::make_plane;

// Two parallel bright lines (each gives two straight sides) at `degrees`.
LumaPlane two_lines(double degrees) {
  auto p = flat_plane(256, 192, 60);
  draw_line(p, 128, 70, degrees, 180, 3, 200);
  draw_line(p, 128, 130, degrees, 180, 3, 200);
  return p;
}

// Angles come from magnitude-weighted moments of anti-aliased lines drawn on a
// 4×4 sub-grid; their error stays well under 0.1°, and the fit of equal
// segments adds nothing. 0.2° leaves room for the coverage steps.
TEST(MeasureTilt, ParallelLinesGiveTheirAngle) {
  for (const double degrees : {3.0, -3.0, 0.0, 1.0, -7.5}) {
    const auto t = measure_tilt(two_lines(degrees));
    ASSERT_TRUE(t.has_value()) << degrees;
    EXPECT_NEAR(t->degrees, degrees, 0.2) << degrees;
    EXPECT_FLOAT_EQ(t->share, 1.0f) << degrees;
    EXPECT_GT(t->support, 4 * 0.6f) << degrees;  // four sides of about 180/256 each
    EXPECT_GE(t->uncertainty, 0.0f);
    EXPECT_TRUE(std::isfinite(t->uncertainty));
  }
}

TEST(MeasureTilt, VerticalLinesCountTooAndKeepTheSign) {
  // Lines at 90 + d degrees lean by d: a vertical at 93° is a +3° rotation.
  for (const double d : {3.0, -3.0}) {
    auto p = flat_plane(192, 256, 60);
    draw_line(p, 70, 128, 90 + d, 180, 3, 200);
    draw_line(p, 130, 128, 90 + d, 180, 3, 200);
    const auto t = measure_tilt(p);
    ASSERT_TRUE(t.has_value()) << d;
    EXPECT_NEAR(t->degrees, d, 0.2) << d;
  }
}

TEST(MeasureTilt, SteepLinesTurnIntoVerticals) {
  // A segment at 80° is a vertical leaning by −10°; at −80° by +10°.
  for (const auto& [drawn, expected] : {std::pair{80.0, -10.0}, std::pair{-80.0, 10.0}}) {
    auto p = flat_plane(192, 256, 60);
    draw_line(p, 70, 128, drawn, 180, 3, 200);
    draw_line(p, 130, 128, drawn, 180, 3, 200);
    const auto t = measure_tilt(p);
    ASSERT_TRUE(t.has_value()) << drawn;
    EXPECT_NEAR(t->degrees, expected, 0.2) << drawn;
  }
}

TEST(MeasureTilt, SymmetricKeystoneIsNotTilt) {
  // Verticals leaning ±4° at the left and right edges, level horizontals:
  // the lean is a perspective term, the rotation at the centre is 0.
  auto p = flat_plane(320, 256, 60);
  draw_line(p, 40, 128, 90 - 4, 200, 3, 200);
  draw_line(p, 280, 128, 90 + 4, 200, 3, 200);
  draw_line(p, 160, 40, 0, 180, 3, 200);
  draw_line(p, 160, 216, 0, 180, 3, 200);
  const auto t = measure_tilt(p);
  ASSERT_TRUE(t.has_value());
  EXPECT_NEAR(t->degrees, 0.0, 0.3);
}

TEST(MeasureTilt, NothingToMeasure) {
  auto horizon = make_plane(256, 192, [](double, double y) { return y < 96.3 ? 200.0f : 60.0f; });
  auto oblique = flat_plane(256, 192, 60);
  draw_line(oblique, 128, 70, 20, 150, 3, 200);
  draw_line(oblique, 128, 130, 70, 150, 3, 200);
  struct Case {
    const char* name;
    LumaPlane plane;
  };
  const Case cases[] = {
      {"15 wide", flat_plane(15, 200, 100)}, {"15 high", flat_plane(200, 15, 100)}, {"empty", flat_plane(0, 0, 0)},
      {"flat 16", flat_plane(16, 16, 100)},  {"one horizon edge", horizon},         {"20 and 70 degrees", oblique},
  };
  for (const auto& c : cases) EXPECT_FALSE(measure_tilt(c.plane).has_value()) << c.name;
}

TEST(MeasureTilt, ArcIsNotStraight) {
  // An arc of a large circle: thin, but its two halves differ by far more than 2°.
  auto p = flat_plane(256, 192, 60);
  for (int k = -60; k <= 60; ++k) {
    const double a = k * 0.5 * std::numbers::pi / 180.0;
    draw_line(p, 128 + 200 * std::sin(a), 300 - 200 * std::cos(a), k * 0.5, 3.6, 3, 200);
  }
  EXPECT_FALSE(measure_tilt(p).has_value());
}

TEST(RobustScale, Table) {
  struct Case {
    std::vector<double> r, w;
    double expected;
  };
  const Case cases[] = {
      {{0, 0, 0}, {1, 1, 1}, 0.7},          // floor
      {{}, {}, 0.7},                        // empty
      {{1, -2, 3}, {1, 1, 1}, 1.4826 * 2},  // half of 3 reached at |r| = 2
      {{1, -2, 3}, {5, 1, 1}, 1.4826},      // heavy first weight
      {{4, 1}, {1, 1, 7}, 1.4826},          // two pairs only: half of 2 is reached at |r| = 1
      {{4, 1}, {1}, 1.4826 * 4},            // one pair only
  };
  for (const auto& c : cases) EXPECT_NEAR(robust_scale(c.r, c.w), c.expected, 1e-9);
}

TEST(Solve3, Table) {
  using M = std::array<std::array<double, 3>, 3>;
  const auto x = solve3(M{{{2, 1, 0}, {1, 3, 1}, {0, 1, 4}}}, {3, 5, 5});
  ASSERT_TRUE(x.has_value());
  EXPECT_NEAR((*x)[0], 1, 1e-12);
  EXPECT_NEAR((*x)[1], 1, 1e-12);
  EXPECT_NEAR((*x)[2], 1, 1e-12);
  // A zero first pivot needs a row swap.
  const auto y = solve3(M{{{0, 1, 0}, {1, 0, 0}, {0, 0, 2}}}, {7, 5, 4});
  ASSERT_TRUE(y.has_value());
  EXPECT_NEAR((*y)[0], 5, 1e-12);
  EXPECT_NEAR((*y)[1], 7, 1e-12);
  EXPECT_NEAR((*y)[2], 2, 1e-12);
  EXPECT_FALSE(solve3(M{{{1, 2, 3}, {2, 4, 6}, {0, 0, 1}}}, {1, 2, 3}).has_value());
  EXPECT_FALSE(solve3(M{}, {0, 0, 0}).has_value());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(solve3(M{{{nan, 0, 0}, {0, nan, 0}, {0, 0, nan}}}, {1, 1, 1}).has_value());
}

TEST(HalfOrientation, SidesOfARegion) {
  // A horizontal run of 10 pixels in row 2 of a 12-wide plane, centroid (4.5, 2).
  std::vector<std::uint32_t> pixels;
  std::vector<float> mags(12 * 8, 0.0f);
  for (std::uint32_t x = 0; x < 10; ++x) {
    pixels.push_back(2 * 12 + x);
    mags[2 * 12 + x] = 1.0f;
  }
  EXPECT_NEAR(*half_orientation(pixels, mags, 12, {4.5, 2.0}, 0.0, 1), 0.0f, 1e-6);
  EXPECT_NEAR(*half_orientation(pixels, mags, 12, {4.5, 2.0}, 0.0, -1), 0.0f, 1e-6);
  // A bend: the right half rises at 45°, the left stays level.
  for (std::uint32_t x = 5; x < 10; ++x) {
    mags[2 * 12 + x] = 0.0f;
    mags[(x - 3) * 12 + x] = 1.0f;
    pixels[x] = (x - 3) * 12 + x;
  }
  EXPECT_NEAR(*half_orientation(pixels, mags, 12, {4.5, 2.0}, 0.0, -1), 0.0f, 1e-6);
  EXPECT_NEAR(*half_orientation(pixels, mags, 12, {4.5, 2.0}, 0.0, 1), std::numbers::pi / 4, 1e-6);
  // No weight on the chosen side: nothing.
  std::vector<float> none(mags.size(), 0.0f);
  EXPECT_FALSE(half_orientation(pixels, none, 12, {4.5, 2.0}, 0.0, 1).has_value());
}

TEST(MeasureTilt, NonFiniteSamples) {
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1e30f}) {
    auto p = two_lines(3.0);
    for (std::size_t i = 0; i < p.samples.size(); i += 97) p.samples[i] = bad;
    const auto t = measure_tilt(p);
    if (t) {
      EXPECT_TRUE(std::isfinite(t->degrees) && std::isfinite(t->uncertainty) && std::isfinite(t->support) &&
                  std::isfinite(t->share));
    }
  }
}

}  // namespace
}  // namespace marlun::cull
