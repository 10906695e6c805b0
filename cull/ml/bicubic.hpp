#pragma once
// Separable bicubic resampling of f64 grids (cubic convolution, A = -0.75),
// as the aesthetic model's position table and coarse patches are resized.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace marlun::cull::ml {

// The four source indices (clamped into the source) and weights of one output index.
struct BicubicTap {
  std::array<std::size_t, 4> index{};
  std::array<double, 4> weight{};
};

// One tap per output index i: x = (i + 0.5) x scale - 0.5 about floor(x)
// (NaN counts as 0). Weights are not normalised. A source length of 0 has no
// taps and is an error.
std::expected<std::vector<BicubicTap>, std::string> bicubic_taps(std::size_t source_length, std::size_t output_length,
                                                                 double scale);

// A row-major rows x cols grid to out_rows x out_cols: every row resized
// first (horizontal scale), then the columns of that (vertical scale). Each
// value is the four-tap sum in tap order from 0.0. Errors: an empty source
// axis or a grid shorter than rows x cols.
std::expected<std::vector<double>, std::string> resample_grid_bicubic(std::span<const double> grid, std::size_t rows,
                                                                      std::size_t cols, std::size_t out_rows,
                                                                      std::size_t out_cols, double vertical_scale,
                                                                      double horizontal_scale);

// resample_grid_bicubic for many grids of one size: the taps are made once.
class BicubicResampler {
 public:
  // The errors of resample_grid_bicubic that do not depend on the grid.
  static std::expected<BicubicResampler, std::string> create(std::size_t rows, std::size_t cols, std::size_t out_rows,
                                                             std::size_t out_cols, double vertical_scale,
                                                             double horizontal_scale);
  // `grid` holds at least rows x cols values and `out` out_rows x out_cols.
  void run(std::span<const double> grid, std::span<double> out);

 private:
  BicubicResampler() = default;
  std::size_t rows_ = 0, cols_ = 0, out_rows_ = 0, out_cols_ = 0;
  std::vector<BicubicTap> htaps_, vtaps_;
  std::vector<double> mid_;
};

}  // namespace marlun::cull::ml
