#pragma once
// The measures of a face that need pixels: the sharpness of the eyes (or of
// the inner face box), the exposure of the skin, and a difference hash of the
// body below the face. Boxes and landmarks are fractions of the photo, so any
// rendering of it serves.

#include <cstdint>
#include <optional>

#include "cull/analysis/prep.hpp"
#include "cull/measures.hpp"

namespace marlun::cull {

struct SkinExposure {
  float luma = 0;     // 0..1
  float clipped = 0;  // share at 250 or more
};

// From the eye band, else the wider eye region; nothing when the eyes are
// under 8 pixels apart or no crop has an edge.
std::optional<float> face_sharpness(const Rgb8Image& image, const FaceObservation& face);

// 0.6 when nothing can be judged. The rectangle may have negative sides.
float crop_sharpness(const Rgb8Image& image, const NormRect& rect);

// The 65th percentile of the luma in the middle of the face box, and the
// share of its samples at 250 or more.
std::optional<SkinExposure> skin_exposure(const Rgb8Image& image, const FaceObservation& face);

std::optional<std::uint64_t> body_hash(const Rgb8Image& image, const FaceObservation& face);

}  // namespace marlun::cull
