// Quantiles, the run's references and the photo score with its breakdown.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "cull/analysis/group.hpp"
#include "tests/support/float_limits.hpp"

namespace marlun::cull {
namespace {

using marlun::testing::kInf;
using marlun::testing::kNaN;

// quantile sorts the caller's vector and interpolates at position q * (n - 1). For q = 0.75 over
// four values that is 2.25, a quarter of the way from 3 to 4, so 3.25. The second check pins the
// sorted vector as a side effect callers can see.
TEST(Quantile, WorkedExamplesAndInPlaceSort) {
  std::vector<float> v{4, 1, 3, 2};
  EXPECT_EQ(quantile(v, 0.75f), std::optional<float>(3.25f));
  EXPECT_EQ(v, (std::vector<float>{1, 2, 3, 4}));
  struct Case {
    std::vector<float> values;
    float q;
    float expected;
  };
  // A q above 1 gives the last value instead of reading past the end. {10, 0} at 0.25 gives 2.5
  // only because the values are sorted first; unsorted it would be 7.5.
  const Case cases[] = {
      {{7}, 0.0f, 7},
      {{7}, 0.5f, 7},
      {{7}, 1.0f, 7},
      {{7}, 3.0f, 7},
      {{1, 2, 3, 4}, 0.5f, 2.5f},
      {{1, 2, 3, 4}, 0.0f, 1},
      {{1, 2, 3, 4}, 1.0f, 4},
      {{1, 2, 3, 4}, 5.0f, 4},
      {{10, 0}, 0.25f, 2.5f},
      {{3, 3, 3}, 0.9f, 3},
      // NaN sorts after every number, so the low end of the list stays usable.
      {{kNaN, 1, 2}, 0.0f, 1},
      {{2, kNaN, 1}, 0.25f, 1.5f},
  };
  for (const Case& c : cases) {
    // quantile reorders its argument, so the const case is copied first.
    std::vector<float> values = c.values;
    const auto got = quantile(values, c.q);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.expected) << c.q;
  }
  std::vector<float> none;
  EXPECT_FALSE(quantile(none, 0.5f));
}

// NaN breaks the ordering that a plain < gives, and < treats the two zeros as equal. The total
// order gives each of these seven values its own place: -NaN, -inf, -0, +0, 1, inf, +NaN.
TEST(Quantile, SortsInIeeeTotalOrder) {
  std::vector<float> v{kNaN, 0.0f, kInf, -0.0f, -kInf, 1.0f, -kNaN};
  quantile(v, 0.5f);
  ASSERT_EQ(v.size(), 7u);
  EXPECT_TRUE(std::isnan(v[0]) && std::signbit(v[0]));
  EXPECT_EQ(v[1], -kInf);
  // -0.0f == 0.0f holds, so only the sign bit tells whether the zeros landed in the right order.
  EXPECT_TRUE(v[2] == 0.0f && std::signbit(v[2]));
  EXPECT_TRUE(v[3] == 0.0f && !std::signbit(v[3]));
  EXPECT_EQ(v[4], 1.0f);
  EXPECT_EQ(v[5], kInf);
  EXPECT_TRUE(std::isnan(v[6]) && !std::signbit(v[6]));
}

PhotoFacts facts_with(float sharpness, float exposure_quality) {
  PhotoFacts f;
  f.sharpness_score = sharpness;
  f.exposure_quality = exposure_quality;
  return f;
}

// With no photos the references are the priors themselves, the same 0.85 and 0.9 that
// PullsTowardsThePriors mixes with real photos.
TEST(CullReferences, WithoutPhotos) {
  const CullReferences r = cull_references({});
  EXPECT_EQ(r.focus_ref, 0.85f);
  EXPECT_EQ(r.subject_ref, 0.85f);
  EXPECT_EQ(r.exposure_ref, 0.9f);
  EXPECT_EQ(r.aesthetic_median, 5.0f);
  EXPECT_EQ(r.aesthetic_spread, 0.35f);
  EXPECT_EQ(r.aesthetic_count, 0.0f);
}

// Each reference is (m * run value + 12 * prior) / (m + 12), where m counts the photos that have
// the measure. One photo with sharpness 0.5 gives (0.5 + 12 * 0.85) / 13 = 10.7 / 13, so a small
// run stays close to the prior.
TEST(CullReferences, PullsTowardsThePriors) {
  const std::vector<PhotoFacts> one{facts_with(0.5f, 1.0f)};
  const CullReferences r = cull_references(one);
  EXPECT_NEAR(r.focus_ref, 10.7f / 13.0f, 1e-6);  // 0.823
  EXPECT_NEAR(r.exposure_ref, 11.8f / 13.0f, 1e-6);
  EXPECT_EQ(r.subject_ref, 0.85f);  // no photo with face sharpness

  // Four photos: 75th percentile of sharpness 0.1, 0.2, 0.3, 0.9 is 0.45;
  // face sharpness on two of them only: 0.4 and 0.8 -> 0.7 with m = 2.
  std::vector<PhotoFacts> four{facts_with(0.9f, 0.5f), facts_with(0.1f, 0.5f), facts_with(0.3f, 0.5f),
                               facts_with(0.2f, 0.5f)};
  // Photos without a face value must not count as 0, which would change both the percentile and m.
  // The values are also set in falling order, so they have to be sorted before the percentile is
  // taken.
  four[0].face_sharpness = 0.8f;
  four[2].face_sharpness = 0.4f;
  const CullReferences r4 = cull_references(four);
  EXPECT_NEAR(r4.focus_ref, (0.45f * 4 + 10.2f) / 16, 1e-6);
  EXPECT_NEAR(r4.subject_ref, (0.7f * 2 + 10.2f) / 14, 1e-6);
  EXPECT_NEAR(r4.exposure_ref, (0.5f * 4 + 10.8f) / 16, 1e-6);
}

// The spread is 1.4826 times the median absolute deviation, and the median deviation here is 1.
// Unlike the focus reference, the median comes back unmixed with its prior, and the count is
// returned beside it.
TEST(CullReferences, AestheticCentreAndSpread) {
  auto run = [](std::vector<std::optional<float>> values) {
    std::vector<PhotoFacts> facts;
    for (auto v : values) {
      PhotoFacts f;
      f.aesthetic = v;
      facts.push_back(f);
    }
    return cull_references(facts);
  };
  const CullReferences r = run({7.0f, std::nullopt, 4.0f, 6.0f, 5.0f});
  EXPECT_EQ(r.aesthetic_median, 5.5f);
  EXPECT_NEAR(r.aesthetic_spread, 1.4826f, 1e-6);  // deviations 0.5, 0.5, 1.5, 1.5
  EXPECT_EQ(r.aesthetic_count, 4.0f);
  // Equal values have a deviation of 0, yet the spread comes out as 0.35, the same as with no
  // values at all.
  const CullReferences flat = run({5.0f, 5.0f, 5.0f});
  EXPECT_EQ(flat.aesthetic_median, 5.0f);
  EXPECT_EQ(flat.aesthetic_spread, 0.35f);
  EXPECT_EQ(flat.aesthetic_count, 3.0f);
  const CullReferences none = run({std::nullopt});
  EXPECT_EQ(none.aesthetic_median, 5.0f);
  EXPECT_EQ(none.aesthetic_spread, 0.35f);
}

// Leaves the settings other than these six checks at their defaults, so a test can turn one check
// back on and see its part alone.
CullSettings all_off() {
  CullSettings s;
  s.detect_blur = s.detect_motion_blur = s.detect_subject_focus = false;
  s.detect_eyes_closed = s.detect_underexposed = s.detect_overexposed = false;
  return s;
}

// Uniqueness is 1 / sqrt(group size), and sizes 0 and 1 both give 1. Parts that are switched off
// leave the weighted mean entirely, so the score is 100 * uniqueness. The 0.1 measures must cause
// no floor penalty either, which would multiply the score by 0.68.
TEST(ScoreBreakdown, OnlyUniquenessWithEverythingOff) {
  const PhotoFacts f = facts_with(0.1f, 0.1f);
  const CullReferences refs;
  struct Case {
    std::size_t group;
    float uniqueness, score;
  };
  const Case cases[] = {{0, 1, 100}, {1, 1, 100}, {4, 0.5f, 50}, {16, 0.25f, 25}};
  for (const Case& c : cases) {
    const ScoreBreakdown b = score_breakdown(f, refs, all_off(), c.group);
    EXPECT_EQ(b.uniqueness, c.uniqueness) << c.group;
    EXPECT_NEAR(b.score, c.score, 1e-4) << c.group;
  }
}

// The score is 100 * m * (sum of weight * value) / (sum of weights) over the parts that are judged
// and present. m is 0.6 + 0.8 * floor, capped at 1, so a floor of 0.5 or more costs nothing. For
// dim this is 0.53 / 0.75 * 0.92 = 0.650.
TEST(ScoreBreakdown, WeightedMeanWithFloorPenalty) {
  const CullReferences refs;
  struct Case {
    const char* name;
    PhotoFacts facts;
    CullSettings settings;
    float score;
  };
  PhotoFacts dim = facts_with(0.8f, 0.4f);
  CullSettings only_blur = all_off();
  only_blur.detect_blur = true;
  // dim does not set exposure_over, so this switch takes its exposure out of both the mean and the
  // floor.
  CullSettings no_under;
  no_under.detect_underexposed = false;
  PhotoFacts perfect = facts_with(1.0f, 1.0f);
  perfect.eye_open_values = {1.0f};
  perfect.aesthetic = 5.0f;  // 0.5 against the default references
  PhotoFacts bright_poor = facts_with(1.0f, 0.3f);
  // With this flag set, detect_overexposed decides whether the exposure counts. When it does not,
  // focus and uniqueness remain: (0.5 + 0.05) / 0.55 = 1.
  bright_poor.exposure_over = true;
  CullSettings no_over;
  no_over.detect_overexposed = false;
  const std::vector<Case> cases = {
      // (0.5*0.8 + 0.2*0.4 + 0.05) / 0.75, floor 0.4 -> m = 0.92.
      {"poor exposure lowers the floor", dim, CullSettings{}, 65.013333f},
      // Underexposure not judged: (0.4 + 0.05) / 0.55, floor 0.8 -> m = 1.
      {"exposure not judged", dim, no_under, 81.818182f},
      // (0.5*0.2 + 0.05) / 0.55 and m = 0.6 + 0.8*0.2 = 0.76.
      {"focus 0.2", facts_with(0.2f, 1.0f), only_blur, 20.727273f},
      // Weights 0.5 + 0.2 + 0.15 + 0.05 = 0.9, aesthetic 0.1 at value 0.5.
      {"aesthetic weighs a tenth", perfect, CullSettings{}, 95.0f},
      // Overexposure judged: floor 0.3 -> m = 0.84; (0.5 + 0.06 + 0.05) / 0.75.
      {"bright exposure judged", bright_poor, CullSettings{}, 68.32f},
      {"bright exposure not judged", bright_poor, no_over, 100.0f},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(score_breakdown(c.facts, refs, c.settings, 1).score, c.score, 1e-3) << c.name;
  }
}

// NaN has to end as 0 and an oversized or infinite value as 100. A clamp built from < and > alone
// can let NaN through, because its comparisons are all false.
TEST(ScoreBreakdown, ScoreIsClampedAndFinite) {
  const CullReferences refs;
  PhotoFacts nan_facts = facts_with(kNaN, kNaN);
  EXPECT_EQ(score_breakdown(nan_facts, refs, CullSettings{}, 1).score, 0.0f);
  PhotoFacts huge = facts_with(50.0f, 1.0f);
  EXPECT_EQ(score_breakdown(huge, refs, CullSettings{}, 1).score, 100.0f);
  PhotoFacts infinite = facts_with(1.0f, kInf);
  EXPECT_EQ(score_breakdown(infinite, refs, CullSettings{}, 1).score, 100.0f);
}

// eyes is the mean of the share of open faces and the main face's value. The closed count follows
// the sensitivity but the share does not: Lenient counts no face as closed and still expects 2/3.
TEST(ScoreBreakdown, EyesAndClosedCounts) {
  PhotoFacts f = facts_with(0.8f, 0.8f);
  f.eye_open_values = {0.9f, 0.2f, 0.5f};
  f.face_eye_open = 0.9f;
  struct Case {
    Sensitivity s;
    std::uint32_t closed;
  };
  for (const Case c : {Case{Sensitivity::Strict, 1}, Case{Sensitivity::Balanced, 1}, Case{Sensitivity::Lenient, 0}}) {
    CullSettings settings;
    settings.sensitivity = c.s;
    const ScoreBreakdown b = score_breakdown(f, CullReferences{}, settings, 1);
    ASSERT_TRUE(b.eyes);
    EXPECT_NEAR(*b.eyes, 0.5f * 2.0f / 3.0f + 0.45f, 1e-6);  // 0.783
    EXPECT_EQ(b.eye_faces, (EyeFaces{c.closed, 3}));
  }
  // Strict counts 0.49 as closed; balanced 0.35 is open, 0.34 closed.
  f.eye_open_values = {0.49f, 0.35f, 0.34f};
  // Without a main face value, eyes is the open share alone, here 2/3 and not the mean of the
  // three values, 0.393.
  f.face_eye_open.reset();
  CullSettings strict;
  strict.sensitivity = Sensitivity::Strict;
  EXPECT_EQ(score_breakdown(f, CullReferences{}, strict, 1).eye_faces, (EyeFaces{3, 3}));
  const ScoreBreakdown balanced = score_breakdown(f, CullReferences{}, CullSettings{}, 1);
  EXPECT_EQ(balanced.eye_faces, (EyeFaces{1, 3}));
  EXPECT_NEAR(*balanced.eyes, 2.0f / 3.0f, 1e-6);
  // One judged face: the main face's value alone.
  f.eye_open_values = {0.3f};
  f.face_eye_open = 0.3f;
  EXPECT_EQ(score_breakdown(f, CullReferences{}, CullSettings{}, 1).eyes, std::optional<float>(0.3f));
  // None judged: no eyes and no counts, whatever the main face says.
  f.eye_open_values.clear();
  const ScoreBreakdown none = score_breakdown(f, CullReferences{}, CullSettings{}, 1);
  EXPECT_FALSE(none.eyes);
  EXPECT_FALSE(none.eye_faces);
}

TEST(ScoreBreakdown, MotionPenaltyAndSharpLead) {
  struct Case {
    const char* name;
    float motion;
    float face_area;
    std::optional<float> face;
    std::optional<float> subject;
    bool detect_motion;
    float focus;
  };
  // Base focus with face sharpness s_f: 0.39999998 * 0.85 + 0.6 * s_f.
  const std::vector<Case> cases = {
      {"moving photo: threshold 0.9 not met", 0.7f, 0.01f, 0.85f, std::nullopt, true, 0.85f * 0.65f},
      {"calm photo: 0.85 is a sharp lead", 0.6f, 0.01f, 0.85f, std::nullopt, true, 0.85f},
      {"motion exactly 0.65 takes the higher threshold", 0.65f, 0.01f, 0.85f, std::nullopt, true, 0.85f * 0.675f},
      {"face too small to lead", 0.3f, 0.004f, 0.95f, std::nullopt, true, (0.34f + 0.57f) * 0.85f},
      {"face at 0.005 leads", 0.3f, 0.005f, 0.95f, std::nullopt, true, 0.34f + 0.57f},
      {"subject leads", 0.7f, 0, std::nullopt, 0.9f, true, 0.34f + 0.54f},
      {"subject below threshold", 0.7f, 0, std::nullopt, 0.89f, true, (0.34f + 0.534f) * 0.65f},
      {"motion switch off", 0.7f, 0, std::nullopt, std::nullopt, false, 0.85f},
      {"no lead, no motion", 0.0f, 0, std::nullopt, std::nullopt, true, 0.85f},
  };
  for (const auto& c : cases) {
    PhotoFacts f = facts_with(0.85f, 1.0f);
    f.motion_strength = c.motion;
    f.face_area = c.face_area;
    f.face_sharpness = c.face;
    f.subject_sharpness = c.subject;
    CullSettings settings;
    settings.detect_motion_blur = c.detect_motion;
    EXPECT_NEAR(score_breakdown(f, CullReferences{}, settings, 1).focus, c.focus, 1e-5) << c.name;
  }
  // The face weight is the single-precision 1 - 0.6, not 0.4.
  PhotoFacts f = facts_with(1.0f, 1.0f);
  f.face_sharpness = 0.0f;
  // The face is mixed in even with the checks off. The exact comparison fails if the weight is
  // written as 0.4f.
  EXPECT_EQ(score_breakdown(f, CullReferences{}, all_off(), 1).focus, 1.0f - 0.6f);
  EXPECT_NE(1.0f - 0.6f, 0.4f);
}

// Tilt is kept to one decimal. 1.25 is exact in binary, so its 12.5 tenths are a true half and
// become 13, where rounding to even would give 12. An unreliable tilt is left empty, not reported
// as 0.
TEST(ScoreBreakdown, TiltRoundsHalvesAwayFromZero) {
  struct Case {
    bool reliable;
    float degrees;
    std::optional<float> tilt;
  };
  const Case cases[] = {
      {true, 1.25f, 1.3f}, {true, -1.25f, -1.3f}, {true, 0.04f, 0.0f}, {true, 2.0f, 2.0f}, {false, 5.0f, std::nullopt},
  };
  for (const Case& c : cases) {
    PhotoFacts f = facts_with(0.8f, 0.8f);
    f.tilt_reliable = c.reliable;
    f.tilt_degrees = c.degrees;
    EXPECT_EQ(score_breakdown(f, CullReferences{}, CullSettings{}, 1).tilt, c.tilt) << c.degrees;
  }
}

TEST(ScoreBreakdown, AestheticAgainstPriorAndRun) {
  // Run 4, 5, 6, 7: median 5.5, spread 1.4826, four values (python, double).
  CullReferences refs;
  refs.aesthetic_median = 5.5f;
  refs.aesthetic_spread = 1.4826f;
  refs.aesthetic_count = 4;
  PhotoFacts f = facts_with(0.8f, 0.8f);
  f.aesthetic = 7.0f;
  EXPECT_NEAR(*score_breakdown(f, refs, CullSettings{}, 1).aesthetic, 0.9140677f, 1e-6);
  // Without other values only the prior counts: 5 is the middle.
  f.aesthetic = 5.0f;
  EXPECT_EQ(score_breakdown(f, CullReferences{}, CullSettings{}, 1).aesthetic, std::optional<float>(0.5f));
  // References from the run do not stand in for a missing value: the photo then has no aesthetic
  // part.
  f.aesthetic.reset();
  EXPECT_FALSE(score_breakdown(f, refs, CullSettings{}, 1).aesthetic);
}

}  // namespace
}  // namespace marlun::cull
