#pragma once
// Float to integer the way the culling measures need it everywhere: NaN is 0,
// values beyond the type's range give its limit, the rest is truncated toward
// zero. A plain static_cast of NaN or 1e30 is undefined behaviour.

#include <cmath>
#include <concepts>
#include <limits>

namespace marlun::cull {

template <std::integral Int, std::floating_point F>
constexpr Int saturating_cast(F value) {
  const double v = static_cast<double>(value);  // exact for float and double
  if (v != v) return 0;
  using L = std::numeric_limits<Int>;
  // 2^digits is the first value past the maximum and exact in a double.
  constexpr double above = static_cast<double>(L::max() / 2 + 1) * 2.0;
  constexpr double lowest = static_cast<double>(L::min());  // 0 or -2^digits, exact
  if (v >= above) return L::max();
  if (v <= lowest) return L::min();
  return static_cast<Int>(v);
}

// Rounds half away from zero first.
template <std::integral Int, std::floating_point F>
Int saturating_round(F value) {
  return saturating_cast<Int>(std::round(static_cast<double>(value)));
}

}  // namespace marlun::cull
