#include "decode/io/resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <fmt/format.h>

namespace marlun::decode {

namespace {

// Weights of the horizontal pass (bytes in) and of the vertical pass (the
// 16-bit rows in); both keep every sum inside 32 bits, even with the negative
// lobes of the cubic and Lanczos filters.
constexpr int kHorizontalBits = 22;
constexpr int kVerticalBits = 15;
// The rows between the passes keep 6 fraction bits and some room either side
// of 0..255 for overshoot, so the second pass starts from the true values.
constexpr int kMidFraction = 6;
constexpr std::int32_t kMidLow = -128 << kMidFraction;
constexpr std::int32_t kMidHigh = 383 << kMidFraction;

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

double support_of(ResampleFilter f) {
  switch (f) {
    case ResampleFilter::Box:
    case ResampleFilter::Area:
      return 0.5;
    case ResampleFilter::Triangle:
    case ResampleFilter::Hamming:
      return 1.0;
    case ResampleFilter::CatmullRom:
      return 2.0;
    case ResampleFilter::Lanczos3:
      return 3.0;
  }
  return 1.0;
}

double kernel(ResampleFilter f, double x) {
  const double a = std::fabs(x);
  switch (f) {
    case ResampleFilter::Box:
      return x > -0.5 && x <= 0.5 ? 1.0 : 0.0;
    case ResampleFilter::Triangle:
      return a < 1.0 ? 1.0 - a : 0.0;
    case ResampleFilter::Hamming:
      if (a >= 1.0) return 0.0;
      return sinc(x) * (0.54 + 0.46 * std::cos(std::numbers::pi * x));
    case ResampleFilter::CatmullRom:
      if (a < 1.0) return (1.5 * a - 2.5) * a * a + 1.0;
      if (a < 2.0) return ((-0.5 * a + 2.5) * a - 4.0) * a + 2.0;
      return 0.0;
    case ResampleFilter::Lanczos3:
      return a < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
    case ResampleFilter::Area:
      return 0.0;  // weighted by coverage instead
  }
  return 0.0;
}

// The windows and fixed-point weights of every output pixel along one axis.
// Each window's weights sum to exactly 1 << bits, so a flat image stays flat.
// The span start .. start + length of the source axis maps onto the output.
void make_windows(std::uint32_t in, double start, double length, std::uint32_t out, ResampleFilter filter, int bits,
                  std::vector<Resampler::Window>& windows, std::vector<std::int32_t>& weights) {
  const double scale = length / double(out);
  const double widen = std::max(scale, 1.0);
  const double support = support_of(filter) * widen;
  const std::int32_t one = std::int32_t{1} << bits;
  windows.resize(out);
  weights.clear();
  std::vector<double> w;
  for (std::uint32_t i = 0; i < out; ++i) {
    const double center = start + (i + 0.5) * scale;
    const auto lo = static_cast<std::int64_t>(std::max(std::floor(center - support - 0.5), 0.0));
    const auto hi = std::min<std::int64_t>(static_cast<std::int64_t>(std::ceil(center + support + 0.5)), in);
    w.assign(static_cast<std::size_t>(std::max<std::int64_t>(hi - lo, 0)), 0.0);
    double sum = 0.0;
    for (std::size_t j = 0; j < w.size(); ++j) {
      const double x = double(lo + std::int64_t(j));
      if (filter == ResampleFilter::Area) {
        const double from = std::max(x, center - widen / 2), to = std::min(x + 1.0, center + widen / 2);
        w[j] = std::max(to - from, 0.0);
      } else {
        w[j] = kernel(filter, (x + 0.5 - center) / widen);
      }
      sum += w[j];
    }
    std::vector<std::int32_t> q(w.size(), 0);
    if (sum == 0.0 || w.empty()) {
      // Cannot happen with these kernels; the nearest pixel is the safe answer.
      const auto nearest = std::clamp<std::int64_t>(static_cast<std::int64_t>(center), 0, std::int64_t{in} - 1);
      windows[i] = {static_cast<std::uint32_t>(nearest), 1, weights.size()};
      weights.push_back(one);
      continue;
    }
    std::int64_t total = 0;
    std::size_t largest = 0;
    for (std::size_t j = 0; j < w.size(); ++j) {
      q[j] = static_cast<std::int32_t>(std::lround(w[j] / sum * one));
      total += q[j];
      if (std::abs(q[j]) > std::abs(q[largest])) largest = j;
    }
    q[largest] += static_cast<std::int32_t>(one - total);
    std::size_t first = 0, last = q.size();
    while (first < last && q[first] == 0) ++first;
    while (last > first && q[last - 1] == 0) --last;
    windows[i] = {static_cast<std::uint32_t>(lo + std::int64_t(first)), static_cast<std::uint32_t>(last - first),
                  weights.size()};
    weights.insert(weights.end(), q.begin() + std::ptrdiff_t(first), q.begin() + std::ptrdiff_t(last));
  }
}

// One output pixel of the horizontal pass: its four channels summed over its taps.
inline void horizontal_pixel(const std::uint8_t* s, const std::int32_t* k, std::uint32_t count, std::int16_t* out) {
  constexpr int shift = kHorizontalBits - kMidFraction;
  std::int32_t a[4] = {1 << (shift - 1), 1 << (shift - 1), 1 << (shift - 1), 1 << (shift - 1)};
  for (std::uint32_t j = 0; j < count; ++j)
    for (int c = 0; c < 4; ++c) a[c] += std::int32_t{s[j * 4 + c]} * k[j];
  for (int c = 0; c < 4; ++c) out[c] = static_cast<std::int16_t>(std::clamp(a[c] >> shift, kMidLow, kMidHigh));
}

void horizontal_rows_portable(const std::uint8_t* __restrict src, std::size_t sw, std::size_t rows,
                              const Resampler::Window* windows, const std::int32_t* weights, std::size_t dw,
                              std::int16_t* __restrict mid) {
  for (std::size_t y = 0; y < rows; ++y) {
    const std::uint8_t* row = src + y * sw * 4;
    std::int16_t* out = mid + y * dw * 4;
    for (std::size_t x = 0; x < dw; ++x) {
      const Resampler::Window& win = windows[x];
      horizontal_pixel(row + std::size_t{win.first} * 4, weights + win.weights, win.count, out + x * 4);
    }
  }
}

#if defined(__x86_64__)
// The same sums with the four channels of a tap in one vector: the compiler
// cannot vectorise the portable loop across channels without SSE4.1's 32-bit
// multiply, and this pass is most of a large thumbnail's resize.
[[gnu::target("sse4.1")]] void horizontal_rows_sse41(const std::uint8_t* __restrict src, std::size_t sw,
                                                     std::size_t rows, const Resampler::Window* windows,
                                                     const std::int32_t* weights, std::size_t dw,
                                                     std::int16_t* __restrict mid) {
  constexpr int shift = kHorizontalBits - kMidFraction;
  const __m128i round = _mm_set1_epi32(1 << (shift - 1));
  const __m128i low = _mm_set1_epi32(kMidLow), high = _mm_set1_epi32(kMidHigh);
  for (std::size_t y = 0; y < rows; ++y) {
    const std::uint8_t* row = src + y * sw * 4;
    std::int16_t* out = mid + y * dw * 4;
    for (std::size_t x = 0; x < dw; ++x) {
      const Resampler::Window& win = windows[x];
      const std::uint8_t* s = row + std::size_t{win.first} * 4;
      const std::int32_t* k = weights + win.weights;
      __m128i a = round;
      for (std::uint32_t j = 0; j < win.count; ++j) {
        std::int32_t pixel;
        std::memcpy(&pixel, s + j * 4, 4);
        const __m128i p = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(pixel));
        a = _mm_add_epi32(a, _mm_mullo_epi32(p, _mm_set1_epi32(k[j])));
      }
      a = _mm_min_epi32(_mm_max_epi32(_mm_srai_epi32(a, shift), low), high);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x * 4), _mm_packs_epi32(a, a));
    }
  }
}
#endif

// The loops a resampler runs: the widest its processor has, within what it was asked for.
enum class Level { Portable, Sse41, Avx2 };

Level level_of(ResampleLoops loops) {
#if defined(__x86_64__)
  static const Level widest = __builtin_cpu_supports("avx2")     ? Level::Avx2
                              : __builtin_cpu_supports("sse4.1") ? Level::Sse41
                                                                 : Level::Portable;
  switch (loops) {
    case ResampleLoops::Fastest:
      return widest;
    case ResampleLoops::Width128:
      return std::min(widest, Level::Sse41);
    case ResampleLoops::Portable:
      break;
  }
#else
  (void)loops;
#endif
  return Level::Portable;
}

// Weights of the quad loops, split as hi * 2^11 + lo with lo in 0..2047:
// both fit 16 bits, and the two sums joined give exactly the 32-bit sum.
constexpr int kLowWeightBits = 11;
// The weights of four output pixels for two taps: the hi vector, 8 values a
// pixel (its two weights once for each channel), then the lo vector.
constexpr std::size_t kQuadWeights = 64;

// The windows as the quad loops read them: each one widened to the longest
// (rounded up to even) by starting earlier where it would run past the end,
// the taps it gains weighing 0. Nothing when no such loop runs, or the
// source is narrower than a window.
void quad_taps(Level level, const std::vector<Resampler::Window>& windows, const std::vector<std::int32_t>& weights,
               std::uint32_t in, detail::QuadTaps& out) {
  out.taps = 0;
  out.offsets.clear();
  out.weights.clear();
  if (level < Level::Avx2) return;
  std::uint32_t taps = 0;
  for (const auto& w : windows) taps = std::max(taps, w.count);
  taps += taps & 1;
  if (taps == 0 || taps > in || in > std::numeric_limits<std::uint32_t>::max() / 4 || windows.empty()) return;
  const std::size_t dw = windows.size(), pairs = taps / 2;
  const std::size_t quads = (dw + 3) / 4;
  // The last quad's pixels past the last repeat it.
  std::vector<std::uint32_t> first(dw);
  for (std::size_t x = 0; x < dw; ++x) first[x] = std::min(windows[x].first, in - taps);
  out.offsets.resize(quads * 4);
  for (std::size_t x = 0; x < out.offsets.size(); ++x) out.offsets[x] = first[std::min(x, dw - 1)] * 4;
  out.weights.assign(quads * pairs * kQuadWeights, 0);
  for (std::size_t x = 0; x < quads * 4; ++x) {
    const std::size_t px = std::min(x, dw - 1);
    const Resampler::Window& w = windows[px];
    const std::uint32_t skip = w.first - first[px];
    std::int16_t* quad = out.weights.data() + x / 4 * pairs * kQuadWeights;
    for (std::uint32_t i = 0; i < w.count; ++i) {
      const std::int32_t k = weights[w.weights + i];
      const std::int32_t hi = k >> kLowWeightBits, lo = k & ((1 << kLowWeightBits) - 1);
      if (hi < std::numeric_limits<std::int16_t>::min() || hi > std::numeric_limits<std::int16_t>::max()) {
        out.offsets.clear();
        out.weights.clear();
        return;
      }
      const std::uint32_t tap = skip + i;
      std::int16_t* at = quad + tap / 2 * kQuadWeights + x % 4 * 8 + tap % 2;
      for (int c = 0; c < 4; ++c) {
        at[2 * c] = static_cast<std::int16_t>(hi);
        at[kQuadWeights / 2 + 2 * c] = static_cast<std::int16_t>(lo);
      }
    }
  }
  out.taps = taps;
}

#if defined(__x86_64__)
// The quad loops: a pixel to a 128-bit lane and two taps to a 16-bit
// multiply-add, the pixels of the two taps side by side per channel against
// their hi and lo weights.

std::int64_t two_pixels(const std::uint8_t* p) {
  std::int64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

struct PairSums {
  __m256i hi, lo;
};

// Bytes r0 g0 b0 a0 r1 g1 b1 a1 of a lane to the 16-bit values r0 r1 g0 g1 b0 b1 a0 a1.
constexpr char kTapOrder[16] = {0, -1, 4, -1, 1, -1, 5, -1, 2, -1, 6, -1, 3, -1, 7, -1};

// Two pixels of a quad; `k` at their half of its hi vector.
[[gnu::target("avx2"), gnu::always_inline]] inline PairSums pair_sums(const std::uint8_t* s0, const std::uint8_t* s1,
                                                                      const std::int16_t* k, std::size_t pairs) {
  const __m256i order = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kTapOrder)));
  PairSums sums{_mm256_setzero_si256(), _mm256_setzero_si256()};
  for (std::size_t t = 0; t < pairs; ++t) {
    const __m256i px = _mm256_blend_epi32(_mm256_set1_epi64x(two_pixels(s0 + 8 * t)),
                                          _mm256_set1_epi64x(two_pixels(s1 + 8 * t)), 0xF0);
    const __m256i v = _mm256_shuffle_epi8(px, order);
    const std::int16_t* w = k + t * kQuadWeights;
    sums.hi = _mm256_add_epi32(sums.hi, _mm256_madd_epi16(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w))));
    sums.lo = _mm256_add_epi32(
        sums.lo, _mm256_madd_epi16(v, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + kQuadWeights / 2))));
  }
  return sums;
}

// The four channels of both pixels, as the portable loop rounds and clamps them.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i pair_values(PairSums sums) {
  constexpr int shift = kHorizontalBits - kMidFraction;
  const __m256i round = _mm256_set1_epi32(1 << (shift - 1));
  const __m256i a = _mm256_add_epi32(_mm256_add_epi32(round, _mm256_slli_epi32(sums.hi, kLowWeightBits)), sums.lo);
  return _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(a, shift), _mm256_set1_epi32(kMidLow)),
                          _mm256_set1_epi32(kMidHigh));
}

// kPairs: the windows' tap pairs when known here (the short windows of most
// resizes, whose loop then unrolls), else 0.
template <std::size_t kPairs>
[[gnu::target("avx2")]] void horizontal_rows_avx2(const std::uint8_t* __restrict src, std::size_t sw, std::size_t rows,
                                                  const detail::QuadTaps& quads, std::size_t dw,
                                                  std::int16_t* __restrict mid) {
  const std::size_t pairs = kPairs != 0 ? kPairs : quads.taps / 2, quad_stride = pairs * kQuadWeights;
  for (std::size_t y = 0; y < rows; ++y) {
    const std::uint8_t* row = src + y * sw * 4;
    std::int16_t* out = mid + y * dw * 4;
    const std::int16_t* k = quads.weights.data();
    const std::uint32_t* at = quads.offsets.data();
    for (std::size_t x = 0; x < dw; x += 4, k += quad_stride, at += 4) {
      const PairSums a = pair_sums(row + at[0], row + at[1], k, pairs);
      const PairSums b = pair_sums(row + at[2], row + at[3], k + 16, pairs);
      // Lanes x, x + 2 | x + 1, x + 3, then in order.
      const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(pair_values(a), pair_values(b)), 0b11011000);
      if (x + 4 <= dw) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x * 4), packed);
      } else {
        alignas(32) std::int16_t last[16];
        _mm256_store_si256(reinterpret_cast<__m256i*>(last), packed);
        std::copy_n(last, (dw - x) * 4, out + x * 4);
      }
    }
  }
}

using QuadRows = void (*)(const std::uint8_t*, std::size_t, std::size_t, const detail::QuadTaps&, std::size_t,
                          std::int16_t*);

// The AVX2 loop for windows of `pairs` tap pairs.
QuadRows avx2_rows(std::size_t pairs) {
  switch (pairs) {
    case 1:
      return horizontal_rows_avx2<1>;
    case 2:
      return horizontal_rows_avx2<2>;
    case 3:
      return horizontal_rows_avx2<3>;
    default:
      return horizontal_rows_avx2<0>;
  }
}

#endif

void horizontal_pass(Level level, const detail::QuadTaps& quads, const std::uint8_t* src, std::size_t sw,
                     std::size_t rows, const Resampler::Window* windows, const std::int32_t* weights, std::size_t dw,
                     std::int16_t* mid) {
#if defined(__x86_64__)
  if (level == Level::Avx2 && !quads.offsets.empty()) return avx2_rows(quads.taps / 2)(src, sw, rows, quads, dw, mid);
  if (level >= Level::Sse41) return horizontal_rows_sse41(src, sw, rows, windows, weights, dw, mid);
#else
  (void)level;
  (void)quads;
#endif
  horizontal_rows_portable(src, sw, rows, windows, weights, dw, mid);
}

// One output row of the vertical pass from the filtered rows its window reads.
[[gnu::always_inline]] inline void vertical_row_body(const std::int16_t* const* rows, const std::int32_t* k,
                                                     std::uint32_t count, std::size_t row_values,
                                                     std::int32_t* __restrict acc, std::uint8_t* __restrict out) {
  constexpr int shift = kVerticalBits + kMidFraction;
  std::fill(acc, acc + row_values, std::int32_t{1} << (shift - 1));
  for (std::uint32_t j = 0; j < count; ++j) {
    const std::int16_t* __restrict r = rows[j];
    const std::int32_t w = k[j];
    for (std::size_t x = 0; x < row_values; ++x) acc[x] += std::int32_t{r[x]} * w;
  }
  for (std::size_t x = 0; x < row_values; ++x) out[x] = static_cast<std::uint8_t>(std::clamp(acc[x] >> shift, 0, 255));
}

void vertical_row_portable(const std::int16_t* const* rows, const std::int32_t* k, std::uint32_t count,
                           std::size_t row_values, std::int32_t* acc, std::uint8_t* out) {
  vertical_row_body(rows, k, count, row_values, acc, out);
}

// The values a vector loop left over at a row's end.
[[gnu::always_inline]] inline void vertical_rest(const std::int16_t* const* rows, const std::int32_t* k,
                                                 std::uint32_t count, std::size_t from, std::size_t row_values,
                                                 std::uint8_t* out) {
  constexpr int shift = kVerticalBits + kMidFraction;
  for (std::size_t x = from; x < row_values; ++x) {
    std::int32_t a = std::int32_t{1} << (shift - 1);
    for (std::uint32_t j = 0; j < count; ++j) a += std::int32_t{rows[j][x]} * k[j];
    out[x] = static_cast<std::uint8_t>(std::clamp(a >> shift, 0, 255));
  }
}

#if defined(__x86_64__)
// The same loop, which SSE4.1's 32-bit multiply lets the compiler vectorise.
[[gnu::target("sse4.1")]] void vertical_row_sse41(const std::int16_t* const* rows, const std::int32_t* k,
                                                  std::uint32_t count, std::size_t row_values, std::int32_t* acc,
                                                  std::uint8_t* out) {
  vertical_row_body(rows, k, count, row_values, acc, out);
}

// Sixteen values at a time summed over every tap in registers, rather than
// each tap's products added into a row in memory.
[[gnu::target("avx2")]] void vertical_row_avx2(const std::int16_t* const* rows, const std::int32_t* k,
                                               std::uint32_t count, std::size_t row_values, std::uint8_t* out) {
  constexpr int shift = kVerticalBits + kMidFraction;
  const __m256i round = _mm256_set1_epi32(1 << (shift - 1));
  std::size_t x = 0;
  for (; x + 16 <= row_values; x += 16) {
    __m256i a0 = round, a1 = round;
    for (std::uint32_t j = 0; j < count; ++j) {
      const __m256i w = _mm256_set1_epi32(k[j]);
      const std::int16_t* r = rows[j] + x;
      a0 = _mm256_add_epi32(
          a0, _mm256_mullo_epi32(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r))), w));
      a1 = _mm256_add_epi32(
          a1, _mm256_mullo_epi32(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + 8))), w));
    }
    // Saturating to 16 bits and then to 8 is the clamp to 0..255.
    const __m256i words = _mm256_permute4x64_epi64(
        _mm256_packs_epi32(_mm256_srai_epi32(a0, shift), _mm256_srai_epi32(a1, shift)), 0b11011000);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                     _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1)));
  }
  vertical_rest(rows, k, count, x, row_values, out);
}

#endif

void vertical_row(Level level, const std::int16_t* const* rows, const std::int32_t* k, std::uint32_t count,
                  std::size_t row_values, std::int32_t* acc, std::uint8_t* out) {
#if defined(__x86_64__)
  switch (level) {
    case Level::Avx2:
      return vertical_row_avx2(rows, k, count, row_values, out);
    case Level::Sse41:
      return vertical_row_sse41(rows, k, count, row_values, acc, out);
    case Level::Portable:
      break;
  }
#else
  (void)level;
#endif
  vertical_row_portable(rows, k, count, row_values, acc, out);
}

void vertical_pass(Level level, const std::int16_t* mid, std::size_t row_values, std::uint32_t dh,
                   const Resampler::Window* windows, const std::int32_t* weights, std::int32_t* __restrict acc,
                   std::uint8_t* __restrict dst, std::vector<const std::int16_t*>& rows) {
  for (std::uint32_t y = 0; y < dh; ++y) {
    const Resampler::Window& win = windows[y];
    rows.resize(win.count);
    for (std::uint32_t j = 0; j < win.count; ++j) rows[j] = mid + (std::size_t{win.first} + j) * row_values;
    vertical_row(level, rows.data(), weights + win.weights, win.count, row_values, acc,
                 dst + std::size_t{y} * row_values);
  }
}

void premultiply(const std::uint8_t* __restrict src, std::size_t pixels, std::uint8_t* __restrict out) {
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint32_t a = src[i * 4 + 3];
    for (int c = 0; c < 3; ++c) out[i * 4 + c] = static_cast<std::uint8_t>((src[i * 4 + c] * a + 127) / 255);
    out[i * 4 + 3] = static_cast<std::uint8_t>(a);
  }
}

void unpremultiply(std::uint8_t* px, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint8_t* p = px + i * 4;
    const std::uint32_t a = p[3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c)
      p[c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min<std::uint32_t>((p[c] * 255u + a / 2) / a, 255));
  }
}

// w × h × 4, or nothing when that does not fit a size_t.
std::optional<std::size_t> byte_size(std::uint32_t w, std::uint32_t h) {
  std::size_t n = 0;
  if (__builtin_mul_overflow(std::size_t{w}, std::size_t{h}, &n) || __builtin_mul_overflow(n, std::size_t{4}, &n))
    return std::nullopt;
  return n;
}

}  // namespace

std::expected<void, std::string> Resampler::resample(std::span<const std::uint8_t> src, std::uint32_t sw,
                                                     std::uint32_t sh, std::span<std::uint8_t> dst, std::uint32_t dw,
                                                     std::uint32_t dh, ResampleFilter filter, AlphaMode alpha) {
  return resample_region(src, sw, sh, Region{0, 0, double(sw), double(sh)}, dst, dw, dh, filter, alpha);
}

std::expected<void, std::string> Resampler::resample_region(std::span<const std::uint8_t> src, std::uint32_t sw,
                                                            std::uint32_t sh, Region region,
                                                            std::span<std::uint8_t> dst, std::uint32_t dw,
                                                            std::uint32_t dh, ResampleFilter filter, AlphaMode alpha) {
  if (sw == 0 || sh == 0) return std::unexpected(fmt::format("empty source image {}x{}", sw, sh));
  if (dw == 0 || dh == 0) return std::unexpected(fmt::format("empty destination image {}x{}", dw, dh));
  const auto src_bytes = byte_size(sw, sh), dst_bytes = byte_size(dw, dh);
  if (!src_bytes || src.size() < *src_bytes)
    return std::unexpected(fmt::format("source buffer of {} bytes is too small for {}x{}", src.size(), sw, sh));
  if (!dst_bytes || dst.size() < *dst_bytes)
    return std::unexpected(fmt::format("destination buffer of {} bytes is too small for {}x{}", dst.size(), dw, dh));
  // Written so that NaN fails every test; a sliver of rounding past the edge is allowed.
  const double slack = 1e-9;
  const bool inside = region.left >= 0 && region.top >= 0 && region.width > 0 && region.height > 0 &&
                      region.left + region.width <= sw + slack && region.top + region.height <= sh + slack;
  if (!inside)
    return std::unexpected(fmt::format("source region {},{} {}x{} is not inside {}x{}", region.left, region.top,
                                       region.width, region.height, sw, sh));

  const std::uint8_t* input = src.data();
  if (alpha == AlphaMode::Premultiplied) {
    premul_.resize(*src_bytes);
    premultiply(src.data(), *src_bytes / 4, premul_.data());
    input = premul_.data();
  }
  make_windows(sw, region.left, region.width, dw, filter, kHorizontalBits, hwin_, hweights_);
  make_windows(sh, region.top, region.height, dh, filter, kVerticalBits, vwin_, vweights_);
  quad_taps(level_of(loops_), hwin_, hweights_, sw, hquads_);
  const std::size_t row_values = std::size_t{dw} * 4;
  acc_.resize(row_values);
  // The output in bands of rows: only the source rows a band reads are
  // filtered horizontally at a time, so the scratch is a band's, not the
  // whole picture's (60 MB for a 24 MP photo at 2048 px, mapped afresh for
  // every export once it was let go). A band repeats the few rows its
  // neighbour's filter also read.
  const std::size_t band_rows = std::max<std::size_t>(1, band_bytes_ / (row_values * sizeof(std::int16_t)));
  for (std::uint32_t y0 = 0; y0 < dh;) {
    std::uint32_t first_row = vwin_[y0].first, end_row = vwin_[y0].first + vwin_[y0].count;
    std::uint32_t y1 = y0 + 1;
    for (; y1 < dh; ++y1) {
      const std::uint32_t first = std::min(first_row, vwin_[y1].first);
      const std::uint32_t end = std::max(end_row, vwin_[y1].first + vwin_[y1].count);
      if (end - first > band_rows) break;
      first_row = first;
      end_row = end;
    }
    mid_.resize(std::size_t{end_row - first_row} * row_values);
    horizontal_pass(level_of(loops_), hquads_, input + std::size_t{first_row} * sw * 4, sw, end_row - first_row,
                    hwin_.data(), hweights_.data(), dw, mid_.data());
    for (std::uint32_t y = y0; y < y1; ++y) vwin_[y].first -= first_row;
    vertical_pass(level_of(loops_), mid_.data(), row_values, y1 - y0, vwin_.data() + y0, vweights_.data(), acc_.data(),
                  dst.data() + std::size_t{y0} * row_values, rows_);
    y0 = y1;
  }
  if (alpha == AlphaMode::Premultiplied) unpremultiply(dst.data(), *dst_bytes / 4);
  release_large_scratch();
  return {};
}

void Resampler::release_large_scratch() {
  // Kept by the thread, a whole photo's rows stayed with every pool thread
  // that ever resized one, for good.
  const auto release = [](auto& buffer) {
    using Buffer = std::remove_reference_t<decltype(buffer)>;
    if (buffer.capacity() * sizeof(typename Buffer::value_type) > kKeptScratchBytes) Buffer().swap(buffer);
  };
  release(mid_);
  release(premul_);
}

std::expected<void, std::string> RowResampler::start(std::uint32_t sw, std::uint32_t sh, std::uint32_t dw,
                                                     std::uint32_t dh, ResampleFilter filter) {
  if (sw == 0 || sh == 0) return std::unexpected(fmt::format("empty source image {}x{}", sw, sh));
  if (dw == 0 || dh == 0) return std::unexpected(fmt::format("empty destination image {}x{}", dw, dh));
  if (!byte_size(sw, sh) || !byte_size(dw, dh)) return std::unexpected(fmt::format("{}x{} is too large", sw, sh));
  pushed_ = 0;
  made_ = 0;
  // A thread's run of camera files of one size: their windows are the same.
  if (sw == sw_ && sh == sh_ && dw == dw_ && dh == dh_ && filter == filter_) return {};
  sw_ = sw;
  sh_ = sh;
  dw_ = dw;
  dh_ = dh;
  filter_ = filter;
  make_windows(sw, 0, sw, dw, filter, kHorizontalBits, hwin_, hweights_);
  make_windows(sh, 0, sh, dh, filter, kVerticalBits, vwin_, vweights_);
  quad_taps(level_of(loops_), hwin_, hweights_, sw, hquads_);
  // Output row y is made once every row up to the furthest end among rows
  // 0..y is in, and still reads rows from the nearest start among rows y..:
  // the ring holds the widest such span.
  std::vector<std::uint32_t> nearest_start(dh);
  std::uint32_t low = sh;
  for (std::uint32_t y = dh; y-- > 0;) nearest_start[y] = low = std::min(low, vwin_[y].first);
  ring_rows_ = 1;
  std::uint32_t furthest_end = 0;
  ready_after_.resize(dh);
  for (std::uint32_t y = 0; y < dh; ++y) {
    furthest_end = std::max(furthest_end, vwin_[y].first + vwin_[y].count);
    ready_after_[y] = furthest_end;
    ring_rows_ = std::max(ring_rows_, furthest_end - nearest_start[y]);
  }
  row_values_ = std::size_t{dw} * 4;
  ring_.resize(std::size_t{ring_rows_} * row_values_);
  acc_.resize(row_values_);
  out_.resize(row_values_);
  first_row_ = nearest_start[0];
  end_row_ = furthest_end;
  return {};
}

bool RowResampler::push(const std::uint8_t* row) {
  if (pushed_ >= sh_) return true;
  // The ring slot may still be read by an output row that is ready.
  if (made_ < vwin_.size() && pushed_ >= ready_after_[made_]) return false;
  // A row no output row reads needs no filtering.
  if (pushed_ >= first_row_ && pushed_ < end_row_)
    horizontal_pass(level_of(loops_), hquads_, row, sw_, 1, hwin_.data(), hweights_.data(), row_values_ / 4,
                    ring_.data() + std::size_t{pushed_ % ring_rows_} * row_values_);
  ++pushed_;
  return true;
}

const std::uint8_t* RowResampler::take() {
  if (made_ >= vwin_.size() || pushed_ < ready_after_[made_]) return nullptr;
  const Resampler::Window& win = vwin_[made_];
  rows_.resize(win.count);
  for (std::uint32_t j = 0; j < win.count; ++j)
    rows_[j] = ring_.data() + std::size_t{(win.first + j) % ring_rows_} * row_values_;
  vertical_row(level_of(loops_), rows_.data(), vweights_.data() + win.weights, win.count, row_values_, acc_.data(),
               out_.data());
  ++made_;
  return out_.data();
}

Resampler& thread_resampler() {
  thread_local Resampler resampler;
  return resampler;
}

}  // namespace marlun::decode
