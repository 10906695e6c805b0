#pragma once
// How far a photo is rotated from level: straight segments are grown from
// the gradient field, the nearly horizontal and vertical ones are kept, and
// their angles are fitted robustly with a term per axis that takes up
// perspective (converging verticals, fanning horizontals), so that only the
// rotation at the image centre counts as tilt.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "cull/analysis/prep.hpp"
#include "cull/measures.hpp"

namespace marlun::cull {

struct LineSegment {
  float cx = 0;  // centroid, plane pixels
  float cy = 0;
  float angle = 0;   // degrees in (−90, 90], from +x towards +y (y down)
  float length = 0;  // pixels
};

// Absent when the plane is too small, has no strong gradient, fewer than two
// near-level straight segments, or the fit degenerates.
std::optional<TiltMetrics> measure_tilt(const LumaPlane& plane);

// The orientation (radians) of the pixels of a region that lie strictly on
// one side (±1) of its centroid along `direction`; absent when their
// magnitudes sum to nothing.
std::optional<float> half_orientation(std::span<const std::uint32_t> pixels, std::span<const float> magnitudes,
                                      std::uint32_t width, std::pair<double, double> centroid, double direction,
                                      int side);

// Weighted median of |residual|, as a normal standard deviation, at least 0.7°.
double robust_scale(std::span<const double> residuals, std::span<const double> weights);

// Gaussian elimination with partial pivoting; absent for a (near) singular matrix.
std::optional<std::array<double, 3>> solve3(const std::array<std::array<double, 3>, 3>& matrix,
                                            const std::array<double, 3>& rhs);

}  // namespace marlun::cull
