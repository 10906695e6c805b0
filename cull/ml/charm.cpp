/*
 * Turns an RGB image into the token arrays of CharmTokens. build_charm_tokens shrinks an oversized
 * image, spreads its bytes into three float planes and pushes a class token, then hands over to
 * one_scale or two_scales by patch count. Both cut squares with copy_square, take matching
 * position rows from pos_embed_for_grid and append through push_token, so token order and position
 * order must agree. two_scales also ranks regions by region_detail_score, whose transforms share
 * one FFTW plan across the process.
 */
#include "cull/ml/charm.hpp"

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <mutex>
#include <numeric>

#include <fmt/format.h>

#include "cull/ml/bicubic.hpp"
#include "cull/ml/imgproc.hpp"
#include "cull/saturate.hpp"

namespace marlun::cull::ml {

namespace {

constexpr std::uint32_t kLongestSide = 1024;
// Compared with the number of 14-pixel patches alone, without the class token: 32 x 32 = 1024
// stays at one scale, 33 x 32 = 1056 does not.
constexpr std::size_t kOneScaleLimit = 1025;
constexpr int kDftPoints = 28;

// One 28-point forward plan for the whole process, run on each call's own
// arrays (new-array execution is thread-safe; the planner is not, hence the lock).
fftw_plan dft28_plan() {
  static std::mutex planner;
  static fftw_plan plan = nullptr;
  std::lock_guard lock(planner);
  if (!plan) {
    fftw_complex* in = fftw_alloc_complex(kDftPoints);
    fftw_complex* out = fftw_alloc_complex(kDftPoints);
    // FFTW_UNALIGNED lets the plan run on plain std::array storage, which lacks the alignment of
    // fftw_alloc_complex. Input and output differ here, so each later execution must also pass two
    // distinct arrays.
    plan = fftw_plan_dft_1d(kDftPoints, in, out, FFTW_FORWARD, FFTW_ESTIMATE | FFTW_UNALIGNED);
    fftw_free(in);
    fftw_free(out);
  }
  return plan;
}

// std::frexp, inline for normal numbers: mantissa in [0.5, 1) and exponent.
double split_exponent(double v, int& e) {
  const auto bits = std::bit_cast<std::uint64_t>(v);
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  // Zero and subnormals (0) and infinities and NaN (0x7ff) have no ordinary exponent field to
  // rewrite. Zero comes back as 0 with exponent 0.
  if (biased == 0 || biased == 0x7ff) return std::frexp(v, &e);
  // For 8.0 the biased exponent is 1026, so e is 4 and the mantissa 0.5: 0.5 x 2^4 = 8.
  e = biased - 1022;
  return std::bit_cast<double>((bits & ~(std::uint64_t{0x7ff} << 52)) | (std::uint64_t{1022} << 52));
}

// Signed keys whose order is the IEEE total order of the doubles.
std::int64_t total_order_key(double v) {
  std::int64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  // For a negative value this flips every bit but the sign, so larger magnitudes get smaller keys;
  // positive values are unchanged. NaN gets a definite place too, where a plain < on doubles would
  // break the ordering a sort requires.
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// The side x side square at (top, left) of each plane, [3, side, side], of
// the image cut or padded with zeros at the bottom and right (as
// crop_or_pad_planes makes it) to a grid that holds the square.
void copy_square(const PlanarImage& img, std::size_t top, std::size_t left, std::size_t side, float* out) {
  const std::size_t plane = std::size_t{img.rows} * img.cols;
  // The test on left comes first because img.cols - left is unsigned and would wrap. In an image
  // 50 wide, a 28-wide square at left 28 gets 22 real columns and 6 zeros.
  const std::size_t width = left < img.cols ? std::min(side, img.cols - left) : 0;
  for (std::size_t ch = 0; ch < 3; ++ch)
    for (std::size_t y = 0; y < side; ++y) {
      float* dst = out + (ch * side + y) * side;
      const std::size_t n = top + y < img.rows ? width : 0;
      const float* row = img.values.data() + ch * plane + (top + y) * img.cols + left;
      std::copy(row, row + n, dst);
      std::fill(dst + n, dst + side, 0.0f);
    }
}

// The count is the final total, class token included, not the number still to come.
void reserve_tokens(CharmTokens& tokens, std::size_t count, std::size_t dim) {
  tokens.patches.reserve(count * kPatchValues);
  tokens.pos_embed.reserve(count * dim);
  tokens.scale_ids.reserve(count);
}

// Extends the three arrays and the count together, which keeps row i of each on the same token.
// pos must point at dim readable values.
void push_token(CharmTokens& tokens, const float* patch, const float* pos, std::size_t dim, std::int64_t scale) {
  tokens.patches.insert(tokens.patches.end(), patch, patch + kPatchValues);
  tokens.pos_embed.insert(tokens.pos_embed.end(), pos, pos + dim);
  tokens.scale_ids.push_back(scale);
  ++tokens.count;
}

// Adds the remainder test instead of computing a + b - 1, which could overflow: ceil_div(30, 14)
// is 2 + 1 = 3.
std::uint32_t ceil_div(std::uint32_t a, std::uint32_t b) { return a / b + (a % b != 0); }

std::expected<void, std::string> one_scale(const PlanarImage& planar, std::uint32_t gh, std::uint32_t gw,
                                           const CharmPosTable& table, CharmTokens& tokens) {
  auto pos = pos_embed_for_grid(table, gh, gw);
  if (!pos) return std::unexpected(pos.error());
  const std::size_t dim = table.dim;
  reserve_tokens(tokens, tokens.count + std::size_t{gh} * gw, dim);
  std::array<float, kPatchValues> patch;
  for (std::size_t r = 0; r < gh; ++r)
    for (std::size_t k = 0; k < gw; ++k) {
      copy_square(planar, r * kPatchSide, k * kPatchSide, kPatchSide, patch.data());
      // Patches go row by row, the same r * gw + k order in which the position rows are laid out.
      push_token(tokens, patch.data(), (*pos)->data() + (r * gw + k) * dim, dim, 0);
    }
  return {};
}

// Appends one shrunk patch for each region that is not kept, then four full-resolution patches for
// each kept one, both in raster order.
std::expected<void, std::string> two_scales(const PlanarImage& planar, const CharmPosTable& table,
                                            CharmTokens& tokens) {
  const std::uint32_t W = planar.cols, H = planar.rows;
  const std::uint32_t rw = W % 28, rh = H % 28;
  // A side that is already a multiple of 28 counts as 1 in both products, so the other side alone
  // decides.
  const std::uint32_t keep = std::max<std::uint32_t>(rw, 1) * std::max<std::uint32_t>(rh, 1);
  const std::uint32_t add = (rw == 0 ? 1 : 28 - rw) * (rh == 0 ? 1 : 28 - rh);
  // Cut the remainders off when that loses fewer pixels than padding adds;
  // ties pad. Squares are read from the image itself, zeros beyond its edges.
  const PlanarImage& grid = planar;
  // For 1024 x 683 the remainders are 16 and 11: keep is 176, add is 12 x 17 = 204, so the edges
  // are cut and the grid is 24 rows by 36 columns.
  const std::uint32_t R = keep < add ? H / 28 : ceil_div(H, 28), C = keep < add ? W / 28 : ceil_div(W, 28);
  const std::size_t regions = std::size_t{R} * C;
  // The unsigned regions - kKeptRegions below would wrap with fewer regions.
  if (regions < kKeptRegions) return charm_error(fmt::format("{} regions, fewer than {}", regions, kKeptRegions));

  std::vector<float> region(kRegionValues);
  std::vector<double> scores(regions);
  for (std::size_t n = 0; n < regions; ++n) {
    copy_square(grid, (n / C) * kRegionSide, (n % C) * kRegionSide, kRegionSide, region.data());
    scores[n] = region_detail_score(region);
  }
  std::vector<std::size_t> order(regions);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Ascending, so the most detailed regions come last. Stability makes ties repeatable: among
  // equal scores the later region in raster order ranks higher.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return total_order_key(scores[a]) < total_order_key(scores[b]);
  });
  std::vector<bool> kept(regions, false);
  // Of 864 regions, ranks 800 to 863 are marked. Marking by region index lets the passes below run
  // in raster order rather than score order.
  for (std::size_t i = regions - kKeptRegions; i < regions; ++i) kept[order[i]] = true;

  const std::size_t dim = table.dim;
  reserve_tokens(tokens, tokens.count + regions - kKeptRegions + 4 * kKeptRegions, dim);
  auto coarse_pos = pos_embed_for_grid(table, R, C);
  if (!coarse_pos) return std::unexpected(coarse_pos.error());
  std::array<float, kPatchValues> patch;
  std::vector<double> channel(kRegionSide * kRegionSide), small(kPatchSide * kPatchSide);
  // Built once and reused for every channel of every shrunk region.
  auto shrink = BicubicResampler::create(kRegionSide, kRegionSide, kPatchSide, kPatchSide, 2.0, 2.0);
  if (!shrink) return charm_error(shrink.error());
  for (std::size_t n = 0; n < regions; ++n) {
    if (kept[n]) continue;
    copy_square(grid, (n / C) * kRegionSide, (n % C) * kRegionSide, kRegionSide, region.data());
    for (std::size_t ch = 0; ch < 3; ++ch) {
      const float* values = region.data() + ch * kRegionSide * kRegionSide;
      std::copy(values, values + channel.size(), channel.begin());
      shrink->run(channel, small);
      for (std::size_t i = 0; i < kPatchSide * kPatchSide; ++i)
        patch[ch * kPatchSide * kPatchSide + i] = static_cast<float>(small[i]);
    }
    // The coarse position grid has one row per region, so the region index n addresses it
    // directly.
    push_token(tokens, patch.data(), (*coarse_pos)->data() + n * dim, dim, 0);
  }

  // Four patches per region need a position grid twice as dense both ways.
  auto fine_pos = pos_embed_for_grid(table, 2 * R, 2 * C);
  if (!fine_pos) return std::unexpected(fine_pos.error());
  for (std::size_t n = 0; n < regions; ++n) {
    if (!kept[n]) continue;
    const std::size_t i = n / C, j = n % C;
    for (std::size_t a = 0; a < 2; ++a)
      for (std::size_t b = 0; b < 2; ++b) {
        copy_square(grid, i * kRegionSide + a * kPatchSide, j * kRegionSide + b * kPatchSide, kPatchSide, patch.data());
        // With C = 36, region row 1, column 2 and its lower left patch (a = 1, b = 0), this is 3 x
        // 72 + 4 = 220.
        const std::size_t row = (2 * i + a) * (2 * std::size_t{C}) + (2 * j + b);
        push_token(tokens, patch.data(), (*fine_pos)->data() + row * dim, dim, 1);
      }
  }
  return {};
}

}  // namespace

PlanarImage crop_or_pad_planes(const PlanarImage& image, std::uint32_t rows, std::uint32_t cols) {
  PlanarImage out{rows, cols, std::vector<float>(std::size_t{3} * rows * cols, 0.0f)};
  // Only the overlap is copied: 3 x 5 into 4 x 4 takes 3 rows of 4 values, and the last row stays
  // zero.
  const std::size_t copy_rows = std::min(rows, image.rows), copy_cols = std::min(cols, image.cols);
  const std::size_t in_plane = std::size_t{image.rows} * image.cols, out_plane = std::size_t{rows} * cols;
  if (image.values.size() < 3 * in_plane) return out;  // a malformed image gives zeros, not a wild read
  for (std::size_t ch = 0; ch < 3; ++ch)
    for (std::size_t y = 0; y < copy_rows; ++y) {
      const float* src = image.values.data() + ch * in_plane + y * image.cols;
      std::copy(src, src + copy_cols, out.values.data() + ch * out_plane + y * cols);
    }
  return out;
}

double region_detail_score(std::span<const float> region) {
  // A short span ranks below every region with a finite score instead of being read past its end.
  if (region.size() < kRegionValues) return -INFINITY;
  const fftw_plan plan = dft28_plan();
  constexpr std::size_t N = kRegionSide, H = N / 2;
  using Complex = std::complex<double>;
  // Each row's spectrum, columns 0..N/2: the rest mirror them, as the rows are real.
  std::array<Complex, N*(H + 1)> rows;
  std::array<Complex, N> packed, spectrum, column;
  auto as_fftw = [](Complex* p) { return reinterpret_cast<fftw_complex*>(p); };
  // The sum of 10 log10 |X|^2 over the coefficients, as one product of
  // mantissas and a sum of exponents: a logarithm per column, not per value.
  double log_sum = 0.0;
  long exponents = 0;
  for (std::size_t ch = 0; ch < 3; ++ch) {
    const float* values = region.data() + ch * N * N;
    // Two real rows in one transform: row a as the real part, row b as the imaginary.
    for (std::size_t r = 0; r < N; r += 2) {
      for (std::size_t c = 0; c < N; ++c) packed[c] = {double(values[r * N + c]), double(values[(r + 1) * N + c])};
      fftw_execute_dft(plan, as_fftw(packed.data()), as_fftw(spectrum.data()));
      for (std::size_t v = 0; v <= H; ++v) {
        // With rows a and b packed as a + ib, z is A + iB, and the conjugate of the mirrored bin
        // is A - iB because both rows are real. Half the sum gives A, and the difference times
        // -i/2 gives B. The modulo sends bin 0 to itself rather than to index 28.
        const Complex z = spectrum[v], w = std::conj(spectrum[(N - v) % N]);
        rows[r * (H + 1) + v] = 0.5 * (z + w);
        rows[(r + 1) * (H + 1) + v] = Complex(0.0, -0.5) * (z - w);
      }
    }
    // Column N - v holds the magnitudes of column v (u -> N - u), so the
    // columns strictly between 0 and N/2 count twice.
    for (std::size_t v = 0; v <= H; ++v) {
      for (std::size_t r = 0; r < N; ++r) column[r] = rows[r * (H + 1) + v];
      fftw_execute_dft(plan, as_fftw(column.data()), as_fftw(spectrum.data()));
      // Columns 0 and 14 are their own mirrors: 2 + 13 x 2 = 28 columns, which over 28 rows and 3
      // channels makes the kRegionValues coefficients divided by at the end.
      const bool twice = v != 0 && v != H;
      double product = 1.0;
      for (std::size_t u = 0; u < N; ++u) {
        int e = 0;
        const double m = split_exponent(std::norm(spectrum[u]), e);  // [0.5, 1), or 0
        product *= twice ? m * m : m;
        exponents += twice ? 2 * e : e;
        // Moving the exponent out after every eight factors keeps a nonzero product at 2^-17 or
        // more. The last four of the 28 stay in the product for the logarithm below.
        if ((u & 7) == 7) {
          product = split_exponent(product, e);
          exponents += e;
        }
      }
      log_sum += std::log10(product);
    }
  }
  return 10.0 * (log_sum + double(exponents) * std::log10(2.0)) / double(kRegionValues);
}

std::expected<CharmTokens, std::string> build_charm_tokens(const Rgb8Image& image, const CharmPosTable& table) {
  const Rgb8Image* src = &image;
  Rgb8Image resized;
  if (std::max(image.width, image.height) > kLongestSide) {
    const double s = std::min(double(kLongestSide) / image.width, double(kLongestSide) / image.height);
    // Flooring can reach zero on a thin strip: 5000 x 3 scales by 0.2048, and 0.61 would become 0
    // rows, so each side is held at 1 or more.
    const auto w = std::max<std::uint32_t>(saturating_cast<std::uint32_t>(std::floor(image.width * s)), 1);
    const auto h = std::max<std::uint32_t>(saturating_cast<std::uint32_t>(std::floor(image.height * s)), 1);
    auto done = resize_rgb(image, w, h, ResizeFilter::CatmullRom);
    if (!done) return std::unexpected(done.error());
    resized = std::move(*done);
    src = &resized;
  }
  const std::uint32_t W = src->width, H = src->height;
  if (W == 0 || H == 0) return charm_error("empty image");
  const std::size_t plane = std::size_t{W} * H;
  if (src->pixels.size() / 3 < plane)
    return charm_error(fmt::format("pixel buffer of {} bytes is too small for {}x{}", src->pixels.size(), W, H));
  // push_token reads dim values from class_row, so its size must match before the class token is
  // added.
  if (table.class_row.size() != table.dim || table.side == 0) return charm_error("position table is not loaded");

  PlanarImage planar{H, W, std::vector<float>(3 * plane)};
  for (std::size_t i = 0; i < plane; ++i)
    for (std::size_t ch = 0; ch < 3; ++ch)
      planar.values[ch * plane + i] = static_cast<float>(src->pixels[i * 3 + ch]) / 255.0f;
  // Frees the shrunk bytes before the token arrays grow. src now points at an empty image, so only
  // W, H and planar may be used from here.
  if (src == &resized) resized = Rgb8Image{};

  CharmTokens tokens;
  const std::array<float, kPatchValues> zero{};
  push_token(tokens, zero.data(), table.class_row.data(), table.dim, 0);
  // For 1024 x 683 this gives 49 x 74 = 3626 patches, which goes to two_scales.
  const std::uint32_t gh = ceil_div(H, 14), gw = ceil_div(W, 14);
  auto done = std::size_t{gh} * gw <= kOneScaleLimit ? one_scale(planar, gh, gw, table, tokens)
                                                     : two_scales(planar, table, tokens);
  if (!done) return std::unexpected(done.error());
  return tokens;
}

std::expected<float, std::string> charm_aesthetic(float score) {
  if (!std::isfinite(score)) return charm_error("score is not finite");
  // Linear, mapping 1 to 1, 3 to 5.5 and 5 to 10. Nothing is clamped, so 5.2 gives 10.45.
  return (score - 1.0f) * 2.25f + 1.0f;
}

}  // namespace marlun::cull::ml
