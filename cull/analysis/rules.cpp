// The single-photo rules: blur, eyes, tilt and exposure, in that order.

#include <algorithm>
#include <cmath>
#include <limits>

#include "cull/analysis/score.hpp"

namespace marlun::cull {

namespace {

// Tilt is judged only up to 12 degrees, so this limit is never reached and the finding stays at
// Maybe.
constexpr float kNever = std::numeric_limits<float>::infinity();

// clang-format off
constexpr SensitivityThresholds kStrict{
    .motion_mild = 0.3f, .motion_strong = 0.5f, .motion_severe = 0.85f,
    .blur_severe = 0.2f, .blur_strong_abs = 0.5f, .blur_strong_rel = 0.75f, .blur_mild_abs = 0.7f, .blur_mild_rel = 0.88f,
    .subject_severe = 0.15f, .subject_strong_abs = 0.4f, .subject_strong_rel = 0.7f,
    .subject_mild_abs = 0.55f, .subject_mild_rel = 0.85f,
    .eye_open_min = 0.5f,
    .tilt_maybe = 2.0f, .tilt_reject = 5.0f,
    .exposure_severe = 0.15f, .exposure_strong_abs = 0.4f, .exposure_strong_rel = 0.65f,
    .exposure_mild_abs = 0.65f, .exposure_mild_rel = 0.8f,
    .score_margin = 2.0f, .strict_mode = true};
// With strict_mode off, closed eyes give Maybe, and a well-lit face can hold underexposure at
// Maybe.
constexpr SensitivityThresholds kBalanced{
    .motion_mild = 0.4f, .motion_strong = 0.65f, .motion_severe = 0.9f,
    .blur_severe = 0.12f, .blur_strong_abs = 0.5f, .blur_strong_rel = 0.68f, .blur_mild_abs = 0.6f, .blur_mild_rel = 0.8f,
    .subject_severe = 0.08f, .subject_strong_abs = 0.4f, .subject_strong_rel = 0.62f,
    .subject_mild_abs = 0.48f, .subject_mild_rel = 0.72f,
    .eye_open_min = 0.35f,
    .tilt_maybe = 3.0f, .tilt_reject = kNever,
    .exposure_severe = 0.06f, .exposure_strong_abs = 0.4f, .exposure_strong_rel = 0.58f,
    .exposure_mild_abs = 0.55f, .exposure_mild_rel = 0.7f,
    .score_margin = 4.0f, .strict_mode = false};
// The absolute limits weigh more here: with a focus reference of 0.85 the strong share is 0.34,
// far above 0.12. The share decides only for a reference below 0.3.
constexpr SensitivityThresholds kLenient{
    .motion_mild = 0.6f, .motion_strong = 0.85f, .motion_severe = 0.97f,
    .blur_severe = 0.05f, .blur_strong_abs = 0.12f, .blur_strong_rel = 0.4f, .blur_mild_abs = 0.25f, .blur_mild_rel = 0.55f,
    .subject_severe = 0.03f, .subject_strong_abs = 0.12f, .subject_strong_rel = 0.35f,
    .subject_mild_abs = 0.22f, .subject_mild_rel = 0.5f,
    .eye_open_min = 0.2f,
    .tilt_maybe = 5.0f, .tilt_reject = kNever,
    .exposure_severe = 0.02f, .exposure_strong_abs = 0.08f, .exposure_strong_rel = 0.3f,
    .exposure_mild_abs = 0.25f, .exposure_mild_rel = 0.5f,
    .score_margin = 7.0f, .strict_mode = false};
// clang-format on

constexpr float kRequiredSharpness = 0.75f;
constexpr float kRequiredSharpnessInMotion = 0.9f;
// Overlaps with the small-face limit: a face of area 0.008 can excuse blur when sharp, yet its own
// softness stops at Maybe.
constexpr float kBigFaceArea = 0.005f;
constexpr float kSmallFaceArea = 0.012f;
constexpr float kLargestTiltJudged = 12.0f;

// Three-step grading shared by focus, subject and exposure: severe alone, the
// other two levels both under an absolute and under a share of the run's
// reference. Every comparison with NaN is false, so NaN grades as none.
Severity grade(float v, float severe, float strong_abs, float strong_rel, float mild_abs, float mild_rel, float ref) {
  // Severe ignores the reference. For Balanced focus, 0.45 with a reference of 0.85 is below both
  // 0.5 and 0.578 and gives Reject. In a softer run with a reference of 0.6 the share is 0.408, so
  // it gives only Maybe.
  if (v < severe) return Severity::Hard;
  if (v < strong_abs && v < strong_rel * ref) return Severity::Reject;
  if (v < mild_abs && v < mild_rel * ref) return Severity::Maybe;
  return Severity::None;
}

bool at_least(const std::optional<float>& v, float limit) { return v.has_value() && *v >= limit; }

// Relies on Severity being ordered from None through Maybe and Reject to Hard; Hard comes down to
// Maybe too.
Severity capped(Severity s, bool cap) { return cap && s > Severity::Maybe ? Severity::Maybe : s; }

// With artistic blur on, only strong faults count, and a strong one is not rejected outright.
Severity artistic(Severity s) {
  switch (s) {
    case Severity::Hard:
      return Severity::Hard;
    case Severity::Reject:
      return Severity::Maybe;
    default:
      return Severity::None;
  }
}

// Grades motion, overall focus and the main face in turn. One detection switched on is enough to
// run it, and the switches then decide which findings are added. A lead that reaches the required
// sharpness ends all three checks.
void blur_family(const PhotoFacts& f, const CullReferences& refs, const CullSettings& settings,
                 const SensitivityThresholds& t, RuleFindings& out) {
  if (!settings.detect_blur && !settings.detect_motion_blur && !settings.detect_subject_focus) return;
  const float required = f.motion_strength >= t.motion_strong ? kRequiredSharpnessInMotion : kRequiredSharpness;
  const bool big_face = f.face_area >= kBigFaceArea;
  if ((big_face && at_least(f.face_sharpness, required)) || at_least(f.subject_sharpness, required)) return;
  // Can be true only under strong motion, where 0.9 was required: a lead between 0.75 and 0.9 does
  // not clear the photo but holds its findings at Maybe.
  const bool cap =
      (big_face && at_least(f.face_sharpness, kRequiredSharpness)) || at_least(f.subject_sharpness, kRequiredSharpness);

  Severity motion = Severity::None;
  if (f.motion_strength >= t.motion_severe) {
    motion = Severity::Hard;
  } else if (f.motion_strength >= t.motion_strong) {
    motion = Severity::Reject;
  } else if (f.motion_strength >= t.motion_mild) {
    motion = Severity::Maybe;
  }
  const float s = f.sharpness_score;
  const Severity focus =
      grade(s, t.blur_severe, t.blur_strong_abs, t.blur_strong_rel, t.blur_mild_abs, t.blur_mild_rel, refs.focus_ref);

  Severity motion_finding = settings.artistic_blur ? artistic(motion) : motion;
  Severity blur_finding = Severity::None;
  // Blur counts only when it is worse than the motion, so the same softness is not reported twice.
  // The grades are compared before artistic lowers them.
  if (motion < focus) blur_finding = settings.artistic_blur ? artistic(focus) : focus;
  if (settings.detect_motion_blur) out.add(CullReason::MotionBlur, capped(motion_finding, cap));
  if (settings.detect_blur) out.add(CullReason::Blurry, capped(blur_finding, cap));

  // The face is judged by itself only when the whole frame is not already strongly blurred. With
  // another sharp face or an extreme pose, softness of the main face need not mean missed focus.
  if (settings.artistic_blur || focus > Severity::Maybe || !f.face_sharpness.has_value() || f.other_sharp_face ||
      f.extreme_pose) {
    return;
  }
  Severity subject = grade(*f.face_sharpness, t.subject_severe, t.subject_strong_abs, t.subject_strong_rel,
                           t.subject_mild_abs, t.subject_mild_rel, refs.subject_ref);
  // A small face's softness is not enough to reject the whole photo.
  if (!(f.face_area >= kSmallFaceArea) && subject > Severity::Maybe) subject = Severity::Maybe;
  if (settings.detect_subject_focus) out.add(CullReason::SubjectOutOfFocus, capped(subject, cap));
}

// One closed face is enough, main or not. A value of 0.4 is closed under Strict and gives Reject,
// while Balanced, at 0.35, lets it pass.
void eyes_rule(const PhotoFacts& f, const CullSettings& settings, const SensitivityThresholds& t, RuleFindings& out) {
  if (!settings.detect_eyes_closed) return;
  const bool any_closed =
      std::any_of(f.eye_open_values.begin(), f.eye_open_values.end(), [&](float v) { return v < t.eye_open_min; });
  if (any_closed) out.add(CullReason::EyesClosed, t.strict_mode ? Severity::Reject : Severity::Maybe);
}

// The sign is dropped, so both directions count alike. 5.5 degrees give Reject under Strict and
// Maybe under Balanced; 13 give nothing.
void tilt_rule(const PhotoFacts& f, const CullSettings& settings, const SensitivityThresholds& t, RuleFindings& out) {
  if (!settings.detect_tilt || !f.tilt_reliable) return;
  const float a = std::fabs(f.tilt_degrees);
  if (!(a <= kLargestTiltJudged)) return;  // beyond the judged range, or not a number
  if (a >= t.tilt_reject) {
    out.add(CullReason::Tilted, Severity::Reject);
  } else if (a >= t.tilt_maybe) {
    out.add(CullReason::Tilted, Severity::Maybe);
  }
}

// Judges one direction only, the one exposure_over names, and only if its detection is on.
void exposure_rule(const PhotoFacts& f, const CullReferences& refs, const CullSettings& settings,
                   const SensitivityThresholds& t, RuleFindings& out) {
  const bool bright = f.exposure_over;
  if (!(bright ? settings.detect_overexposed : settings.detect_underexposed)) return;
  Severity level = grade(f.exposure_quality, t.exposure_severe, t.exposure_strong_abs, t.exposure_strong_rel,
                         t.exposure_mild_abs, t.exposure_mild_rel, refs.exposure_ref);
  // A face's skin alone does not reject a photo whose overall exposure disagrees.
  if (level >= Severity::Reject && f.exposure_from_face) {
    // The overall score is held to the same limits as the quality. Under Balanced a face quality
    // of 0.05 grades Hard, but an overall score of 0.7 brings it down to Maybe.
    const float h = f.exposure_score;
    const bool confirmed =
        h < t.exposure_severe || (h < t.exposure_strong_abs && h < t.exposure_strong_rel * refs.exposure_ref);
    if (!confirmed) level = Severity::Maybe;
  }
  // Covers dark photos only; a lit face does not soften overexposure.
  if (!bright && !t.strict_mode && f.face_lit_ok && level >= Severity::Reject) level = Severity::Maybe;
  out.add(bright ? CullReason::Overexposed : CullReason::Underexposed, level);
}

}  // namespace

// None adds nothing, so rules can pass a grade on unchecked. Hard joins the reject list and also
// sets hard_reject, which no rule clears, so one hard finding marks the whole photo.
void RuleFindings::add(CullReason reason, Severity severity) {
  switch (severity) {
    case Severity::None:
      return;
    case Severity::Maybe:
      maybe_reasons.push_back(reason);
      return;
    case Severity::Reject:
      reject_reasons.push_back(reason);
      return;
    case Severity::Hard:
      reject_reasons.push_back(reason);
      hard_reject = true;
      return;
  }
}

// The reference is to a constant that lives as long as the program, so callers may keep it.
const SensitivityThresholds& sensitivity_thresholds(Sensitivity sensitivity) {
  switch (sensitivity) {
    case Sensitivity::Strict:
      return kStrict;
    case Sensitivity::Lenient:
      return kLenient;
    case Sensitivity::Balanced:
      break;
  }
  return kBalanced;
}

// Does not read settings.sensitivity: the thresholds passed in decide, so they have to match it.
// Each rule appends to out, so this call order is also the order of the reasons within each list.
RuleFindings photo_rules(const PhotoFacts& facts, const CullReferences& refs, const CullSettings& settings,
                         const SensitivityThresholds& thresholds) {
  RuleFindings out;
  blur_family(facts, refs, settings, thresholds, out);
  eyes_rule(facts, settings, thresholds, out);
  tilt_rule(facts, settings, thresholds, out);
  exposure_rule(facts, refs, settings, thresholds, out);
  return out;
}

}  // namespace marlun::cull
