#pragma once
// The face-mesh stage's arithmetic: where each face is cropped, what an
// accepted mesh says about the eyes, the head pose and the mouth, how a
// pass's result replaces an earlier one, and when a tilted face is cropped again.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "cull/measures.hpp"
#include "cull/ml/imgproc.hpp"
#include "cull/model_results.hpp"

namespace marlun::cull::ml {

inline constexpr std::size_t kMeshLandmarks = 478;
inline constexpr std::size_t kMeshValues = 3 * kMeshLandmarks;  // (x, y, z) in crop pixels, 0..256
inline constexpr std::size_t kMaxMeshFaces = 24;

// A square crop around face `face` (its position in the face order), in
// working-copy pixels; its x axis is the image's turned by `angle` radians.
struct MeshCrop {
  std::size_t face = 0;
  float cx = 0;
  float cy = 0;
  float side = 0;
  float angle = 0;
};

// What one mesh run says about a face.
struct FaceMeshSlot {
  std::vector<float> landmarks;  // kMeshValues when accepted, else empty
  std::optional<float> right_eye_open;
  std::optional<float> left_eye_open;
  std::optional<float> right_eye_ratio;
  std::optional<float> left_eye_ratio;
  std::optional<FaceExpression> expression;
  std::optional<HeadPose> pose;
  float presence = 0;
};

// The first pass's crops: faces whose longer side is at least 48 pixels of
// the face source image (scale `source_scale` from working-copy pixels), the
// first 24 of them; side 1.3 x the longer side, angle along the eye line.
std::vector<MeshCrop> first_mesh_crops(std::span<const FaceDetection> faces, float source_scale);

// Where a crop is cut: from the model image (ratio `model_ratio`) when it is
// at least 256 model-image pixels, else from the face source image.
struct CropSource {
  bool from_model_image = false;
  FaceCrop crop;
};
CropSource mesh_crop_source(const MeshCrop& crop, float model_ratio, float source_scale);

// 1 / (1 + e^-logit), 0 for a logit that is not finite.
float mesh_presence(float logit);

// Open probability from an eye aspect ratio; 0.5 when the ratio is not finite.
float eye_open_probability(float ratio);

// Eye ratios and open probabilities of a full landmark row; an eye narrower
// than 0.45 times the other gets none.
struct EyeValues {
  std::optional<float> right_ratio;
  std::optional<float> left_ratio;
  std::optional<float> right_open;
  std::optional<float> left_open;
};
EyeValues eye_values(std::span<const float> landmarks);

// Yaw, pitch and roll in degrees (roll includes the crop's angle, in
// (-180, 180]) and the mouth opening.
HeadPose head_pose(std::span<const float> landmarks, float crop_angle);

// The result of one crop: accepted (landmarks, eyes, pose) when the presence
// is at least 0.5 and all kMeshValues values are finite; else only the presence.
FaceMeshSlot decode_mesh_crop(std::span<const float> landmarks, float presence_logit, float crop_angle);

// Stores `result` in `slot` unless a confident slot would be replaced by an
// unconfident result; returns whether it was stored.
bool merge_mesh_result(std::optional<FaceMeshSlot>& slot, FaceMeshSlot result);

// The upright re-crop of an accepted face whose eye line is still tilted by
// more than 8 degrees in the crop, or nothing.
std::optional<MeshCrop> mesh_recrop(const MeshCrop& crop, std::span<const float> landmarks);

}  // namespace marlun::cull::ml
