// The perceptual hash: the grid rule for small pictures, the threshold, the
// decode scale, and hashes that stay close across JPEG quality.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>

#include "decode/io/resize_fit.hpp"
#include "decode/jpeg/jpeg_decode.hpp"
#include "decode/thumbs/phash.hpp"
#include "tests/decode/thumbs/card_pictures.hpp"

namespace marlun::decode {
namespace {

using testing::flat;
using testing::jpeg_of;
using testing::picture;
using testing::Rgb;

std::uint64_t hash_of(const std::vector<std::uint8_t>& jpeg) {
  auto h = compute_phash(jpeg);
  EXPECT_TRUE(h) << h.error().display();
  return h.value_or(0);
}

Rgb pixel(const Rgba8Image& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.pixels.data() + (std::size_t(y) * image.width + x) * 4;
  return {p[0], p[1], p[2]};
}

float luma(Rgb c) { return 0.114f * float(c[2]) + (0.587f * float(c[1]) + 0.299f * float(c[0])); }

// Soft shapes, like a photo rather than noise.
Rgb scene(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  const double u = double(x) / w, v = double(y) / h;
  const double disc = std::hypot(u - 0.3, v - 0.6) < 0.2 ? -90 : 0;
  const auto ch = [](double d) { return std::uint8_t(std::clamp(d, 0.0, 255.0)); };
  return {ch(128 + 90 * std::sin(u * 5) + disc), ch(120 + 80 * std::cos(v * 4) + disc), ch(100 + 70 * u * v + disc)};
}

TEST(Phash, AllBlackIsZero) { EXPECT_EQ(hash_of(jpeg_of(flat(256, 192, {0, 0, 0}))), 0u); }

TEST(Phash, AUniformColourSetsTheDcBit) {
  for (Rgb c : {Rgb{200, 40, 90}, Rgb{1, 1, 1}, Rgb{255, 255, 255}})
    EXPECT_EQ(hash_of(jpeg_of(flat(300, 200, c))) & 1u, 1u) << int(c[0]);
}

// Each JPEG is decoded at the coarsest scale that keeps 64 pixels on its long side.
TEST(Phash, DecodesAtTheScaleThatKeeps64Pixels) {
  struct Case {
    std::uint32_t w, h;
    unsigned denominator;
  } cases[] = {{512, 128, 8}, {512, 384, 8}, {240, 180, 2}, {256, 256, 4}, {40, 30, 1}, {64, 20, 1}, {130, 90, 2}};
  for (const auto& k : cases) {
    const auto jpeg = jpeg_of(picture(k.w, k.h, [&](auto x, auto y) { return scene(x, y, k.w, k.h); }));
    auto decoded = decode_jpeg_scaled(jpeg, 0, k.denominator, true, true);
    ASSERT_TRUE(decoded);
    auto expected = detail::phash_of_image(*decoded);
    ASSERT_TRUE(expected);
    EXPECT_EQ(hash_of(jpeg), *expected) << k.w << "x" << k.h;
  }
}

// 64 × 16 (a 512 × 128 thumbnail at 1/8): only even cell rows get pixels,
// two a cell, and each odd-row cell takes half the mean of the cell above.
TEST(Phash, OddRowsOfAWideThumbnailTakeHalfTheCellAbove) {
  const auto image = picture(64, 16, [](auto x, auto y) {
    return Rgb{std::uint8_t(x * 3 + y), std::uint8_t(200 - y * 7), std::uint8_t(x ^ (y * 13))};
  });
  const auto grid = detail::phash_grid(image);
  for (std::size_t row = 0; row < 32; row += 2)
    for (std::size_t col = 0; col < 32; ++col) {
      const std::uint32_t y = std::uint32_t(row / 2), x = std::uint32_t(col * 2);
      const float mean = (luma(pixel(image, x, y)) + luma(pixel(image, x + 1, y))) / 2.0f;
      ASSERT_FLOAT_EQ(grid[row * 32 + col], mean) << row << "," << col;
      ASSERT_EQ(grid[(row + 1) * 32 + col], grid[row * 32 + col] / 2.0f) << row + 1 << "," << col;
    }
}

// 40 × 30 decodes at full size; the cell rows 15 and 31 get no pixels and
// borrow from rows 14 and 30 (one pixel row each), divided by the number of
// pixels of the cell they borrow from.
TEST(Phash, EmptyRowsOfASmallPictureBorrowFromTheRowAbove) {
  const Rgb grey{90, 90, 90};
  const float l = luma(grey);
  const auto grid = detail::phash_grid(flat(40, 30, grey));
  for (std::size_t row = 0; row < 32; ++row) {
    if (row == 15 || row == 31) continue;
    for (std::size_t col = 0; col < 32; ++col) ASSERT_FLOAT_EQ(grid[row * 32 + col], l) << row << "," << col;
  }
  // Column 0 borrows from cell (row - 1, 0), which holds pixel columns 0 and 1;
  // column 3 from cell (row - 1, 2), which holds pixel column 3 alone.
  for (std::size_t row : {15, 31}) {
    EXPECT_FLOAT_EQ(grid[row * 32 + 0], l / 2) << row;
    EXPECT_FLOAT_EQ(grid[row * 32 + 1], l / 2) << row;
    EXPECT_FLOAT_EQ(grid[row * 32 + 3], l) << row;
    for (std::size_t col = 0; col < 32; ++col) {
      const float v = grid[row * 32 + col];
      EXPECT_TRUE(v == l || v == l / 2) << row << "," << col << " " << v;
    }
  }
}

// A grid made of chosen DCT coefficients: the hash sets exactly the bits of
// the coefficients above the mean of the 31st and 32nd smallest AC terms.
TEST(Phash, BitsFollowTheCoefficientsAboveTheThreshold) {
  const auto cosine = [](int k, int n) { return std::cos((2.0 * n + 1) * k * std::numbers::pi / 64); };
  // Bit i = 8v + u; the pattern is not symmetric, so swapped axes show.
  const std::uint64_t high = 0x9A3C5E0F6B21D874ull & ~1ull;
  ASSERT_EQ(std::popcount(high), 32);
  std::array<double, 64> wanted{};
  for (int i = 1; i < 64; ++i) wanted[i] = (high >> i) & 1 ? 10.0 + i : -10.0 - i;
  // sorted[30] is the largest low term and sorted[31] the smallest high one.
  detail::PhashGrid grid{};
  for (int r = 0; r < 32; ++r)
    for (int n = 0; n < 32; ++n) {
      double v = 0;
      for (int i = 1; i < 64; ++i) {
        const int fv = i / 8, fu = i % 8;
        const double norm = (fv == 0 ? 32.0 : 16.0) * (fu == 0 ? 32.0 : 16.0);
        v += wanted[i] / norm * cosine(fv, r) * cosine(fu, n);
      }
      grid[r * 32 + n] = float(v);
    }
  EXPECT_EQ(detail::phash_of_grid(grid), high);
}

TEST(Phash, ALikePictureAtAnotherQualityOrSizeDiffersInFewBits) {
  const auto image = picture(512, 384, [](auto x, auto y) { return scene(x, y, 512, 384); });
  const std::uint64_t fine = hash_of(jpeg_of(image, 95));
  const std::uint64_t coarse = hash_of(jpeg_of(image, 30));
  auto small = resize_rgba_to_fit(image, 240);
  ASSERT_TRUE(small);
  const std::uint64_t smaller = hash_of(jpeg_of(*small, 80));
  EXPECT_LE(std::popcount(fine ^ coarse), 4);
  EXPECT_LE(std::popcount(fine ^ smaller), 6);

  const auto mirrored = picture(512, 384, [](auto x, auto y) { return scene(511 - x, y, 512, 384); });
  EXPECT_GE(std::popcount(fine ^ hash_of(jpeg_of(mirrored, 95))), 12);
}

TEST(Phash, BytesThatAreNotAJpegFailWithTheDecodersError) {
  const std::vector<std::vector<std::uint8_t>> inputs = {
      {}, {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'}, {0xFF, 0xD8, 0xFF, 0xD9}};
  for (const auto& bytes : inputs) {
    auto h = compute_phash(bytes);
    ASSERT_FALSE(h);
    auto d = decode_jpeg_scaled(bytes, 64, std::nullopt, true, true);
    ASSERT_FALSE(d);
    EXPECT_EQ(h.error().display(), d.error().display());
  }
}

TEST(Phash, AnImageWithoutPixelsIsEmpty) {
  Rgba8Image no_rows = Rgba8Image::blank(8, 0), no_columns = Rgba8Image::blank(0, 8);
  Rgba8Image short_buffer = Rgba8Image::blank(8, 8);
  short_buffer.pixels.resize(8 * 8 * 4 - 1);
  for (const auto* image : {&no_rows, &no_columns, &short_buffer}) {
    auto h = detail::phash_of_image(*image);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().display(), "decode: phash: empty image");
  }
}

}  // namespace
}  // namespace marlun::decode
