// The single-photo rules, judged from facts built here (no pixels).

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "cull/analysis/score.hpp"
#include "tests/support/float_limits.hpp"

namespace marlun::cull {
namespace {

using marlun::testing::kInf;
using marlun::testing::kNaN;

using R = CullReason;
using S = Severity;

// A photo with nothing against it: sharp, still, well exposed, no faces.
PhotoFacts clean_facts() {
  // The other fields keep their PhotoFacts defaults, and the tests rely on those defaults adding
  // no finding. A new field whose default counts against a photo would break the cases that expect
  // an empty result.
  PhotoFacts f;
  f.sharpness_score = 1.0f;
  f.motion_strength = 0.0f;
  f.exposure_quality = 1.0f;
  f.exposure_score = 1.0f;
  return f;
}

// The detection switches and artistic_blur stay at their defaults. The cases count on each family
// being judged unless they turn its switch off themselves.
CullSettings settings_at(Sensitivity s) {
  CullSettings c;
  c.sensitivity = s;
  return c;
}

// Findings written out by hand, independent of RuleFindings::add.
struct Found {
  // The order in both lists matters, because they are compared as whole vectors.
  std::vector<R> reject;
  std::vector<R> maybe;
  bool hard = false;
};

// Vector equality checks order as well as content, so a reason added too early or too late fails
// like a missing one. EXPECT rather than ASSERT lets all three mismatches show in one run.
void expect_findings(const RuleFindings& got, const Found& want) {
  EXPECT_EQ(got.reject_reasons, want.reject);
  EXPECT_EQ(got.maybe_reasons, want.maybe);
  EXPECT_EQ(got.hard_reject, want.hard);
}

// Builds the expected result for a single reason at a given severity, which covers the probes
// because each of them moves one fact across one limit.
Found one(R reason, S s) {
  switch (s) {
    case S::None:
      return {};
    case S::Maybe:
      return {.reject = {}, .maybe = {reason}, .hard = false};
    case S::Reject:
      return {.reject = {reason}, .maybe = {}, .hard = false};
    case S::Hard:
      // A hard finding is a reject that also raises the flag, so the reason still stands in the
      // reject list.
      return {.reject = {reason}, .maybe = {}, .hard = true};
  }
  // Reached only if the enum holds a value outside its named ones; the switch has no default so
  // that the compiler can warn about a new severity.
  return {};
}

const char* name_of(Sensitivity s) {
  switch (s) {
    case Sensitivity::Strict:
      return "strict";
    case Sensitivity::Balanced:
      return "balanced";
    case Sensitivity::Lenient:
      return "lenient";
  }
  return "?";
}

constexpr Sensitivity kAll[] = {Sensitivity::Strict, Sensitivity::Balanced, Sensitivity::Lenient};

// ---- The thresholds, read a second time, by name rather than by sensitivity ----

struct ThresholdRow {
  // The key that threshold() looks up, and the trace text when a value differs.
  const char* name;
  // A pointer to member lets one loop read a different field of the thresholds for each row.
  float SensitivityThresholds::*field;
  float strict, balanced, lenient;
};

// clang-format off
const ThresholdRow kSecondReading[] = {
    {"motionMild", &SensitivityThresholds::motion_mild, 0.3f, 0.4f, 0.6f},
    {"motionStrong", &SensitivityThresholds::motion_strong, 0.5f, 0.65f, 0.85f},
    {"motionSevere", &SensitivityThresholds::motion_severe, 0.85f, 0.9f, 0.97f},
    {"blurSevere", &SensitivityThresholds::blur_severe, 0.2f, 0.12f, 0.05f},
    {"blurStrongAbs", &SensitivityThresholds::blur_strong_abs, 0.5f, 0.5f, 0.12f},
    {"blurStrongRel", &SensitivityThresholds::blur_strong_rel, 0.75f, 0.68f, 0.4f},
    {"blurMildAbs", &SensitivityThresholds::blur_mild_abs, 0.7f, 0.6f, 0.25f},
    {"blurMildRel", &SensitivityThresholds::blur_mild_rel, 0.88f, 0.8f, 0.55f},
    {"subjectSevere", &SensitivityThresholds::subject_severe, 0.15f, 0.08f, 0.03f},
    {"subjectStrongAbs", &SensitivityThresholds::subject_strong_abs, 0.4f, 0.4f, 0.12f},
    {"subjectStrongRel", &SensitivityThresholds::subject_strong_rel, 0.7f, 0.62f, 0.35f},
    {"subjectMildAbs", &SensitivityThresholds::subject_mild_abs, 0.55f, 0.48f, 0.22f},
    {"subjectMildRel", &SensitivityThresholds::subject_mild_rel, 0.85f, 0.72f, 0.5f},
    {"eyeOpenMin", &SensitivityThresholds::eye_open_min, 0.5f, 0.35f, 0.2f},
    {"tiltMaybe", &SensitivityThresholds::tilt_maybe, 2.0f, 3.0f, 5.0f},
    {"tiltReject", &SensitivityThresholds::tilt_reject, 5.0f, kInf, kInf},
    {"exposureSevere", &SensitivityThresholds::exposure_severe, 0.15f, 0.06f, 0.02f},
    {"exposureStrongAbs", &SensitivityThresholds::exposure_strong_abs, 0.4f, 0.4f, 0.08f},
    {"exposureStrongRel", &SensitivityThresholds::exposure_strong_rel, 0.65f, 0.58f, 0.3f},
    {"exposureMildAbs", &SensitivityThresholds::exposure_mild_abs, 0.65f, 0.55f, 0.25f},
    {"exposureMildRel", &SensitivityThresholds::exposure_mild_rel, 0.8f, 0.7f, 0.5f},
    {"scoreMargin", &SensitivityThresholds::score_margin, 2.0f, 4.0f, 7.0f},
};
// clang-format on

TEST(SensitivityThresholds, EveryValueMatchesASecondReading) {
  // The comparison is exact, with no tolerance, since the probes below step by a single float and
  // need both readings to agree to the last bit. Infinity equals itself, so the tiltReject row
  // needs no special case.
  for (const ThresholdRow& row : kSecondReading) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(sensitivity_thresholds(Sensitivity::Strict).*row.field, row.strict);
    EXPECT_EQ(sensitivity_thresholds(Sensitivity::Balanced).*row.field, row.balanced);
    EXPECT_EQ(sensitivity_thresholds(Sensitivity::Lenient).*row.field, row.lenient);
  }
  EXPECT_TRUE(sensitivity_thresholds(Sensitivity::Strict).strict_mode);
  EXPECT_FALSE(sensitivity_thresholds(Sensitivity::Balanced).strict_mode);
  EXPECT_FALSE(sensitivity_thresholds(Sensitivity::Lenient).strict_mode);
}

// ---- Each threshold just below, at and just above, per sensitivity ----

float row_value(const ThresholdRow& row, Sensitivity s) {
  switch (s) {
    case Sensitivity::Strict:
      return row.strict;
    case Sensitivity::Balanced:
      return row.balanced;
    case Sensitivity::Lenient:
      return row.lenient;
  }
  return kNaN;
}

// Reads the handwritten table and not sensitivity_thresholds(), so the probe boundaries do not
// follow a wrong value in the code under test. An unknown name records a failure and returns NaN,
// which lets the run go on although the test has already failed.
float threshold(const char* name, Sensitivity s) {
  for (const ThresholdRow& row : kSecondReading) {
    if (std::string(row.name) == name) return row_value(row, s);
  }
  ADD_FAILURE() << "no threshold " << name;
  return kNaN;
}

// One probe: facts and references set up around one threshold, the boundary
// value b, and what the rules find just below b, at b and just above it.
struct Probe {
  std::string label;
  // For a relative test this is threshold times reference, in the unit of the fact being moved,
  // not the bare threshold.
  float boundary;
  // Receives the value to try and writes it into the fact under test, along with whatever
  // reference or face the rule needs.
  std::function<void(PhotoFacts&, CullReferences&, float)> set;
  // Here below and above mean numerically smaller and larger, not better and worse: low sharpness
  // is a fault, while low motion is not.
  Found below, at, above;
};

// Lists the probes for one sensitivity. Each is placed so that neighbouring limits stay clear of
// the boundary and the finding changes by one known step. The set functions outlive this call, so
// they hold their reference value by copy.
std::vector<Probe> probes_for(Sensitivity s) {
  auto t = [&](const char* n) { return threshold(n, s); };
  // Closed eyes have one limit, and the sensitivity decides what crossing it costs: a reject at
  // strict, a maybe elsewhere.
  const S eyes = s == Sensitivity::Strict ? S::Reject : S::Maybe;
  std::vector<Probe> p;
  auto motion = [](PhotoFacts& f, CullReferences&, float v) { f.motion_strength = v; };
  // Motion limits are inclusive, so the value at the boundary already has the higher level. The
  // sharpness of 1.0 from clean_facts() keeps Blurry out of the result.
  p.push_back({"motionMild", t("motionMild"), motion, {}, one(R::MotionBlur, S::Maybe), one(R::MotionBlur, S::Maybe)});
  p.push_back({"motionStrong", t("motionStrong"), motion, one(R::MotionBlur, S::Maybe), one(R::MotionBlur, S::Reject),
               one(R::MotionBlur, S::Reject)});
  p.push_back({"motionSevere", t("motionSevere"), motion, one(R::MotionBlur, S::Reject), one(R::MotionBlur, S::Hard),
               one(R::MotionBlur, S::Hard)});

  // The relative tests are kept out of the way with a large reference, or
  // the absolute ones by placing the relative boundary between two absolute ones.
  auto focus = [](float ref) {
    // Captures ref by value, because the closure is stored in a Probe and called after
    // probes_for() has returned.
    return [ref](PhotoFacts& f, CullReferences& r, float v) {
      f.sharpness_score = v;
      r.focus_ref = ref;
    };
  };
  // Sharpness limits are exclusive, so the boundary value itself falls to the next milder level.
  // With a reference of 1.0 at balanced, 0.12 is still below both strong limits, 0.5 and 0.68, and
  // so gives a plain reject.
  p.push_back({"blurSevere", t("blurSevere"), focus(1.0f), one(R::Blurry, S::Hard), one(R::Blurry, S::Reject),
               one(R::Blurry, S::Reject)});
  // The strong level needs the value below both the absolute and the relative limit. A reference
  // of 10 puts the relative one at 6.8 for balanced, so the absolute 0.5 alone decides.
  p.push_back({"blurStrongAbs", t("blurStrongAbs"), focus(10.0f), one(R::Blurry, S::Reject), one(R::Blurry, S::Maybe),
               one(R::Blurry, S::Maybe)});
  p.push_back({"blurMildAbs", t("blurMildAbs"), focus(10.0f), one(R::Blurry, S::Maybe), {}, {}});
  {
    // This puts the relative boundary at half the absolute strong limit. At balanced the reference
    // is about 0.368 and the boundary 0.25, above blurSevere at 0.12 and below 0.5, so neither of
    // those interferes. At 0.25 the mild limit of about 0.294 still holds, hence maybe.
    const float ref = 0.5f * t("blurStrongAbs") / t("blurStrongRel");
    // The boundary is the product of the threshold and the same float reference, not a rounded
    // literal such as 0.25, because a probe one float step wide leaves no room for a rounding
    // difference.
    p.push_back({"blurStrongRel", t("blurStrongRel") * ref, focus(ref), one(R::Blurry, S::Reject),
                 one(R::Blurry, S::Maybe), one(R::Blurry, S::Maybe)});
  }
  {
    // The boundary lands midway between the strong and mild absolute limits. At balanced that is
    // 0.55, between 0.5 and 0.6, with a reference of 0.6875; the strong test cannot hold there, so
    // crossing the boundary goes straight from maybe to nothing.
    const float ref = 0.5f * (t("blurStrongAbs") + t("blurMildAbs")) / t("blurMildRel");
    p.push_back({"blurMildRel", t("blurMildRel") * ref, focus(ref), one(R::Blurry, S::Maybe), {}, {}});
  }

  // A main face of 2% of the frame, large enough for every subject level.
  auto subject = [](float ref) {
    // The photo's own sharpness stays at 1.0. That matters because a focus fault of level 2 would
    // suppress the subject finding being probed.
    return [ref](PhotoFacts& f, CullReferences& r, float v) {
      f.face_area = 0.02f;
      f.face_sharpness = v;
      r.subject_ref = ref;
    };
  };
  const R so = R::SubjectOutOfFocus;
  p.push_back(
      {"subjectSevere", t("subjectSevere"), subject(1.0f), one(so, S::Hard), one(so, S::Reject), one(so, S::Reject)});
  p.push_back({"subjectStrongAbs", t("subjectStrongAbs"), subject(10.0f), one(so, S::Reject), one(so, S::Maybe),
               one(so, S::Maybe)});
  p.push_back({"subjectMildAbs", t("subjectMildAbs"), subject(10.0f), one(so, S::Maybe), {}, {}});
  {
    // Same placement as for blurStrongRel: at balanced the boundary is 0.2, between subjectSevere
    // at 0.08 and the absolute 0.4.
    const float ref = 0.5f * t("subjectStrongAbs") / t("subjectStrongRel");
    p.push_back({"subjectStrongRel", t("subjectStrongRel") * ref, subject(ref), one(so, S::Reject), one(so, S::Maybe),
                 one(so, S::Maybe)});
  }
  {
    // Midway between the absolute limits again, which at balanced is 0.44, between 0.4 and 0.48.
    const float ref = 0.5f * (t("subjectStrongAbs") + t("subjectMildAbs")) / t("subjectMildRel");
    p.push_back({"subjectMildRel", t("subjectMildRel") * ref, subject(ref), one(so, S::Maybe), {}, {}});
  }

  // An eye exactly at the limit counts as open, so the finding appears below it and nowhere else.
  p.push_back({"eyeOpenMin",
               t("eyeOpenMin"),
               [](PhotoFacts& f, CullReferences&, float v) { f.eye_open_values = {v}; },
               one(R::EyesClosed, eyes),
               {},
               {}});

  auto tilt = [](PhotoFacts& f, CullReferences&, float v) {
    f.tilt_reliable = true;
    f.tilt_degrees = v;
  };
  p.push_back({"tiltMaybe", t("tiltMaybe"), tilt, {}, one(R::Tilted, S::Maybe), one(R::Tilted, S::Maybe)});
  // An infinite limit means tilt alone never reaches reject at this sensitivity, and there is no
  // float on its far side to probe. Skipping it is why strict has one probe more than the others.
  if (std::isfinite(t("tiltReject"))) {
    p.push_back({"tiltReject", t("tiltReject"), tilt, one(R::Tilted, S::Maybe), one(R::Tilted, S::Reject),
                 one(R::Tilted, S::Reject)});
  }
  // The largest tilt judged is the same everywhere, and above every tiltMaybe.
  const S at12 = std::isfinite(t("tiltReject")) ? S::Reject : S::Maybe;
  p.push_back({"largestTilt", 12.0f, tilt, one(R::Tilted, at12), one(R::Tilted, at12), {}});
  // On the negative side the order flips: the next float below -12 has the larger magnitude and is
  // ignored, while the one above it is still judged.
  p.push_back({"largestTiltNegative", -12.0f, tilt, {}, one(R::Tilted, at12), one(R::Tilted, at12)});

  // The bright side: no face-lit relief and no face to confirm against.
  auto exposure = [](float ref) {
    return [ref](PhotoFacts& f, CullReferences& r, float v) {
      f.exposure_over = true;
      f.exposure_quality = v;
      r.exposure_ref = ref;
    };
  };
  const R ov = R::Overexposed;
  p.push_back({"exposureSevere", t("exposureSevere"), exposure(1.0f), one(ov, S::Hard), one(ov, S::Reject),
               one(ov, S::Reject)});
  p.push_back({"exposureStrongAbs", t("exposureStrongAbs"), exposure(10.0f), one(ov, S::Reject), one(ov, S::Maybe),
               one(ov, S::Maybe)});
  p.push_back({"exposureMildAbs", t("exposureMildAbs"), exposure(10.0f), one(ov, S::Maybe), {}, {}});
  {
    // At balanced the boundary is 0.2, between exposureSevere at 0.06 and the absolute 0.4.
    const float ref = 0.5f * t("exposureStrongAbs") / t("exposureStrongRel");
    p.push_back({"exposureStrongRel", t("exposureStrongRel") * ref, exposure(ref), one(ov, S::Reject),
                 one(ov, S::Maybe), one(ov, S::Maybe)});
  }
  {
    // At balanced the boundary is 0.475, between the absolute limits 0.4 and 0.55.
    const float ref = 0.5f * (t("exposureStrongAbs") + t("exposureMildAbs")) / t("exposureMildRel");
    p.push_back({"exposureMildRel", t("exposureMildRel") * ref, exposure(ref), one(ov, S::Maybe), {}, {}});
  }
  return p;
}

TEST(PhotoRules, EachThresholdJustBelowAtAndAbove) {
  // Counts the checks made, so that a probe dropped from the list, or a loop that runs empty,
  // fails the test instead of passing unnoticed.
  int probed = 0;
  for (Sensitivity s : kAll) {
    const CullSettings settings = settings_at(s);
    for (const Probe& probe : probes_for(s)) {
      // nextafter gives the adjacent floats, the closest values that can tell an inclusive limit
      // from an exclusive one.
      const float values[] = {std::nextafter(probe.boundary, -kInf), probe.boundary,
                              std::nextafter(probe.boundary, kInf)};
      // Same order as values; the index i pairs each input with its expected finding.
      const Found* wants[] = {&probe.below, &probe.at, &probe.above};
      for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(std::string(name_of(s)) + " " + probe.label + " " + (i == 0 ? "below" : i == 1 ? "at" : "above"));
        // Facts and references are rebuilt for every value, so nothing set by one probe leaks into
        // the next.
        PhotoFacts facts = clean_facts();
        CullReferences refs;
        probe.set(facts, refs, values[i]);
        expect_findings(photo_rules(facts, refs, settings, sensitivity_thresholds(s)), *wants[i]);
        ++probed;
      }
    }
  }
  // 23 probes at strict (with tiltReject), 22 at the others, three values each.
  EXPECT_EQ(probed, 3 * (23 + 22 + 22));
}

// ---- Worked cases ----

struct Case {
  const char* label;
  Sensitivity sensitivity;
  // Also takes the settings, so a case can turn a switch off or change the mode.
  std::function<void(PhotoFacts&, CullReferences&, CullSettings&)> set;
  Found want;
};

void run_cases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PhotoFacts facts = clean_facts();
    CullReferences refs;
    CullSettings settings = settings_at(c.sensitivity);
    // Runs last, so a case can override anything prepared above, and the thresholds below are then
    // read for whatever sensitivity it leaves in the settings.
    c.set(facts, refs, settings);
    expect_findings(photo_rules(facts, refs, settings, sensitivity_thresholds(settings.sensitivity)), c.want);
  }
}

using F = PhotoFacts;
using Refs = CullReferences;
using Set = CullSettings;
constexpr auto kStrict = Sensitivity::Strict;
constexpr auto kBalanced = Sensitivity::Balanced;
constexpr auto kLenient = Sensitivity::Lenient;

// The labels speak of levels: 1 is the mild limit and normally gives maybe, 2 is strong and gives
// reject, 3 is severe and gives hard. Motion and focus are graded separately, then weighed against
// each other and against any sharp subject.
TEST(PhotoRules, BlurFamily) {
  const Case cases[] = {
      {"motion level 2, focus level 0: motion blur at reject only",
       kBalanced,
       [](F& f, Refs&, Set&) {
         f.motion_strength = 0.7f;
         f.sharpness_score = 0.9f;
       },
       {.reject = {R::MotionBlur}, .maybe = {}, .hard = false}},
      {"focus level 3 without motion: blurry at hard",
       kBalanced,
       [](F& f, Refs&, Set&) {
         // Motion of 0.2 is below motionMild at 0.4, so nothing explains the blur, and 0.1 is
         // below blurSevere at 0.12.
         f.motion_strength = 0.2f;
         f.sharpness_score = 0.1f;
       },
       {.reject = {R::Blurry}, .maybe = {}, .hard = true}},
      {"0.3 against a focus reference of 0.5: level 2",
       kBalanced,
       [](F& f, Refs& r, Set&) {
         // The relative strong limit is 0.68 x 0.5 = 0.34, and 0.3 is below that as well as below
         // the absolute 0.5.
         f.sharpness_score = 0.3f;
         r.focus_ref = 0.5f;
       },
       {.reject = {R::Blurry}, .maybe = {}, .hard = false}},
      {"0.3 against a focus reference of 0.4: only the mild test holds",
       kBalanced,
       [](F& f, Refs& r, Set&) {
         // Now the strong limit is 0.68 x 0.4 = 0.272, which 0.3 misses, while the mild limit of
         // 0.8 x 0.4 = 0.32 still catches it.
         f.sharpness_score = 0.3f;
         r.focus_ref = 0.4f;
       },
       {.reject = {}, .maybe = {R::Blurry}, .hard = false}},
      {"motion as strong as the focus fault explains it",
       kBalanced,
       [](F& f, Refs&, Set&) {
         // Equal levels are enough for motion to account for the softness, so Blurry is left out.
         f.motion_strength = 0.7f;  // level 2
         f.sharpness_score = 0.3f;  // level 2 at the default reference 0.85
       },
       {.reject = {R::MotionBlur}, .maybe = {}, .hard = false}},
      {"mild motion under a worse focus fault: both, motion first",
       kBalanced,
       [](F& f, Refs&, Set&) {
         // Focus outranks motion here, so both are reported, each at its own severity; the hard
         // flag comes from Blurry.
         f.motion_strength = 0.5f;   // level 1
         f.sharpness_score = 0.05f;  // level 3
       },
       {.reject = {R::Blurry}, .maybe = {R::MotionBlur}, .hard = true}},
      {"a 2% face at 0.8 while still: sharp, nothing at all",
       kBalanced,
       [](F& f, Refs&, Set&) {
         // The sharp face removes the whole family, both the mild motion and a sharpness that
         // would otherwise be hard.
         f.face_area = 0.02f;
         f.face_sharpness = 0.8f;
         f.motion_strength = 0.64f;  // level 1, below motionStrong
         f.sharpness_score = 0.05f;
       },
       {}},
      {"the same face at motionStrong: required 0.9, family capped at maybe",
       kBalanced,
       [](F& f, Refs&, Set&) {
         f.face_area = 0.02f;
         f.face_sharpness = 0.8f;
         // From motionStrong on, a face needs 0.9 to spare the photo. At 0.8 it falls short but
         // still lowers both findings to maybe and clears the hard flag that Blurry would have
         // raised.
         f.motion_strength = 0.65f;
         f.sharpness_score = 0.05f;
       },
       {.reject = {}, .maybe = {R::MotionBlur, R::Blurry}, .hard = false}},
      {"a face below the big-face area gives no sparing",
       kBalanced,
       [](F& f, Refs&, Set&) {
         f.face_area = 0.0049f;
         f.face_sharpness = 0.95f;
         f.sharpness_score = 0.05f;
       },
       {.reject = {R::Blurry}, .maybe = {}, .hard = true}},
      {"a sharp stand-in subject spares the photo whatever its size",
       kBalanced,
       [](F& f, Refs&, Set&) {
         // No face area is set, so the sparing cannot come from the main face.
         f.subject_sharpness = 0.75f;
         f.sharpness_score = 0.05f;
       },
       {}},
      {"a subject at 0.8 in strong motion only caps the family",
       kStrict,
       [](F& f, Refs&, Set&) {
         // Without the cap, motion of 0.9 would be hard, as strict puts motionSevere at 0.85.
         f.subject_sharpness = 0.8f;
         f.motion_strength = 0.9f;  // level 3 at strict
       },
       {.reject = {}, .maybe = {R::MotionBlur}, .hard = false}},
      {"a 1% face with very low sharpness in a sharp photo: subject at maybe only",
       kBalanced,
       [](F& f, Refs&, Set&) {
         // The sharpness of 0.01 is below subjectSevere, so it is the small area that holds the
         // finding at maybe.
         f.face_area = 0.01f;
         f.face_sharpness = 0.01f;
       },
       {.reject = {}, .maybe = {R::SubjectOutOfFocus}, .hard = false}},
      {"at the small-face area the subject level holds",
       kBalanced,
       [](F& f, Refs&, Set&) {
         // The area limit is inclusive: the same sharpness at exactly 0.012 keeps its full
         // severity.
         f.face_area = 0.012f;
         f.face_sharpness = 0.01f;
       },
       {.reject = {R::SubjectOutOfFocus}, .maybe = {}, .hard = true}},
      {"focus level 2 never adds the subject finding",
       kBalanced,
       [](F& f, Refs&, Set&) {
         // The face alone would be hard. Once the whole photo is out of focus, Blurry covers it
         // and the hard flag stays down.
         f.face_area = 0.02f;
         f.face_sharpness = 0.01f;
         f.sharpness_score = 0.3f;
       },
       {.reject = {R::Blurry}, .maybe = {}, .hard = false}},
      {"focus level 1 still adds it, after blurry",
       kBalanced,
       [](F& f, Refs&, Set&) {
         f.face_area = 0.02f;
         f.face_sharpness = 0.01f;
         // Just under the mild limit of 0.6 but above the strong 0.5, so focus is at level 1 and
         // the subject is still judged on its own.
         f.sharpness_score = 0.59f;
       },
       {.reject = {R::SubjectOutOfFocus}, .maybe = {R::Blurry}, .hard = true}},
      {"another sharp face: no subject finding",
       kBalanced,
       [](F& f, Refs&, Set&) {
         f.face_area = 0.02f;
         f.face_sharpness = 0.01f;
         f.other_sharp_face = true;
       },
       {}},
      {"an extreme pose: no subject finding",
       kBalanced,
       [](F& f, Refs&, Set&) {
         f.face_area = 0.02f;
         f.face_sharpness = 0.01f;
         f.extreme_pose = true;
       },
       {}},
      {"every blur switch off: a fully blurred photo passes",
       kBalanced,
       [](F& f, Refs&, Set& s) {
         f.sharpness_score = 0.0f;
         f.motion_strength = 1.0f;
         f.face_area = 0.02f;
         f.face_sharpness = 0.0f;
         s.detect_blur = false;
         s.detect_motion_blur = false;
         s.detect_subject_focus = false;
       },
       {}},
      {"blur off alone: motion and subject still judged",
       kBalanced,
       [](F& f, Refs&, Set& s) {
         // With the switch on, 0.59 would add Blurry at maybe. It also stays short of focus level
         // 2, which would hide the subject finding.
         f.motion_strength = 0.5f;
         f.sharpness_score = 0.59f;
         f.face_area = 0.02f;
         f.face_sharpness = 0.01f;
         s.detect_blur = false;
       },
       {.reject = {R::SubjectOutOfFocus}, .maybe = {R::MotionBlur}, .hard = true}},
      {"motion off alone: blurry judged against the motion level",
       kBalanced,
       [](F& f, Refs&, Set& s) {
         // Motion is still graded with its switch off. Both faults are at level 3, so motion
         // explains the blur, and turning off its finding does not bring Blurry out in its place.
         f.motion_strength = 0.95f;
         f.sharpness_score = 0.05f;
         s.detect_motion_blur = false;
       },
       {}},
  };
  run_cases(cases);
}

// In this mode level 1 is dropped and a level 2 finding on its own falls to maybe, while focus
// level 3 stays hard. Whether that hard finding is named motion blur or blurry depends on the
// motion level.
TEST(PhotoRules, ArtisticBlur) {
  auto artistic = [](float motion, float sharpness) {
    return [=](F& f, Refs&, Set& s) {
      s.artistic_blur = true;
      f.motion_strength = motion;
      f.sharpness_score = sharpness;
    };
  };
  const Case cases[] = {
      {"motion level 1 adds nothing", kBalanced, artistic(0.5f, 1.0f), {}},
      {"motion level 2 adds motion blur at maybe",
       kBalanced,
       artistic(0.7f, 1.0f),
       {.reject = {}, .maybe = {R::MotionBlur}, .hard = false}},
      {"focus level 1 adds nothing", kBalanced, artistic(0.0f, 0.55f), {}},
      {"focus level 2 without motion: blurry at maybe",
       kBalanced,
       artistic(0.0f, 0.3f),
       {.reject = {}, .maybe = {R::Blurry}, .hard = false}},
      {"focus level 3: blurry at hard",
       kBalanced,
       artistic(0.0f, 0.05f),
       {.reject = {R::Blurry}, .maybe = {}, .hard = true}},
      {"focus level 3 under motion level 3: motion blur at hard instead",
       kBalanced,
       artistic(0.95f, 0.05f),
       {.reject = {R::MotionBlur}, .maybe = {}, .hard = true}},
      {"no subject finding at all",
       kBalanced,
       [](F& f, Refs&, Set& s) {
         // In the ordinary mode a 2% face with zero sharpness would be a hard SubjectOutOfFocus.
         s.artistic_blur = true;
         f.face_area = 0.02f;
         f.face_sharpness = 0.0f;
       },
       {}},
  };
  run_cases(cases);
}

TEST(PhotoRules, EyesTiltAndExposure) {
  auto eyes = [](std::vector<float> values) { return [values](F& f, Refs&, Set&) { f.eye_open_values = values; }; };
  auto tilt = [](float degrees) {
    return [degrees](F& f, Refs&, Set&) {
      f.tilt_reliable = true;
      f.tilt_degrees = degrees;
    };
  };
  // Sets up the underexposed side. The quality is graded first; when it comes from the face, the
  // overall score must confirm a bad grade, and a well-lit face can then lower it.
  auto dark = [](float quality, bool fromFace, float score, bool faceLit) {
    return [=](F& f, Refs&, Set&) {
      f.exposure_over = false;
      f.exposure_quality = quality;
      f.exposure_from_face = fromFace;
      f.exposure_score = score;
      f.face_lit_ok = faceLit;
    };
  };
  const Case cases[] = {
      {"strict: one value below 0.5 rejects",
       kStrict,
       eyes({0.9f, 0.49f}),
       {.reject = {R::EyesClosed}, .maybe = {}, .hard = false}},
      {"balanced: below 0.35 is maybe",
       kBalanced,
       eyes({0.34f}),
       {.reject = {}, .maybe = {R::EyesClosed}, .hard = false}},
      {"balanced: 0.4 counts as open", kBalanced, eyes({0.4f, 0.9f}), {}},
      {"lenient: 0.2 is not below 0.2", kLenient, eyes({0.2f}), {}},
      {"no judged face, no finding", kStrict, eyes({}), {}},
      {"a NaN value is not below the limit", kStrict, eyes({kNaN}), {}},
      {"eyes switch off",
       kStrict,
       [](F& f, Refs&, Set& s) {
         // A value of 0.0 would reject at strict, so the empty result comes from the switch alone.
         f.eye_open_values = {0.0f};
         s.detect_eyes_closed = false;
       },
       {}},
      {"tilt 12 is judged", kStrict, tilt(12.0f), {.reject = {R::Tilted}, .maybe = {}, .hard = false}},
      {"tilt 12.5 is ignored", kStrict, tilt(12.5f), {}},
      {"balanced 4 degrees: maybe", kBalanced, tilt(4.0f), {.reject = {}, .maybe = {R::Tilted}, .hard = false}},
      {"strict 5 degrees: reject", kStrict, tilt(5.0f), {.reject = {R::Tilted}, .maybe = {}, .hard = false}},
      {"strict -5 degrees: reject", kStrict, tilt(-5.0f), {.reject = {R::Tilted}, .maybe = {}, .hard = false}},
      {"lenient 20 degrees: nothing", kLenient, tilt(20.0f), {}},
      {"a NaN tilt: nothing", kStrict, tilt(kNaN), {}},
      {"an infinite tilt: nothing", kStrict, tilt(-kInf), {}},
      {"an unreliable tilt: nothing",
       kStrict,
       [](F& f, Refs&, Set&) {
         // Eight degrees lies between the strict reject limit of 5 and the largest judged tilt of
         // 12, so it would reject if the reading were reliable.
         f.tilt_reliable = false;
         f.tilt_degrees = 8.0f;
       },
       {}},
      {"tilt switch off",
       kStrict,
       [](F& f, Refs&, Set& s) {
         f.tilt_reliable = true;
         f.tilt_degrees = 8.0f;
         s.detect_tilt = false;
       },
       {}},
      {"face exposure hard, overall 0.5 does not confirm: maybe",
       kBalanced,
       dark(0.05f, true, 0.5f, false),
       {.reject = {}, .maybe = {R::Underexposed}, .hard = false}},
      {"face exposure hard, overall 0.05 confirms: hard",
       kBalanced,
       dark(0.05f, true, 0.05f, false),
       {.reject = {R::Underexposed}, .maybe = {}, .hard = true}},
      {"confirmed hard but the face is lit well enough: maybe",
       kBalanced,
       dark(0.05f, true, 0.05f, true),
       {.reject = {}, .maybe = {R::Underexposed}, .hard = false}},
      {"strict: no face-lit relief",
       kStrict,
       dark(0.05f, true, 0.05f, true),
       {.reject = {R::Underexposed}, .maybe = {}, .hard = true}},
      {"overall exposure confirms at the strong level",
       kBalanced,
       dark(0.05f, true, 0.39f, false),
       {.reject = {R::Underexposed}, .maybe = {}, .hard = true}},
      {"overall 0.4 misses the strong level",
       kBalanced,
       dark(0.05f, true, 0.4f, false),
       {.reject = {}, .maybe = {R::Underexposed}, .hard = false}},
      {"overall 0.3 misses the relative strong level of a 0.5 reference",
       kBalanced,
       [](F& f, Refs& r, Set&) {
         // The quality of 0.05 is below exposureSevere at 0.06, so the finding would be hard if
         // the overall score confirmed it.
         f.exposure_quality = 0.05f;
         f.exposure_from_face = true;
         f.exposure_score = 0.3f;  // 0.3 < 0.4, but not below 0.58 x 0.5 = 0.29
         r.exposure_ref = 0.5f;
       },
       {.reject = {}, .maybe = {R::Underexposed}, .hard = false}},
      {"not from the face: no confirmation needed",
       kBalanced,
       dark(0.05f, false, 1.0f, false),
       {.reject = {R::Underexposed}, .maybe = {}, .hard = true}},
      {"face-lit relief only on the dark side",
       kBalanced,
       [](F& f, Refs&, Set&) {
         // The well-lit face would lower an underexposed photo to maybe; on the bright side the
         // hard finding stands.
         f.exposure_over = true;
         f.exposure_quality = 0.05f;
         f.face_lit_ok = true;
       },
       {.reject = {R::Overexposed}, .maybe = {}, .hard = true}},
      {"dark side switch off",
       kBalanced,
       [](F& f, Refs&, Set& s) {
         // exposure_over keeps its default, which puts the photo on the dark side, where a quality
         // of 0 would be hard.
         f.exposure_quality = 0.0f;
         s.detect_underexposed = false;
       },
       {}},
      {"the bright switch does not cover the dark side",
       kBalanced,
       [](F& f, Refs&, Set& s) {
         f.exposure_quality = 0.0f;
         s.detect_overexposed = false;
       },
       {.reject = {R::Underexposed}, .maybe = {}, .hard = true}},
      {"a NaN quality grades as none", kStrict, [](F& f, Refs&, Set&) { f.exposure_quality = kNaN; }, {}},
  };
  run_cases(cases);
}

TEST(PhotoRules, NonFiniteFactsAddNothingOfTheirOwn) {
  const Case cases[] = {
      {"NaN sharpness, NaN motion",
       kStrict,
       [](F& f, Refs&, Set&) {
         // Every ordered comparison with NaN is false, so neither a "below the limit" nor an "at
         // or above the limit" test can hold, and both grades stay at none.
         f.sharpness_score = kNaN;
         f.motion_strength = kNaN;
       },
       {}},
      {"NaN focus reference: only the severe test can hold",
       kStrict,
       [](F& f, Refs& r, Set&) {
         // At strict 0.3 is not below the severe 0.2. It is below the absolute strong limit of
         // 0.5, but a NaN reference makes the relative limit NaN, so the strong and mild tests
         // both fail.
         f.sharpness_score = 0.3f;
         r.focus_ref = kNaN;
       },
       {}},
      {"+inf motion is severe",
       kBalanced,
       [](F& f, Refs&, Set&) { f.motion_strength = kInf; },
       {.reject = {R::MotionBlur}, .maybe = {}, .hard = true}},
      {"NaN face sharpness: no subject finding, no sparing",
       kBalanced,
       [](F& f, Refs&, Set&) {
         // A NaN sharpness cannot reach the level that spares a photo, so the photo's own focus
         // fault stays hard.
         f.face_area = 0.02f;
         f.face_sharpness = kNaN;
         f.sharpness_score = 0.05f;
       },
       {.reject = {R::Blurry}, .maybe = {}, .hard = true}},
  };
  run_cases(cases);
}

// Trips several families at once to fix the order of their reasons: blur first, then eyes, tilt
// and exposure. Focus is worse than motion, so both blur reasons appear, and the single hard flag
// comes from Blurry, the one finding here at the severe level.
TEST(PhotoRules, FamiliesAddInTheirOrder) {
  PhotoFacts f = clean_facts();
  f.motion_strength = 0.6f;  // level 2 at strict
  f.sharpness_score = 0.1f;  // level 3
  f.eye_open_values = {0.1f};
  f.tilt_reliable = true;
  f.tilt_degrees = -6.0f;
  // Above exposureSevere at 0.15 and below the absolute strong limit of 0.4, so this rejects
  // without being hard itself.
  f.exposure_quality = 0.3f;  // reject at strict against the default reference
  const RuleFindings got = photo_rules(f, CullReferences{}, settings_at(kStrict), sensitivity_thresholds(kStrict));
  expect_findings(
      got,
      {.reject = {R::MotionBlur, R::Blurry, R::EyesClosed, R::Tilted, R::Underexposed}, .maybe = {}, .hard = true});
}

}  // namespace
}  // namespace marlun::cull
