/*
 * Checks the two image samplers that prepare model input: resizing a rectangle of a photo, and
 * cutting a turned square face crop into a 256 x 256 planar float tensor. Expected pixels come
 * from generated pictures whose content is known at every position. The resizer reports bad
 * requests as errors. The crop sampler writes into a caller's buffer and leaves it untouched when
 * the centre or side is unusable, so the crop helper fills that buffer with a value outside 0 to 1
 * first.
 */
#include "cull/ml/imgproc.hpp"

#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "tests/cull/ml/ml_math_fixtures.hpp"
#include "tests/support/float_limits.hpp"

namespace marlun::cull::ml {
namespace {

using namespace testing;

using marlun::testing::kInf;
using marlun::testing::kNaN;

TEST(ResizeRgb, AWholePixelRectangleOfTheSameSizeIsCopied) {
  const Rgb8Image img = detail_image(40, 30, 5);
  auto out = resize_rgb(img, SourceRect{7, 4, 20, 10}, 20, 10, ResizeFilter::CatmullRom);
  ASSERT_TRUE(out);
  // A source row is 40 x 3 = 120 bytes and the rectangle's left edge is 7 x 3 = 21 bytes in, so
  // output byte x must equal source byte 21 + x, four rows down.
  for (std::size_t y = 0; y < 10; ++y)
    for (std::size_t x = 0; x < 60; ++x)
      ASSERT_EQ(out->pixels[y * 60 + x], img.pixels[(y + 4) * 120 + 21 + x]) << x << "," << y;
  // The form without a rectangle takes the whole photo. At the same size nothing is filtered,
  // whichever filter is named.
  auto whole = resize_rgb(img, 40, 30, ResizeFilter::Box);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->pixels, img.pixels);
}

TEST(ResizeRgb, ARegionIsTheSameAsCuttingItOutFirstWhenFarFromTheEdges) {
  // With the filter's reach inside the image, a region resize equals a
  // resize of the cut-out; only the edge pixels differ (clamped vs real neighbours).
  const Rgb8Image img = flat_image(60, 60, 10, 200, 90);
  // The rectangle starts and ends between pixels, so neighbours are mixed with fractional weights.
  // On a flat picture the colour survives exactly only if those weights sum to 1.
  for (ResizeFilter f : {ResizeFilter::Box, ResizeFilter::Bilinear, ResizeFilter::CatmullRom}) {
    auto out = resize_rgb(img, SourceRect{10.5, 12.25, 30.5, 20}, 13, 7, f);
    ASSERT_TRUE(out);
    for (std::size_t i = 0; i < out->pixels.size(); i += 3) {
      ASSERT_EQ(out->pixels[i], 10);
      ASSERT_EQ(out->pixels[i + 1], 200);
      ASSERT_EQ(out->pixels[i + 2], 90);
    }
  }
  // Left half black, right half white: the right half of the image alone is white.
  const Rgb8Image halves = cull::testing::half_and_half(64, 16);
  // This rectangle starts 8 columns right of the boundary at column 32, and the one below ends 8
  // columns left of it. If the offset were ignored, or the filter reached too far, the other
  // colour would show.
  auto right = resize_rgb(halves, SourceRect{40, 0, 24, 16}, 6, 4, ResizeFilter::Bilinear);
  ASSERT_TRUE(right);
  for (std::uint8_t v : right->pixels) ASSERT_EQ(v, 255);
  auto left = resize_rgb(halves, SourceRect{0, 0, 24, 16}, 6, 4, ResizeFilter::Bilinear);
  ASSERT_TRUE(left);
  for (std::uint8_t v : left->pixels) ASSERT_EQ(v, 0);
}

TEST(ResizeRgb, ShrinksByAreaWithTheBoxFilter) {
  // Columns alternate 0 and 200: halving with the box filter averages the pairs.
  Rgb8Image img = flat_image(8, 2, 0, 0, 0);
  // Odd columns become 200 in both rows. Each output pixel covers two columns and two rows, so it
  // averages to (0 + 200) / 2 = 100, give or take one for rounding.
  for (std::size_t x = 1; x < 8; x += 2)
    for (std::size_t y = 0; y < 2; ++y)
      for (std::size_t c = 0; c < 3; ++c) img.pixels[(y * 8 + x) * 3 + c] = 200;
  auto out = resize_rgb(img, 4, 1, ResizeFilter::Box);
  ASSERT_TRUE(out);
  for (std::uint8_t v : out->pixels) EXPECT_NEAR(v, 100, 1);
}

TEST(ResizeRgb, BadRequestsFailWithResizeTexts) {
  const Rgb8Image img = detail_image(10, 10, 1);
  // 10 x 10 pixels need 300 bytes, one more than the short buffer holds, and 5 + 6 = 11 passes the
  // right edge of 10. NaN compares false with everything, so a plain range test could let it
  // through.
  struct Case {
    std::string name;
    Rgb8Image src;
    SourceRect rect;
    std::uint32_t w, h;
  } cases[] = {
      {"short buffer", Rgb8Image{10, 10, std::vector<std::uint8_t>(299)}, {0, 0, 10, 10}, 5, 5},
      {"empty source", Rgb8Image{0, 10, {}}, {0, 0, 1, 1}, 5, 5},
      {"empty destination", img, {0, 0, 10, 10}, 0, 5},
      {"past the right", img, {5, 0, 6, 10}, 5, 5},
      {"negative left", img, {-1, 0, 5, 5}, 5, 5},
      {"NaN left", img, {kNaN, 0, 5, 5}, 5, 5},
      {"NaN width", img, {0, 0, kNaN, 5}, 5, 5},
      {"infinite height", img, {0, 0, 5, kInf}, 5, 5},
  };
  for (const auto& c : cases) {
    auto out = resize_rgb(c.src, c.rect, c.w, c.h, ResizeFilter::Bilinear);
    ASSERT_FALSE(out) << c.name;
    EXPECT_TRUE(out.error().starts_with("resize: ")) << c.name << ": " << out.error();
  }
}

TEST(ResizeRgb, SlimRectanglesAreRaisedToOnePixel) {
  const Rgb8Image img = cull::testing::half_and_half(10, 4);
  // The rectangle is 0.2 wide and has no height. It is widened to a whole pixel around column 7,
  // which lies in the white half, instead of failing.
  auto out = resize_rgb(img, SourceRect{7, 1, 0.2, 0.0}, 3, 2, ResizeFilter::Bilinear);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->width, 3u);
  EXPECT_EQ(out->height, 2u);
  for (std::uint8_t v : out->pixels) EXPECT_EQ(v, 255);
}

std::vector<float> crop_of(const Rgb8Image& img, FaceCrop crop, float fill = -1.0f) {
  // A value the sampler does not write keeps the fill, and -1 cannot come from a pixel.
  std::vector<float> out(kCropValues, fill);
  sample_face_crop(img, crop, out);
  return out;
}

TEST(FaceCrop, AnUnturnedCropOfTheWholeImageReproducesIt) {
  const Rgb8Image img = detail_image(256, 256, 9);
  // With a side of 256 the step is one pixel, and the first sample falls at 0.5 - 128 + 128 - 0.5
  // = 0. Samples land exactly on pixels, so no mixing blurs the comparison.
  const auto out = crop_of(img, {128, 128, 256, 0});
  for (std::size_t c = 0; c < 3; ++c)
    for (std::size_t i = 0; i < 256 * 256; ++i)
      ASSERT_FLOAT_EQ(out[c * 65536 + i], img.pixels[i * 3 + c] / 255.0f) << c << " " << i;
}

TEST(FaceCrop, AQuarterTurnTurnsThePixels) {
  const Rgb8Image img = detail_image(256, 256, 4);
  const auto out = crop_of(img, {128, 128, 256, std::numbers::pi_v<float> / 2});
  // Output (col, row) samples x = -v + 128 - 0.5 ~ 255 - row, y = u + 128 - 0.5 ~ col.
  for (std::size_t row : {0u, 17u, 128u, 255u})
    for (std::size_t col : {0u, 40u, 200u, 255u}) {
      const std::size_t sx = 255 - row, sy = col;
      // The cosine of a quarter turn is not exactly zero in float, so samples land slightly off
      // the pixel and a small tolerance is needed. Only the first plane, red, is compared.
      EXPECT_NEAR(out[row * 256 + col], img.pixels[(sy * 256 + sx) * 3] / 255.0f, 1e-3f) << row << "," << col;
    }
}

TEST(FaceCrop, EdgesRepeatOutsideTheImage) {
  const Rgb8Image img = cull::testing::half_and_half(64, 64);
  // Centred on the left edge, side 256: the left half of the crop lies outside and repeats column 0 (black).
  const auto out = crop_of(img, {0, 32, 256, 0});
  for (std::size_t row : {0u, 100u, 255u}) {
    // Column 10 samples x = 10 - 128 = -118, far outside, and takes column 0.
    EXPECT_EQ(out[row * 256 + 10], 0.0f);
    EXPECT_EQ(out[row * 256 + 250], 1.0f);  // x = 122: clamped to column 63, white
  }
}

TEST(FaceCrop, BadCentresAndSidesLeaveTheOutputUntouched) {
  const Rgb8Image img = detail_image(50, 50, 2);
  for (FaceCrop bad : {FaceCrop{kNaN, 10, 20, 0}, FaceCrop{10, kInf, 20, 0}, FaceCrop{10, 10, 0, 0},
                       FaceCrop{10, 10, -5, 0}, FaceCrop{10, 10, kNaN, 0}}) {
    const auto out = crop_of(img, bad, -7.0f);
    // The buffer must hold exactly the fill: a refused crop writes nothing, not even zeros.
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == -7.0f; }));
  }
}

TEST(FaceCrop, WildAnglesAndSidesStayInsideTheImage) {
  // Every value must be a pixel mix of 0..1 (or 0 for an empty image): no wild reads, no UB.
  const Rgb8Image img = detail_image(40, 30, 6);
  for (FaceCrop wild : {FaceCrop{20, 15, 30, kNaN}, FaceCrop{20, 15, 400, kNaN}, FaceCrop{20, 15, kInf, 0},
                        FaceCrop{20, 15, 3e38f, 1}, FaceCrop{-1e30f, 1e30f, 50, 0.3f}, FaceCrop{5, 5, 1e-30f, 0}}) {
    // A NaN angle or an infinite side is still sampled, unlike a NaN side. The fill of -1 lies
    // outside the accepted range, so an output left unwritten would fail here too.
    const auto out = crop_of(img, wild);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v >= 0.0f && v <= 1.0f; }))
        << wild.cx << " " << wild.side << " " << wild.angle;
  }
  const auto empty = crop_of(Rgb8Image{0, 0, {}}, {0, 0, 300, 0});
  EXPECT_TRUE(std::all_of(empty.begin(), empty.end(), [](float v) { return v == 0.0f; }));
  // 4 x 4 pixels need 48 bytes and only 5 are there; the output must still be filled with values
  // in range.
  const auto short_data = crop_of(Rgb8Image{4, 4, std::vector<std::uint8_t>(5, 255)}, {2, 2, 4, 0});
  EXPECT_TRUE(std::all_of(short_data.begin(), short_data.end(), [](float v) { return v >= 0.0f && v <= 1.0f; }));
}

TEST(FaceCrop, LargeFacesAreShrunkFirstAndStillLookTheSame) {
  // A smooth picture: the shrink-then-sample path must agree with direct sampling.
  Rgb8Image img{800, 600, std::vector<std::uint8_t>(800 * 600 * 3)};
  // Red rises with x and green with y while blue stays constant, so a shift or a swapped axis in
  // either path shows up as a difference.
  for (std::size_t y = 0; y < 600; ++y)
    for (std::size_t x = 0; x < 800; ++x) {
      img.pixels[(y * 800 + x) * 3] = static_cast<std::uint8_t>(x * 255 / 799);
      img.pixels[(y * 800 + x) * 3 + 1] = static_cast<std::uint8_t>(y * 255 / 599);
      img.pixels[(y * 800 + x) * 3 + 2] = 128;
    }
  for (float side : {300.0f, 330.0f, 520.0f}) {  // e = 1.17 samples directly; 1.29 and 2.03 shrink first
    const FaceCrop crop{400, 300, side, 0.4f};
    const auto shrunk = crop_of(img, crop);
    std::vector<float> direct(kCropValues);
    // This call goes straight to the rotated sampler, bypassing the shrinking step that the
    // helper's path takes for large sides.
    sample_rotated_crop(img, crop, direct);
    for (std::size_t i = 0; i < kCropValues; i += 97) ASSERT_NEAR(shrunk[i], direct[i], 0.02f) << side << " " << i;
  }
}

}  // namespace
}  // namespace marlun::cull::ml
