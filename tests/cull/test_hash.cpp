#include "cull/analysis/hash.hpp"

#include <cmath>
#include <limits>
#include <numbers>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/cull/cull_fixtures.hpp"

namespace marlun::cull {
namespace {

using namespace testing;

LumaPlane ramp(std::uint32_t w, std::uint32_t h, bool falling) {
  LumaPlane p{w, h, {}};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) p.samples.push_back(falling ? 255.0f - x * 255.0f / w : x * 255.0f / w);
  return p;
}

TEST(DctBasis, IsTheCosineTable) {
  const auto& b = dct_basis();
  for (int k = 0; k <= 8; ++k)
    for (int n = 0; n < 32; ++n)
      // One f32 rounding of a double cosine: half an ulp of 1 at most.
      ASSERT_NEAR(b[k][n], std::cos(std::numbers::pi * (2 * n + 1) * k / 64.0), 6e-8) << k << " " << n;
  for (float v : b[0]) EXPECT_EQ(v, 1.0f);
  EXPECT_EQ(&dct_basis(), &b);  // built once
}

TEST(Hashes, UniformEmptyAndRamps) {
  for (float value : {0.0f, 128.0f, 255.0f}) {
    const LumaPlane uniform{50, 40, std::vector<float>(2000, value)};
    EXPECT_EQ(grey_phash(uniform), 0u) << value;
    EXPECT_EQ(grey_dhash(uniform), 0u) << value;
  }
  EXPECT_EQ(grey_phash(LumaPlane{}), 0u);
  EXPECT_EQ(grey_dhash(LumaPlane{}), 0u);
  EXPECT_EQ(grey_dhash(LumaPlane{0, 5, {}}), 0u);
  // 9 columns of a falling ramp differ by about 28 each: every bit set.
  EXPECT_EQ(grey_dhash(ramp(90, 16, true)), ~std::uint64_t{0});
  EXPECT_EQ(grey_dhash(ramp(90, 16, false)), 0u);
  // A ramp along x has no vertical frequency: every coefficient of the
  // pHash (both frequencies 1..8) is 0.
  EXPECT_EQ(grey_phash(ramp(90, 16, true)), 0u);
  EXPECT_NE(grey_phash(prepare_luma(detail_image(90, 60, 5), 1024)), 0u);
}

TEST(Hashes, DhashBitOrder) {
  // Only the sample at grid column 0 of row 0 is brighter than its neighbour.
  LumaPlane p{9, 8, std::vector<float>(72, 10.0f)};
  p.samples[0] = 11.0f;
  EXPECT_EQ(grey_dhash(p), std::uint64_t{1} << 63);
  p.samples[0] = 10.0f;
  p.samples[7 * 9 + 7] = 10.5f;  // row 7, column 7: the last bit
  EXPECT_EQ(grey_dhash(p), 1u);
  p.samples[7 * 9 + 7] = 10.0005f;  // not above the neighbour by more than 0.001
  EXPECT_EQ(grey_dhash(p), 0u);
  p.samples[7 * 9 + 7] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(grey_dhash(p), 0u);
}

// Our f32 hashes against the float64 reference: a bit may differ only where
// the float64 value sits within the f32 error of the threshold. The DCT sums
// 1024 products of samples up to 255, so its f32 error is below 1024 * 255 *
// 2^-24 * 4 = 0.07; the 9x8 grid's is the resampler's 2e-3.
TEST(Hashes, MatchTheReference) {
  const Rgb8Image images[] = {detail_image(640, 427, 1), detail_image(333, 500, 2), half_and_half(200, 150),
                              detail_image(64, 64, 3)};
  for (const auto& img : images) {
    const LumaPlane plane = prepare_luma(img, 1024);
    TempDir dir;
    write_raw(dir / "p.f32", plane.samples.data(), plane.samples.size() * sizeof(float));
    std::istringstream in(
        run_reference(fmt::format("hashes {} {} {}", (dir / "p.f32").string(), plane.width, plane.height)));
    std::vector<double> coefficients(64), grid(72);
    double median = 0;
    for (auto& c : coefficients) in >> c;
    in >> median;
    for (auto& g : grid) in >> g;
    ASSERT_TRUE(in) << "reference did not run";

    const std::uint64_t phash = grey_phash(plane);
    for (int i = 0; i < 64; ++i) {
      const bool bit = (phash >> (63 - i)) & 1;
      if (std::fabs(coefficients[i] - median) > 0.15) {
        EXPECT_EQ(bit, coefficients[i] > median) << "phash bit " << i;
      }
    }
    const std::uint64_t dhash = grey_dhash(plane);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const double diff = grid[y * 9 + x] - grid[y * 9 + x + 1] - 0.001;
        const bool bit = (dhash >> (63 - (8 * y + x))) & 1;
        if (std::fabs(diff) > 5e-3) {
          EXPECT_EQ(bit, diff > 0) << "dhash bit " << y << "," << x;
        }
      }
  }
}

TEST(Hashes, HammingDistance) {
  EXPECT_EQ(hamming_distance(0, 0), 0);
  EXPECT_EQ(hamming_distance(0, ~std::uint64_t{0}), 64);
  EXPECT_EQ(hamming_distance(0b1011, 0b0001), 2);
}

DuplicateProbe probe(float sharpness = 0.5f, std::optional<std::int64_t> at = 1000,
                     std::optional<std::uint64_t> size = 5000, std::uint64_t phash = 7, std::uint64_t dhash = 9,
                     float luma = 0.4f) {
  return DuplicateProbe{at, size, phash, dhash, sharpness, luma};
}

TEST(ExactDuplicates, Table) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  using Sets = std::vector<std::vector<std::size_t>>;
  const struct {
    const char* name;
    std::vector<DuplicateProbe> probes;
    Sets sets;
  } cases[] = {
      {"none", {}, {}},
      {"one", {probe()}, {}},
      {"zero hashes", {probe(0.5f, 1000, 5000, 0, 0), probe(0.5f, 1000, 5000, 0, 0)}, {}},
      {"equal pair", {probe(), probe()}, {{0, 1}}},
      {"phash alone may be zero", {probe(0.5f, 1000, 5000, 0, 9), probe(0.5f, 1000, 5000, 0, 9)}, {{0, 1}}},
      {"other hashes", {probe(), probe(0.5f, 1000, 5000, 7, 8)}, {}},
      {"100 ms apart", {probe(0.5f, 1000), probe(0.5f, 1100)}, {}},
      {"99 ms apart", {probe(0.5f, 1000), probe(0.5f, 1099)}, {{0, 1}}},
      {"one untimed", {probe(0.5f, std::nullopt), probe(0.5f, 99999)}, {{0, 1}}},
      {"raw and jpeg sizes", {probe(0.5f, 1000, 5000), probe(0.5f, 1000, 9000)}, {}},
      {"one size missing", {probe(0.5f, 1000, std::nullopt), probe(0.5f, 1000, 9000)}, {{0, 1}}},
      {"sharpness chain", {probe(0.03f), probe(0.0f), probe(0.015f)}, {{1, 2}}},
      {"luma too far", {probe(0.5f, 1000, 5000, 7, 9, 0.4f), probe(0.5f, 1000, 5000, 7, 9, 0.42f)}, {}},
      {"nan is minus one", {probe(nan), probe(-1.0f), probe(0.0f)}, {{0, 1}}},
      {"second pass", {probe(0.0f), probe(0.1f), probe(0.11f)}, {{1, 2}}},
      {"buckets by smallest index",
       {probe(0.5f, 1000, 5000, 1, 1), probe(0.5f, 1000, 5000, 2, 2), probe(0.5f, 1000, 5000, 2, 2),
        probe(0.5f, 1000, 5000, 1, 1)},
       {{0, 3}, {1, 2}}},
      {"far times do not overflow",
       {probe(0.5f, std::numeric_limits<std::int64_t>::min()), probe(0.5f, std::numeric_limits<std::int64_t>::max())},
       {}},
  };
  for (const auto& c : cases) EXPECT_EQ(find_exact_duplicates(c.probes), c.sets) << c.name;
}

}  // namespace
}  // namespace marlun::cull
