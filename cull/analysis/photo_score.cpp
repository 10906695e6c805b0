/*
 * Turns the facts of each photo into a score from 0 to 100, measured partly against the rest of
 * the run. cull_references has to come first, as it reduces the facts of many photos to a few
 * reference values. score_breakdown reads only the aesthetic ones; the focus, subject and exposure
 * references serve the rules. Small runs are pulled towards fixed priors, so a few photos cannot
 * set the standard alone.
 */
#include <algorithm>
#include <cmath>

#include "cull/analysis/group.hpp"
#include "cull/analysis/score_math.hpp"
#include "cull/saturate.hpp"

namespace marlun::cull {
namespace {

// A twelve-photo pull of the run's 75th percentile towards a fixed value.
constexpr float kPriorWeight = 12;
constexpr float kFocusPrior = 10.2f;     // 0.85 * 12
constexpr float kExposurePrior = 10.8f;  // 0.9 * 12
// Scales a median absolute deviation to the standard deviation of a normal distribution.
constexpr float kSpreadScale = 1.4826f;
constexpr float kMinSpread = 0.35f;

constexpr float kFaceWeight = 0.6f;
constexpr float kSharpLeadArea = 0.005f;
constexpr float kMotionSplit = 0.65f, kLeadCalm = 0.75f, kLeadMoving = 0.9f;
constexpr float kOpenEye = 0.35f;
constexpr float kPriorMean = 5, kPriorSpread = 0.9f, kPriorCount = 8, kAestheticSlope = 1.3f;

// Holds the same values as eye_open_min in the rules; if one changes alone, the closed count no
// longer matches the EyesClosed finding.
float closed_limit(Sensitivity s) {
  switch (s) {
    case Sensitivity::Strict:
      return 0.5f;
    case Sensitivity::Lenient:
      return 0.2f;
    case Sensitivity::Balanced:
      break;
  }
  return 0.35f;
}

// For focus, a 75th percentile of 0.7 over 12 photos gives (8.4 + 10.2) / 24 = 0.775.
float pulled(std::span<float> values, float prior_sum, float fallback) {
  if (values.empty()) return fallback;
  const float n = static_cast<float>(values.size());
  const float q = *quantile(values, 0.75f);
  return (q * n + prior_sum) / (n + kPriorWeight);
}

}  // namespace

std::optional<float> quantile(std::span<float> values, float q) {
  const std::size_t n = values.size();
  if (n == 0) return std::nullopt;
  if (n >= 2) {
    std::stable_sort(values.begin(), values.end(),
                     [](float a, float b) { return total_order_key(a) < total_order_key(b); });
  }
  const float pos = static_cast<float>(n - 1) * std::min(q, 1.0f);
  const std::size_t lo = std::min(saturating_cast<std::size_t>(std::floor(pos)), n - 1);
  const std::size_t hi = std::min(lo + 1, n - 1);
  const float frac = pos - std::trunc(pos);
  return values[lo] + (values[hi] - values[lo]) * frac;
}

CullReferences cull_references(std::span<const PhotoFacts> facts) {
  CullReferences refs;
  std::vector<float> values;
  values.reserve(facts.size());

  for (const PhotoFacts& f : facts) values.push_back(f.sharpness_score);
  refs.focus_ref = pulled(values, kFocusPrior, 0.85f);

  values.clear();
  for (const PhotoFacts& f : facts) {
    if (f.face_sharpness) values.push_back(*f.face_sharpness);
  }
  refs.subject_ref = pulled(values, kFocusPrior, 0.85f);

  values.clear();
  for (const PhotoFacts& f : facts) values.push_back(f.exposure_quality);
  refs.exposure_ref = pulled(values, kExposurePrior, 0.9f);

  values.clear();
  for (const PhotoFacts& f : facts) {
    if (f.aesthetic) values.push_back(*f.aesthetic);
  }
  refs.aesthetic_count = static_cast<float>(values.size());
  if (!values.empty()) {
    refs.aesthetic_median = *quantile(values, 0.5f);
    // The deviations overwrite the values, so the median must be stored before. Scores 4, 5 and 7
    // give deviations 1, 0 and 2 and a spread of 1.4826. Equal scores would give 0, and the
    // minimum of 0.35 keeps that out of a later division.
    for (float& v : values) v = std::fabs(v - refs.aesthetic_median);
    refs.aesthetic_spread = std::fmax(*quantile(values, 0.5f) * kSpreadScale, kMinSpread);
  }
  return refs;
}

ScoreBreakdown score_breakdown(const PhotoFacts& facts, const CullReferences& refs, const CullSettings& settings,
                               std::size_t group_size) {
  ScoreBreakdown out;

  const std::optional<float> lead = facts.face_sharpness ? facts.face_sharpness : facts.subject_sharpness;
  const float base = lead ? (1.0f - kFaceWeight) * facts.sharpness_score + kFaceWeight * *lead : facts.sharpness_score;
  const float threshold = facts.motion_strength >= kMotionSplit ? kLeadMoving : kLeadCalm;
  const bool sharp_lead =
      (facts.face_area >= kSharpLeadArea && facts.face_sharpness && *facts.face_sharpness >= threshold) ||
      (facts.subject_sharpness && *facts.subject_sharpness >= threshold);
  // A sharp lead excuses motion elsewhere in the frame; otherwise motion takes up to half.
  // Strength 0.8 asks the lead for 0.9, so a lead of 0.8 leaves a factor of 0.6.
  const float h = settings.detect_motion_blur && !sharp_lead ? 1.0f - 0.5f * facts.motion_strength : 1.0f;
  out.focus = base * h;

  const std::size_t judged = facts.eye_open_values.size();
  if (judged > 0) {
    const float limit = closed_limit(settings.sensitivity);
    std::uint32_t open = 0, closed = 0;
    for (float v : facts.eye_open_values) {
      // The two limits are separate: under Strict a value of 0.4 is both open and closed, under
      // Lenient 0.3 is neither.
      if (v >= kOpenEye) ++open;
      if (v < limit) ++closed;
    }
    float o = static_cast<float>(open) / static_cast<float>(judged);
    // Two of three faces open and 0.9 for the main one give about 0.78.
    if (facts.face_eye_open) o = judged == 1 ? *facts.face_eye_open : 0.5f * o + 0.5f * *facts.face_eye_open;
    out.eyes = o;
    out.eye_faces = EyeFaces{closed, static_cast<std::uint32_t>(judged)};
  }

  if (facts.aesthetic) {
    const float a = *facts.aesthetic;
    const float z1 = (a - kPriorMean) / kPriorSpread;
    const float z2 = (a - refs.aesthetic_median) / refs.aesthetic_spread;
    const float c = refs.aesthetic_count;
    // The fixed scale weighs as much as 8 photos, so in a run of 8 both scales count the same.
    out.aesthetic = 1.0f / (1.0f + std::exp(-kAestheticSlope * (kPriorCount * z1 + c * z2) / (c + kPriorCount)));
  }

  if (facts.tilt_reliable) out.tilt = std::round(facts.tilt_degrees * 10.0f) / 10.0f;
  out.exposure = facts.exposure_quality;
  out.uniqueness = 1.0f / std::sqrt(static_cast<float>(std::max<std::size_t>(group_size, 1)));

  // Weighted mean of the parts in force, then a penalty for poor focus or exposure.
  float weights = 0, sum = 0, floor = 1;
  auto add = [&](float weight, float value) {
    weights += weight;
    sum += weight * value;
  };
  if (settings.detect_blur || settings.detect_motion_blur || settings.detect_subject_focus) {
    add(0.5f, out.focus);
    floor = std::min(out.focus, 1.0f);
  }
  if ((settings.detect_overexposed && facts.exposure_over) || (settings.detect_underexposed && !facts.exposure_over)) {
    add(0.2f, out.exposure);
    // A NaN exposure fails this comparison and leaves floor as it was.
    if (out.exposure < floor) floor = out.exposure;
  }
  if (out.eyes && settings.detect_eyes_closed) add(0.15f, *out.eyes);
  add(0.05f, out.uniqueness);
  // Must be added last: a ninth of the weights so far makes it a tenth of the whole. Uniqueness is
  // always added, so weights is never 0.
  if (out.aesthetic) add(weights * 0.1f / 0.9f, *out.aesthetic);
  const float raw = sum / weights;
  // Rises from 0.6 at floor 0 to 1 at 0.5 without a jump; 0.3 gives 0.84.
  const float m = floor < 0.5f ? 0.6f + 0.79999995f * floor : 1.0f;
  // Clamped first, so only NaN is left to become 0.
  const float score = std::min(std::max(raw * 100.0f * m, 0.0f), 100.0f);
  out.score = std::isfinite(score) ? score : 0.0f;
  return out;
}

}  // namespace marlun::cull
