#include "cull/analysis/prep.hpp"

#include <cmath>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/cull/cull_fixtures.hpp"

namespace marlun::cull {
namespace {

using namespace testing;

LumaPlane reference_prep(const Rgb8Image& img, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
                         std::uint32_t max_side) {
  TempDir dir;
  write_raw(dir / "img.rgb", img.pixels.data(), img.pixels.size());
  return parse_plane(run_reference(fmt::format("prep {} {} {} {} {} {} {} {}", (dir / "img.rgb").string(), img.width,
                                               img.height, x0, y0, x1, y1, max_side)));
}

LumaPlane reference_resample(const LumaPlane& plane, std::uint32_t tw, std::uint32_t th) {
  TempDir dir;
  write_raw(dir / "plane.f32", plane.samples.data(), plane.samples.size() * sizeof(float));
  return parse_plane(run_reference(
      fmt::format("resample {} {} {} {} {}", (dir / "plane.f32").string(), plane.width, plane.height, tw, th)));
}

// Every output is a convex mix of at most a few dozen f32 samples of 0..255
// with f32 weights: accumulated rounding stays near 64 * 2^-24 * 255 = 1e-3.
constexpr float kPlaneTolerance = 2e-3f;

void expect_planes_near(const LumaPlane& ours, const LumaPlane& ref, const std::string& what) {
  ASSERT_EQ(ours.width, ref.width) << what;
  ASSERT_EQ(ours.height, ref.height) << what;
  ASSERT_EQ(ours.samples.size(), ref.samples.size()) << what;
  for (std::size_t i = 0; i < ours.samples.size(); ++i)
    ASSERT_NEAR(ours.samples[i], ref.samples[i], kPlaneTolerance) << what << " sample " << i;
}

TEST(PrepareLuma, MatchesTheReferenceOnRegionsAndSides) {
  const Rgb8Image img = detail_image(301, 203, 7);
  struct Case {
    std::uint32_t x0, y0, x1, y1, max_side;  // max_side 0: no limit
  } cases[] = {
      {0, 0, 301, 203, 1024},  // already small enough: full size
      {0, 0, 301, 203, 96},    // 2x2 path then area resampling
      {0, 0, 301, 203, 200},   // direct streaming path (not twice the target)
      {0, 0, 301, 203, 150},   // half plane is exactly 150 x 101
      {10, 20, 400, 500, 64},  // rectangle reaching past the image
      {17, 3, 18, 203, 40},    // one column, taller than max_side
      {5, 5, 250, 9, 40},      // a flat strip
      {100, 50, 132, 82, 0},   // no limit
      {0, 0, 301, 203, 4},     // the smallest max_side a caller passes
  };
  for (const auto& c : cases) {
    const std::optional<std::uint32_t> side = c.max_side ? std::optional(c.max_side) : std::nullopt;
    expect_planes_near(prepare_luma(img, c.x0, c.y0, c.x1, c.y1, side),
                       reference_prep(img, c.x0, c.y0, c.x1, c.y1, c.max_side),
                       fmt::format("rect {} {} {} {} side {}", c.x0, c.y0, c.x1, c.y1, c.max_side));
  }
}

TEST(PrepareLuma, LumaWeightsAreExact) {
  const struct {
    std::uint8_t r, g, b;
    float y;
  } cases[] = {{255, 255, 255, 255.0f}, {0, 0, 0, 0.0f},        {1, 0, 0, 54.0f / 256},
               {0, 1, 0, 183.0f / 256}, {0, 0, 1, 19.0f / 256}, {10, 20, 30, (540 + 3660 + 570) / 256.0f}};
  for (const auto& c : cases) {
    const LumaPlane p = prepare_luma(flat_image(3, 2, c.r, c.g, c.b), std::nullopt);
    ASSERT_EQ(p.samples.size(), 6u);
    for (float v : p.samples) EXPECT_EQ(v, c.y) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
}

TEST(PrepareLuma, FiveByThreeUsesTheTwoByTwoPathAndDropsTheLastColumnAndRow) {
  // Column 4 and row 2 are white; the 2x2 blocks below them are distinct greys.
  Rgb8Image img = flat_image(5, 3, 255, 255, 255);
  const std::uint8_t greys[2][4] = {{0, 10, 20, 30}, {40, 50, 60, 70}};
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 4; ++x)
      for (int c = 0; c < 3; ++c) img.pixels[(y * 5 + x) * 3 + c] = greys[y][x];
  const LumaPlane p = prepare_luma(img, 0, 0, 5, 3, 2);
  ASSERT_EQ(p.width, 2u);
  ASSERT_EQ(p.height, 1u);
  // Grey g has luma sum 256 * g; four of them over 1024 is their mean.
  EXPECT_EQ(p.samples[0], (0 + 10 + 40 + 50) / 4.0f);
  EXPECT_EQ(p.samples[1], (20 + 30 + 60 + 70) / 4.0f);
}

TEST(PrepareLuma, SizesOfTheEdgeCases) {
  const Rgb8Image img = detail_image(120, 90, 3);
  const struct {
    std::uint32_t x0, y0, x1, y1;
    std::optional<std::uint32_t> side;
    std::uint32_t w, h;
  } cases[] = {
      {0, 0, 100, 3, 40, 40, 1},                               // half plane 50 x 1, then resampled
      {7, 0, 8, 90, 30, 1, 30},                                // one column is never pre-reduced
      {0, 0, 120, 90, 120, 120, 90},                           // max_side equal to the long side: full size
      {0, 0, 120, 90, 4, 4, 3},      {0, 0, 120, 1, 4, 4, 1},  // one row: height rounds to 0, becomes 1
      {120, 0, 200, 10, 64, 0, 0},                             // starts at the right edge: empty
      {10, 10, 10, 20, 64, 0, 0},                              // zero width
      {0, 95, 50, 99, 64, 0, 0},                               // below the image
  };
  for (const auto& c : cases) {
    const LumaPlane p = prepare_luma(img, c.x0, c.y0, c.x1, c.y1, c.side);
    EXPECT_EQ(p.width, c.w) << c.x0 << " " << c.y0 << " " << c.x1 << " " << c.y1;
    EXPECT_EQ(p.height, c.h) << c.x0 << " " << c.y0 << " " << c.x1 << " " << c.y1;
    EXPECT_EQ(p.samples.size(), std::size_t{c.w} * c.h);
  }
  // Full size without resampling is the plain luma, sample for sample.
  const LumaPlane full = prepare_luma(img, 0, 0, 120, 90, 120);
  for (std::uint32_t i = 0; i < 120 * 90; ++i) {
    const auto* px = &img.pixels[i * 3];
    ASSERT_EQ(full.samples[i], (54 * px[0] + 183 * px[1] + 19 * px[2]) / 256.0f);
  }
}

TEST(ResampleArea, MatchesTheReference) {
  LumaPlane plane{37, 23, {}};
  for (std::uint32_t i = 0; i < 37 * 23; ++i) plane.samples.push_back(static_cast<float>((i * 7919) % 256) + 0.25f);
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{9, 8},   {32, 32}, {1, 1},  {37, 23},
                                                           {74, 46}, {100, 7}, {5, 60}, {36, 22}};
  for (auto [tw, th] : sizes)
    expect_planes_near(resample_area(plane, tw, th), reference_resample(plane, tw, th), fmt::format("{}x{}", tw, th));
}

TEST(ResampleArea, UniformEnlargeAndEmpty) {
  LumaPlane uniform{13, 11, std::vector<float>(13 * 11, 117.5f)};
  for (auto [tw, th] : {std::pair{4u, 3u}, {13u, 11u}, {40u, 29u}, {1u, 50u}}) {
    const LumaPlane out = resample_area(uniform, tw, th);
    ASSERT_EQ(out.samples.size(), std::size_t{tw} * th);
    // Weights sum to 1 in f32: a few ulps of 117.5 at most.
    for (float v : out.samples) ASSERT_NEAR(v, 117.5f, 117.5f * 1e-6f);
  }
  const LumaPlane two{2, 2, {1, 2, 3, 4}};
  const LumaPlane four = resample_area(two, 4, 4);
  const float expected[16] = {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4};
  ASSERT_EQ(four.samples.size(), 16u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(four.samples[i], expected[i]) << i;
  EXPECT_TRUE(resample_area(two, 0, 4).empty());
  EXPECT_TRUE(resample_area(two, 4, 0).empty());
  EXPECT_TRUE(resample_area(LumaPlane{}, 4, 4).empty());
  EXPECT_TRUE(resample_area(LumaPlane{}, 4, 4).samples.empty());
}

TEST(AreaWeights, HandTable) {
  // 5 -> 2: c = 2.5, T = 4; output 0 covers [0, 2.5), output 1 [2.5, 5).
  const AreaWeights a = area_weights(5, 2);
  EXPECT_EQ(a.taps, 4u);
  EXPECT_EQ(a.start, (std::vector<std::uint32_t>{0, 1}));
  const float w[] = {0.4f, 0.4f, 0.2f, 0.0f, 0.0f, 0.2f, 0.4f, 0.4f};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(a.weights[i], w[i], 1e-7f) << i;
  // 2 -> 4: c = 0.5, T = min(2, 2); the last output starts at n - T = 0.
  const AreaWeights b = area_weights(2, 4);
  EXPECT_EQ(b.taps, 2u);
  EXPECT_EQ(b.start, (std::vector<std::uint32_t>{0, 0, 0, 0}));
  const float v[] = {1, 0, 1, 0, 0, 1, 0, 1};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(b.weights[i], v[i]) << i;
  // 1 -> 3: one tap of weight 1 each.
  const AreaWeights c = area_weights(1, 3);
  EXPECT_EQ(c.taps, 1u);
  for (float x : c.weights) EXPECT_EQ(x, 1.0f);
  std::vector<float> out(2);
  const float row[] = {10, 20, 30, 40, 50};
  apply_area_weights(row, a, out);
  EXPECT_NEAR(out[0], 0.4f * 10 + 0.4f * 20 + 0.2f * 30, 1e-5f);
  EXPECT_NEAR(out[1], 0.2f * 30 + 0.4f * 40 + 0.4f * 50, 1e-5f);
}

}  // namespace
}  // namespace marlun::cull
