/*
 * Checks how face-mesh landmarks are turned into eye openness, head angles and mouth opening, and
 * how the crops fed to the mesh are chosen, turned and scaled. Most tests start from a neutral
 * landmark row, move a few numbered points to round coordinates and compare the result with values
 * worked out by hand. The row builders and the face builder are shared, so a changed coordinate
 * there shifts expected numbers in several tests. Limits are probed on both sides, and NaN or
 * missing values must give a refusal or a neutral answer.
 */
#include "cull/ml/eyes.hpp"

#include <cmath>
#include <limits>
#include <numbers>

#include <gtest/gtest.h>

#include "tests/cull/ml/ml_math_fixtures.hpp"
#include "tests/support/float_limits.hpp"

namespace marlun::cull::ml {
namespace {

using namespace testing;

using marlun::testing::kNaN;
constexpr float kRad = std::numbers::pi_v<float> / 180.0f;

// Right eye: corners 33 (100, 100) and 133 (100 + width, 100), lid gaps 6 and 4.
// Left eye: corners 362 (140, 100) and 263 (160, 100), lid gaps 2.9 and 2.9.
std::vector<float> eyes_row(float right_width = 20.0f) {
  auto lm = neutral_landmarks();
  set_point(lm, 33, 100, 100);
  set_point(lm, 133, 100 + right_width, 100);
  set_point(lm, 160, 105, 97);
  set_point(lm, 144, 105, 103);
  set_point(lm, 158, 115, 98);
  set_point(lm, 153, 115, 102);
  set_point(lm, 362, 140, 100);
  set_point(lm, 263, 160, 100);
  // Both lid pairs of the left eye are 2.9 apart over a width of 20, so its ratio is (2.9 + 2.9) /
  // (2 x 20) = 0.145, the point where the open probability is one half.
  set_point(lm, 385, 145, 98.55f);
  set_point(lm, 380, 145, 101.45f);
  set_point(lm, 387, 155, 98.55f);
  set_point(lm, 373, 155, 101.45f);
  return lm;
}

TEST(EyeValues, AspectRatiosAndOpenProbabilities) {
  const EyeValues eyes = eye_values(eyes_row());
  // The dereferences below are undefined on an empty optional, so the test stops here if one is
  // missing.
  ASSERT_TRUE(eyes.right_ratio && eyes.left_ratio && eyes.right_open && eyes.left_open);
  EXPECT_FLOAT_EQ(*eyes.right_ratio, 0.25f);  // (6 + 4) / (2 x 20)
  EXPECT_NEAR(*eyes.left_ratio, 0.145f, 1e-5f);
  EXPECT_NEAR(*eyes.left_open, 0.5f, 1e-3f);
  // The probability is a logistic curve centred on 0.145 with a scale of 0.012. The right eye lies
  // 0.105 above the centre, 8.75 scales, which gives about 0.9998.
  EXPECT_NEAR(*eyes.right_open, 1.0f / (1.0f + std::exp(-(0.25f - 0.145f) / 0.012f)), 1e-6f);
}

TEST(EyeValues, OpenProbabilityTable) {
  struct Case {
    // 0.205 is five scales of 0.012 above the centre, and 1 / (1 + e^-5) = 0.993307; 0.085 is its
    // mirror image below. A ratio that is not finite says nothing about the eye, so the answer
    // must be exactly 0.5, hence the tolerance of 0.
    float ratio, open, tolerance;
  } cases[] = {{0.145f, 0.5f, 1e-6f},
               {0.205f, 0.993307f, 1e-5f},
               {0.085f, 0.006693f, 1e-5f},
               {kNaN, 0.5f, 0.0f},
               {std::numeric_limits<float>::infinity(), 0.5f, 0.0f}};
  for (const auto& c : cases) EXPECT_NEAR(eye_open_probability(c.ratio), c.open, c.tolerance) << c.ratio;
}

TEST(EyeValues, AnEyeNarrowerThan045OfTheOtherIsNotMeasured) {
  // The limit is inclusive: at exactly 0.45 both eyes are still measured.
  const EyeValues exact = eye_values(eyes_row(9.0f));  // exactly 0.45 x 20
  EXPECT_TRUE(exact.right_ratio);
  EXPECT_TRUE(exact.left_ratio);
  // 8.9 / 20 = 0.445 is under the limit. The narrow eye loses its ratio and its probability
  // together, while the wider one keeps its own.
  const EyeValues narrow = eye_values(eyes_row(8.9f));
  EXPECT_FALSE(narrow.right_ratio);
  EXPECT_FALSE(narrow.right_open);
  EXPECT_TRUE(narrow.left_ratio);
  const EyeValues wide = eye_values(eyes_row(50.0f));  // now the left eye is below 0.45 x 50
  EXPECT_TRUE(wide.right_ratio);
  EXPECT_FALSE(wide.left_ratio);
  EXPECT_FALSE(wide.left_open);
}

TEST(HeadPose, AnglesAndMouthFromTheLandmarks) {
  auto lm = eyes_row();
  // From point 234 to 454, x grows by 136 and z by 136, so the yaw is atan(136 / 136) = 45
  // degrees.
  set_point(lm, 234, 60, 128, 0);
  set_point(lm, 454, 196, 128, 136);
  // From point 10 to 152, y grows by 176 while z falls by 176, which gives a pitch of -45 degrees.
  set_point(lm, 10, 128, 40, 0);
  set_point(lm, 152, 128, 216, -176);
  // The lips are 10 apart (150 to 160) and the mouth corners 40 apart (108 to 148), so the opening
  // is 10 / 40 = 0.25.
  set_point(lm, 13, 128, 150);
  set_point(lm, 14, 128, 160);
  set_point(lm, 78, 108, 155);
  set_point(lm, 308, 148, 155);
  const HeadPose pose = head_pose(lm, 0.1f);
  EXPECT_NEAR(pose.yaw, 45.0f, 1e-4f);
  EXPECT_NEAR(pose.pitch, -45.0f, 1e-4f);
  EXPECT_NEAR(pose.roll, 5.729578f, 1e-4f);  // the crop's 0.1 rad; the eye line is level
  EXPECT_NEAR(pose.mouth_open, 0.25f, 1e-6f);
  // Roll is wrapped into the half turn on either side of zero: 190 degrees becomes 190 - 360 =
  // -170, and -190 becomes 170.
  EXPECT_NEAR(head_pose(lm, 190.0f * kRad).roll, -170.0f, 1e-3f);
  EXPECT_NEAR(head_pose(lm, -190.0f * kRad).roll, 170.0f, 1e-3f);
  // The lip gap is now 100 over a width of 40, which would be 2.5; the reported opening stops at
  // 2.
  set_point(lm, 14, 128, 250);
  EXPECT_EQ(head_pose(lm, 0).mouth_open, 2.0f);
  // A face seen edge-on: the width floor keeps yaw finite.
  set_point(lm, 454, 60, 128, 10);
  // Points 234 and 454 now share x = 60 and differ by 10 in z, so there is no width to divide by.
  EXPECT_NEAR(head_pose(lm, 0).yaw, 90.0f, 1e-2f);
}

TEST(DecodeMeshCrop, AcceptsConfidentFiniteMeshesOnly) {
  const auto lm = eyes_row();
  // Presence is the logistic of the logit, so a logit of 0 gives 0.5, and that value still passes.
  const FaceMeshSlot accepted = decode_mesh_crop(lm, 0.0f, 0.0f);  // presence exactly 0.5
  EXPECT_EQ(accepted.presence, 0.5f);
  EXPECT_EQ(accepted.landmarks.size(), kMeshValues);
  EXPECT_TRUE(accepted.pose);
  EXPECT_TRUE(accepted.right_eye_ratio);
  // Expression stays empty even for an accepted mesh; decoding the landmarks does not fill it.
  EXPECT_FALSE(accepted.expression);

  struct Case {
    std::string name;
    float logit;
    bool nan_landmark;
    // The presence is reported even when the mesh is refused: a logit of 3 gives 0.9526 although a
    // landmark is NaN. A NaN logit counts as presence 0.
    float presence;
  } cases[] = {{"unsure", -1.0f, false, 0.26894142f},
               {"NaN logit", kNaN, false, 0.0f},
               {"NaN landmark", 3.0f, true, 0.95257413f}};
  for (const auto& c : cases) {
    auto row = lm;
    // Index 1000 is 3 x 333 + 1, one coordinate of point 333. A single bad value is enough to drop
    // the landmarks and what is derived from them.
    if (c.nan_landmark) row[1000] = kNaN;
    const FaceMeshSlot slot = decode_mesh_crop(row, c.logit, 0.0f);
    EXPECT_NEAR(slot.presence, c.presence, 1e-6f) << c.name;
    EXPECT_TRUE(slot.landmarks.empty()) << c.name;
    EXPECT_FALSE(slot.pose || slot.right_eye_open || slot.left_eye_open || slot.right_eye_ratio) << c.name;
  }
  // One value short of a full mesh is refused although the logit of 5 is confident.
  EXPECT_TRUE(decode_mesh_crop(std::span(lm).first(kMeshValues - 1), 5.0f, 0).landmarks.empty());
}

TEST(MergeMeshResult, AConfidentResultIsNeverReplacedByAnUnconfidentOne) {
  auto with = [](float p) {
    FaceMeshSlot s;
    s.presence = p;
    return s;
  };
  // A result is stored when the slot is empty, when the held one is below 0.5, or when the new one
  // reaches 0.5. So 0.6 replaces 0.8, but 0.49 cannot replace 0.5, and 0.2 may replace 0.3.
  struct Case {
    std::optional<float> before;
    float after;
    bool stored;
  } cases[] = {
      {std::nullopt, 0.3f, true}, {0.8f, 0.3f, false}, {0.3f, 0.2f, true}, {0.8f, 0.6f, true}, {0.5f, 0.49f, false}};
  for (const auto& c : cases) {
    std::optional<FaceMeshSlot> slot;
    if (c.before) slot = with(*c.before);
    EXPECT_EQ(merge_mesh_result(slot, with(c.after)), c.stored) << c.after;
    // Whether or not the new result was taken, the slot must hold one afterwards.
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->presence, c.stored ? c.after : *c.before);
  }
}

FaceDetection face(float x, float y, float w, float h) {
  FaceDetection f;
  f.x = x;
  f.y = y;
  f.w = w;
  f.h = h;
  // The first two points are (0, 0) and (1, 1), so the line between them leans 45 degrees and the
  // first crop's angle becomes pi / 4.
  f.landmarks = {0, 0, 1, 1, 0, 0, 0, 0, 0, 0};
  return f;
}

TEST(FirstMeshCrops, FacesOf48SourcePixelsOrMoreUpTo24) {
  const std::vector<FaceDetection> faces = {face(10, 20, 40, 60), face(0, 0, 40, 59.875f), face(5, 5, 60, 10)};
  const auto crops = first_mesh_crops(faces, 0.8f);  // 0.8 x 60 = 48: in; 0.8 x 59.875 = 47.9: out
  ASSERT_EQ(crops.size(), 2u);
  EXPECT_EQ(crops[0].face, 0u);
  // The crop is centred on the box, 10 + 40 / 2 = 30 and 20 + 60 / 2 = 50, with a side of 1.3 x
  // the longer box side: 1.3 x 60 = 78.
  EXPECT_FLOAT_EQ(crops[0].cx, 30.0f);
  EXPECT_FLOAT_EQ(crops[0].cy, 50.0f);
  EXPECT_FLOAT_EQ(crops[0].side, 78.0f);
  EXPECT_FLOAT_EQ(crops[0].angle, std::numbers::pi_v<float> / 4);
  // The index refers to the input list, not the crop list: face 1 was left out and face 2 keeps
  // its number. Its box is only 10 high, so the longer side of 60 decides.
  EXPECT_EQ(crops[1].face, 2u);

  const std::vector<FaceDetection> many(30, face(0, 0, 100, 100));
  const auto capped = first_mesh_crops(many, 1.0f);
  ASSERT_EQ(capped.size(), 24u);
  EXPECT_EQ(capped.back().face, 23u);
  // A NaN size must fail the minimum-size test instead of slipping past it.
  const std::vector<FaceDetection> nan_box = {face(0, 0, kNaN, kNaN)};
  EXPECT_TRUE(first_mesh_crops(nan_box, 1.0f).empty());
}

TEST(MeshCropSource, BigCropsComeFromTheModelImage) {
  const MeshCrop crop{0, 100, 50, 200, 0.5f};
  // Centre and side are multiplied by the chosen image's scale and the angle is kept. A side
  // reaching 256 pixels in the model image is enough to crop from it.
  const CropSource big = mesh_crop_source(crop, 1.28f, 2.0f);  // 1.28 x 200 = 256
  EXPECT_TRUE(big.from_model_image);
  EXPECT_FLOAT_EQ(big.crop.cx, 128.0f);
  EXPECT_FLOAT_EQ(big.crop.side, 256.0f);
  EXPECT_EQ(big.crop.angle, 0.5f);
  // 1.2 x 200 = 240 is short of 256, so the other image is used with its scale of 2: the centre y
  // is 50 x 2 = 100 and the side 200 x 2 = 400.
  const CropSource small = mesh_crop_source(crop, 1.2f, 2.0f);
  EXPECT_FALSE(small.from_model_image);
  EXPECT_FLOAT_EQ(small.crop.cy, 100.0f);
  EXPECT_FLOAT_EQ(small.crop.side, 400.0f);
}

// All points at the crop's centre, the outer eye corners 100 crop pixels
// apart on a line tilted by `degrees`.
std::vector<float> tilted_row(float degrees) {
  auto lm = neutral_landmarks();
  const float a = degrees * kRad;
  set_point(lm, 33, 128 - 50 * std::cos(a), 128 - 50 * std::sin(a));
  set_point(lm, 263, 128 + 50 * std::cos(a), 128 + 50 * std::sin(a));
  return lm;
}

TEST(MeshRecrop, TurnsTheCropUprightWhenTheEyeLineLeansPast8Degrees) {
  // With a side of 256 one crop pixel is one image pixel, so distances in the row carry over
  // unchanged.
  const MeshCrop crop{3, 500, 400, 256, 0};
  EXPECT_FALSE(mesh_recrop(crop, tilted_row(7.9f)));
  EXPECT_FALSE(mesh_recrop(crop, tilted_row(-7.9f)));
  for (float degrees : {8.1f, 30.0f, -45.0f}) {
    auto next = mesh_recrop(crop, tilted_row(degrees));
    ASSERT_TRUE(next) << degrees;
    EXPECT_EQ(next->face, 3u);
    EXPECT_NEAR(next->angle, degrees * kRad, 1e-5f);
    EXPECT_NEAR(next->cx, 500.0f, 1e-2f);
    EXPECT_NEAR(next->cy, 400.0f, 1e-2f);
    EXPECT_NEAR(next->side, 150.0f, 1e-2f);  // 1.5 x the 100 pixels along the eye line
  }
  // With the crop already turned and twice as large, the corners lie 200 pixels apart.
  auto turned = mesh_recrop(MeshCrop{1, 500, 400, 512, 0.2f}, tilted_row(30.0f));
  ASSERT_TRUE(turned);
  // The lean is measured inside the crop, so it is added to the turn the crop already had.
  EXPECT_NEAR(turned->angle, 0.2f + 30.0f * kRad, 1e-5f);
  EXPECT_NEAR(turned->side, 300.0f, 1e-2f);
  EXPECT_NEAR(turned->cx, 500.0f, 1e-2f);

  auto with_nan = tilted_row(30.0f);
  with_nan[3 * 5] = kNaN;  // an unknown point is ignored
  auto ignored = mesh_recrop(crop, with_nan);
  ASSERT_TRUE(ignored);
  EXPECT_NEAR(ignored->side, 150.0f, 1e-2f);
  auto all_same = neutral_landmarks();
  set_point(all_same, 33, 128, 128);
  set_point(all_same, 263, 128, 200);  // 90 degrees but every other point on the line: side 108
  auto vertical = mesh_recrop(crop, all_same);
  ASSERT_TRUE(vertical);
  // The points spread from 128 to 200 along the line, 72 pixels, and 1.5 x 72 = 108.
  EXPECT_NEAR(vertical->side, 108.0f, 1e-2f);
  // A zero-size spread is not a crop.
  auto degenerate = tilted_row(30.0f);
  for (std::size_t j = 0; j < kMeshLandmarks; ++j) set_point(degenerate, j, 128, 128);
  set_point(degenerate, 33, 128, 128);
  // The corners lean by about 31 degrees, well past the limit, so it is the spread of about 0.58
  // pixels that must cause the refusal.
  set_point(degenerate, 263, 128.5f, 128.3f);
  EXPECT_FALSE(mesh_recrop(crop, degenerate));
}

}  // namespace
}  // namespace marlun::cull::ml
