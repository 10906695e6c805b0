// Main face, eye judgement and the settled facts of one photo.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cull/analysis/group.hpp"
#include "tests/cull/photo_builders.hpp"
#include "tests/support/float_limits.hpp"

namespace marlun::cull {
namespace {

using testing::plain_face;
using testing::plain_photo;

using marlun::testing::kInf;
using marlun::testing::kNaN;

// -1: no main face; else the index of the expected one.
struct MainFaceCase {
  const char* name;
  std::vector<FaceObservation> faces;
  bool any_mesh;
  int expected;
};

FaceObservation with_mesh(FaceObservation f, std::optional<float> mesh) {
  f.mesh_presence = mesh;
  return f;
}

TEST(MainFace, ChoosesTheLargestConfidentUsableFace) {
  // The main face is the largest face that has a confidence of at least 0.8, an area of at least
  // 0.0015 and, where a mesh value is present, one of at least 0.5. In the fourth case the
  // confident face has area 0.001 and the large one confidence 0.7, so each fails one rule and
  // there is no main face. NaN and infinite areas or confidences fail; they are not treated as
  // large.
  const std::vector<MainFaceCase> cases = {
      {"no faces", {}, false, -1},
      {"equal sizes: the later face wins", {plain_face(0.02f), plain_face(0.02f)}, false, 1},
      {"largest wins wherever it stands", {plain_face(0.05f), plain_face(0.02f), plain_face(0.03f)}, false, 0},
      {"confident face too small, larger face not confident",
       {plain_face(0.001f, 0.9f), plain_face(0.2f, 0.7f)},
       false,
       -1},
      {"area exactly at the minimum", {plain_face(0.0015f)}, false, 0},
      {"area just below the minimum", {plain_face(0.00149f)}, false, -1},
      {"confidence exactly 0.8", {plain_face(0.01f, 0.8f)}, false, 0},
      {"confidence 0.79", {plain_face(0.01f, 0.79f)}, false, -1},
      {"NaN confidence", {plain_face(0.01f, kNaN)}, false, -1},
      {"infinite confidence", {plain_face(0.01f, kInf)}, false, -1},
      {"zero area", {plain_face(0.0f)}, false, -1},
      {"NaN area", {plain_face(kNaN)}, false, -1},
      {"infinite area", {plain_face(kInf)}, false, -1},
      {"mesh absent, run without mesh", {plain_face(0.01f)}, false, 0},
      {"mesh absent, run with mesh", {plain_face(0.01f)}, true, -1},
      {"mesh absent loses to a meshed face in a meshed run",
       {with_mesh(plain_face(0.01f), 0.9f), plain_face(0.5f)},
       true,
       0},
      {"mesh NaN, run without mesh", {with_mesh(plain_face(0.01f), kNaN)}, false, -1},
      {"mesh NaN, run with mesh", {with_mesh(plain_face(0.01f), kNaN)}, true, -1},
      {"mesh 0.5", {with_mesh(plain_face(0.01f), 0.5f)}, true, 0},
      {"mesh 0.49", {with_mesh(plain_face(0.01f), 0.49f)}, true, -1},
  };
  for (const auto& c : cases) {
    // The result points into the vector passed in. Comparing addresses tells apart the two faces
    // of the tie case, which are built from the same values.
    const FaceObservation* got = main_face(c.faces, c.any_mesh);
    if (c.expected < 0) {
      EXPECT_EQ(got, nullptr) << c.name;
    } else {
      EXPECT_EQ(got, &c.faces[static_cast<std::size_t>(c.expected)]) << c.name;
    }
  }
}

// A face in a 4000 x 3000 photo whose eyes lie dx pixels apart and whose box
// is box_px pixels wide; everything else passes.
FaceObservation face_in_4000(float eyes_px, float box_px) {
  // The area is set by itself and does not follow from the box, so changing the box width leaves
  // the area at 0.01.
  FaceObservation f = plain_face(0.01f);
  // From x = 0 the pixel distance comes back exactly in single precision.
  f.landmarks[0] = NormPoint{0.0f, 0.5f};
  // Both eyes have the same y, so their distance is purely horizontal: 30 pixels become x =
  // 0.0075, and times 4000 that is 30 again.
  f.landmarks[1] = NormPoint{eyes_px / 4000.0f, 0.5f};
  f.bbox.w = box_px / 4000.0f;
  f.right_eye_open = 0.8f;
  f.left_eye_open = 0.8f;
  return f;
}

// Landmarks and boxes are fractions of the frame. Without the photo's size they cannot be turned
// into pixels, and the eye rules fall back to the area ratio.
ExifInfo size_4000() {
  ExifInfo e;
  e.width = 4000;
  e.height = 3000;
  return e;
}

struct EyeCase {
  const char* name;
  FaceObservation face;
  ExifInfo exif;
  float best;
  bool judged;
  float value;  // read when judged
};

// This helper and the three after it take the face by value and return the changed copy, so they
// can be nested and leave the shared base face as it was.
FaceObservation eyes(FaceObservation f, std::optional<float> right, std::optional<float> left) {
  f.right_eye_open = right;
  f.left_eye_open = left;
  return f;
}
FaceObservation posed(FaceObservation f, float yaw, float pitch, float roll) {
  f.pose = HeadPose{yaw, pitch, roll, 0};
  return f;
}
FaceObservation smiling(FaceObservation f, std::optional<float> smile) {
  f.expression = FaceExpression{};
  f.expression->smile = smile;
  return f;
}
FaceObservation sharp(FaceObservation f, float s) {
  f.sharpness = s;
  return f;
}

TEST(JudgeFaceEyes, TableOfBoundaries) {
  // Eyes 100 pixels apart and a box of 200 clear the size limits, so a case built on base is
  // refused only for what it changes.
  const FaceObservation base = face_in_4000(100, 200);
  const ExifInfo no_size;
  FaceObservation small_area = eyes(plain_face(0.0015f), 0.8f, 0.8f);
  FaceObservation tiny_area = eyes(plain_face(0.00149f), 0.8f, 0.8f);
  // The value is that of the more open eye, limited to 0..1 and raised to 0.6 by a smile of 0.5 or
  // more. A face is judged only when both eyes have finite values; it needs eyes 30 pixels apart
  // or a box 80 pixels wide, a yaw and roll within 40 and 35 degrees either way, and a pitch below
  // 12. Sharpness must reach 0.4 and half of best: 0.42 fails against 0.9, as half of that is
  // 0.45. A NaN sharpness or angle is passed over.
  const std::vector<EyeCase> cases = {
      {"one open eye is enough", eyes(base, 0.9f, 0.1f), size_4000(), 0, true, 0.9f},
      {"left eye the open one", eyes(base, 0.1f, 0.9f), size_4000(), 0, true, 0.9f},
      {"values clamp to 1", eyes(base, 1.7f, 0.1f), size_4000(), 0, true, 1.0f},
      {"values clamp to 0", eyes(base, -0.5f, -0.1f), size_4000(), 0, true, 0.0f},
      {"smile lifts closed eyes to 0.6", smiling(eyes(base, 0.2f, 0.2f), 0.7f), size_4000(), 0, true, 0.6f},
      {"smile exactly 0.5 counts", smiling(eyes(base, 0.2f, 0.2f), 0.5f), size_4000(), 0, true, 0.6f},
      {"smile 0.49 does not", smiling(eyes(base, 0.2f, 0.2f), 0.49f), size_4000(), 0, true, 0.2f},
      {"NaN smile ignored", smiling(eyes(base, 0.2f, 0.2f), kNaN), size_4000(), 0, true, 0.2f},
      {"smile never lowers", smiling(eyes(base, 0.9f, 0.2f), 0.9f), size_4000(), 0, true, 0.9f},
      {"right eye missing", eyes(base, std::nullopt, 0.9f), size_4000(), 0, false, 0},
      {"left eye NaN", eyes(base, 0.9f, kNaN), size_4000(), 0, false, 0},
      {"right eye infinite", eyes(base, kInf, 0.9f), size_4000(), 0, false, 0},
      {"eyes 29 px, box 70 px", face_in_4000(29, 70), size_4000(), 0, false, 0},
      {"eyes 30 px, box 70 px", face_in_4000(30, 70), size_4000(), 0, true, 0.8f},
      {"eyes 10 px, box 80 px", face_in_4000(10, 80), size_4000(), 0, true, 0.8f},
      {"eyes 10 px, box 70 px", face_in_4000(10, 70), size_4000(), 0, false, 0},
      {"NaN box width: the eyes decide",
       [&] {
         FaceObservation f = face_in_4000(31, 70);
         f.bbox.w = kNaN;
         return f;
       }(),
       size_4000(), 0, true, 0.8f},
      {"no photo size: area 0.0015 passes", small_area, no_size, 0, true, 0.8f},
      {"no photo size: area 0.00149 fails", tiny_area, no_size, 0, false, 0},
      {"NaN landmarks: area decides",
       [&] {
         // As numbers, 10 pixel eyes and a 10 pixel box would both fail. With both made NaN no
         // pixel measure is left, and the area of 0.01 lets the face pass.
         FaceObservation f = face_in_4000(10, 10);
         f.landmarks[0].x = kNaN;
         f.bbox.w = kNaN;
         return f;
       }(),
       size_4000(), 0, true, 0.8f},
      {"pitch 15", posed(base, 0, 15, 0), size_4000(), 0, false, 0},
      {"pitch 12", posed(base, 0, 12, 0), size_4000(), 0, false, 0},
      {"pitch 11.9", posed(base, 0, 11.9f, 0), size_4000(), 0, true, 0.8f},
      {"pitch -30 passes: the limit is one-sided", posed(base, 0, -30, 0), size_4000(), 0, true, 0.8f},
      {"yaw 40", posed(base, 40, 0, 0), size_4000(), 0, true, 0.8f},
      {"yaw -40.5", posed(base, -40.5f, 0, 0), size_4000(), 0, false, 0},
      {"roll 35", posed(base, 0, 0, 35), size_4000(), 0, true, 0.8f},
      {"roll -35.5", posed(base, 0, 0, -35.5f), size_4000(), 0, false, 0},
      {"NaN and infinite angles ignored", posed(base, kNaN, kInf, -kInf), size_4000(), 0, true, 0.8f},
      {"sharpness 0.42 under best 0.9", sharp(base, 0.42f), size_4000(), 0.9f, false, 0},
      {"sharpness 0.45 at half of best 0.9", sharp(base, 0.45f), size_4000(), 0.9f, true, 0.8f},
      {"sharpness 0.4 with best 0.8", sharp(base, 0.4f), size_4000(), 0.8f, true, 0.8f},
      {"sharpness 0.39", sharp(base, 0.39f), size_4000(), 0, false, 0},
      {"NaN sharpness passes", sharp(base, kNaN), size_4000(), 0.9f, true, 0.8f},
      {"unusable face", eyes(plain_face(0.01f, 0.4f), 0.8f, 0.8f), no_size, 0, false, 0},
  };
  for (const auto& c : cases) {
    // The faces of the table have no mesh value, so the flag must be false here; with true, all of
    // them would be refused.
    const auto [judged, v] = judge_face_eyes(c.face, false, c.exif, c.best);
    EXPECT_EQ(judged, c.judged) << c.name;
    if (c.judged && judged) {
      EXPECT_FLOAT_EQ(v, c.value) << c.name;
    }
  }
}

TEST(JudgeFaceEyes, FaceWithoutMeshInAMeshedRunIsNotJudged) {
  const FaceObservation f = eyes(plain_face(0.01f), 0.8f, 0.8f);
  EXPECT_TRUE(judge_face_eyes(f, false, ExifInfo{}, 0).first);
  EXPECT_FALSE(judge_face_eyes(f, true, ExifInfo{}, 0).first);
}

TEST(PhotoFacts, PhotoWithoutFacesOrSubject) {
  // The means lie on both sides of 0.5, where the photo begins to count as over rather than under
  // exposed; 0.5 itself is over.
  for (const float mean : {0.2f, 0.49f, 0.5f, 0.8f}) {
    CullPhoto p = plain_photo("1", 1000);
    p.measures.metrics.exposure.score = 0.63f;
    p.measures.metrics.exposure.mean_luma = mean;
    p.measures.aesthetic = 6.5f;
    const PhotoFacts f = photo_facts(p, false);
    EXPECT_TRUE(f.eye_open_values.empty());
    EXPECT_FALSE(f.face_sharpness);
    EXPECT_FALSE(f.face_eye_open);
    EXPECT_FALSE(f.subject_sharpness);
    EXPECT_EQ(f.face_area, 0.0f);
    EXPECT_FALSE(f.other_sharp_face);
    EXPECT_FALSE(f.extreme_pose);
    EXPECT_FALSE(f.face_lit_ok);
    EXPECT_FALSE(f.exposure_from_face);
    EXPECT_EQ(f.exposure_quality, 0.63f);
    EXPECT_EQ(f.exposure_score, 0.63f);
    EXPECT_EQ(f.exposure_over, mean >= 0.5f) << mean;
    EXPECT_EQ(f.captured_at_ms, std::optional<std::int64_t>(1000));
    EXPECT_EQ(f.aesthetic, std::optional<float>(6.5f));
    EXPECT_EQ(f.sharpness_score, 0.7f);
  }
}

TEST(PhotoFacts, NonFiniteMeasuresBecomeNeutral) {
  struct Case {
    float score;
    float motion;
    float exposure;
    float mean;
    float sharpness_score;
    float motion_strength;
    float exposure_score;
    bool over;
  };
  // The first four columns are put in, the last four are expected. Infinity becomes 0 like NaN and
  // is not clamped to 1, whereas the finite 1.5 is. A mean that is not finite counts as over, even
  // minus infinity, so it is not simply compared with 0.5.
  const Case cases[] = {
      {kNaN, kNaN, kNaN, kNaN, 0, 0, 0, true},     {kInf, kInf, kInf, kInf, 0, 0, 0, true},
      {-kInf, -kInf, -kInf, -kInf, 0, 0, 0, true}, {1.5f, 2.0f, 7.0f, 0.1f, 1, 1, 1, false},
      {-0.5f, -1.0f, -2.0f, 0.5f, 0, 0, 0, true},
  };
  for (const Case& c : cases) {
    CullPhoto p = plain_photo("1", std::nullopt);
    p.measures.metrics.sharpness.score = c.score;
    p.measures.metrics.sharpness.motion_blur = c.motion;
    p.measures.metrics.exposure.score = c.exposure;
    p.measures.metrics.exposure.mean_luma = c.mean;
    // The aesthetic value is optional, so NaN turns into no value and not into 0, which would read
    // as a real, low rating.
    p.measures.aesthetic = kNaN;
    const PhotoFacts f = photo_facts(p, false);
    EXPECT_EQ(f.sharpness_score, c.sharpness_score);
    EXPECT_EQ(f.motion_strength, c.motion_strength);
    EXPECT_EQ(f.exposure_score, c.exposure_score);
    EXPECT_EQ(f.exposure_quality, c.exposure_score);
    EXPECT_EQ(f.exposure_over, c.over);
    EXPECT_FALSE(f.aesthetic);
    EXPECT_FALSE(f.captured_at_ms);
  }
}

TEST(PhotoFacts, FacesGiveEyesSharpnessAreaAndPose) {
  CullPhoto p = plain_photo("1", 0);
  p.measures.exif.width = 4000;
  p.measures.exif.height = 3000;
  FaceObservation main = sharp(eyes(face_in_4000(100, 200), 0.9f, 0.2f), 0.9f);
  main.area_ratio = 0.04f;
  FaceObservation other = sharp(eyes(face_in_4000(100, 200), 0.3f, 0.1f), 0.8f);
  other.area_ratio = 0.02f;
  FaceObservation blurred = sharp(eyes(face_in_4000(100, 200), 0.9f, 0.9f), 0.42f);  // under half of 0.9
  blurred.area_ratio = 0.01f;
  p.measures.faces = {other, main, blurred};
  PhotoFacts f = photo_facts(p, false);
  // The values keep the order of the faces. Each is the more open eye, 0.3 of 0.3 and 0.1, then
  // 0.9 of 0.9 and 0.2. The blurred face has open eyes too, but its sharpness of 0.42 is under
  // 0.45 and it adds nothing.
  EXPECT_EQ(f.eye_open_values, (std::vector<float>{0.3f, 0.9f}));
  EXPECT_EQ(f.face_eye_open, std::optional<float>(0.9f));
  EXPECT_EQ(f.face_sharpness, std::optional<float>(0.9f));
  EXPECT_EQ(f.face_area, 0.04f);
  EXPECT_TRUE(f.other_sharp_face);
  EXPECT_FALSE(f.extreme_pose);

  // The other face's sharpness just under 0.75, then not confident enough.
  p.measures.faces[0].sharpness = 0.74f;
  EXPECT_FALSE(photo_facts(p, false).other_sharp_face);
  // Back to exactly 0.75, so that the confidence of 0.79 is the only thing left to fail. The area
  // step below goes the same way: one limit is missed while the others are met.
  p.measures.faces[0].sharpness = 0.75f;
  p.measures.faces[0].confidence = 0.79f;
  EXPECT_FALSE(photo_facts(p, false).other_sharp_face);
  p.measures.faces[0].confidence = 0.9f;
  p.measures.faces[0].area_ratio = 0.00149f;
  EXPECT_FALSE(photo_facts(p, false).other_sharp_face);
  p.measures.faces[0].area_ratio = 0.0015f;
  EXPECT_TRUE(photo_facts(p, false).other_sharp_face);

  // The main face itself never counts as the other sharp face.
  p.measures.faces = {main};
  EXPECT_FALSE(photo_facts(p, false).other_sharp_face);

  // A face over the whole frame is limited to 1.
  p.measures.faces[0].area_ratio = 1.5f;
  EXPECT_EQ(photo_facts(p, false).face_area, 1.0f);
}

TEST(PhotoFacts, BestSharpnessCountsUsableFacesOnly) {
  CullPhoto p = plain_photo("1", 0);
  FaceObservation doubtful = sharp(plain_face(0.05f, 0.4f), 1.0f);  // confidence below 0.5
  FaceObservation soft = sharp(eyes(plain_face(0.02f), 0.8f, 0.8f), 0.45f);
  p.measures.faces = {doubtful, soft};
  // best = 0.45, not 1.0, so 0.45 clears half of it.
  EXPECT_EQ(photo_facts(p, false).eye_open_values, (std::vector<float>{0.8f}));
  // At 0.5 the first face becomes usable and best rises to 1.0. Half of that is 0.5, more than the
  // 0.45 of the second face, which drops out.
  p.measures.faces[0].confidence = 0.5f;
  EXPECT_TRUE(photo_facts(p, false).eye_open_values.empty());
}

TEST(PhotoFacts, ExtremePoseTable) {
  struct Case {
    float yaw, pitch, roll;
    bool extreme;
  };
  // Any one angle is enough: yaw beyond 50, pitch beyond 25 or roll beyond 35 degrees, to either
  // side, with the limits themselves allowed. These are not the limits for judging eyes, where
  // pitch stops at 12 in one direction. NaN and infinite angles are passed over and do not hide
  // another: with yaw NaN, a pitch of -26 is still extreme.
  const Case cases[] = {
      {50, 25, 35, false},  {50.5f, 0, 0, true},        {-50.5f, 0, 0, true},
      {0, 25.5f, 0, true},  {0, -25.5f, 0, true},       {0, 0, 35.5f, true},
      {0, 0, -35.5f, true}, {kNaN, kInf, -kInf, false}, {kNaN, -26.0f, 0, true},
  };
  for (const Case& c : cases) {
    CullPhoto p = plain_photo("1", 0);
    p.measures.faces = {posed(plain_face(0.02f), c.yaw, c.pitch, c.roll)};
    EXPECT_EQ(photo_facts(p, false).extreme_pose, c.extreme) << c.yaw << " " << c.pitch << " " << c.roll;
  }
  CullPhoto p = plain_photo("1", 0);
  p.measures.faces = {plain_face(0.02f)};
  EXPECT_FALSE(photo_facts(p, false).extreme_pose);
}

TEST(PhotoFacts, TiltReliabilityTable) {
  struct Case {
    std::optional<TiltMetrics> tilt;
    bool reliable;
  };
  // The values are given by position, degrees first. A reliable tilt has finite degrees, a second
  // value of at most 0.5, a third of at least 1.0 and a fourth of at least 0.6, and a NaN in any
  // place rules it out. The second case sits on all three limits and passes; each case after it
  // misses a condition.
  const Case cases[] = {
      {std::nullopt, false},
      {TiltMetrics{2.5f, 0.5f, 1.0f, 0.6f}, true},
      {TiltMetrics{2.5f, 0.51f, 1.0f, 0.6f}, false},
      {TiltMetrics{2.5f, 0.2f, 0.9f, 1.0f}, false},
      {TiltMetrics{2.5f, 0.2f, 0.99f, 1.0f}, false},
      {TiltMetrics{2.5f, 0.2f, 5.0f, 0.59f}, false},
      {TiltMetrics{kNaN, 0.2f, 5.0f, 0.9f}, false},
      {TiltMetrics{kInf, 0.2f, 5.0f, 0.9f}, false},
      {TiltMetrics{2.5f, kNaN, 5.0f, 0.9f}, false},
      {TiltMetrics{2.5f, 0.2f, kNaN, 0.9f}, false},
      {TiltMetrics{2.5f, 0.2f, 5.0f, kNaN}, false},
  };
  for (const Case& c : cases) {
    CullPhoto p = plain_photo("1", 0);
    p.measures.metrics.tilt = c.tilt;
    const PhotoFacts f = photo_facts(p, false);
    EXPECT_EQ(f.tilt_reliable, c.reliable);
    // The degrees are handed on even when not reliable, so a reader has to look at the flag first.
    // NaN does not equal itself and needs the second test.
    if (c.tilt) {
      EXPECT_TRUE(f.tilt_degrees == c.tilt->degrees || std::isnan(c.tilt->degrees));
    }
  }
}

TEST(PhotoFacts, SubjectStandsInOnlyWithoutMainFace) {
  CullPhoto p = plain_photo("1", 0);
  // The members are area ratio, sharpness and overexposure. The area is exactly at the limit of
  // 0.01, and the sharpness of 1.4 is limited to 1.
  p.measures.subject = SubjectObservation{0.01f, 1.4f, std::nullopt};
  EXPECT_EQ(photo_facts(p, false).subject_sharpness, std::optional<float>(1.0f));
  p.measures.subject->area_ratio = 0.0099f;
  EXPECT_FALSE(photo_facts(p, false).subject_sharpness);
  p.measures.subject->area_ratio = kNaN;
  EXPECT_FALSE(photo_facts(p, false).subject_sharpness);
  p.measures.subject = SubjectObservation{0.3f, kNaN, std::nullopt};
  EXPECT_FALSE(photo_facts(p, false).subject_sharpness);
  p.measures.subject = SubjectObservation{0.3f, 0.4f, std::nullopt};
  EXPECT_EQ(photo_facts(p, false).subject_sharpness, std::optional<float>(0.4f));
  p.measures.faces = {plain_face(0.01f)};
  EXPECT_FALSE(photo_facts(p, false).subject_sharpness);
  // A face that is no main face leaves the subject in place.
  p.measures.faces = {plain_face(0.01f, 0.7f)};
  EXPECT_EQ(photo_facts(p, false).subject_sharpness, std::optional<float>(0.4f));
}

// Expected qualities are the formulas evaluated in double precision (by
// hand, checked with python). The code works in single precision: pow, log2
// and exp each lose about one ulp, and the quality's slope is at most 0.72
// per stop, so the two agree well within 1e-5.
struct ExposureCase {
  const char* name;
  std::optional<float> skin;
  std::optional<float> clipped;
  std::optional<float> mesh;
  float face_area;  // 0: no face
  std::optional<SubjectObservation> subject;
  float score;
  float mean;
  float quality;
  bool over;
  bool from_face;
};

TEST(PhotoFacts, ExposureTable) {
  // Skin counts when it is a number, the face is large enough (0.0029 is not) and a mesh value, if
  // present, is at least 0.9. Otherwise the score stands. Clipping of 0.6 takes the first case
  // from 0.9457 down to 0.5, and a share of 0.1 leaves it alone. A subject counts only in a bright
  // photo: one stop lifts the score of 0.2 to 0.8067 at mean 0.7, but at mean 0.4 the 0.2 stays.
  // Nine stops are capped, so the quality is the score of 0.5 again.
  const std::vector<ExposureCase> cases = {
      {"skin 0.50 in a bright photo", 0.5f, std::nullopt, std::nullopt, 0.02f, std::nullopt, 0.5f, 0.6f, 0.9456867f,
       true, true},
      {"dark skin 0.15 in a dark photo", 0.15f, std::nullopt, std::nullopt, 0.02f, std::nullopt, 0.5f, 0.3f, 0.5f,
       false, true},
      {"bright skin 0.9", 0.9f, std::nullopt, std::nullopt, 0.02f, std::nullopt, 0.5f, 0.6f, 0.8535732f, true, true},
      {"clipped skin adds 1.5 stops", 0.5f, 0.6f, std::nullopt, 0.02f, std::nullopt, 0.5f, 0.6f, 0.5f, true, true},
      {"clipped share 0.1 adds nothing", 0.5f, 0.1f, std::nullopt, 0.02f, std::nullopt, 0.5f, 0.6f, 0.9456867f, true,
       true},
      {"equal errors fall back to brightness", 0.5f, std::nullopt, std::nullopt, 0.02f, std::nullopt, 0.9999f, 0.3f,
       0.9967123f, false, true},
      {"NaN skin: the score stands", kNaN, std::nullopt, std::nullopt, 0.02f, std::nullopt, 0.5f, 0.6f, 0.5f, true,
       false},
      {"mesh 0.89: the score stands", 0.5f, std::nullopt, 0.89f, 0.02f, std::nullopt, 0.5f, 0.6f, 0.5f, true, false},
      {"mesh 0.9: the skin counts", 0.5f, std::nullopt, 0.9f, 0.02f, std::nullopt, 0.5f, 0.6f, 0.9456867f, true, true},
      {"face 0.0029 of the frame: the score stands", 0.5f, std::nullopt, std::nullopt, 0.0029f, std::nullopt, 0.5f,
       0.6f, 0.5f, true, false},
      {"subject overexposed by 1 stop", std::nullopt, std::nullopt, std::nullopt, 0,
       SubjectObservation{0.02f, std::nullopt, 1.0f}, 0.2f, 0.7f, 0.8066786f, true, false},
      {"subject overexposure capped by the score's error", std::nullopt, std::nullopt, std::nullopt, 0,
       SubjectObservation{0.02f, std::nullopt, 9.0f}, 0.5f, 0.7f, 0.5f, true, false},
      {"subject in a dark photo: the score stands", std::nullopt, std::nullopt, std::nullopt, 0,
       SubjectObservation{0.02f, std::nullopt, 1.0f}, 0.2f, 0.4f, 0.2f, false, false},
      {"subject too small", std::nullopt, std::nullopt, std::nullopt, 0, SubjectObservation{0.005f, std::nullopt, 1.0f},
       0.2f, 0.7f, 0.2f, true, false},
      {"subject with NaN overexposure", std::nullopt, std::nullopt, std::nullopt, 0,
       SubjectObservation{0.02f, std::nullopt, kNaN}, 0.2f, 0.7f, 0.2f, true, false},
  };
  for (const auto& c : cases) {
    CullPhoto p = plain_photo("1", 0);
    p.measures.metrics.exposure.score = c.score;
    p.measures.metrics.exposure.mean_luma = c.mean;
    p.measures.subject = c.subject;
    if (c.face_area > 0) {
      FaceObservation f = plain_face(c.face_area);
      f.skin_luma = c.skin;
      f.skin_clipped = c.clipped;
      f.mesh_presence = c.mesh;
      p.measures.faces = {f};
    }
    const PhotoFacts f = photo_facts(p, false);
    EXPECT_NEAR(f.exposure_quality, c.quality, 1e-5) << c.name;
    EXPECT_EQ(f.exposure_over, c.over) << c.name;
    EXPECT_EQ(f.exposure_from_face, c.from_face) << c.name;
  }
}

TEST(PhotoFacts, FaceLitTable) {
  struct Case {
    float confidence, area;
    std::optional<float> skin;
    bool lit;
  };
  // under(0.22) = 0.884 stops, under(0.2) = 1.146 stops.
  const Case cases[] = {
      {0.75f, 0.003f, 0.22f, true},  {0.75f, 0.003f, 0.2f, false}, {0.74f, 0.003f, 0.5f, false},
      {0.75f, 0.0029f, 0.5f, false}, {0.75f, 0.003f, kNaN, false}, {0.75f, 0.003f, std::nullopt, false},
      {0.75f, 0.003f, 1.0f, true},   {0.75f, 0.003f, 7.0f, true},
  };
  // The limit for too dark lies between the two values worked out above: 0.884 stops still count
  // as lit, 1.146 do not. Bright skin is not refused, as even 7.0 passes. Confidence 0.75 and area
  // 0.003 are both just enough.
  for (const Case& c : cases) {
    CullPhoto p = plain_photo("1", 0);
    FaceObservation f = plain_face(c.area, c.confidence);
    f.skin_luma = c.skin;
    // Faces need not be usable: a NaN mesh value leaves the face in play.
    f.mesh_presence = kNaN;
    // The face in front has a confidence of 0.1, so the lit one must be found behind it. At 0.75
    // that face is also below the 0.8 a main face needs, so lighting is not tied to the main face.
    p.measures.faces = {plain_face(0.01f, 0.1f), f};
    EXPECT_EQ(photo_facts(p, true).face_lit_ok, c.lit) << c.confidence << " " << c.area;
  }
}

TEST(AnyMesh, AnyFaceOfAnyPhoto) {
  std::vector<CullPhoto> photos = {plain_photo("1", 0), plain_photo("2", 0)};
  photos[0].measures.faces = {plain_face(0.1f)};
  EXPECT_FALSE(any_mesh(photos));
  // A NaN mesh value still counts as present: the question is whether the run had meshes, not
  // whether this one is good. It sits on the second face of the second photo, so a search that
  // stopped early would miss it.
  photos[1].measures.faces = {plain_face(0.1f), with_mesh(plain_face(0.1f), kNaN)};
  EXPECT_TRUE(any_mesh(photos));
  EXPECT_FALSE(any_mesh({}));
}

}  // namespace
}  // namespace marlun::cull
