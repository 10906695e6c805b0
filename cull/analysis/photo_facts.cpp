/*
 * Condenses the measurements of one photo into the PhotoFacts that scoring and the rules read.
 * any_mesh looks over a span of photos, and its answer decides which faces count in the other
 * functions. photo_facts picks the main face and the best face sharpness first, because each
 * face's eyes are judged against that best. Exposure is then read from the main face's skin, else
 * from a subject that stands in for it, else from the whole frame.
 */
#include <algorithm>
#include <cmath>

#include "cull/analysis/group.hpp"
#include "cull/analysis/score_math.hpp"

namespace marlun::cull {
namespace {

constexpr float kUsableConfidence = 0.5f;
constexpr float kUsableMesh = 0.5f;
constexpr float kMainConfidence = 0.8f;
constexpr float kMainMinArea = 0.0015f;
constexpr float kEyePixels = 30;
constexpr float kBoxToEyes = 0.4f;
constexpr float kPitchLimit = 12, kYawLimit = 40, kRollLimit = 35;
constexpr float kEyeSharpness = 0.4f, kEyeSharpnessOfBest = 0.5f;
constexpr float kSmile = 0.5f, kSmileOpen = 0.6f;
constexpr float kOtherSharp = 0.75f;
constexpr float kExtremeYaw = 50, kExtremePitch = 25, kExtremeRoll = 35;
constexpr float kTiltSupport = 1, kTiltShare = 0.6f, kTiltUncertainty = 0.5f;
constexpr float kSubjectArea = 0.01f;
constexpr float kSkinFaceArea = 0.003f, kSkinMesh = 0.9f;
constexpr float kLitConfidence = 0.75f, kLitArea = 0.003f, kLitStops = 1;

bool finite(const std::optional<float>& v) { return v && std::isfinite(*v); }

// A face without a mesh reading counts only while any_mesh is false; once meshes are in use,
// lacking one rules the face out.
bool usable(const FaceObservation& f, bool any_mesh) {
  if (!(std::isfinite(f.confidence) && f.confidence >= kUsableConfidence)) return false;
  if (!(std::isfinite(f.area_ratio) && f.area_ratio > 0)) return false;
  if (f.mesh_presence) return std::isfinite(*f.mesh_presence) && *f.mesh_presence >= kUsableMesh;
  return !any_mesh;
}

float best_sharpness(std::span<const FaceObservation> faces, bool any_mesh) {
  float best = 0;
  for (const FaceObservation& f : faces) {
    if (usable(f, any_mesh) && finite(f.sharpness)) best = std::max(best, clamp01(*f.sharpness));
  }
  return best;
}

// Needs 30 pixels between the eyes, or 0.4 of the box width if that is larger. At 6000 pixels
// wide, a box of 0.02 is 120 pixels and gives 48. fmax ignores a NaN on one side; with both NaN,
// or no image size, the area ratio decides.
bool large_enough(const FaceObservation& face, const ExifInfo& exif) {
  if (exif.width && exif.height) {
    const float w = static_cast<float>(*exif.width), h = static_cast<float>(*exif.height);
    const float dx = (face.landmarks[1].x - face.landmarks[0].x) * w;
    const float dy = (face.landmarks[1].y - face.landmarks[0].y) * h;
    const float eyes = std::sqrt(dx * dx + dy * dy);
    const float box = kBoxToEyes * face.bbox.w * w;
    const float s = std::fmax(eyes, box);
    if (std::isfinite(s)) return s >= kEyePixels;
  }
  return face.area_ratio >= kMainMinArea;
}

// Pitch is limited in the positive direction only: 12 is refused, while -30 passes. An angle that
// is not finite is ignored.
bool pose_allows_eyes(const std::optional<HeadPose>& pose) {
  if (!pose) return true;
  if (std::isfinite(pose->pitch) && pose->pitch >= kPitchLimit) return false;
  if (std::isfinite(pose->yaw) && std::fabs(pose->yaw) > kYawLimit) return false;
  if (std::isfinite(pose->roll) && std::fabs(pose->roll) > kRollLimit) return false;
  return true;
}

bool extreme(const std::optional<HeadPose>& pose) {
  if (!pose) return false;
  auto over = [](float angle, float limit) { return std::isfinite(angle) && std::fabs(angle) > limit; };
  return over(pose->yaw, kExtremeYaw) || over(pose->pitch, kExtremePitch) || over(pose->roll, kExtremeRoll);
}

bool tilt_reliable(const std::optional<TiltMetrics>& tilt) {
  return tilt && std::isfinite(tilt->degrees) && tilt->support >= kTiltSupport && tilt->share >= kTiltShare &&
         tilt->uncertainty <= kTiltUncertainty;
}

float finite_clamp01(float v) { return std::isfinite(v) ? clamp01(v) : 0.0f; }

}  // namespace

// One reading anywhere is enough, even one too low to make its face usable.
bool any_mesh(std::span<const CullPhoto> photos) {
  for (const CullPhoto& p : photos) {
    for (const FaceObservation& f : p.faces()) {
      if (f.mesh_presence) return true;
    }
  }
  return false;
}

// The minimum area can wait until after the loop, since no other candidate is larger than the one
// found. The result points into faces and is valid only as long as their storage.
const FaceObservation* main_face(std::span<const FaceObservation> faces, bool any_mesh) {
  const FaceObservation* main = nullptr;
  for (const FaceObservation& f : faces) {
    if (!usable(f, any_mesh) || !(f.confidence >= kMainConfidence)) continue;
    // The later face wins a tie.
    if (!main || total_order_key(f.area_ratio) >= total_order_key(main->area_ratio)) main = &f;
  }
  if (main && main->area_ratio < kMainMinArea) return nullptr;
  return main;
}

std::pair<bool, float> judge_face_eyes(const FaceObservation& face, bool any_mesh, const ExifInfo& exif, float best) {
  if (!usable(face, any_mesh)) return {false, 0};
  if (!finite(face.right_eye_open) || !finite(face.left_eye_open)) return {false, 0};
  if (!large_enough(face, exif)) return {false, 0};
  if (!pose_allows_eyes(face.pose)) return {false, 0};
  // With a best sharpness of 0.9 a face needs 0.45; with 0.6 the fixed 0.4 decides. A face without
  // a reading skips this test.
  if (finite(face.sharpness)) {
    const float c = clamp01(*face.sharpness);
    if (!(c >= kEyeSharpness && c >= kEyeSharpnessOfBest * best)) return {false, 0};
  }
  // The more open eye counts, so a wink is not closed eyes. A smile lifts the value to at least
  // 0.6, above the closed limit of every sensitivity.
  float v = std::max(clamp01(*face.right_eye_open), clamp01(*face.left_eye_open));
  if (face.expression && finite(face.expression->smile) && *face.expression->smile >= kSmile) {
    v = std::max(v, kSmileOpen);
  }
  return {true, v};
}

PhotoFacts photo_facts(const CullPhoto& photo, bool any_mesh) {
  PhotoFacts out;
  const ExifInfo& exif = photo.measures.exif;
  const auto faces = std::span<const FaceObservation>(photo.faces());
  const FaceObservation* main = main_face(faces, any_mesh);
  const float best = best_sharpness(faces, any_mesh);

  for (const FaceObservation& f : faces) {
    const auto [judged, v] = judge_face_eyes(f, any_mesh, exif, best);
    if (judged) out.eye_open_values.push_back(v);
  }

  if (main) {
    if (finite(main->sharpness)) out.face_sharpness = clamp01(*main->sharpness);
    const auto [judged, v] = judge_face_eyes(*main, any_mesh, exif, best);
    if (judged) out.face_eye_open = v;
    out.face_area = std::min(main->area_ratio, 1.0f);
    for (const FaceObservation& f : faces) {
      if (&f == main || !usable(f, any_mesh)) continue;
      if (f.area_ratio >= kMainMinArea && f.confidence >= kMainConfidence && finite(f.sharpness) &&
          clamp01(*f.sharpness) >= kOtherSharp) {
        out.other_sharp_face = true;
        break;
      }
    }
    out.extreme_pose = extreme(main->pose);
  }

  const auto& tilt = photo.metrics().tilt;
  out.tilt_reliable = tilt_reliable(tilt);
  // Copied even when unreliable, so readers must check tilt_reliable first.
  out.tilt_degrees = tilt ? tilt->degrees : 0.0f;

  const auto& subject = photo.subject();
  const bool subject_stands_in =
      !main && subject && std::isfinite(subject->area_ratio) && subject->area_ratio >= kSubjectArea;
  if (subject_stands_in && finite(subject->sharpness)) out.subject_sharpness = clamp01(*subject->sharpness);

  // Exposure: the global error, turned back into stops, split by direction.
  const ExposureMetrics& exposure = photo.metrics().exposure;
  const float h = finite_clamp01(exposure.score);
  out.exposure_score = h;
  // A score of 0.5 gives 2 stops, 0.9 about 1.23, and scores near 1 end at 0. Holding h between
  // 0.0001 and 0.9999 avoids a division by zero and the logarithm of 0.
  const float g = std::max(0.0f, 2.0f + 0.35f * std::log(1.0f / std::min(0.9999f, std::max(0.0001f, h)) - 1.0f));
  const bool bright = !std::isfinite(exposure.mean_luma) || exposure.mean_luma >= 0.5f;
  if (main && main->area_ratio >= kSkinFaceArea && (!main->mesh_presence || *main->mesh_presence >= kSkinMesh) &&
      finite(main->skin_luma)) {
    const float ue = stops_under(*main->skin_luma);
    float k = 0;
    // The first tenth of clipped skin is free; 0.3 clipped adds 0.6 stops.
    if (finite(main->skin_clipped)) k = 3.0f * std::max(0.0f, clamp01(*main->skin_clipped) - 0.1f);
    const float oe = stops_over(*main->skin_luma) + k;
    const float gd = bright ? 0.0f : g;
    const float gb = bright ? g : 0.0f;
    // The global error can raise the face's own error, but by at most 1.5 stops when dark and 1
    // when bright. With ue 0.2 and gd 3 the result is 1.7; a low gd never reduces ue.
    const float u = std::max(ue, std::min(ue + 1.5f, gd));
    const float o = std::max(oe, std::min(oe + 1.0f, gb));
    out.exposure_quality = error_quality(std::max(u, o));
    out.exposure_over = o != u ? o > u : bright;
    out.exposure_from_face = true;
  } else if (subject_stands_in && finite(subject->ev_over) && bright) {
    // The global error is the ceiling: ev_over 0.3 becomes 0.8 unless g is smaller.
    out.exposure_quality = error_quality(std::min(std::max(*subject->ev_over, 0.0f) + 0.5f, g));
    out.exposure_over = true;
  } else {
    out.exposure_quality = h;
    out.exposure_over = bright;
  }

  // Looks at every face, not only the main one, and does not ask for usable, so a low mesh reading
  // does not matter here.
  for (const FaceObservation& f : faces) {
    if (f.confidence >= kLitConfidence && f.area_ratio >= kLitArea && finite(f.skin_luma) &&
        stops_under(*f.skin_luma) <= kLitStops) {
      out.face_lit_ok = true;
      break;
    }
  }

  if (finite(photo.aesthetic())) out.aesthetic = *photo.aesthetic();
  out.sharpness_score = finite_clamp01(photo.metrics().sharpness.score);
  out.motion_strength = finite_clamp01(photo.metrics().sharpness.motion_blur);
  out.captured_at_ms = exif.captured_at_ms;
  return out;
}

}  // namespace marlun::cull
