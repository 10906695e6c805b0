/*
 * Checks both ends of the clip step: turning a photo into the normalised 3 x 224 x 224 input, and
 * scaling the raw embedding to unit length. The input is compared with the numpy script on varied
 * shapes, then its centring, colour constants and failures are tested with flat images. Image and
 * border are told apart by value, since padding is exactly 0 and normalised image bytes are not.
 */
#include "cull/ml/clip.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tests/cull/ml/ml_math_fixtures.hpp"

namespace marlun::cull::ml {
namespace {

using namespace testing;

constexpr std::size_t kPlane = 224 * 224;

float at(const std::vector<float>& t, std::size_t c, std::size_t y, std::size_t x) {
  return t[c * kPlane + y * 224 + x];
}

// The rows (or columns) of the tensor that hold the image, as [first, end).
std::pair<std::size_t, std::size_t> filled_rows(const std::vector<float>& t) {
  // These starting values give {224, 0} for an all-zero tensor, which no expected range matches.
  std::size_t first = 224, end = 0;
  for (std::size_t y = 0; y < 224; ++y)
    for (std::size_t x = 0; x < 224; ++x)
      if (at(t, 0, y, x) != 0.0f || at(t, 1, y, x) != 0.0f || at(t, 2, y, x) != 0.0f) {
        first = std::min(first, y);
        end = std::max(end, y + 1);
      }
  return {first, end};
}

TEST(ClipInput, MatchesTheReferenceResizeAndNormalisation) {
  struct Case {
    std::uint32_t w, h;
  } cases[] = {{320, 213}, {150, 90}, {97, 300}, {224, 224}, {1000, 2}};
  for (const auto& c : cases) {
    const Rgb8Image img = detail_image(c.w, c.h, c.w);
    auto ours = prepare_clip_input(img);
    ASSERT_TRUE(ours) << ours.error();
    ASSERT_EQ(ours->size(), kClipValues);
    TempDir dir;
    write_raw(dir / "img.rgb", img.pixels.data(), img.pixels.size());
    const auto ref = run_ml_reference(fmt::format("clip {} {} {}", (dir / "img.rgb").string(), c.w, c.h));
    ASSERT_EQ(ref.size(), kClipValues) << "reference failed";
    // The resampler works in fixed point: a byte may land one level off.
    const float tolerance = 1.01f / 255.0f / 0.26130259f;
    for (std::size_t i = 0; i < kClipValues; ++i) {
      // A zero in the reference marks the border, where our value must be exactly 0. No byte
      // normalises to 0: in the red channel that would take level 122.77.
      if (ref[i] == 0.0) {
        ASSERT_EQ((*ours)[i], 0.0f) << c.w << "x" << c.h << " border value " << i;
      } else {
        ASSERT_NEAR((*ours)[i], ref[i], tolerance) << c.w << "x" << c.h << " value " << i;
      }
    }
  }
}

TEST(ClipInput, PlacesTheResizedImageCentred) {
  // 1280 x 853 -> 224 x 149 at row 37; 1000 x 2 -> 224 x 1 at row 111.
  struct Case {
    std::uint32_t w, h;
    std::size_t first, end;
  } cases[] = {{1280, 853, 37, 186}, {1000, 2, 111, 112}, {1, 1, 0, 224}, {300, 300, 0, 224}};
  // For 1280 x 853 the height becomes 853 x 224 / 1280 = 149.3, so 149. The 75 spare rows split
  // into 37 above and 38 below. For 1000 x 2 the scaled height is 0.448, yet one row is kept.
  for (const auto& c : cases) {
    auto t = prepare_clip_input(flat_image(c.w, c.h, 200, 10, 90));
    ASSERT_TRUE(t);
    EXPECT_EQ(filled_rows(*t), std::make_pair(c.first, c.end)) << c.w << "x" << c.h;
  }
  // A tall image is padded at the sides instead.
  auto tall = prepare_clip_input(flat_image(853, 1280, 200, 10, 90));
  ASSERT_TRUE(tall);
  EXPECT_EQ(at(*tall, 0, 100, 36), 0.0f);
  EXPECT_NE(at(*tall, 0, 100, 37), 0.0f);
  EXPECT_NE(at(*tall, 0, 100, 185), 0.0f);
  EXPECT_EQ(at(*tall, 0, 100, 186), 0.0f);
}

TEST(ClipInput, BlackAndWhiteGiveThePublishedValues) {
  auto black = prepare_clip_input(flat_image(5, 5, 0, 0, 0));
  auto white = prepare_clip_input(flat_image(5, 5, 255, 255, 255));
  ASSERT_TRUE(black && white);
  // Black gives -mean / deviation and white (1 - mean) / deviation for each channel. A square
  // photo leaves no border, so any position may be sampled.
  const float b[3] = {-1.792263f, -1.752097f, -1.48022f}, w[3] = {1.930337f, 2.074884f, 2.145897f};
  for (std::size_t c = 0; c < 3; ++c) {
    EXPECT_NEAR(at(*black, c, 100, 100), b[c], 1e-5f);
    EXPECT_NEAR(at(*white, c, 7, 219), w[c], 1e-5f);
  }
}

TEST(ClipInput, AnEmptyOrShortImageIsAResizeFailure) {
  // A 4 x 4 image needs 48 bytes; the second one has 47.
  for (const Rgb8Image& img : {Rgb8Image{0, 0, {}}, Rgb8Image{4, 4, std::vector<std::uint8_t>(47)}}) {
    auto t = prepare_clip_input(img);
    ASSERT_FALSE(t);
    EXPECT_TRUE(t.error().starts_with("resize: ")) << t.error();
  }
}

TEST(NormalizeEmbedding, GivesUnitLengthOrFailsOnDegenerateOutput) {
  std::vector<float> raw(512);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = std::sin(float(i)) * 3.0f;
  auto unit = normalize_embedding(raw);
  ASSERT_TRUE(unit);
  ASSERT_EQ(unit->size(), 512u);
  double squares = 0;
  for (float v : *unit) squares += double(v) * v;
  EXPECT_NEAR(squares, 1.0, 1e-5);
  // The ratio shows that the direction is kept. Elements 1 and 2 are used because element 0 is
  // sin(0) = 0.
  EXPECT_NEAR((*unit)[1] / (*unit)[2], raw[1] / raw[2], 1e-5);

  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // Besides zero, non-finite and empty vectors, this covers a length too small to divide by and
  // one too large for a float: two values of 3e38 have a length of about 4.2e38.
  const std::vector<std::vector<float>> degenerate = {
      std::vector<float>(512, 0.0f), {1e-8f, 0.0f}, {nan, 1.0f}, {inf, 1.0f}, {3e38f, 3e38f}, {}};
  for (const auto& d : degenerate) {
    auto out = normalize_embedding(d);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "clip vision: degenerate embedding");
  }
  // Another length still normalises.
  auto three = normalize_embedding(std::vector<float>{3, 0, 4});
  ASSERT_TRUE(three);
  EXPECT_EQ(*three, (std::vector<float>{0.6f, 0.0f, 0.8f}));
}

}  // namespace
}  // namespace marlun::cull::ml
