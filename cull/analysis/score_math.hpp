#pragma once
// Small single-precision helpers shared by the photo facts, the photo score
// and grouping.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace marlun::cull {

// NaN stays NaN; callers test finiteness first where it matters.
inline float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Orders floats as IEEE totalOrder does: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
inline std::int32_t total_order_key(float v) {
  const auto bits = std::bit_cast<std::int32_t>(v);
  return bits < 0 ? bits ^ 0x7fffffff : bits;
}

// The sRGB transfer curve to linear light.
inline float srgb_to_linear(float x) { return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f); }

// Stops below the linear value of the sRGB level 0.30.
inline float stops_under(float x) {
  const float level = std::min(1.0f, std::max(clamp01(x), 0.005f));
  return std::max(0.0f, std::log2(0.07323897f / std::max(srgb_to_linear(level), 0.000001f)));
}

// Stops above the linear value of the sRGB level 0.80.
inline float stops_over(float x) {
  return std::max(0.0f, std::log2(std::max(srgb_to_linear(clamp01(x)), 0.000001f) / 0.6038274f));
}

// An error of e stops as a quality: 0.5 at 2 stops, more for less.
inline float error_quality(float e) { return std::min(1.0f, 1.0f / (1.0f + std::exp((e - 2.0f) / 0.35f))); }

}  // namespace marlun::cull
