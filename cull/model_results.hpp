#pragma once
// What the culling models hand the analysis of one photo, and how they fail.
// The models themselves live elsewhere; the analysis only sees this seam.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cull/errors.hpp"
#include "cull/measures.hpp"
#include "decode/thumbs/render_preview.hpp"

namespace marlun::cull {

struct ModelSet;

using Rgb8Image = decode::Rgb8Image;

// One face as the detector reports it, in pixels of the image it was given.
struct FaceDetection {
  std::array<float, 10> landmarks{};  // five (x, y): eyes, nose tip, mouth corners
  float score = 0;
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
};

struct ModelResults {
  std::vector<FaceObservation> faces;  // largest first
  std::string models;
  std::optional<std::vector<float>> embedding;
  std::optional<SubjectObservation> subject;
  std::optional<float> aesthetic;
};

// A larger rendering of the same photo for a requested long side, or null.
// The pointer stays valid for the rest of the photo's analysis.
using RerenderFn = std::function<const Rgb8Image*(std::uint32_t long_side)>;

// The models' share of one photo: the set's label text and its per-photo run.
// A fault inside `run` must come back as MlError::runtime("internal error in analyze").
struct MlStep {
  std::string labels;
  std::function<std::expected<ModelResults, MlError>(const Rgb8Image& working, const RerenderFn& rerender)> run;
};

}  // namespace marlun::cull
