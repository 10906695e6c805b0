/*
 * Runs compute_technical_metrics on generated photos and checks its sharpness, exposure, hash and
 * tilt results together, first for known values and orderings, then for finite output. The last
 * two tests also call face_sharpness, crop_sharpness, skin_exposure and body_hash with one
 * hand-made FaceObservation, on degenerate photos and then on wild coordinates. finite_unit is the
 * shared range check, and expect_readable applies it or a looser bound to a whole result. Images
 * come from a per-pixel function or from a luma plane turned into an image.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cull/analysis/face.hpp"
#include "cull/analysis/sharpness.hpp"
#include "tests/cull/analysis/fixtures.hpp"

namespace marlun::cull {
namespace {

using testing::blocks_plane;
using testing::draw_line;
using testing::flat_plane;
using testing::grey_image;
using testing::image_of;

// Both ends are included, and -0.0 passes because it compares equal to 0.
bool finite_unit(float v) { return std::isfinite(v) && v >= 0 && v <= 1; }

// Global and peak sharpness and contrast are held only to be finite and non-negative, since they
// have no fixed upper bound here. The subject must stay empty because compute_technical_metrics is
// given a photo and no face.
void expect_readable(const TechnicalMetrics& t, const std::string& name) {
  EXPECT_TRUE(std::isfinite(t.sharpness.global) && t.sharpness.global >= 0) << name;
  EXPECT_TRUE(std::isfinite(t.sharpness.peak) && t.sharpness.peak >= 0) << name;
  EXPECT_TRUE(finite_unit(t.sharpness.motion_blur)) << name;
  EXPECT_TRUE(finite_unit(t.sharpness.score)) << name;
  EXPECT_FALSE(t.sharpness.subject.has_value()) << name;
  for (const float v : {t.exposure.mean_luma, t.exposure.median_luma, t.exposure.highlights_clipped,
                        t.exposure.shadows_clipped, t.exposure.score})
    EXPECT_TRUE(finite_unit(v)) << name;
  EXPECT_TRUE(std::isfinite(t.exposure.contrast) && t.exposure.contrast >= 0) << name;
  // A missing tilt is a valid answer. When there is one, its degrees may be negative, so only
  // finiteness is asked of them.
  if (t.tilt) {
    EXPECT_TRUE(std::isfinite(t.tilt->degrees)) << name;
    EXPECT_TRUE(std::isfinite(t.tilt->uncertainty) && t.tilt->uncertainty >= 0) << name;
    EXPECT_TRUE(std::isfinite(t.tilt->support) && t.tilt->support >= 0) << name;
    EXPECT_TRUE(finite_unit(t.tilt->share)) << name;
  }
}

TEST(ComputeTechnicalMetrics, EmptyImageIsAllZero) {
  const auto t = compute_technical_metrics(decode::Rgb8Image{});
  EXPECT_EQ(t.sharpness.score, 0.0f);  // not the neutral 0.6
  EXPECT_EQ(t.sharpness.global, 0.0f);
  EXPECT_EQ(t.sharpness.peak, 0.0f);
  EXPECT_EQ(t.sharpness.motion_blur, 0.0f);
  EXPECT_EQ(t.exposure.score, 0.0f);
  EXPECT_EQ(t.exposure.mean_luma, 0.0f);
  // Both hashes must be exactly 0 for an empty photo, like the scores.
  EXPECT_EQ(t.hashes.phash, 0u);
  EXPECT_EQ(t.hashes.dhash, 0u);
  EXPECT_FALSE(t.tilt.has_value());
}

TEST(ComputeTechnicalMetrics, TinyAndUniformPhotosAreNeutral) {
  // 6×6 is below the edge analysis; a uniform photo has nothing to judge.
  for (const auto& [w, h] : {std::pair{6u, 6u}, std::pair{300u, 200u}}) {
    const auto t = compute_technical_metrics(grey_image(w, h, [](double, double) { return 128.0; }));
    EXPECT_EQ(t.sharpness.score, 0.6f) << w;
    EXPECT_EQ(t.sharpness.global, 0.0f) << w;
    EXPECT_EQ(t.sharpness.peak, 0.0f) << w;
    EXPECT_EQ(t.sharpness.motion_blur, 0.0f) << w;
    // The exposure of an all-128 plane (worked example, see the exposure tests).
    EXPECT_NEAR(t.exposure.score, 0.8186990523200891, 1e-5) << w;
    // Luma is reported on a 0 to 1 scale, so grey 128 becomes 128/255 ≈ 0.502.
    EXPECT_NEAR(t.exposure.median_luma, 128 / 255.0, 1e-6) << w;
    EXPECT_FALSE(t.tilt.has_value()) << w;
  }
}

TEST(ComputeTechnicalMetrics, SharperPhotosScoreHigher) {
  // Starts above the highest possible score of 1, so the first comparison passes. The sigmas must
  // stay in rising order, because each score has to be strictly below the one before.
  float previous = 2;
  for (const double sigma : {0.3, 1.0, 2.0}) {
    const auto t = compute_technical_metrics(image_of(blocks_plane(512, 384, 96, sigma, sigma)));
    EXPECT_LT(t.sharpness.score, previous) << sigma;
    // The blur is equal across x and y, so even the softest photo must not read as movement.
    EXPECT_LT(t.sharpness.motion_blur, 0.1f) << sigma;
    previous = t.sharpness.score;
  }
}

TEST(ComputeTechnicalMetrics, SidewaysBlurIsMotion) {
  // 512² gives a 4×4 grid; edges 3 px wide across x, 0.5 px across y in
  // every tile: m = 8 of 16 tiles, strength 8/11 when every tile agrees. Byte
  // rounding of the image may drop a tile from the median half, hence ≥ 7/10.
  const auto t = compute_technical_metrics(image_of(blocks_plane(512, 512, 64, 3.0, 0.5)));
  // The strength is m/(m + 3): 7 tiles give 0.7 and 8 give about 0.727, while 6 would give 0.667
  // and fail. The 1e-6 on both bounds absorbs float rounding.
  EXPECT_GE(t.sharpness.motion_blur, 0.7f - 1e-6f);
  EXPECT_LE(t.sharpness.motion_blur, 8.0f / 11.0f + 1e-6f);
}

TEST(ComputeTechnicalMetrics, TiltOfALargePhoto) {
  // 1200×900 is brought to 1024×768 and the tilt plane to 512×384; the lines
  // keep their angle through both reductions.
  for (const double degrees : {3.0, -3.0}) {
    auto p = flat_plane(1200, 900, 60);
    draw_line(p, 600, 330, degrees, 900, 8, 200);
    draw_line(p, 600, 570, degrees, 900, 8, 200);
    const auto t = compute_technical_metrics(image_of(p));
    ASSERT_TRUE(t.tilt.has_value()) << degrees;
    EXPECT_NEAR(t.tilt->degrees, degrees, 0.2) << degrees;
    EXPECT_FLOAT_EQ(t.tilt->share, 1.0f) << degrees;
  }
}

// Degenerate photos: every measure gives finite values (a non-finite one
// could never be read back from the stored record).
TEST(AllMeasures, DegeneratePhotos) {
  struct Case {
    const char* name;
    decode::Rgb8Image image;
  };
  // Both 7-pixel ramps peak at 20·6 + 99 = 219, so they stay below 255 and keep their gradient.
  const Case cases[] = {
      {"0x0", decode::Rgb8Image{}},
      {"1x300", grey_image(1, 300, [](double, double y) { return y; })},
      {"300x1", grey_image(300, 1, [](double x, double) { return x / 2; })},
      {"7x100", grey_image(7, 100, [](double x, double y) { return 20 * x + y; })},
      {"100x7", grey_image(100, 7, [](double x, double y) { return x + 20 * y; })},
      {"flat black", grey_image(64, 64, [](double, double) { return 0.0; })},
      {"flat white", grey_image(64, 64, [](double, double) { return 255.0; })},
      {"one line", grey_image(100, 100, [](double, double y) { return y == 50 ? 255.0 : 0.0; })},
      {"half and half", grey_image(80, 60, [](double x, double) { return x < 40 ? 0.0 : 255.0; })},
  };
  // Coordinates are fractions of the photo, so one face serves every size. The eyes are 0.2 of the
  // width apart: 20 px in the 100-wide photos, but only 0.2 px in the 1-wide one.
  FaceObservation face;
  face.bbox = {0.25f, 0.25f, 0.5f, 0.5f};
  face.landmarks[0] = {0.4f, 0.4f};
  face.landmarks[1] = {0.6f, 0.4f};
  for (const auto& c : cases) {
    expect_readable(compute_technical_metrics(c.image), c.name);
    // An empty result is accepted here and for skin_exposure. crop_sharpness returns a plain
    // number, so it must be in range for every case, even 0x0.
    if (const auto s = face_sharpness(c.image, face)) {
      EXPECT_TRUE(finite_unit(*s)) << c.name;
    }
    EXPECT_TRUE(finite_unit(crop_sharpness(c.image, face.bbox))) << c.name;
    if (const auto s = skin_exposure(c.image, face)) {
      EXPECT_TRUE(finite_unit(s->luma)) << c.name;
      EXPECT_TRUE(finite_unit(s->clipped)) << c.name;
    }
    // The result is dropped: the call only has to return.
    body_hash(c.image, face);
  }
}

// Wild boxes and eye points on an ordinary photo: no crash, no wild index,
// finite values where there are values.
TEST(AllMeasures, WildFaceGeometry) {
  const auto image = image_of(blocks_plane(160, 120, 32, 0.8, 0.8));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // 1e30 is finite but far outside any integer pixel index, and 3.4e38 is close to the float
  // maximum, so adding two of them overflows to infinity. The ordinary 0.5 pairs each wild value
  // with a valid partner.
  const float wild[] = {nan, inf, -inf, 1e30f, -1e30f, 3.4e38f, -0.0f, 0.5f};
  for (const float a : wild)
    for (const float b : wild) {
      FaceObservation face;
      // The values a and b go into the box's first and third numbers and into one coordinate of
      // each eye, so box and eyes are wild in the same round.
      face.bbox = {a, 0.3f, b, 0.4f};
      face.landmarks[0] = {a, 0.4f};
      face.landmarks[1] = {0.6f, b};
      if (const auto s = face_sharpness(image, face)) {
        EXPECT_TRUE(finite_unit(*s)) << a << " " << b;
      }
      EXPECT_TRUE(finite_unit(crop_sharpness(image, face.bbox))) << a << " " << b;
      EXPECT_TRUE(finite_unit(crop_sharpness(image, {0.3f, a, 0.2f, b}))) << a << " " << b;
      if (const auto s = skin_exposure(image, face)) {
        EXPECT_TRUE(finite_unit(s->luma) && finite_unit(s->clipped));
      }
      body_hash(image, face);
      // Moves the wild values to the second and fourth box numbers while the eyes stay as they
      // were. The face is built anew for each pair, so this change does not leak into the next
      // round.
      face.bbox = {0.3f, a, 0.2f, b};
      skin_exposure(image, face);
      body_hash(image, face);
    }
}

}  // namespace
}  // namespace marlun::cull
