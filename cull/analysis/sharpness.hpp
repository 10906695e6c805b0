#pragma once
// Sharpness and motion blur from the edge-width analysis, the sharpness of a
// crop, and the one call that measures every technical fact of a photo.

#include <cstdint>
#include <optional>

#include "cull/analysis/edges.hpp"
#include "cull/analysis/prep.hpp"
#include "cull/measures.hpp"

namespace marlun::cull {

struct RegionSharpness {
  std::optional<float> width;  // edge width in pixels
  float score = 0.6f;          // 0..1; 0.6 when nothing can be judged
  std::uint32_t edges = 0;     // counted edge pixels
};

// Sharpness, exposure, hashes and tilt of a working copy: all zero (score 0
// included) when its luma plane is empty.
TechnicalMetrics compute_technical_metrics(const Rgb8Image& image);

// For crops; small ones pass the noise of a wider surrounding crop.
RegionSharpness region_sharpness(const LumaPlane& plane, std::optional<NoiseLevels> noiseOverride);

// global, peak, score and motionBlur of a whole-photo analysis (score and
// motionBlur clamped to 0..1; subject absent).
SharpnessMetrics sharpness_from_edges(const EdgeAnalysis& analysis);

// Motion-blur strength in 0..1 from the direction histograms.
float motion_blur(const EdgeAnalysis& analysis);

}  // namespace marlun::cull
