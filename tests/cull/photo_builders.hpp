#pragma once
// CullPhoto values built field by field, without pixels.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cull/analysis/group.hpp"

namespace marlun::cull::testing {

// A photo that matches nothing else by accident: a file size of its own, a
// plain camera, middling sharpness and exposure, no faces, no embedding.
inline CullPhoto plain_photo(std::string id, std::optional<std::int64_t> at_ms,
                             std::uint64_t phash = 0x0123456789abcdefULL) {
  CullPhoto p;
  p.measures.exif.captured_at_ms = at_ms;
  p.measures.exif.camera_make = "Maker";
  p.measures.exif.camera_model = "M1";
  p.measures.exif.file_size = std::hash<std::string>{}(id);  // distinct ids, distinct sizes
  p.measures.metrics.hashes.phash = phash;
  p.measures.metrics.hashes.dhash = ~phash;
  p.measures.metrics.sharpness.score = 0.7f;
  p.measures.metrics.exposure.mean_luma = 0.45f;
  p.measures.metrics.exposure.score = 0.8f;
  p.id = std::move(id);
  return p;
}

inline FaceObservation plain_face(float area_ratio, float confidence = 0.9f) {
  FaceObservation f;
  f.area_ratio = area_ratio;
  f.confidence = confidence;
  f.bbox = NormRect{0.25f, 0.25f, 0.25f, 0.25f};
  f.landmarks[0] = NormPoint{0.3f, 0.3f};
  f.landmarks[1] = NormPoint{0.4f, 0.3f};
  return f;
}

}  // namespace marlun::cull::testing
