#include "decode/thumbs/phash.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <vector>

#include "decode/jpeg/jpeg_decode.hpp"

namespace marlun::decode {

namespace {

constexpr std::size_t kGrid = detail::kPhashGrid;
constexpr std::size_t kFreq = 8;

using Basis = std::array<std::array<float, kGrid>, kFreq>;

// Unnormalised DCT-II cosines; only their ratios matter for the threshold.
const Basis& basis() {
  static const Basis table = [] {
    Basis b{};
    for (std::size_t k = 0; k < kFreq; ++k)
      for (std::size_t n = 0; n < kGrid; ++n)
        b[k][n] = static_cast<float>(std::cos(double(2 * n + 1) * double(k) * std::numbers::pi / 64.0));
    return b;
  }();
  return table;
}

// Orders like IEEE 754 totalOrder for finite values and infinities: -0 before +0.
std::int32_t total_order_key(float f) {
  const auto bits = std::bit_cast<std::int32_t>(f);
  return bits ^ ((bits >> 31) & 0x7FFFFFFF);
}

}  // namespace

namespace detail {

PhashGrid phash_grid(const Rgba8Image& image) {
  const std::size_t w = image.width, h = image.height;
  PhashGrid sum{};
  std::array<std::uint32_t, kGrid * kGrid> count{};
  const std::uint8_t* px = image.pixels.data();
  for (std::size_t y = 0; y < h; ++y) {
    const std::size_t row = y * kGrid / h;
    for (std::size_t x = 0; x < w; ++x, px += 4) {
      const std::size_t cell = row * kGrid + x * kGrid / w;
      const float r = px[0], g = px[1], b = px[2];
      sum[cell] += 0.114f * b + (0.587f * g + 0.299f * r);
      ++count[cell];
    }
  }
  for (std::size_t row = 0; row < kGrid; ++row)
    for (std::size_t col = 0; col < kGrid; ++col) {
      const std::size_t cell = row * kGrid + col;
      if (count[cell] > 0) {
        sum[cell] /= static_cast<float>(count[cell]);
        continue;
      }
      // The source cell comes earlier and already holds its mean, which is
      // divided once more by its count: the hashes kept in libraries were made
      // so, and plain means would set small pictures apart from them.
      const std::size_t px_src = std::min(col * w / kGrid, w - 1), py_src = std::min(row * h / kGrid, h - 1);
      const std::size_t src = (py_src * kGrid / h) * kGrid + px_src * kGrid / w;
      sum[cell] = count[src] > 0 && src < cell ? sum[src] / static_cast<float>(count[src]) : 0.0f;
    }
  return sum;
}

std::uint64_t phash_of_grid(const PhashGrid& grid) {
  const Basis& c = basis();
  std::array<std::array<float, kFreq>, kGrid> rows{};
  for (std::size_t r = 0; r < kGrid; ++r)
    for (std::size_t u = 0; u < kFreq; ++u) {
      float acc = 0.0f;
      for (std::size_t n = 0; n < kGrid; ++n) acc += grid[r * kGrid + n] * c[u][n];
      rows[r][u] = acc;
    }
  std::array<float, kFreq * kFreq> coeffs{};
  for (std::size_t v = 0; v < kFreq; ++v)
    for (std::size_t u = 0; u < kFreq; ++u) {
      float acc = 0.0f;
      for (std::size_t r = 0; r < kGrid; ++r) acc += c[v][r] * rows[r][u];
      coeffs[v * kFreq + u] = acc;
    }

  std::vector<float> ac(coeffs.begin() + 1, coeffs.end());
  std::ranges::sort(ac, {}, total_order_key);
  // The mean of the two middle-most values, not the median of the 63.
  const float threshold = (ac[30] + ac[31]) * 0.5f;
  std::uint64_t hash = 0;
  for (std::size_t i = 0; i < coeffs.size(); ++i)
    if (coeffs[i] > threshold) hash |= std::uint64_t{1} << i;
  return hash;
}

ThumbResult<std::uint64_t> phash_of_image(const Rgba8Image& image) {
  if (image.width == 0 || image.height == 0 || image.pixels.size() < std::size_t(image.width) * image.height * 4)
    return thumb_fail(ThumbError::decode("phash: empty image"));
  return phash_of_grid(phash_grid(image));
}

}  // namespace detail

ThumbResult<std::uint64_t> compute_phash(std::span<const std::uint8_t> jpeg) {
  auto image = decode_jpeg_scaled(jpeg, 64, std::nullopt, true, true);
  if (!image) return thumb_fail(image.error());
  return detail::phash_of_image(*image);
}

}  // namespace marlun::decode
