/*
 * Turns a rectangle of RGB pixels into a grey float plane and shrinks it to a wanted longer side
 * by area averaging. prepare_luma clips the rectangle, works out the target size, and then
 * averages 2 x 2 blocks first, resamples row by row, or copies. Resampling goes through RowStream,
 * which gathers source rows into output rows and applies the horizontal weights to each finished
 * one. Its rows must be fed from top to bottom, followed by one call of finish.
 */
#include "cull/analysis/prep.hpp"

#include <algorithm>
#include <cmath>

#include "cull/saturate.hpp"

namespace marlun::cull {
namespace {

constexpr float kQuarterOf256 = 0.0009765625f;  // 1/1024, exact
constexpr float kOf256 = 0.00390625f;           // 1/256, exact

// The weights add up to 256, so a sum is at most 65280. Even four sums fit exactly in a float, and
// scaling by a power of two loses nothing.
std::uint32_t luma_sum(const std::uint8_t* p) { return 54u * p[0] + 183u * p[1] + 19u * p[2]; }

// Vertical area resampling fed one source row at a time (already at the
// source width); each finished output row gets the horizontal weights.
class RowStream {
 public:
  RowStream(std::uint32_t source_rows, std::uint32_t source_width, std::uint32_t out_width, std::uint32_t out_rows)
      : d_(static_cast<double>(source_rows) / out_rows),
        out_rows_(out_rows),
        horizontal_(area_weights(source_width, out_width)),
        ring_size_(std::max<std::uint32_t>(3, saturating_cast<std::uint32_t>(std::ceil(1.0 / d_)) + 2)),
        ring_(std::size_t{ring_size_} * source_width, 0.0f),
        width_(source_width),
        out_{out_width, out_rows, std::vector<float>(std::size_t{out_width} * out_rows)} {}

  // Adds the row to every output row it overlaps, by its share. With 5 rows going to 2, d_ is 2.5:
  // rows 0 and 1 give 0.4 each to the first output, and row 2 gives 0.2 to both. Output rows that
  // are complete are emitted at once, with 1e-9 of slack for rounding.
  void feed(std::span<const float> row) {
    const double r = next_source_++;
    auto k = std::min(saturating_cast<std::uint32_t>(std::floor(r / d_)), out_rows_ - 1);
    for (; k < out_rows_ && k * d_ < r + 1; ++k) {
      const double o = std::min((k + 1) * d_, r + 1) - std::max(k * d_, r);
      if (o <= 0) continue;
      const auto f = static_cast<float>(o / d_);
      float* acc = ring_row(k);
      for (std::uint32_t x = 0; x < width_; ++x) acc[x] += row[x] * f;
    }
    while (written_ < out_rows_ && r + 1 + 1e-9 >= (written_ + 1) * d_) emit();
  }

  // Emits what rounding left pending and moves the plane out, so it ends the use of the stream.
  LumaPlane finish() {
    while (written_ < out_rows_) emit();
    return std::move(out_);
  }

 private:
  float* ring_row(std::uint32_t k) { return ring_.data() + std::size_t{k % ring_size_} * width_; }

  void emit() {
    float* acc = ring_row(written_);
    apply_area_weights({acc, width_}, horizontal_,
                       {out_.samples.data() + std::size_t{written_} * out_.width, out_.width});
    // Output row written_ + ring_size_ will use this slot and has to start from zero.
    std::fill(acc, acc + width_, 0.0f);
    ++written_;
  }

  // Declaration order matters: ring_size_ is computed from d_, and ring_ from ring_size_.
  double d_;
  std::uint32_t out_rows_;
  AreaWeights horizontal_;
  // Must cover all output rows still open at one time. For 2 rows stretched to 5, d_ is 0.4, the
  // ring holds 5 rows, and source row 0 touches three of them.
  std::uint32_t ring_size_;
  std::vector<float> ring_;
  std::uint32_t width_;
  LumaPlane out_;
  std::uint32_t next_source_ = 0;
  std::uint32_t written_ = 0;
};

}  // namespace

AreaWeights area_weights(std::uint32_t n, std::uint32_t m) {
  AreaWeights w;
  const double c = static_cast<double>(n) / m;
  w.taps = std::min(saturating_cast<std::uint32_t>(std::ceil(c)) + 1, n);
  w.start.resize(m);
  w.weights.resize(std::size_t{m} * w.taps);
  for (std::uint32_t i = 0; i < m; ++i) {
    // Pulled back so that start + taps stays within n. For n 5 and m 2, taps is 4 and the second
    // output starts at 1 instead of 2, with weights 0, 0.2, 0.4 and 0.4.
    const auto start = std::min(saturating_cast<std::uint32_t>(std::floor(i * c)), n - w.taps);
    w.start[i] = start;
    const double a = i * c;
    const double b = std::min((i + 1) * c, static_cast<double>(n));
    float* out = w.weights.data() + std::size_t{i} * w.taps;
    float sum = 0;
    for (std::uint32_t t = 0; t < w.taps; ++t) {
      const double j = start + t;
      const double v = std::min(j + 1, b) - std::max(j, a);
      out[t] = v > 0 ? static_cast<float>(v) : 0.0f;
      sum += out[t];
    }
    if (sum > 0)
      for (std::uint32_t t = 0; t < w.taps; ++t) out[t] /= sum;
  }
  return w;
}

// row must hold the n samples the weights were made for, and out no more than m.
void apply_area_weights(std::span<const float> row, const AreaWeights& weights, std::span<float> out) {
  const std::uint32_t taps = weights.taps;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float* src = row.data() + weights.start[i];
    const float* w = weights.weights.data() + i * taps;
    float sum = 0;
    for (std::uint32_t t = 0; t < taps; ++t) sum += src[t] * w[t];
    out[i] = sum;
  }
}

LumaPlane resample_area(const LumaPlane& plane, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || plane.empty()) return {};
  RowStream stream(plane.height, plane.width, width, height);
  for (std::uint32_t y = 0; y < plane.height; ++y)
    stream.feed({plane.samples.data() + std::size_t{y} * plane.width, plane.width});
  return stream.finish();
}

LumaPlane prepare_luma(const Rgb8Image& image, std::optional<std::uint32_t> max_side) {
  return prepare_luma(image, 0, 0, image.width, image.height, max_side);
}

LumaPlane prepare_luma(const Rgb8Image& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
                       std::optional<std::uint32_t> max_side) {
  x1 = std::min(x1, image.width);
  y1 = std::min(y1, image.height);
  if (x0 >= x1 || y0 >= y1) return {};
  // A buffer shorter than the stated size gives an empty plane instead of reads past its end.
  if (image.pixels.size() < std::size_t{image.width} * image.height * 3) return {};
  const std::uint32_t rw = x1 - x0;
  const std::uint32_t rh = y1 - y0;
  const std::size_t stride = std::size_t{image.width} * 3;
  const auto pixel = [&](std::uint32_t x, std::uint32_t y) { return image.pixels.data() + y * stride + x * 3; };

  std::uint32_t tw = rw;
  std::uint32_t th = rh;
  if (max_side && std::max(rw, rh) > *max_side) {
    const std::uint32_t limit = std::max<std::uint32_t>(*max_side, 1);
    const double s = static_cast<double>(limit) / std::max(rw, rh);
    // A thin strip keeps at least one pixel: 5000 x 1 with a limit of 1000 would otherwise round
    // to a height of 0.
    tw = std::clamp(saturating_round<std::uint32_t>(rw * s), 1u, limit);
    th = std::clamp(saturating_round<std::uint32_t>(rh * s), 1u, limit);
  }

  // With both sides at least twice the target, the halved plane is never too small. 6000 x 4000
  // with a limit of 1440 goes through 3000 x 2000 to 1440 x 960. An odd last row or column is left
  // out.
  if (rw >= 2ull * tw && rh >= 2ull * th) {
    LumaPlane half{rw / 2, rh / 2, {}};
    half.samples.resize(std::size_t{half.width} * half.height);
    for (std::uint32_t j = 0; j < half.height; ++j) {
      const std::uint32_t y = y0 + 2 * j;
      for (std::uint32_t i = 0; i < half.width; ++i) {
        const std::uint32_t x = x0 + 2 * i;
        const std::uint32_t sum = luma_sum(pixel(x, y)) + luma_sum(pixel(x + 1, y)) + luma_sum(pixel(x, y + 1)) +
                                  luma_sum(pixel(x + 1, y + 1));
        half.samples[std::size_t{j} * half.width + i] = static_cast<float>(sum) * kQuarterOf256;
      }
    }
    if (half.width == tw && half.height == th) return half;
    return resample_area(half, tw, th);
  }

  // One buffer serves all rows, so resampling here never holds a full-size grey plane.
  std::vector<float> row(rw);
  const auto read_row = [&](std::uint32_t y) {
    for (std::uint32_t i = 0; i < rw; ++i) row[i] = static_cast<float>(luma_sum(pixel(x0 + i, y))) * kOf256;
  };
  if (tw != rw || th != rh) {
    RowStream stream(rh, rw, tw, th);
    for (std::uint32_t y = y0; y < y1; ++y) {
      read_row(y);
      stream.feed(row);
    }
    return stream.finish();
  }
  LumaPlane plane{rw, rh, std::vector<float>(std::size_t{rw} * rh)};
  for (std::uint32_t y = y0; y < y1; ++y) {
    read_row(y);
    std::copy(row.begin(), row.end(), plane.samples.begin() + std::size_t{y - y0} * rw);
  }
  return plane;
}

}  // namespace marlun::cull
