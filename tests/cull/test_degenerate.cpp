/*
 * Feeds empty, tiny, flat and very narrow images through the culling measures and then through
 * analyze_photo, checking that the floats they report are finite. Each case first calls the
 * measures directly, with one ordinary face and one whose box and landmarks lie far outside the
 * frame. The same image then goes through the driver, with a fake decoder and a fake model step
 * that reports those faces. A result that is merely absent passes in the direct calls, while the
 * driver has to give each face a sharpness.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "cull/analysis/face.hpp"
#include "cull/analysis/hash.hpp"
#include "cull/analysis/mod.hpp"
#include "cull/analysis/sharpness.hpp"
#include "tests/cull/cull_fixtures.hpp"

namespace marlun::cull {
namespace {

using namespace testing;

// Besides being finite, the sharpness score and motion blur must lie in 0 to 1. A NaN would fail
// the range checks as well, since its comparisons are false.
void expect_finite(const TechnicalMetrics& t, const std::string& what) {
  const float values[] = {
      t.sharpness.global,   t.sharpness.peak,       t.sharpness.motion_blur,       t.sharpness.score,
      t.exposure.mean_luma, t.exposure.median_luma, t.exposure.highlights_clipped, t.exposure.shadows_clipped,
      t.exposure.contrast,  t.exposure.score};
  for (float v : values) EXPECT_TRUE(std::isfinite(v)) << what;
  EXPECT_GE(t.sharpness.score, 0.0f) << what;
  EXPECT_LE(t.sharpness.score, 1.0f) << what;
  EXPECT_GE(t.sharpness.motion_blur, 0.0f) << what;
  EXPECT_LE(t.sharpness.motion_blur, 1.0f) << what;
  if (t.tilt) {
    EXPECT_TRUE(std::isfinite(t.tilt->degrees)) << what;
    EXPECT_TRUE(std::isfinite(t.tilt->uncertainty)) << what;
  }
}

// Every measure and the whole driver on images with nothing to measure:
// finite values, no fault (the sanitizers stop on a wild float cast).
TEST(Degenerate, EveryMeasureGivesFiniteValues) {
  const struct {
    const char* name;
    Rgb8Image image;
  } cases[] = {
      {"0x0", Rgb8Image{}},
      {"0x5", Rgb8Image{0, 5, {}}},
      {"1x1", flat_image(1, 1, 9, 9, 9)},
      {"1x300", detail_image(1, 300, 1)},
      {"300x1", detail_image(300, 1, 2)},
      {"7x100", detail_image(7, 100, 3)},
      {"100x7", detail_image(100, 7, 4)},
      {"flat black", flat_image(200, 150, 0, 0, 0)},
      {"flat white", flat_image(200, 150, 255, 255, 255)},
      {"one line",
       [] {
         Rgb8Image img = flat_image(160, 120, 20, 20, 20);
         // Paints row 60 across the full width, so the image has a single bright line and no other
         // detail.
         for (std::uint32_t x = 0; x < 160; ++x)
           for (int c = 0; c < 3; ++c) img.pixels[(60 * 160 + x) * 3 + c] = 240;
         return img;
       }()},
      {"half and half", half_and_half(160, 120)},
      {"2880 wide strip", detail_image(2880, 2, 5)},
  };
  FaceObservation face;
  face.bbox = {0.25f, 0.25f, 0.5f, 0.5f};
  face.landmarks = {NormPoint{0.4f, 0.4f}, NormPoint{0.6f, 0.4f}, NormPoint{0.5f, 0.5f}, NormPoint{0.42f, 0.6f},
                    NormPoint{0.58f, 0.6f}};
  // Copies the landmark layout but moves everything out of the frame. A coordinate of 1e30 times
  // the image side exceeds the integer range, and NaN passes through ordinary comparisons, so
  // clamping has to happen before a cast to a pixel index.
  FaceObservation outside = face;
  outside.bbox = {1.5f, -2.0f, 0.5f, 0.5f};
  outside.landmarks = {NormPoint{1e30f, -1e30f}, NormPoint{std::nanf(""), 0.4f}, NormPoint{}, NormPoint{}, NormPoint{}};

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LumaPlane plane = prepare_luma(c.image, 1024);
    for (float v : plane.samples) ASSERT_TRUE(std::isfinite(v));
    (void)grey_phash(plane);
    (void)grey_dhash(plane);
    expect_finite(compute_technical_metrics(c.image), c.name);
    for (const FaceObservation& f : {face, outside}) {
      if (auto s = face_sharpness(c.image, f)) {
        EXPECT_TRUE(std::isfinite(*s));
      }
      EXPECT_TRUE(std::isfinite(crop_sharpness(c.image, f.bbox)));
      if (auto s = skin_exposure(c.image, f)) {
        EXPECT_TRUE(std::isfinite(s->luma));
        EXPECT_TRUE(std::isfinite(s->clipped));
      }
      (void)body_hash(c.image, f);
    }
    (void)reduced_copy(c.image);

    AnalysisDeps deps = AnalysisDeps::standard();
    // Ignores the requested side, so the larger rendering asked for below is no wider than the
    // working copy.
    deps.decode = [&](const std::filesystem::path&, std::uint32_t) -> decode::ThumbResult<Rgb8Image> {
      return c.image;
    };
    deps.facts = [](const std::filesystem::path&) { return std::optional<ExifInfo>(); };
    MlStep ml{"yunet", [&](const Rgb8Image&, const RerenderFn& rerender) -> std::expected<ModelResults, MlError> {
                rerender(4000);
                ModelResults r;
                r.faces = {face, outside, face};
                return r;
              }};
    const auto r = analyze_photo("/x.jpg", {}, 1, &ml, deps);
    ASSERT_TRUE(r);
    expect_finite(r->measures.metrics, c.name);
    // An empty sharpness is not accepted here, even for the outside face or a 0x0 image.
    for (const auto& f : r->measures.faces) {
      ASSERT_TRUE(f.sharpness);
      EXPECT_TRUE(std::isfinite(*f.sharpness));
    }
    // The edge is the longer side: 300 for 1x300, 5 for 0x5 and 0 for the empty image.
    EXPECT_EQ(r->measures.edge, std::max(c.image.width, c.image.height));
  }
}

}  // namespace
}  // namespace marlun::cull
