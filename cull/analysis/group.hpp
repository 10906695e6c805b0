#pragma once
// Which photos of a culling run are takes of the same picture, and the
// per-photo judgements that grouping and scoring share: the main face and
// its eyes, the settled facts of a photo, the run's references and the
// photo score with its breakdown.
//
// Everything here is a pure function of values in memory, run on the thread
// of the results request.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cull/measures.hpp"
#include "cull/settings.hpp"

namespace marlun::cull {

// One measured photo of the run, as the results step builds it.
struct CullPhoto {
  std::string id;  // the item id in decimal; compared bytewise in tie-breaks
  PhotoMeasures measures;
  std::optional<std::vector<float>> embedding;

  const std::optional<float>& aesthetic() const { return measures.aesthetic; }
  const TechnicalMetrics& metrics() const { return measures.metrics; }
  const std::vector<FaceObservation>& faces() const { return measures.faces; }
  const std::optional<SubjectObservation>& subject() const { return measures.subject; }
};

enum class GroupKind : std::uint8_t { Burst = 0, Similar = 1, Exact = 2 };

struct ShotGroup {
  std::vector<std::string> item_ids;  // best first; two or more
  std::uint32_t id = 0;               // 1, 2, 3, ... in result order
  GroupKind kind = GroupKind::Burst;

  bool operator==(const ShotGroup&) const = default;
};

// The judgements of one photo that grouping and scoring read instead of the
// raw observations.
struct PhotoFacts {
  std::optional<std::int64_t> captured_at_ms;
  std::vector<float> eye_open_values;  // every judged face, in face order
  std::optional<float> face_sharpness;
  std::optional<float> subject_sharpness;  // only where the subject stands in for a main face
  std::optional<float> face_eye_open;
  bool tilt_reliable = false;
  float tilt_degrees = 0;  // meaningful only when reliable
  bool exposure_from_face = false;
  float exposure_score = 0;
  std::optional<float> aesthetic;
  float sharpness_score = 0;
  float motion_strength = 0;
  float face_area = 0;
  float exposure_quality = 0;
  bool other_sharp_face = false;
  bool extreme_pose = false;
  bool exposure_over = false;
  bool face_lit_ok = false;
};

// What one run looks like: the typical good focus, face sharpness and
// exposure, and the centre and spread of its aesthetic values.
struct CullReferences {
  float focus_ref = 0.85f;
  float subject_ref = 0.85f;
  float exposure_ref = 0.9f;
  float aesthetic_median = 5.0f;
  float aesthetic_spread = 0.35f;
  float aesthetic_count = 0;
};

struct EyeFaces {
  std::uint32_t closed = 0;
  std::uint32_t judged = 0;
  bool operator==(const EyeFaces&) const = default;
};

struct ScoreBreakdown {
  std::optional<float> eyes;
  std::optional<float> aesthetic;
  std::optional<EyeFaces> eye_faces;
  std::optional<float> tilt;  // degrees to 0.1, only when reliable
  float focus = 0;
  float exposure = 0;
  float uniqueness = 0;
  float score = 0;  // 0..100
};

// True when any face of any photo of the run has a face-mesh result; then a
// face without one is not trusted.
bool any_mesh(std::span<const CullPhoto> photos);

// The face that leads the picture, or null.
const FaceObservation* main_face(std::span<const FaceObservation> faces, bool any_mesh);

// Whether the face's eyes are to be judged, and then how open they are.
std::pair<bool, float> judge_face_eyes(const FaceObservation& face, bool any_mesh, const ExifInfo& exif, float best);

PhotoFacts photo_facts(const CullPhoto& photo, bool any_mesh);

// Sorts values in place (IEEE total order) and interpolates linearly.
std::optional<float> quantile(std::span<float> values, float q);

CullReferences cull_references(std::span<const PhotoFacts> facts);

ScoreBreakdown score_breakdown(const PhotoFacts& facts, const CullReferences& refs, const CullSettings& settings,
                               std::size_t group_size);

// The groups of two or more photos, members best first, numbered in order.
std::vector<ShotGroup> group_shots(std::span<const CullPhoto> photos, const CullSettings& settings);

}  // namespace marlun::cull
