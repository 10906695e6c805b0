#pragma once
// The float values that measures and sizes must survive.

#include <limits>

namespace marlun::testing {

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();

}  // namespace marlun::testing
