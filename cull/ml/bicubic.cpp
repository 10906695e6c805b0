/*
 * Resizes a grid in two passes, using weights worked out beforehand for each axis. bicubic_taps
 * gives every output index four source indices and weights; create makes one such list per axis
 * and sizes the buffer between the passes; run then only multiplies and adds. All checks happen
 * before run, which trusts the sizes it is given. Since run writes that buffer, one resampler must
 * not run on two threads at once.
 */
#include "cull/ml/bicubic.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace marlun::cull::ml {

std::expected<std::vector<BicubicTap>, std::string> bicubic_taps(std::size_t source_length, std::size_t output_length,
                                                                 double scale) {
  if (source_length == 0) return std::unexpected(std::string("bicubic taps of an empty source"));
  std::vector<BicubicTap> taps(output_length);
  const double last = static_cast<double>(source_length - 1);
  for (std::size_t i = 0; i < output_length; ++i) {
    // Pixel centres lie at half steps. With scale 2, output 0 gives x = 0.5, so f = 0 and t = 0.5,
    // between samples 0 and 1.
    const double x = (static_cast<double>(i) + 0.5) * scale - 0.5;
    double f = std::floor(x);
    // Keeps the index conversion below defined. x itself stays NaN, and so do the weights.
    if (std::isnan(f)) f = 0.0;
    const double t = x - f;
    BicubicTap& tap = taps[i];
    for (int k = 0; k < 4; ++k) {
      // Clamped as a double first: f may be infinite.
      const double at = std::clamp(f + (k - 1), 0.0, last);
      // Past an edge the border sample repeats: with 4 source values and f = 3 the indices are 2,
      // 3, 3, 3.
      tap.index[static_cast<std::size_t>(k)] = static_cast<std::size_t>(at);
    }
    // The samples lie t + 1, t, 1 - t and 2 - t away from x; the outer two use the kernel's far
    // cubic, the inner two its near one. For t = 0.5 the weights are -0.09375, 0.59375, 0.59375,
    // -0.09375; for t = 0 they are 0, 1, 0, 0, which copies the sample.
    const double t1 = t + 1.0, u = 1.0 - t, u1 = 2.0 - t;
    tap.weight[0] = ((-0.75 * t1 + 3.75) * t1 - 6.0) * t1 + 3.0;
    tap.weight[1] = (1.25 * t - 2.25) * t * t + 1.0;
    tap.weight[2] = (1.25 * u - 2.25) * u * u + 1.0;
    tap.weight[3] = ((-0.75 * u1 + 3.75) * u1 - 6.0) * u1 + 3.0;
  }
  return taps;
}

std::expected<BicubicResampler, std::string> BicubicResampler::create(std::size_t rows, std::size_t cols,
                                                                      std::size_t out_rows, std::size_t out_cols,
                                                                      double vertical_scale, double horizontal_scale) {
  auto htaps = bicubic_taps(cols, out_cols, horizontal_scale);
  if (!htaps) return std::unexpected(htaps.error());
  auto vtaps = bicubic_taps(rows, out_rows, vertical_scale);
  if (!vtaps) return std::unexpected(vtaps.error());
  // Both products are checked here, so resample_grid_bicubic can multiply out_rows by out_cols
  // unchecked afterwards.
  std::size_t mid_cells = 0, out_cells = 0;
  if (__builtin_mul_overflow(rows, out_cols, &mid_cells) || __builtin_mul_overflow(out_rows, out_cols, &out_cells))
    return std::unexpected(fmt::format("grid of {}x{} is too large", out_rows, out_cols));
  BicubicResampler r;
  r.rows_ = rows, r.cols_ = cols, r.out_rows_ = out_rows, r.out_cols_ = out_cols;
  r.htaps_ = std::move(*htaps);
  r.vtaps_ = std::move(*vtaps);
  r.mid_.resize(mid_cells);
  return r;
}

void BicubicResampler::run(std::span<const double> grid, std::span<double> out) {
  // Fills mid_, rows_ by out_cols_, completely before the second pass, whose taps may reach any
  // source row.
  for (std::size_t r = 0; r < rows_; ++r) {
    const double* row = grid.data() + r * cols_;
    for (std::size_t k = 0; k < out_cols_; ++k) {
      const BicubicTap& tap = htaps_[k];
      double sum = 0.0;
      for (std::size_t j = 0; j < 4; ++j) sum += tap.weight[j] * row[tap.index[j]];
      mid_[r * out_cols_ + k] = sum;
    }
  }
  for (std::size_t r = 0; r < out_rows_; ++r) {
    const BicubicTap& tap = vtaps_[r];
    for (std::size_t k = 0; k < out_cols_; ++k) {
      double sum = 0.0;
      // The tap picks rows of mid_ while column k stays fixed.
      for (std::size_t j = 0; j < 4; ++j) sum += tap.weight[j] * mid_[tap.index[j] * out_cols_ + k];
      out[r * out_cols_ + k] = sum;
    }
  }
}

std::expected<std::vector<double>, std::string> resample_grid_bicubic(std::span<const double> grid, std::size_t rows,
                                                                      std::size_t cols, std::size_t out_rows,
                                                                      std::size_t out_cols, double vertical_scale,
                                                                      double horizontal_scale) {
  std::size_t cells = 0;
  // The overflow test comes first, so a wrapped product can't pass the size test. Extra values at
  // the end of the grid are ignored.
  if (__builtin_mul_overflow(rows, cols, &cells) || grid.size() < cells)
    return std::unexpected(fmt::format("grid of {} values is too small for {}x{}", grid.size(), rows, cols));
  auto resampler = BicubicResampler::create(rows, cols, out_rows, out_cols, vertical_scale, horizontal_scale);
  if (!resampler) return std::unexpected(resampler.error());
  std::vector<double> out(out_rows * out_cols);
  resampler->run(grid, out);
  return out;
}

}  // namespace marlun::cull::ml
