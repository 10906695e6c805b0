#pragma once
// Edge widths and noise of a grey plane: at every strong edge pixel the
// gradient energies of a narrow and a wide blur are compared, and their ratio
// (looked up in a table built once from simulated Gaussian edges) gives the
// edge's own blur width. Widths are kept in 48-bin logarithmic histograms per
// tile and per gradient direction; the same pass sums the Laplacian energy of
// each tile and estimates three noise levels, which are subtracted first so
// that grain does not pass for detail.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "cull/analysis/prep.hpp"

namespace marlun::cull {

inline constexpr std::size_t kWidthBins = 48;
// Bin k holds widths in [0.25·r^k, 0.25·r^(k+1)) pixels, r = 2^(5/48).
inline constexpr double kWidthBinRatio = 1.0748733399206964;

using WidthHistogram = std::array<std::uint32_t, kWidthBins>;

// Standard deviations on the 0..255 scale.
struct NoiseLevels {
  float sigmaWide = 0;       // horizontal Sobel gradient of the wide blur
  float sigmaNarrow = 0;     // horizontal Sobel gradient of the narrow blur
  float sigmaLaplacian = 0;  // 4-neighbour Laplacian of the plane itself
  friend bool operator==(const NoiseLevels&, const NoiseLevels&) = default;
};

// Per-tile lists are in row-major tile order (tileRow·tilesX + tileColumn).
struct EdgeAnalysis {
  std::vector<WidthHistogram> tileHistograms;
  std::vector<std::uint32_t> tileEdgeCounts;
  std::vector<std::uint32_t> tilePixelCounts;
  std::vector<double> tileLaplacianSums;
  std::vector<std::array<WidthHistogram, 4>> tileDirectionHistograms;
  std::uint32_t tilesX = 0;
  std::uint32_t tilesY = 0;
  // Direction classes: 0 gradient along x (a vertical edge), 2 along y, 1 the
  // diagonal where gx and gy share a sign, 3 the other diagonal.
  std::array<WidthHistogram, 4> directionHistograms{};
  NoiseLevels noise;
};

// Nothing for planes under 8×8 or whose sample count does not match their
// size. The grid is cut to at most one tile per column and row. With
// noiseOnly the histograms stay empty; noise, Laplacian sums and pixel counts
// are still filled.
std::optional<EdgeAnalysis> analyze_edges(const LumaPlane& plane, std::uint32_t tilesX, std::uint32_t tilesY,
                                          std::optional<NoiseLevels> noiseOverride, bool noiseOnly);

// The width below which `fraction` (clamped above at 1) of the edges lie;
// nothing for an empty histogram.
std::optional<float> width_percentile(const WidthHistogram& histogram, double fraction);

// The /8 Sobel gradient at an interior index; (0, 0) outside the interior.
std::pair<float, float> sobel_at(std::span<const float> samples, std::size_t width, std::size_t index);

// Energy ratio bucket → width bin, built on first use and shared read-only.
const std::array<std::uint8_t, 4096>& edge_width_table();

}  // namespace marlun::cull
