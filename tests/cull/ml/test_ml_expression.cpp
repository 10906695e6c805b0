/*
 * Checks the step that refines a face's mesh result with blendshape scores. Selected landmarks are
 * flattened into the model's input, and the returned scores then update the face slot: they fill
 * in the expression and replace the eye openness for eyes that have a ratio. The slots start with
 * recognisable openness values, so a test can tell whether an eye was recomputed or left alone.
 * Unusable scores must leave the slot as it was.
 */
#include "cull/ml/expression.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tests/cull/ml/ml_math_fixtures.hpp"
#include "tests/support/float_limits.hpp"

namespace marlun::cull::ml {
namespace {

using namespace testing;

using marlun::testing::kNaN;

TEST(BlendshapeInput, TakesXAndYOfTheSubsetInOrder) {
  std::vector<float> lm(kMeshValues);
  for (std::size_t j = 0; j < kMeshLandmarks; ++j) {
    // Setting x to the landmark's number and y to its negative lets each output value name its
    // source. Output 4 being 4 shows that landmarks 2 and 3 are skipped.
    lm[3 * j] = float(j);
    lm[3 * j + 1] = -float(j);
    lm[3 * j + 2] = kNaN;  // depth is not read
  }
  lm[3 * 2] = kNaN;  // landmark 2 is not in the subset
  auto input = blendshape_input(lm);
  ASSERT_TRUE(input);
  EXPECT_EQ((*input)[0], 0.0f);
  EXPECT_EQ((*input)[2], 1.0f);
  EXPECT_EQ((*input)[4], 4.0f);
  EXPECT_EQ((*input)[5], -4.0f);
  EXPECT_EQ((*input)[2 * 145], 477.0f);
  EXPECT_EQ((*input)[2 * 145 + 1], -477.0f);
  EXPECT_TRUE(std::is_sorted(kBlendshapeLandmarks.begin(), kBlendshapeLandmarks.end()));

  // Landmark 468 belongs to the subset, so one bad coordinate there rejects the whole input. The
  // shorter span below lacks landmark 477, the last one needed.
  lm[3 * 468 + 1] = kNaN;
  EXPECT_FALSE(blendshape_input(lm));
  EXPECT_FALSE(blendshape_input(std::span(lm).first(3 * 477)));
}

FaceMeshSlot slot_with(std::optional<float> right_ratio, std::optional<float> left_ratio) {
  FaceMeshSlot slot;
  slot.landmarks.assign(kMeshValues, 1.0f);
  slot.pose = HeadPose{};
  slot.presence = 0.9f;
  slot.right_eye_ratio = right_ratio;
  slot.left_eye_ratio = left_ratio;
  // These marker values are unlike the results expected in the tests, so finding them afterwards
  // proves the eye was not touched.
  if (right_ratio) slot.right_eye_open = 0.123f;
  if (left_ratio) slot.left_eye_open = 0.456f;
  return slot;
}

// Scores with the right eye's blink and squint, both smile halves and jaw set.
std::vector<float> scores(float blink, float squint, float smile_sum, float jaw = 0.0f) {
  std::vector<float> s(52, 0.0f);
  s[10] = blink;
  s[20] = squint;
  s[44] = smile_sum / 2;
  s[45] = smile_sum / 2;
  s[25] = jaw;
  return s;
}

TEST(ApplyBlendshapes, EyeOpenFromBlinkSquintSmileAndRatio) {
  struct Case {
    std::string name;
    float blink, squint, smile_sum, ratio, open, tolerance;
  } cases[] = {
      {"wide open", 0, 0, 0, 0.145f, 0.9999992f, 2e-7f},
      {"blink 0.7", 0.7f, 0, 0, 0.145f, 0.5f, 1e-5f},
      {"squint adds", 0.5f, 1, 0, 0.145f, 0.5f, 1e-5f},
      {"smile takes squint off", 0.5f, 1, 2, 0.145f, 0.999983f, 1e-6f},
      {"ratio term capped", 0.7f, 0, 0, 0.5f, 0.9241418f, 1e-5f},
      {"closed ratio capped", 0.7f, 0, 0, 0.0f, 0.0758582f, 1e-5f},
      {"ratio not finite counts as 0", 0.7f, 0, 0, kNaN, 0.5f, 1e-5f},
  };
  // The results fit a logistic curve centred at blink 0.7: with no blink its argument is 20 x 0.7
  // = 14, giving 0.9999992. A full squint counts as 0.2 of blink. A ratio of 0.145 is neutral, and
  // the ratio term stops at 2.5 either way, giving 0.924 or 0.076. For a NaN ratio the term is 0,
  // not the ratio itself, so the result is 0.5 and not 0.076.
  for (const auto& c : cases) {
    FaceMeshSlot slot = slot_with(c.ratio, std::nullopt);
    apply_blendshapes(slot, scores(c.blink, c.squint, c.smile_sum));
    ASSERT_TRUE(slot.right_eye_open) << c.name;
    EXPECT_NEAR(*slot.right_eye_open, c.open, c.tolerance) << c.name;
    EXPECT_FALSE(slot.left_eye_open) << c.name;  // no ratio: stays empty
    ASSERT_TRUE(slot.expression) << c.name;
  }
}

TEST(ApplyBlendshapes, ExpressionFieldsAreClampedScores) {
  FaceMeshSlot slot = slot_with(0.2f, 0.2f);
  std::vector<float> s(60, 0.5f);  // more than 52: the rest is ignored
  s[9] = 0.1f;
  s[10] = 1.3f;
  s[19] = -0.2f;
  s[20] = 0.4f;
  s[25] = 0.6f;
  s[44] = 1.5f;
  s[45] = 0.9f;
  // This lies past the 52 scores in use, so it must not trigger the rejection of non-finite
  // scores.
  s[55] = kNaN;
  apply_blendshapes(slot, s);
  ASSERT_TRUE(slot.expression);
  const FaceExpression& e = *slot.expression;
  EXPECT_EQ(e.eye_blink_right, 1.0f);
  EXPECT_EQ(e.eye_blink_left, 0.1f);
  EXPECT_EQ(e.eye_squint_right, 0.4f);
  EXPECT_EQ(e.eye_squint_left, 0.0f);
  EXPECT_EQ(e.jaw_open, 0.6f);
  // The mean is clamped, not each half: (1.5 + 0.9) / 2 = 1.2 becomes 1, whereas clamping the
  // halves first would give 0.95.
  EXPECT_EQ(e.smile, 1.0f);  // 1.5 + 0.9 is past 2
  EXPECT_NE(slot.right_eye_open, 0.123f);
  EXPECT_NE(slot.left_eye_open, 0.456f);

  // A sum of -0.5 has a negative mean and clamps to 0; a sum of 1 gives 0.5 unchanged.
  FaceMeshSlot frown = slot_with(0.2f, 0.2f);
  apply_blendshapes(frown, scores(0, 0, -0.5f));
  EXPECT_EQ(frown.expression->smile, 0.0f);
  FaceMeshSlot half = slot_with(0.2f, 0.2f);
  apply_blendshapes(half, scores(0, 0, 1.0f));
  EXPECT_EQ(half.expression->smile, 0.5f);
}

TEST(ApplyBlendshapes, NonFiniteOrShortScoresLeaveTheFaceAlone) {
  // Entries 51 and 3 feed none of the fields tested above, yet a non-finite value there still
  // rejects the whole set. The middle case is one score short of 52.
  for (const auto& bad : {[] {
                            auto s = scores(0, 0, 0);
                            s[51] = kNaN;
                            return s;
                          }(),
                          std::vector<float>(51, 0.0f),
                          [] {
                            auto s = scores(0, 0, 0);
                            s[3] = std::numeric_limits<float>::infinity();
                            return s;
                          }()}) {
    FaceMeshSlot slot = slot_with(0.2f, 0.3f);
    apply_blendshapes(slot, bad);
    EXPECT_FALSE(slot.expression);
    EXPECT_EQ(slot.right_eye_open, 0.123f);
    EXPECT_EQ(slot.left_eye_open, 0.456f);
  }
}

TEST(HasAcceptedMesh, NeedsPoseAndLandmarks) {
  FaceMeshSlot slot = slot_with(0.2f, 0.2f);
  EXPECT_TRUE(has_accepted_mesh(slot));
  slot.pose.reset();
  EXPECT_FALSE(has_accepted_mesh(slot));
  // The reverse case: a pose is present but the landmarks are empty.
  FaceMeshSlot bare;
  bare.pose = HeadPose{};
  EXPECT_FALSE(has_accepted_mesh(bare));
}

}  // namespace
}  // namespace marlun::cull::ml
