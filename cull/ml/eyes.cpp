/*
 * Picks square crops around detected faces and turns the mesh model's raw landmark row into eye,
 * pose and mouth values. A face goes from first_mesh_crops through mesh_crop_source, which scales
 * the crop to the image it is cut from, to decode_mesh_crop, which fills a slot from the model's
 * output. mesh_recrop can then give a second, straighter crop, and merge_mesh_result decides
 * whether a later result replaces the earlier one. The functions share no state and pass landmarks
 * as a flat row of x, y, z triples in crop pixels.
 */
#include "cull/ml/eyes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace marlun::cull::ml {

namespace {

constexpr float kDegrees = 57.29578f;
constexpr float kMinMeshSide = 48.0f;
constexpr float kAccept = 0.5f;
constexpr float kRecropDegrees = 8.0f;

struct Point {
  float x, y;
};

// No bounds check: callers compare the row with kMeshValues first. Landmark 33 reads values 99 and
// 100.
Point at(std::span<const float> lm, std::size_t j) { return {lm[3 * j], lm[3 * j + 1]}; }
float z_of(std::span<const float> lm, std::size_t j) { return lm[3 * j + 2]; }

float dist(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Two lid gaps over twice the corner distance: gaps of 6 and 6 on a width of 30 give 12 / 60 =
// 0.2. The 0.001 floor avoids a division by zero when the corners coincide.
float aspect_ratio(std::span<const float> lm, std::size_t c0, std::size_t c1, std::size_t u0, std::size_t l0,
                   std::size_t u1, std::size_t l1) {
  return (dist(at(lm, u0), at(lm, l0)) + dist(at(lm, u1), at(lm, l1))) /
         (2.0f * std::max(dist(at(lm, c0), at(lm, c1)), 0.001f));
}

// The subject's eye corners: right 33 / 133, left 362 / 263.
constexpr std::size_t kRightOuter = 33, kRightInner = 133, kLeftInner = 362, kLeftOuter = 263;

}  // namespace

std::vector<MeshCrop> first_mesh_crops(std::span<const FaceDetection> faces, float source_scale) {
  std::vector<MeshCrop> crops;
  for (std::size_t i = 0; i < faces.size() && crops.size() < kMaxMeshFaces; ++i) {
    const FaceDetection& f = faces[i];
    const float longer = std::max(f.w, f.h);
    // Negated so that a NaN size is skipped too. At scale 0.5 a side of 100 gives 50 and stays,
    // while 90 gives 45 and is skipped without using up one of the kMaxMeshFaces places.
    if (!(source_scale * longer >= kMinMeshSide)) continue;
    const float angle = std::atan2(f.landmarks[3] - f.landmarks[1], f.landmarks[2] - f.landmarks[0]);
    // `i` is the index in `faces`, not in `crops`, so a result still finds its face after skips.
    crops.push_back({i, f.x + f.w / 2.0f, f.y + f.h / 2.0f, longer * 1.3f, angle});
  }
  return crops;
}

CropSource mesh_crop_source(const MeshCrop& crop, float model_ratio, float source_scale) {
  // With a ratio of 0.5, a side of 600 becomes 300 and uses the model image; a side of 400 becomes
  // 200 and falls through. Both axes scale alike, so the angle stays the same.
  if (model_ratio * crop.side >= 256.0f)
    return {true, {crop.cx * model_ratio, crop.cy * model_ratio, crop.side * model_ratio, crop.angle}};
  return {false, {crop.cx * source_scale, crop.cy * source_scale, crop.side * source_scale, crop.angle}};
}

float mesh_presence(float logit) { return std::isfinite(logit) ? 1.0f / (1.0f + std::exp(-logit)) : 0.0f; }

float eye_open_probability(float ratio) {
  if (!std::isfinite(ratio)) return 0.5f;
  // A logistic curve centred on 0.145: a ratio of 0.157 gives about 0.73 and 0.133 about 0.27.
  return 1.0f / (1.0f + std::exp(-(ratio - 0.145f) / 0.012f));
}

EyeValues eye_values(std::span<const float> lm) {
  EyeValues eyes;
  if (lm.size() < kMeshValues) return eyes;
  const float wr = dist(at(lm, kRightOuter), at(lm, kRightInner));
  const float wl = dist(at(lm, kLeftInner), at(lm, kLeftOuter));
  // Widths of 10 (right) and 30 (left) leave the right eye empty, as 10 is below 13.5, while the
  // left passes below with 30 against 4.5.
  if (wr >= 0.45f * wl) {
    eyes.right_ratio = aspect_ratio(lm, kRightOuter, kRightInner, 160, 144, 158, 153);
    eyes.right_open = eye_open_probability(*eyes.right_ratio);
  }
  if (wl >= 0.45f * wr) {
    eyes.left_ratio = aspect_ratio(lm, kLeftInner, kLeftOuter, 385, 380, 387, 373);
    eyes.left_open = eye_open_probability(*eyes.left_ratio);
  }
  return eyes;
}

HeadPose head_pose(std::span<const float> lm, float crop_angle) {
  HeadPose pose;
  if (lm.size() < kMeshValues) return pose;
  // Depth difference over horizontal distance: 50 over 50 is 45 degrees. The floor keeps the
  // divisor positive, so yaw stays within 90 degrees either way even if the two points swap sides.
  pose.yaw = std::atan2(z_of(lm, 454) - z_of(lm, 234), std::max(at(lm, 454).x - at(lm, 234).x, 0.001f)) * kDegrees;
  pose.pitch = std::atan2(z_of(lm, 152) - z_of(lm, 10), std::max(at(lm, 152).y - at(lm, 10).y, 0.001f)) * kDegrees;
  const Point r = at(lm, kRightOuter), l = at(lm, kLeftOuter);
  float roll = (crop_angle + std::atan2(l.y - r.y, l.x - r.x)) * kDegrees;
  // The sum of two angles can pass half a turn: 170 + 20 = 190 becomes -170, and exactly -180
  // becomes 180.
  if (roll > 180.0f)
    roll -= 360.0f;
  else if (roll <= -180.0f)
    roll += 360.0f;
  pose.roll = roll;
  pose.mouth_open = std::min(2.0f, dist(at(lm, 13), at(lm, 14)) / std::max(dist(at(lm, 78), at(lm, 308)), 0.001f));
  return pose;
}

FaceMeshSlot decode_mesh_crop(std::span<const float> landmarks, float presence_logit, float crop_angle) {
  FaceMeshSlot slot;
  // Set before the checks, so a rejected crop still carries the presence that merge_mesh_result
  // compares.
  slot.presence = mesh_presence(presence_logit);
  if (!(slot.presence >= kAccept) || landmarks.size() < kMeshValues) return slot;
  const auto row = landmarks.first(kMeshValues);
  if (!std::all_of(row.begin(), row.end(), [](float v) { return std::isfinite(v); })) return slot;
  const EyeValues eyes = eye_values(row);
  slot.right_eye_ratio = eyes.right_ratio;
  slot.left_eye_ratio = eyes.left_ratio;
  slot.right_eye_open = eyes.right_open;
  slot.left_eye_open = eyes.left_open;
  slot.pose = head_pose(row, crop_angle);
  slot.landmarks.assign(row.begin(), row.end());
  return slot;
}

bool merge_mesh_result(std::optional<FaceMeshSlot>& slot, FaceMeshSlot result) {
  // Between two confident results the later one wins, even when 0.6 follows 0.9; the same holds
  // between two unconfident ones.
  if (slot && slot->presence >= kAccept && result.presence < kAccept) return false;
  slot = std::move(result);
  return true;
}

std::optional<MeshCrop> mesh_recrop(const MeshCrop& crop, std::span<const float> lm) {
  if (lm.size() < kMeshValues) return std::nullopt;
  const Point r = at(lm, kRightOuter), l = at(lm, kLeftOuter);
  const float a = std::atan2(l.y - r.y, l.x - r.x);
  // `a` is the tilt left inside the crop, measured on top of the crop's own angle. The finite test
  // also stops NaN, which the threshold comparison would let through.
  if (!std::isfinite(a) || std::fabs(a) * kDegrees <= kRecropDegrees) return std::nullopt;
  const float t = crop.angle, t2 = crop.angle + a, s = crop.side;
  const float ct = std::cos(t), st = std::sin(t), ct2 = std::cos(t2), st2 = std::sin(t2);
  constexpr float inf = std::numeric_limits<float>::infinity();
  float umin = inf, umax = -inf, vmin = inf, vmax = -inf;
  for (std::size_t j = 0; j < kMeshLandmarks; ++j) {
    // From 0..256 crop pixels to an offset from the crop's centre: with a side of 512, x = 192
    // gives 384 - 256 = 128.
    const float u = lm[3 * j] * s / 256.0f - s / 2.0f;
    const float v = lm[3 * j + 1] * s / 256.0f - s / 2.0f;
    const float X = crop.cx + u * ct - v * st, Y = crop.cy + u * st + v * ct;
    // Projected onto axes turned by the new angle, so the minima and maxima measure the face as
    // the new crop will see it.
    const float U = X * ct2 + Y * st2, V = Y * ct2 - X * st2;
    // NaN never passes these tests, so it is ignored.
    if (U < umin) umin = U;
    if (U > umax) umax = U;
    if (V < vmin) vmin = V;
    if (V > vmax) vmax = V;
  }
  const float side = 1.5f * std::max(umax - umin, vmax - vmin);
  const float uc = (umin + umax) / 2.0f, vc = (vmin + vmax) / 2.0f;
  // The box centre is still in the turned axes and is rotated back to image coordinates here.
  const MeshCrop next{crop.face, uc * ct2 - vc * st2, uc * st2 + vc * ct2, side, t2};
  if (!std::isfinite(next.cx) || !std::isfinite(next.cy) || !std::isfinite(next.side) || !std::isfinite(next.angle) ||
      !(next.side > 1.0f))
    return std::nullopt;
  return next;
}

}  // namespace marlun::cull::ml
