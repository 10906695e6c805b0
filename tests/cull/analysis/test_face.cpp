/*
 * Exercises the four per-face measures on synthetic grey photos: sharpness around the eyes,
 * sharpness of a rectangle, skin brightness and a hash of the body below the face. Rectangles and
 * eye points are given as fractions of the photo's width and height, so each test picks a photo
 * size that turns them into known pixels. The measures signal "cannot judge" differently:
 * crop_sharpness returns the neutral 0.6, the other three an empty optional. Much of the code
 * therefore feeds NaN, infinite, huge or off-photo geometry and checks for that answer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cull/analysis/face.hpp"
#include "tests/cull/analysis/fixtures.hpp"
#include "tests/support/float_limits.hpp"

namespace marlun::cull {
namespace {

using testing::blocks_plane;
using testing::grey_image;
using testing::image_of;
using testing::step_plane;

using marlun::testing::kInf;
using marlun::testing::kNaN;

// Sets the box and the first two landmarks, the eyes. Tests of skin_exposure and body_hash pass {}
// for both points because they vary the box alone.
FaceObservation face_at(NormRect box, NormPoint left, NormPoint right) {
  FaceObservation f;
  f.bbox = box;
  f.landmarks[0] = left;
  f.landmarks[1] = right;
  return f;
}

TEST(FaceSharpness, SharpEyesScoreAboveBlurredOnes) {
  // Eyes 40 px apart in a 256² photo of blocks, sharp against blurred by 2.5 px.
  const auto face = face_at({0.3f, 0.3f, 0.4f, 0.4f}, {0.42f, 0.45f}, {0.58f, 0.45f});
  const auto sharp = face_sharpness(image_of(blocks_plane(256, 256, 48, 0.4, 0.4)), face);
  const auto soft = face_sharpness(image_of(blocks_plane(256, 256, 48, 2.5, 2.5)), face);
  ASSERT_TRUE(sharp.has_value());
  ASSERT_TRUE(soft.has_value());
  EXPECT_GT(*sharp, *soft + 0.2f);
  EXPECT_GE(*sharp, 0.0f);
  EXPECT_LE(*sharp, 1.0f);
}

// Each eye pair fails for its own reason. In the 200 px photo 0.035 is 7 px, too close together,
// while the flat photo has eyes 40 px apart and lacks only edges.
TEST(FaceSharpness, NothingToMeasure) {
  const auto blocks = image_of(blocks_plane(200, 200, 24, 0.5, 0.5));
  const auto flat = grey_image(200, 200, [](double, double) { return 120.0; });
  struct Case {
    const char* name;
    const decode::Rgb8Image* image;
    NormPoint left, right;
  };
  const Case cases[] = {
      {"eyes 7 px apart", &blocks, {0.5f, 0.5f}, {0.535f, 0.5f}},
      {"no edges", &flat, {0.4f, 0.5f}, {0.6f, 0.5f}},
      {"NaN eye", &blocks, {kNaN, 0.5f}, {0.6f, 0.5f}},
      {"infinite eye", &blocks, {0.4f, 0.5f}, {kInf, 0.5f}},
      {"far away eyes", &blocks, {1e30f, 1e30f}, {-1e30f, 0.5f}},
      {"eyes outside the photo", &blocks, {5.0f, 5.0f}, {5.5f, 5.0f}},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(face_sharpness(*c.image, face_at({0.3f, 0.3f, 0.4f, 0.4f}, c.left, c.right)).has_value()) << c.name;
}

// The result is a plain float, so "no verdict" has to be the value 0.6 itself, compared exactly.
// What matters for position is the rectangle's centre: 1.1 + 0.2/2 = 1.2 lies off the photo even
// though the sides are ordinary.
TEST(CropSharpness, NeutralWhenNothingCanBeJudged) {
  const auto blocks = image_of(blocks_plane(200, 150, 24, 0.5, 0.5));
  const decode::Rgb8Image empty;
  struct Case {
    const char* name;
    const decode::Rgb8Image* image;
    NormRect rect;
  };
  const Case cases[] = {
      {"centre at x = 1.2", &blocks, {1.1f, 0.4f, 0.2f, 0.2f}},
      {"centre above the photo", &blocks, {0.4f, -0.5f, 0.2f, 0.2f}},
      {"empty image", &empty, {0.2f, 0.2f, 0.5f, 0.5f}},
      {"NaN x", &blocks, {kNaN, 0.2f, 0.5f, 0.5f}},
      {"infinite width", &blocks, {0.2f, 0.2f, kInf, 0.5f}},
      {"huge sides", &blocks, {1e30f, 0.2f, 1e30f, 0.5f}},
      {"NaN height", &blocks, {0.2f, 0.2f, 0.5f, kNaN}},
  };
  for (const auto& c : cases) EXPECT_EQ(crop_sharpness(*c.image, c.rect), 0.6f) << c.name;
}

// The centre is -1e30 + 2e30/2 = 0, on the photo's corner, which still counts as inside; the sides
// are then cut to the photo.
TEST(CropSharpness, HugeButCentredRectTakesTheWholePhoto) {
  const auto blocks = image_of(blocks_plane(200, 150, 24, 0.5, 0.5));
  const float whole = crop_sharpness(blocks, {0, 0, 1, 1});
  EXPECT_EQ(crop_sharpness(blocks, {-1e30f, -1e30f, 2e30f, 2e30f}), whole);
  // Without this, the equality above would also hold if both calls had merely returned the neutral
  // value.
  EXPECT_NE(whole, 0.6f);
}

// Starting at (0.6, 0.7) and going back by 0.4 and 0.5 spans 0.2..0.6 across and 0.2..0.7 down,
// just as the positive form does.
TEST(CropSharpness, NegativeSidesAreTheSameRectangle) {
  const auto blocks = image_of(blocks_plane(200, 150, 24, 1.0, 1.0));
  EXPECT_EQ(crop_sharpness(blocks, {0.6f, 0.7f, -0.4f, -0.5f}), crop_sharpness(blocks, {0.2f, 0.2f, 0.4f, 0.5f}));
}

TEST(CropSharpness, NarrowBoxAtTheLeftEdgeWidensToThirtyTwoColumns) {
  // A 10 px box at the left edge reads columns 0..31: an edge at column 20 is
  // inside, one at column 40 is not.
  struct Case {
    double edge;
    bool seen;
  };
  for (const auto& c : {Case{20.5, true}, Case{40.5, false}}) {
    const auto img = image_of(step_plane(300, 200, c.edge, 0.8, 40, 200));
    // A crop without edges gives exactly 0.6, so any other value shows that the step was read.
    // With a blur of 0.8 the step at 40.5 is already flat by column 31 and cannot leak into the
    // crop.
    const float s = crop_sharpness(img, {0.0f, 0.3f, 10.0f / 300.0f, 0.4f});
    EXPECT_EQ(s != 0.6f, c.seen) << c.edge;
  }
}

TEST(CropSharpness, TwentyFiveEdgesOfOnePixel) {
  // 25 edge pixels (rows 2..26 of a 29-row crop) of about one pixel: c = 1/2,
  // q within a bin of 0.5, so 0.55 up to the bin's spread (±0.03).
  const auto img = image_of(step_plane(40, 29, 19.3, 1.0, 40, 200));
  // The confidence c weighs the measured q against the neutral 0.6: 0.5·0.5 + 0.5·0.6 = 0.55.
  EXPECT_NEAR(crop_sharpness(img, {0, 0, 1, 1}), 0.55f, 0.03f);
}

TEST(SkinExposure, SampleCountsAndPercentile) {
  // A face box far larger than the photo cuts the crop to the whole photo.
  const auto whole = face_at({-0.5f, -0.5f, 2.0f, 2.0f}, {}, {});
  // 3×5 gives 15 samples, one short of enough; the 4×4 photo below gives 16 and is accepted.
  EXPECT_FALSE(skin_exposure(grey_image(3, 5, [](double, double) { return 100.0; }), whole).has_value());
  EXPECT_TRUE(skin_exposure(grey_image(4, 4, [](double, double) { return 100.0; }), whole).has_value());

  const auto white = skin_exposure(grey_image(6, 6, [](double, double) { return 255.0; }), whole);
  ASSERT_TRUE(white.has_value());
  EXPECT_EQ(white->luma, 1.0f);
  EXPECT_EQ(white->clipped, 1.0f);
  // The clipping limit is inclusive: a byte of 250 counts as clipped, 249 does not.
  EXPECT_EQ(skin_exposure(grey_image(6, 6, [](double, double) { return 250.0; }), whole)->clipped, 1.0f);
  EXPECT_EQ(skin_exposure(grey_image(6, 6, [](double, double) { return 249.0; }), whole)->clipped, 0.0f);

  // 100 samples 100..199: index round(99·0.65) = 64 holds 164; 50..199 are ≥ 250? none.
  const auto ramp = skin_exposure(grey_image(10, 10, [](double x, double y) { return 100 + 10 * y + x; }), whole);
  ASSERT_TRUE(ramp.has_value());
  EXPECT_FLOAT_EQ(ramp->luma, 164.0f / 255.0f);
  EXPECT_EQ(ramp->clipped, 0.0f);
  // 10 of 100 samples at 250..255.
  const auto some = skin_exposure(grey_image(10, 10, [](double x, double y) { return y == 9 ? 252 : 100 + x; }), whole);
  EXPECT_FLOAT_EQ(some->clipped, 0.1f);
}

// Unlike crop_sharpness, skin_exposure refuses a negative side instead of flipping the rectangle.
// The last box starts inside the photo, but its centre lies about 5e29 photo widths away, and it
// too must give nothing.
TEST(SkinExposure, DegenerateBoxes) {
  const auto img = grey_image(100, 100, [](double x, double) { return x; });
  for (const NormRect box :
       {NormRect{kNaN, 0.2f, 0.3f, 0.3f}, NormRect{0.2f, 0.2f, kInf, 0.3f}, NormRect{0.2f, 0.2f, -0.3f, 0.3f},
        NormRect{0.2f, 0.2f, 0.0f, 0.3f}, NormRect{1e30f, 1e30f, 0.3f, 0.3f}, NormRect{2.0f, 0.2f, 0.3f, 0.3f},
        NormRect{0.2f, 0.2f, 1e30f, 1e30f}})
    EXPECT_FALSE(skin_exposure(img, face_at(box, {}, {})).has_value()) << box.x << " " << box.w;
}

// Faces 3 px wide or 3.9 px tall are too small to place a body from. Sides of 3e38 are finite, but
// multiplied by 200 px they exceed the float range of about 3.4e38, whereas 1e30 still fits and is
// accepted below.
TEST(BodyHash, SmallOrBrokenFacesGiveNothing) {
  const auto img = image_of(blocks_plane(200, 200, 24, 0.5, 0.5));
  for (const NormRect box :
       {NormRect{0.5f, 0.2f, 3.0f / 200, 0.1f}, NormRect{0.5f, 0.2f, 0.1f, 3.9f / 200},
        NormRect{kNaN, 0.2f, 0.1f, 0.1f}, NormRect{0.5f, 0.2f, kInf, 0.1f}, NormRect{1e30f, 0.2f, 0.1f, 0.1f},
        NormRect{3.0f, 0.2f, 0.1f, 0.1f}, NormRect{0.5f, 0.2f, -0.1f, 0.1f}, NormRect{0.5f, 0.2f, 3e38f, 3e38f}})
    EXPECT_FALSE(body_hash(img, face_at(box, {}, {})).has_value()) << box.x << " " << box.w;
  // A face of 1e30 photos: its box covers the photo as one cell of the grid.
  EXPECT_TRUE(body_hash(img, face_at({0.5f, 0.2f, 1e30f, 1e30f}, {}, {})).has_value());
  // An ordinary 20×20 px face on the same photo gives a hash, so the refusals above come from the
  // boxes and not from the image.
  EXPECT_TRUE(body_hash(img, face_at({0.45f, 0.2f, 0.1f, 0.1f}, {}, {})).has_value());
}

TEST(BodyHash, OnlyTheBodyBoxCounts) {
  // The box of a 20×20 face at (90, 40): columns 60..140, rows 32..130.
  const auto inside = [](double x, double y) { return 80 + 60 * std::sin(x / 7) * std::cos(y / 9); };
  // The two photos differ only from column 150 and row 140 on, ten pixels beyond the box, so a
  // hash that read too far right or down would change between them.
  const auto a = grey_image(200, 200, [&](double x, double y) { return x < 150 && y < 140 ? inside(x, y) : 10; });
  const auto b = grey_image(200, 200, [&](double x, double y) { return x < 150 && y < 140 ? inside(x, y) : 240; });
  const auto face = face_at({0.45f, 0.2f, 0.1f, 0.1f}, {}, {});
  // This compares optionals, and two empty ones would also be equal; the same box on a 200×200
  // photo is shown to yield a hash in SmallOrBrokenFacesGiveNothing.
  EXPECT_EQ(body_hash(a, face), body_hash(b, face));
}

TEST(BodyHash, FaceAtTheBottomEdge) {
  // Most of the body box lies below the photo; the hash still exists.
  const auto img = grey_image(200, 100, [](double x, double y) { return 60 + x / 2 + y; });
  // The face covers rows 80 to 100 of a 100-row photo, so its lower side touches the border and
  // only the part of the body box beside and above that line has pixels.
  EXPECT_TRUE(body_hash(img, face_at({0.45f, 0.8f, 0.1f, 0.2f}, {}, {})).has_value());
}

}  // namespace
}  // namespace marlun::cull
