#pragma once
// Brightness distribution of a grey plane and a judgement of under- and
// overexposure, from a 256-bin luma histogram.

#include "cull/analysis/prep.hpp"
#include "cull/measures.hpp"

namespace marlun::cull {

// All zeros for an empty plane.
ExposureMetrics compute_exposure(const LumaPlane& plane);

}  // namespace marlun::cull
