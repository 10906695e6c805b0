/*
 * Encodes a small RGBA picture as a ThumbHash, a blurry placeholder of a few dozen bytes. The
 * pixels are split into luminance, two colour differences and, if anything is transparent, alpha;
 * each channel is reduced to a few low-frequency cosine terms. Those terms are quantised into a 5
 * or 6 byte header and then 4 bits apiece. Nothing in the output marks where a channel ends, so
 * term counts, channel order and bit positions must match what decoders expect.
 */
#include "decode/thumbs/thumbhash.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace marlun::decode {

namespace {

// The published encoder rounds as JavaScript does: halves toward +infinity.
int js_round(double v) { return static_cast<int>(std::floor(v + 0.5)); }

struct Channel {
  double dc = 0;
  std::vector<double> ac;  // normalised to 0..1
  double scale = 0;
};

// The DCT terms (cx, cy) with cx·ny < nx·(ny − cy): a triangle of low
// frequencies, DC first.
Channel encode_channel(const std::vector<double>& values, std::uint32_t w, std::uint32_t h, int nx, int ny) {
  Channel out;
  std::vector<double> fx(w);
  for (int cy = 0; cy < ny; ++cy)
    for (int cx = 0; cx * ny < nx * (ny - cy); ++cx) {
      for (std::uint32_t x = 0; x < w; ++x) fx[x] = std::cos(std::numbers::pi / w * cx * (x + 0.5));
      double f = 0;
      for (std::uint32_t y = 0; y < h; ++y) {
        const double fy = std::cos(std::numbers::pi / h * cy * (y + 0.5));
        for (std::uint32_t x = 0; x < w; ++x) f += values[std::size_t(y) * w + x] * fx[x] * fy;
      }
      // Dividing by the pixel count makes the DC term the channel's plain mean, so it stays within
      // the channel's own range.
      f /= double(w) * h;
      if (cx != 0 || cy != 0) {
        out.ac.push_back(f);
        out.scale = std::max(out.scale, std::abs(f));
      } else {
        out.dc = f;
      }
    }
  // Maps -scale, 0 and +scale to 0, 0.5 and 1. When every AC term is exactly 0 the division is
  // skipped and they stay 0.
  if (out.scale != 0)
    for (double& a : out.ac) a = 0.5 + 0.5 / out.scale * a;
  return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> encode_thumbhash(std::uint32_t w, std::uint32_t h,
                                                          std::span<const std::uint8_t> rgba) {
  if (w == 0 || h == 0 || w > kThumbHashMaxSide || h > kThumbHashMaxSide) return std::nullopt;
  const std::size_t count = std::size_t(w) * h;
  if (rgba.size() < count * 4) return std::nullopt;

  double avg_r = 0, avg_g = 0, avg_b = 0, avg_a = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double alpha = rgba[i * 4 + 3] / 255.0;
    avg_r += alpha / 255 * rgba[i * 4];
    avg_g += alpha / 255 * rgba[i * 4 + 1];
    avg_b += alpha / 255 * rgba[i * 4 + 2];
    avg_a += alpha;
  }
  // A fully transparent picture has no weight to divide by; its average stays black.
  if (avg_a > 0) {
    avg_r /= avg_a;
    avg_g /= avg_a;
    avg_b /= avg_a;
  }

  // avg_a is still a sum here: opaque pixels add exactly 1.0 each, so one translucent pixel brings
  // it below count.
  const bool has_alpha = avg_a < double(count);
  const int l_limit = has_alpha ? 5 : 7;  // fewer luminance terms leave room for alpha
  const double long_side = std::max(w, h);
  // The longer side gets l_limit terms and the shorter its share: an opaque picture twice as wide
  // as tall gives lx = 7 and ly = round(3.5) = 4.
  const int lx = std::max(1, js_round(l_limit * w / long_side));
  const int ly = std::max(1, js_round(l_limit * h / long_side));

  // Composited over the average colour, as luminance, yellow-blue, red-green and alpha.
  std::vector<double> l(count), p(count), q(count), a(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double alpha = rgba[i * 4 + 3] / 255.0;
    const double r = avg_r * (1 - alpha) + alpha / 255 * rgba[i * 4];
    const double g = avg_g * (1 - alpha) + alpha / 255 * rgba[i * 4 + 1];
    const double b = avg_b * (1 - alpha) + alpha / 255 * rgba[i * 4 + 2];
    l[i] = (r + g + b) / 3;
    p[i] = (r + g) / 2 - b;
    q[i] = r - g;
    a[i] = alpha;
  }

  const Channel lc = encode_channel(l, w, h, std::max(3, lx), std::max(3, ly));
  const Channel pc = encode_channel(p, w, h, 3, 3);
  const Channel qc = encode_channel(q, w, h, 3, 3);
  const Channel ac = has_alpha ? encode_channel(a, w, h, 5, 5) : Channel{};

  const bool landscape = w > h;
  // The colour differences span -1..1, so 31.5 + 31.5 * dc lands in 0..63 and fits its 6 bits.
  const std::uint32_t header24 = std::uint32_t(js_round(63 * lc.dc)) |
                                 std::uint32_t(js_round(31.5 + 31.5 * pc.dc)) << 6 |
                                 std::uint32_t(js_round(31.5 + 31.5 * qc.dc)) << 12 |
                                 std::uint32_t(js_round(31 * lc.scale)) << 18 | std::uint32_t(has_alpha) << 23;
  // Only the shorter side's count is stored, before the clamp to 3 used for encoding; the longer
  // one follows from the alpha flag.
  const std::uint32_t header16 = std::uint32_t(landscape ? ly : lx) | std::uint32_t(js_round(63 * pc.scale)) << 3 |
                                 std::uint32_t(js_round(63 * qc.scale)) << 9 | std::uint32_t(landscape) << 15;
  std::vector<std::uint8_t> hash{std::uint8_t(header24), std::uint8_t(header24 >> 8), std::uint8_t(header24 >> 16),
                                 std::uint8_t(header16), std::uint8_t(header16 >> 8)};
  if (has_alpha) hash.push_back(std::uint8_t(js_round(15 * ac.dc) | js_round(15 * ac.scale) << 4));

  const std::size_t ac_start = hash.size();
  std::size_t ac_index = 0;
  auto put = [&](const Channel& c) {
    for (double f : c.ac) {
      const std::size_t at = ac_start + (ac_index >> 1);
      if (at >= hash.size()) hash.push_back(0);
      // Even terms fill the low half of a byte, odd ones the high half. Channels run on without
      // padding, so one may start mid-byte.
      hash[at] = std::uint8_t(hash[at] | js_round(15 * f) << ((ac_index & 1) << 2));
      ++ac_index;
    }
  };
  put(lc);
  put(pc);
  put(qc);
  if (has_alpha) put(ac);
  return hash;
}

}  // namespace marlun::decode
