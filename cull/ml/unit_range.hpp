#pragma once
// Model outputs read as probabilities or as fractions of the image are held
// to [0, 1]; NaN passes through for the callers' own checks.

#include <algorithm>

namespace marlun::cull::ml {

inline float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

}  // namespace marlun::cull::ml
