/*
 * Rounds the samples into 256 bins once and takes every figure from those counts, so the plane is
 * read in a single pass. The percentiles then pass through the sRGB curve and are compared in
 * stops, as estimates of how far the picture is under- and overexposed. The larger of the two
 * becomes a score through a logistic curve.
 */
#include "cull/analysis/exposure.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "cull/saturate.hpp"

namespace marlun::cull {

namespace {

// The sRGB decoding curve.
float linear(float v) { return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); }

constexpr float kLinear08 = 0.6038274f;
constexpr float kLinear05 = 0.21404114f;
constexpr float kLinear04 = 0.13286833f;

// Bin b stands for luma b − 0.5 .. b + 0.5; 1 when the rank is never reached.
float percentile(const std::array<std::uint64_t, 256>& bins, std::uint64_t n, float q) {
  // The rank is a real number, not an index, so the result can fall inside a bin. With 100 samples
  // all in bin 128 and q = 0.5, x is 50 and the result is (128 − 0.5 + 0.5) / 255, about 0.502.
  const double x = std::max(static_cast<double>(q) * static_cast<double>(n), 0.5);
  std::uint64_t before = 0;
  for (std::size_t b = 0; b < bins.size(); ++b) {
    const std::uint64_t count = bins[b];
    if (count != 0 && static_cast<double>(before + count) >= x) {
      const double v =
          (static_cast<double>(b) - 0.5 + (x - static_cast<double>(before)) / static_cast<double>(count)) / 255.0;
      return static_cast<float>(std::clamp(v, 0.0, 1.0));
    }
    before += count;
  }
  return 1.0f;
}

// Stops by which the tone could be raised before it reaches luma 0.8: 0 from 0.8 upwards, about
// 2.18 at 0.4.
float headroom(float luma) {
  return std::clamp(std::log2(kLinear08 / std::max(linear(std::clamp(luma, 0.02f, 1.0f)), 1e-6f)), 0.0f, 8.0f);
}

}  // namespace

ExposureMetrics compute_exposure(const LumaPlane& plane) {
  ExposureMetrics out;
  if (plane.width == 0 || plane.height == 0 || plane.samples.empty()) return out;
  std::array<std::uint64_t, 256> bins{};
  for (const float v : plane.samples) ++bins[std::min<std::uint32_t>(saturating_cast<std::uint32_t>(v + 0.5f), 255)];
  const std::uint64_t n = plane.samples.size();
  const double nd = static_cast<double>(n);

  double sum = 0;
  double squares = 0;
  for (std::size_t i = 0; i < bins.size(); ++i) {
    const double luma = static_cast<double>(i) / 255.0;
    sum += static_cast<double>(bins[i]) * luma;
    squares += static_cast<double>(bins[i]) * luma * luma;
  }
  const double mean = sum / nd;
  out.mean_luma = static_cast<float>(mean);
  // Rounding can push the variance of a flat plane just below zero, hence the floor before the
  // root.
  out.contrast = static_cast<float>(std::sqrt(std::max(0.0, squares / nd - mean * mean)));

  std::uint64_t high = 0;
  std::uint64_t low = 0;
  for (std::size_t i = 250; i < 256; ++i) high += bins[i];
  for (std::size_t i = 0; i <= 5; ++i) low += bins[i];
  out.highlights_clipped = static_cast<float>(high) / static_cast<float>(n);
  out.shadows_clipped = static_cast<float>(low) / static_cast<float>(n);

  out.median_luma = percentile(bins, n, 0.5f);
  const float p98 = percentile(bins, n, 0.98f);
  const float p999 = percentile(bins, n, 0.999f);

  const float h98 = headroom(p98);
  const float h999 = headroom(p999);
  // Fades from 0 when the 99.9th percentile is at 0.995 or above to 1 at 0.965 or below, so a few
  // near-white samples change the result gradually.
  const float k = std::clamp((0.995f - p999) / 0.03f, 0.0f, 1.0f);
  const float room = h98 + k * (std::min(h999 + 0.5f, h98) - h98);
  const float share = 0.3f + k * (0.2f * std::clamp(h999 - 0.5f, 0.0f, 1.0f) + 0.1f - 0.3f);
  const float shortfall =
      std::clamp(std::log2(kLinear04 / std::max(linear(std::clamp(out.median_luma, 0.01f, 1.0f)), 1e-6f)), 0.0f, 10.0f);
  // The room counts in full, and the median's shortfall below luma 0.4 adds only a share of what
  // exceeds it.
  const float underEv = share * std::max(0.0f, shortfall - room) + room;
  const float overEv = 2.5f * std::max(0.0f, out.highlights_clipped - 0.12f) +
                       std::max(0.0f, std::log2(std::max(linear(out.median_luma), 1e-6f) / kLinear05) - 0.5f);
  const float worst = std::isnan(overEv) ? underEv : std::max(underEv, overEv);
  // Two stops give 0.5, none about 0.997 and three about 0.05.
  out.score = std::min(1.0f, 1.0f / (1.0f + std::exp((worst - 2.0f) / 0.35f)));
  return out;
}

}  // namespace marlun::cull
