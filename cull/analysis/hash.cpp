/*
 * Reduces a grey plane to two 64-bit fingerprints and uses such fingerprints to find photos that
 * are the same picture. Both hashes first shrink the plane to a fixed grid, so planes of different
 * sizes become comparable. The duplicate search buckets probes whose two hashes are both equal,
 * then splits each bucket by sharpness, brightness, capture time and file size.
 */
#include "cull/analysis/hash.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>

namespace marlun::cull {
namespace {

using Basis = std::array<std::array<float, 32>, 9>;

// The cosines are left unscaled. Row 0 is constant 1 and grey_phash skips it, so overall
// brightness does not enter that hash.
Basis build_basis() {
  Basis b{};
  for (int k = 0; k <= 8; ++k)
    for (int n = 0; n < 32; ++n) b[k][n] = static_cast<float>(std::cos(std::numbers::pi * (2 * n + 1) * k / 64.0));
  return b;
}

}  // namespace

const Basis& dct_basis() {
  static const Basis basis = build_basis();  // one-time, thread-safe initialisation
  return basis;
}

std::uint64_t grey_dhash(const LumaPlane& plane) {
  // Nine columns give eight left-right comparisons in each of the eight rows, 64 bits in all.
  const LumaPlane g = resample_area(plane, 9, 8);
  if (g.empty()) return 0;
  std::uint64_t hash = 0;
  // A bit is set only if the left sample is brighter by more than 0.001, so nearly flat areas give
  // 0: 0.500 beside 0.498 sets it, beside 0.4995 does not.
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 8; ++x) hash = (hash << 1) | (g.at(x, y) > g.at(x + 1, y) + 0.001f ? 1u : 0u);
  return hash;
}

std::uint64_t grey_phash(const LumaPlane& plane) {
  const LumaPlane g = resample_area(plane, 32, 32);
  if (g.empty()) return 0;
  const Basis& basis = dct_basis();
  // Rows first, then columns; only frequencies 1..8 of each axis.
  float t[32][8];
  for (int y = 0; y < 32; ++y)
    for (int k = 1; k <= 8; ++k) {
      float sum = 0;
      for (int x = 0; x < 32; ++x) sum += g.samples[std::size_t(y) * 32 + x] * basis[k][x];
      t[y][k - 1] = sum;
    }
  std::array<float, 64> d{};
  bool structure = false;
  for (int u = 1; u <= 8; ++u)
    for (int v = 1; v <= 8; ++v) {
      float sum = 0;
      for (int y = 0; y < 32; ++y) sum += basis[u][y] * t[y][v - 1];
      d[8 * (u - 1) + (v - 1)] = sum;
      // If all 64 coefficients stay under 0.05 in size, the bits would mostly record rounding
      // noise, so the hash becomes 0.
      if (!(std::fabs(sum) < 0.05f)) structure = true;
    }
  if (!structure) return 0;
  std::array<float, 64> sorted = d;
  // A total order keeps the sort valid even with NaN, which plain less-than would not.
  std::sort(sorted.begin(), sorted.end(), [](float a, float b) { return std::strong_order(a, b) < 0; });
  // The mean of the two middle values; at most 32 coefficients can lie strictly above it.
  const float median = (sorted[31] + sorted[32]) * 0.5f;
  std::uint64_t hash = 0;
  for (float value : d) hash = (hash << 1) | (value > median ? 1u : 0u);
  return hash;
}

namespace {

// Maps NaN and infinities to -1, so two unusable values count as equal instead of failing each
// comparison.
float finite_or_minus_one(float v) { return std::isfinite(v) ? v : -1.0f; }

// A missing time or file size does not separate two probes; these count only when both have them.
bool probes_match(const DuplicateProbe& c, const DuplicateProbe& r) {
  const float cs = finite_or_minus_one(c.sharpness_score);
  const float rs = finite_or_minus_one(r.sharpness_score);
  const float cl = finite_or_minus_one(c.mean_luma);
  const float rl = finite_or_minus_one(r.mean_luma);
  if (!(std::fabs(cs - rs) <= 0.02f)) return false;
  if (!(std::fabs(cl - rl) <= 0.01f)) return false;
  if (c.captured_at_ms && r.captured_at_ms) {
    // Unsigned distance: no overflow for times far apart.
    const auto a = static_cast<std::uint64_t>(*c.captured_at_ms);
    const auto b = static_cast<std::uint64_t>(*r.captured_at_ms);
    const std::uint64_t diff = *c.captured_at_ms > *r.captured_at_ms ? a - b : b - a;
    if (diff >= 100) return false;
  }
  if (c.file_size && r.file_size && *c.file_size != *r.file_size) return false;
  return true;
}

struct PairHash {
  // Multiplying one half first keeps pairs with equal halves from all cancelling to 0 in the xor.
  std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& p) const {
    return std::hash<std::uint64_t>{}(p.first * 0x9E3779B97F4A7C15ull ^ p.second);
  }
};

}  // namespace

std::vector<std::vector<std::size_t>> find_exact_duplicates(const std::vector<DuplicateProbe>& probes) {
  std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, std::vector<std::size_t>, PairHash> buckets;
  for (std::size_t i = 0; i < probes.size(); ++i) {
    // Two zero hashes mean nothing was recognisable, and would throw unrelated flat pictures
    // together.
    if (probes[i].phash == 0 && probes[i].dhash == 0) continue;
    buckets[{probes[i].phash, probes[i].dhash}].push_back(i);
  }
  std::vector<std::vector<std::size_t>> ordered;
  for (auto& [key, members] : buckets)
    if (members.size() >= 2) ordered.push_back(std::move(members));
  // Map order is unspecified; sorting by first index makes the result repeatable.
  std::sort(ordered.begin(), ordered.end());

  std::vector<std::vector<std::size_t>> sets;
  for (auto& members : ordered) {
    std::stable_sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
      const auto ka = finite_or_minus_one(probes[a].sharpness_score);
      const auto kb = finite_or_minus_one(probes[b].sharpness_score);
      if (auto o = std::strong_order(ka, kb); o != 0) return o < 0;
      const auto la = finite_or_minus_one(probes[a].mean_luma);
      const auto lb = finite_or_minus_one(probes[b].mean_luma);
      if (auto o = std::strong_order(la, lb); o != 0) return o < 0;
      return a < b;
    });
    std::vector<std::size_t> remaining = std::move(members);
    // Each round compares the rest with the front probe only. Sharpness 0.50, 0.515, 0.53 gives a
    // set of the first two; the third differs by 0.03 and is left alone. The front leaves each
    // time, so the loop ends.
    while (remaining.size() >= 2) {
      const std::size_t ref = remaining.front();
      std::vector<std::size_t> set{ref};
      std::vector<std::size_t> rest;
      for (std::size_t i = 1; i < remaining.size(); ++i)
        (probes_match(probes[remaining[i]], probes[ref]) ? set : rest).push_back(remaining[i]);
      if (set.size() >= 2) {
        std::sort(set.begin(), set.end());
        sets.push_back(std::move(set));
      }
      remaining = std::move(rest);
    }
  }
  return sets;
}

}  // namespace marlun::cull
