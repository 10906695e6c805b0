/*
 * Measures how wide the edges in a luma plane are and counts them in width histograms, overall by
 * direction and for each tile. analyze_edges blurs the plane twice, narrowly and widely, and takes
 * gradients of both. The narrow blur keeps more of a sharp edge than the wide one, so the ratio of
 * the two gradient energies tells the edge width, which edge_width_table turns into a histogram
 * bin. Noise is estimated first, from the same gradients, because the edge threshold and both
 * energies are corrected with it. width_percentile later reads a width back out of such a
 * histogram.
 */
#include "cull/analysis/edges.hpp"

#include <algorithm>
#include <cmath>

#include "cull/saturate.hpp"

namespace marlun::cull {

namespace {

// The last bin, 2048, collects all larger values, so the index never leaves the histogram.
constexpr std::size_t kNoiseBins = 2049;

// [1, 2, 1]/4 along rows, then along columns, with replicated ends.
std::vector<float> narrow_blur(const std::vector<float>& v, std::size_t w, std::size_t h) {
  std::vector<float> rows(v.size());
  for (std::size_t y = 0; y < h; ++y) {
    const float* in = v.data() + y * w;
    float* out = rows.data() + y * w;
    for (std::size_t x = 0; x < w; ++x) {
      const float left = in[x == 0 ? 0 : x - 1];
      const float right = in[x + 1 == w ? x : x + 1];
      out[x] = (left + 2.0f * in[x] + right) * 0.25f;
    }
  }
  std::vector<float> out(v.size());
  for (std::size_t y = 0; y < h; ++y) {
    const float* up = rows.data() + (y == 0 ? 0 : y - 1) * w;
    const float* mid = rows.data() + y * w;
    const float* down = rows.data() + (y + 1 == h ? y : y + 1) * w;
    float* o = out.data() + y * w;
    for (std::size_t x = 0; x < w; ++x) o[x] = (up[x] + 2.0f * mid[x] + down[x]) * 0.25f;
  }
  return out;
}

// The 11-tap binomial C(10, k)/1024, rows then columns, indices clamped.
std::vector<float> wide_blur(const std::vector<float>& v, std::size_t w, std::size_t h) {
  // The taps add up to 1024, so the final scaling leaves a flat area at its own level.
  static constexpr float kTaps[11] = {1, 10, 45, 120, 210, 252, 210, 120, 45, 10, 1};
  const auto clamp_index = [](std::ptrdiff_t i, std::size_t n) {
    return static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(i, 0, static_cast<std::ptrdiff_t>(n) - 1));
  };
  std::vector<float> rows(v.size());
  for (std::size_t y = 0; y < h; ++y) {
    const float* in = v.data() + y * w;
    for (std::size_t x = 0; x < w; ++x) {
      float sum = 0;
      if (x >= 5 && x + 5 < w) {
        // Inside the row no index needs clamping.
        for (int k = 0; k < 11; ++k) sum += kTaps[k] * in[x + k - 5];
      } else {
        // Signed arithmetic is needed: at x = 2 and k = 0 the index is -3, which the clamp turns
        // into 0.
        for (int k = 0; k < 11; ++k) sum += kTaps[k] * in[clamp_index(static_cast<std::ptrdiff_t>(x) + k - 5, w)];
      }
      rows[y * w + x] = sum * (1.0f / 1024.0f);
    }
  }
  std::vector<float> out(v.size());
  for (std::size_t y = 0; y < h; ++y) {
    float* o = out.data() + y * w;
    std::fill(o, o + w, 0.0f);
    // Adds whole rows tap by tap instead of walking down columns, so memory is read in order.
    for (int k = 0; k < 11; ++k) {
      const float* in = rows.data() + clamp_index(static_cast<std::ptrdiff_t>(y) + k - 5, h) * w;
      for (std::size_t x = 0; x < w; ++x) o[x] += kTaps[k] * in[x];
    }
    for (std::size_t x = 0; x < w; ++x) o[x] *= 1.0f / 1024.0f;
  }
  return out;
}

// The sign is dropped: -0.03 with a scale of 50 gives 1.5 and so bin 1. The scale must be the
// inverse of the bin width later passed to noise_level.
std::size_t noise_bin(float value, float scale) {
  return std::min<std::uint32_t>(saturating_cast<std::uint32_t>(std::fabs(value) * scale), kNoiseBins - 1);
}

// Lower quartile of |N(0, σ²)| divided by the 0.625 normal quantile gives σ.
float noise_level(const std::vector<std::uint32_t>& histogram, std::uint64_t n, float binWidth) {
  // Finds the lower quartile by interpolating inside the bin that crosses it. With n = 100 and
  // counts of 10 and 30 the target is 25, so q is (1 + 15/30) = 1.5 bin widths and the result
  // about 4.71. Real edges give large values and sit in the upper part, where they hardly move
  // this quartile. An empty histogram gives 0.
  const float target = 0.25f * static_cast<float>(n);
  std::uint64_t before = 0;
  for (std::size_t b = 0; b < histogram.size(); ++b) {
    const std::uint32_t count = histogram[b];
    if (count != 0 && static_cast<float>(before + count) >= target) {
      const float q =
          (static_cast<float>(b) + (target - static_cast<float>(before)) / static_cast<float>(count)) * binWidth;
      return q / 0.318639f;
    }
    before += count;
  }
  return 0;
}

std::size_t ceil_div(std::size_t a, std::size_t b) { return (a + b - 1) / b; }

// Standard normal CDF through the Abramowitz–Stegun erf (7.1.26).
double erf_as(double a) {
  // The formula holds for non-negative input; since erf is odd, the sign is taken off and put back
  // at the end.
  const double sign = a < 0 ? -1.0 : 1.0;
  a = std::fabs(a);
  const double u = 1.0 / (1.0 + 0.3275911 * a);
  const double poly = u * (0.254829592 + u * (-0.284496736 + u * (1.421413741 + u * (-1.453152027 + u * 1.061405429))));
  return sign * (1.0 - poly * std::exp(-a * a));
}

// An antiderivative of the normal CDF. The difference between its values at two pixel borders,
// scaled by s, is the mean of a blurred step over that pixel.
double integrated_gaussian(double t) {
  const double pdf = std::exp(-t * t / 2.0) / 2.5066282746310002;
  const double cdf = (1.0 + erf_as(t / std::sqrt(2.0))) / 2.0;
  return t * cdf + pdf;
}

// K must be odd for the kernel to be centred. Indices past either end repeat the end value, as in
// the image blurs.
template <std::size_t N, std::size_t K>
std::array<double, N> convolve_replicated(const std::array<double, N>& v, const std::array<double, K>& kernel) {
  std::array<double, N> out{};
  constexpr std::ptrdiff_t half = K / 2;
  for (std::size_t c = 0; c < N; ++c) {
    double sum = 0;
    for (std::size_t k = 0; k < K; ++k) {
      const std::ptrdiff_t i =
          std::clamp<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(c) + static_cast<std::ptrdiff_t>(k) - half, 0,
                                     static_cast<std::ptrdiff_t>(N) - 1);
      sum += kernel[k] * v[static_cast<std::size_t>(i)];
    }
    out[c] = sum;
  }
  return out;
}

// Mean amplitude ratio of the narrow to the wide blur at the steepest point
// of a pixel-integrated Gaussian step of standard deviation s.
double simulated_ratio(double s) {
  constexpr std::array<double, 3> k3 = {0.25, 0.5, 0.25};
  // The 3-tap kernel followed by this one twice equals the 11-tap binomial, so p1 below matches
  // narrow_blur and p2 matches wide_blur.
  constexpr std::array<double, 5> k5 = {1.0 / 16, 4.0 / 16, 6.0 / 16, 4.0 / 16, 1.0 / 16};
  double total = 0;
  for (int k = 0; k < 8; ++k) {
    // Eight step positions, 27.5 to 28.375, are averaged so that the result does not hang on where
    // an edge falls within a pixel.
    const double b = 27.5 + k / 8.0;
    std::array<double, 56> v{};
    for (std::size_t c = 0; c < 56; ++c) {
      const double cd = static_cast<double>(c);
      v[c] = s * (integrated_gaussian((cd + 0.5 - b) / s) - integrated_gaussian((cd - 0.5 - b) / s));
    }
    const auto p1 = convolve_replicated(v, k3);
    const auto p2 = convolve_replicated(convolve_replicated(p1, k5), k5);
    double best = 0;
    double ratio = 1.0;
    // The samples used, 5 to 50, lie at least five from both ends, so the repeated end values do
    // not reach them.
    for (std::size_t c = 7; c <= 50; ++c) {
      const double d = (p2[c] - p2[c - 2]) / 2.0;
      if (std::fabs(d) > best) {
        best = std::fabs(d);
        // d cannot be zero here, as its magnitude has just exceeded best, which is at least 0.
        ratio = std::fabs(((p1[c] - p1[c - 2]) / 2.0) / d);
      }
    }
    total += ratio;
  }
  return total / 8.0;
}

std::array<std::uint8_t, 4096> build_width_table() {
  constexpr std::size_t kCandidates = 400;
  std::array<double, kCandidates> widths{};
  std::array<double, kCandidates> ratios{};
  for (std::size_t i = 0; i < kCandidates; ++i) {
    // Candidate widths grow by a constant factor from 0.1 to 16, which spreads them evenly in log
    // width.
    widths[i] = 0.1 * std::pow(160.0, static_cast<double>(i) / 399.0);
    ratios[i] = simulated_ratio(widths[i]);
  }
  // A running maximum from the right makes the ratios non-increasing with width, so the scan below
  // meets a single crossing.
  for (std::size_t i = kCandidates - 1; i-- > 0;) ratios[i] = std::max(ratios[i], ratios[i + 1]);
  std::array<std::uint8_t, 4096> table{};
  for (std::size_t k = 0; k < table.size(); ++k) {
    // Entry k stands for the middle of its slice of the energy ratio from 1 to 9. The root turns
    // energy into amplitude, the unit of simulated_ratio.
    const double a = std::sqrt(1.0 + 8.0 * (static_cast<double>(k) + 0.5) / 4096.0);
    std::size_t i = 0;
    while (i < kCandidates && !(a >= ratios[i])) ++i;
    double width;
    if (i == 0) {
      width = 0.1;
    } else if (i == kCandidates) {
      width = 16.0;
    } else {
      // Interpolates in log width between the two candidates around a. Equal ratios would divide
      // by zero, so t is 0 then.
      const double t = ratios[i - 1] > ratios[i] ? (ratios[i - 1] - a) / (ratios[i - 1] - ratios[i]) : 0.0;
      width = std::exp(std::log(widths[i - 1]) + t * (std::log(widths[i]) - std::log(widths[i - 1])));
    }
    // Bins are even in log width and start at 0.25. Width 1 gives 1.386 / 0.0722 = 19.2 and so bin
    // 19; narrower than 0.25 goes to bin 0.
    const double bin = std::floor(std::log(4.0 * width) / 0.07220283130832765);
    table[k] = saturating_cast<std::uint8_t>(std::clamp(bin, 0.0, 47.0));
  }
  return table;
}

}  // namespace

const std::array<std::uint8_t, 4096>& edge_width_table() {
  // Built on the first call only, as the simulation is costly; C++ makes concurrent first calls
  // wait for the one that builds it.
  static const std::array<std::uint8_t, 4096> table = build_width_table();
  return table;
}

std::pair<float, float> sobel_at(std::span<const float> v, std::size_t w, std::size_t i) {
  // Border pixels lack neighbours and report no gradient. The tests on i % w stop a pixel at a
  // row's end from reading into the next row.
  if (w < 3 || i < w + 1 || i + w + 1 >= v.size() || i % w == 0 || i % w == w - 1) return {0.0f, 0.0f};
  // Dividing by 8 makes a ramp of one level per pixel give a gradient of exactly 1.
  const float gx =
      (2.0f * v[i + 1] + v[i - w + 1] + v[i + w + 1] - v[i - w - 1] - 2.0f * v[i - 1] - v[i + w - 1]) / 8.0f;
  const float gy =
      (2.0f * v[i + w] + v[i + w - 1] + v[i + w + 1] - v[i - w - 1] - 2.0f * v[i - w] - v[i - w + 1]) / 8.0f;
  return {gx, gy};
}

std::optional<float> width_percentile(const WidthHistogram& histogram, double fraction) {
  std::uint64_t total = 0;
  for (const auto count : histogram) total += count;
  if (total == 0) return std::nullopt;
  const double x = static_cast<double>(total) * std::min(fraction, 1.0);
  std::uint64_t before = 0;
  for (std::size_t b = 0; b < kWidthBins; ++b) {
    const std::uint32_t count = histogram[b];
    // Skipping empty bins avoids a division by zero. With four edges in bin 10 and four in bin 12,
    // fraction 0.5 gives x = 4, which is reached at the end of bin 10, so f is 1 and the exponent
    // 11.
    if (count != 0 && static_cast<double>(before + count) >= x) {
      const double f = std::clamp((x - static_cast<double>(before)) / static_cast<double>(count), 0.0, 1.0);
      return static_cast<float>(0.25 * std::pow(kWidthBinRatio, static_cast<double>(b) + f));
    }
    before += count;
  }
  return 8.0f;
}

std::optional<EdgeAnalysis> analyze_edges(const LumaPlane& plane, std::uint32_t tilesX, std::uint32_t tilesY,
                                          std::optional<NoiseLevels> noiseOverride, bool noiseOnly) {
  const std::size_t w = plane.width;
  const std::size_t h = plane.height;
  if (w < 8 || h < 8 || plane.samples.size() != w * h) return std::nullopt;
  const auto& v = plane.samples;
  // At most one tile per column, and at least one tile, so the divisions by tx below are valid.
  const std::size_t tx = std::clamp<std::size_t>(tilesX, 1, w);
  const std::size_t ty = std::clamp<std::size_t>(tilesY, 1, h);
  const std::size_t tiles = tx * ty;

  EdgeAnalysis out;
  out.tilesX = static_cast<std::uint32_t>(tx);
  out.tilesY = static_cast<std::uint32_t>(ty);
  out.tileHistograms.assign(tiles, WidthHistogram{});
  out.tileEdgeCounts.assign(tiles, 0);
  out.tilePixelCounts.assign(tiles, 0);
  out.tileLaplacianSums.assign(tiles, 0.0);
  out.tileDirectionHistograms.assign(tiles, std::array<WidthHistogram, 4>{});

  const std::vector<float> narrow = narrow_blur(v, w, h);
  const std::vector<float> wide = wide_blur(v, w, h);
  std::vector<float> energy(w * h, 0.0f);
  std::vector<float> laplace(w, 0.0f);

  std::vector<std::size_t> spanStart(tx), spanEnd(tx);
  for (std::size_t t = 0; t < tx; ++t) {
    // ceil_div gives the first x for which x * tx / w equals t, so these spans agree with the tile
    // index used for edges. For w = 10 and tx = 3 they are 1 to 4, 4 to 7 and 7 to 9, with the
    // border columns left out.
    spanStart[t] = std::max<std::size_t>(1, ceil_div(t * w, tx));
    // The outer max allows an empty span but no negative one, which would wrap in the unsigned
    // subtraction below.
    spanEnd[t] = std::max(spanStart[t], std::min(ceil_div((t + 1) * w, tx), w - 1));
  }

  const bool estimate = !noiseOverride.has_value();
  std::vector<std::uint32_t> histA, histB, histC;
  std::uint64_t noiseSamples = 0;
  if (estimate) {
    histA.assign(kNoiseBins, 0);
    histB.assign(kNoiseBins, 0);
    histC.assign(kNoiseBins, 0);
  }
  const float scaleA = 1.0f / 0.002f;

  for (std::size_t y = 1; y + 1 < h; ++y) {
    const std::size_t row = y * w;
    for (std::size_t x = 1; x + 1 < w; ++x) {
      const auto [gx, gy] = sobel_at(wide, w, row + x);
      energy[row + x] = gx * gx + gy * gy;
      const std::size_t p = row + x;
      const float lap = v[p - 1] + v[p + 1] + v[p - w] + v[p + w] - 4.0f * v[p];
      laplace[x] = lap * lap;
    }
    // A sample of rows is enough for the noise: 1, 5, 9 and so on, or all odd inner rows when the
    // plane is under 256 high.
    if (estimate && (y % 4 == 1 || (h < 256 && y % 2 == 1))) {
      for (std::size_t x = 1; x + 1 < w; x += 2) {
        const std::size_t p = row + x;
        // The scales 1/0.002, 50 and 20 pair with the bin widths 0.002, 0.02 and 0.05 given to
        // noise_level; change them together.
        ++histA[noise_bin(sobel_at(wide, w, p).first, scaleA)];
        ++histB[noise_bin(sobel_at(narrow, w, p).first, 50.0f)];
        ++histC[noise_bin(std::sqrt(laplace[x]), 20.0f)];
        ++noiseSamples;
      }
    }
    const std::size_t tileRow = y * ty / h;
    for (std::size_t t = 0; t < tx; ++t) {
      float sum = 0;
      for (std::size_t x = spanStart[t]; x < spanEnd[t]; ++x) sum += laplace[x];
      // Summed in float within a row but in double across rows, so a large tile does not lose
      // small contributions.
      out.tileLaplacianSums[tileRow * tx + t] += static_cast<double>(sum);
      out.tilePixelCounts[tileRow * tx + t] += static_cast<std::uint32_t>(spanEnd[t] - spanStart[t]);
    }
  }

  if (noiseOverride) {
    out.noise = *noiseOverride;
  } else if (noiseSamples >= 64) {
    out.noise.sigmaWide = noise_level(histA, noiseSamples, 0.002f);
    out.noise.sigmaNarrow = noise_level(histB, noiseSamples, 0.02f);
    out.noise.sigmaLaplacian = noise_level(histC, noiseSamples, 0.05f);
  }
  // The Laplacian sums and pixel counts are already filled at this point; the edge histograms stay
  // at zero.
  if (noiseOnly) return out;

  const auto& table = edge_width_table();
  const float sigmaWide = out.noise.sigmaWide;
  const float sigmaNarrow = out.noise.sigmaNarrow;
  // Squared, because energy holds squared gradients. With sigmaWide at 0.5 it is 2.5 squared, or
  // 6.25, and it never falls below 1.44.
  const float threshold = std::max(5.0f * sigmaWide, 1.2f) * std::max(5.0f * sigmaWide, 1.2f);
  // Starts two pixels in because the clipping test below reads samples two steps away in any
  // direction.
  for (std::size_t y = 2; y + 2 < h; ++y) {
    const std::size_t tileRow = y * ty / h;
    for (std::size_t x = 2; x + 2 < w; ++x) {
      const std::size_t p = y * w + x;
      const float g = energy[p];
      if (!(g > threshold)) continue;
      const auto [gx, gy] = sobel_at(wide, w, p);
      int direction;
      std::size_t step;
      // Sorts the gradient into four directions and picks the step that runs along it, across the
      // edge. With gx = 10 and gy = 4, 4.14 covers 4, so the step is one pixel sideways.
      if (std::fabs(gx) * 0.41421357f >= std::fabs(gy)) {
        direction = 0;
        step = 1;
      } else if (std::fabs(gy) * 0.41421357f >= std::fabs(gx)) {
        direction = 2;
        step = w;
      } else if ((gx > 0) == (gy > 0)) {
        direction = 1;
        step = w + 1;
      } else {
        direction = 3;
        step = w - 1;
      }
      // Keeps only the crest of an edge. The mixed comparison settles ties: in energies 3, 7, 7, 3
      // the second 7 is counted and the first is not, so the edge counts once.
      if (!(g >= energy[p - step] && g > energy[p + step])) continue;
      float high = -INFINITY;
      float low = INFINITY;
      for (const float s : {v[p - 2 * step], v[p], v[p + 2 * step]}) {
        if (std::isnan(s)) continue;
        high = std::max(high, s);
        low = std::min(low, s);
      }
      // Near black or white the edge profile may be cut off, which would falsify its width, so
      // such edges are skipped.
      if (high >= 252.0f || low <= 2.0f) continue;
      // Noise adds about sigma squared to each of the two gradient components, hence the factor 2.
      // The negated test that follows also rejects NaN.
      const float gw = g - 2.0f * sigmaWide * sigmaWide;
      if (!(gw > 0)) continue;
      const auto [nx, ny] = sobel_at(narrow, w, p);
      const float gn = nx * nx + ny * ny - 2.0f * sigmaNarrow * sigmaNarrow;
      if (!(gn > 0)) continue;
      const float r = gn / gw;
      std::size_t bin;
      if (r >= 9.0f) {
        bin = 0;
      } else if (r <= 1.0f) {
        bin = 47;
      } else {
        // Maps a ratio between 1 and 9 onto the table: r = 3 gives 2 * 0.125 * 4096 = 1024. Higher
        // ratios mean sharper edges, so 9 and above go to bin 0, and 1 and below go to the widest
        // bin.
        bin = table[std::min<std::uint32_t>(saturating_cast<std::uint32_t>((r - 1.0f) * 0.125f * 4096.0f), 4095)];
      }
      const std::size_t tile = tileRow * tx + x * tx / w;
      ++out.tileHistograms[tile][bin];
      ++out.tileEdgeCounts[tile];
      ++out.directionHistograms[direction][bin];
      ++out.tileDirectionHistograms[tile][direction][bin];
    }
  }
  return out;
}

}  // namespace marlun::cull
