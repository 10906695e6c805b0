#include "cull/analysis/sharpness.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <utility>
#include <vector>

#include "cull/analysis/exposure.hpp"
#include "cull/analysis/hash.hpp"
#include "cull/analysis/tilt.hpp"
#include "cull/saturate.hpp"

namespace marlun::cull {

namespace {

// A tile speaks for its width only with enough edges: 0.2% of its pixels (33
// in a tile of 128 by 128) and at least 24, so a flat tile (sky, a wall) whose
// few edges are noise cannot pass for the sharpest.
constexpr float kTileEdgeShare = 0.002f;
constexpr float kTileMinEdges = 24.0f;
// How sure the width is comes from the sharpest tiles alone, the sharpest 15%
// (at least those the width came from): a blurred background's edges say
// nothing of how sharp the subject is.
constexpr double kSharpestShare = 0.15;
// The score of a photo that cannot be judged, and the one a photo of few edges
// stays near: neither sharp nor blurred, just on the balanced sensitivity's
// mild-blur line (rules.cpp), which flags only the scores below it.
constexpr float kPrior = 0.6f;
// The edge count at which the measured width and the prior weigh the same;
// from about a thousand edges on, the width decides.
constexpr double kEvenEdges = 80.0;

bool total_less(float a, float b) { return std::strong_order(a, b) < 0; }

// 1 for widths well below a pixel, 0.5 at one pixel, 0 when not finite.
float width_quality(float width) {
  if (!std::isfinite(width)) return 0.0f;
  const float w = std::max(width, 0.0f);
  return 1.0f / (1.0f + w * w * w * w);
}

WidthHistogram add_histograms(const std::vector<WidthHistogram>& histograms) {
  WidthHistogram sum{};
  for (const auto& h : histograms)
    for (std::size_t b = 0; b < kWidthBins; ++b) sum[b] += h[b];
  return sum;
}

std::uint64_t histogram_total(const WidthHistogram& h) {
  std::uint64_t total = 0;
  for (const auto c : h) total += c;
  return total;
}

float sharpness_score(const EdgeAnalysis& a) {
  std::vector<std::pair<float, std::uint32_t>> picked;
  for (std::size_t t = 0; t < a.tileHistograms.size(); ++t) {
    const float needed = std::max(kTileEdgeShare * static_cast<float>(a.tilePixelCounts[t]), kTileMinEdges);
    if (!(static_cast<float>(a.tileEdgeCounts[t]) >= needed)) continue;
    const auto median = width_percentile(a.tileHistograms[t], 0.5);
    if (median) picked.emplace_back(*median, a.tileEdgeCounts[t]);
  }
  float width;
  double edgeCount = 0;
  if (!picked.empty()) {
    std::stable_sort(picked.begin(), picked.end(),
                     [](const auto& l, const auto& r) { return total_less(l.first, r.first); });
    const std::size_t n = picked.size();
    const std::size_t k = std::min<std::size_t>(n, 2);
    float logs = 0;
    for (std::size_t i = 0; i < k; ++i) logs += std::log(picked[i].first);
    width = std::exp(logs / static_cast<float>(k));
    const std::size_t m =
        std::min(n, std::max(saturating_cast<std::size_t>(std::ceil(kSharpestShare * static_cast<double>(n))), k));
    for (std::size_t i = 0; i < m; ++i) edgeCount += picked[i].second;
  } else {
    std::uint64_t total = 0;
    for (const auto c : a.tileEdgeCounts) total += c;
    if (total == 0) return kPrior;
    const auto quarter = width_percentile(add_histograms(a.tileHistograms), 0.25);
    if (!quarter) return kPrior;
    width = *quarter;
    edgeCount = static_cast<double>(total);
  }
  const float c = static_cast<float>(edgeCount / (kEvenEdges + edgeCount));
  return (1.0f - c) * kPrior + c * width_quality(width);
}

// Strength of blur along one direction of the pair (a, b) against the other.
float pair_strength(const EdgeAnalysis& an, int a, int b) {
  if (histogram_total(an.directionHistograms[a]) < 40 || histogram_total(an.directionHistograms[b]) < 40) return 0;
  const auto ga = width_percentile(an.directionHistograms[a], 0.25);
  const auto gb = width_percentile(an.directionHistograms[b], 0.25);
  if (!ga || !gb) return 0;
  const float globalRatio = std::log(*ga / *gb);
  std::vector<std::pair<float, float>> tiles;
  std::size_t sharpBoth = 0;
  for (const auto& dirs : an.tileDirectionHistograms) {
    if (histogram_total(dirs[a]) < 15 || histogram_total(dirs[b]) < 15) continue;
    const auto ta = width_percentile(dirs[a], 0.25);
    const auto tb = width_percentile(dirs[b], 0.25);
    if (!ta || !tb) continue;
    tiles.emplace_back(std::min(*ta, *tb), std::log(*ta / *tb));
    if (std::max(*ta, *tb) <= 0.45f) ++sharpBoth;
  }
  const std::size_t n = tiles.size();
  if (n == 0) return 0;
  if (sharpBoth >= 2 && !(0.15f * static_cast<float>(n) > static_cast<float>(sharpBoth))) return 0;
  std::stable_sort(tiles.begin(), tiles.end(),
                   [](const auto& l, const auto& r) { return total_less(l.first, r.first); });
  const std::size_t m =
      std::clamp<std::size_t>(saturating_cast<std::size_t>(std::ceil(0.5 * static_cast<double>(n))), 1, n);
  std::vector<float> logs;
  logs.reserve(m);
  for (std::size_t i = 0; i < m; ++i) logs.push_back(tiles[i].second);
  std::stable_sort(logs.begin(), logs.end(), total_less);
  const float median = m % 2 == 1 ? logs[m / 2] : (logs[m / 2 - 1] + logs[m / 2]) / 2.0f;
  constexpr float kStart = 0.30010462f;  // ln 1.35
  const float s = globalRatio * median > 0 ? std::min(std::fabs(globalRatio), std::fabs(median)) - kStart : -kStart;
  const float mf = static_cast<float>(m);
  return mf / (mf + 3.0f) * std::clamp(s / 0.48835278f, 0.0f, 1.0f);
}

}  // namespace

float motion_blur(const EdgeAnalysis& analysis) {
  return std::max(pair_strength(analysis, 0, 2), pair_strength(analysis, 1, 3));
}

SharpnessMetrics sharpness_from_edges(const EdgeAnalysis& a) {
  SharpnessMetrics out;
  const float noise = a.noise.sigmaLaplacian * a.noise.sigmaLaplacian;
  std::vector<float> energies;
  energies.reserve(a.tileLaplacianSums.size());
  double sums = 0;
  double pixels = 0;
  for (std::size_t t = 0; t < a.tileLaplacianSums.size(); ++t) {
    const std::uint32_t count = a.tilePixelCounts[t];
    energies.push_back(count == 0 ? 0.0f : std::max(0.0f, static_cast<float>(a.tileLaplacianSums[t] / count) - noise));
    sums += a.tileLaplacianSums[t];
    pixels += count;
  }
  if (!energies.empty()) {
    std::stable_sort(energies.begin(), energies.end(), total_less);
    const double index = std::round(0.9 * static_cast<double>(energies.size() - 1));
    out.peak = energies[saturating_cast<std::size_t>(index)];
  }
  out.global = pixels == 0 ? 0.0f : std::max(0.0f, static_cast<float>(sums / pixels) - noise);
  out.score = std::clamp(sharpness_score(a), 0.0f, 1.0f);
  out.motion_blur = std::clamp(motion_blur(a), 0.0f, 1.0f);
  return out;
}

RegionSharpness region_sharpness(const LumaPlane& plane, std::optional<NoiseLevels> noiseOverride) {
  RegionSharpness out;
  const auto analysis = analyze_edges(plane, 1, 1, noiseOverride, false);
  if (!analysis) return out;
  auto width = width_percentile(analysis->tileHistograms[0], 0.2);
  if (!width) return out;
  const std::uint32_t edges = analysis->tileEdgeCounts[0];
  float w = *width;
  for (const auto& [a, b] : {std::pair{0, 2}, std::pair{1, 3}}) {
    const auto& ha = analysis->directionHistograms[a];
    const auto& hb = analysis->directionHistograms[b];
    if (histogram_total(ha) < 40 || histogram_total(hb) < 40) continue;
    const auto pa = width_percentile(ha, 0.1);
    const auto pb = width_percentile(hb, 0.1);
    if (!pa || !pb) continue;
    const float e = std::isnan(*pa) ? *pb : std::isnan(*pb) ? *pa : std::max(*pa, *pb);
    if (!std::isnan(e) && !(w > e)) w = e;
  }
  const float c = static_cast<float>(edges) / (25.0f + static_cast<float>(edges));
  out.width = w;
  out.edges = edges;
  out.score = std::clamp((1.0f - c) * kPrior + c * width_quality(w), 0.0f, 1.0f);
  return out;
}

TechnicalMetrics compute_technical_metrics(const Rgb8Image& image) {
  TechnicalMetrics out;
  const LumaPlane plane = prepare_luma(image, 1024u);
  if (plane.empty()) return out;
  const auto tiles = [](std::uint32_t side) {
    return std::clamp(saturating_round<std::uint32_t>(static_cast<float>(side) / 128.0f), 1u, 16u);
  };
  if (const auto edges = analyze_edges(plane, tiles(plane.width), tiles(plane.height), std::nullopt, false)) {
    out.sharpness = sharpness_from_edges(*edges);
  } else {
    out.sharpness.score = kPrior;
  }
  out.exposure = compute_exposure(plane);
  out.hashes.phash = grey_phash(plane);
  out.hashes.dhash = grey_dhash(plane);
  out.tilt = measure_tilt(plane);
  return out;
}

}  // namespace marlun::cull
