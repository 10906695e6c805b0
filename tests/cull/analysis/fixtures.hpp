#pragma once
// Planes drawn by the tests themselves: blurred steps with a known σ, flat
// and split planes, and anti-aliased lines from a small rasteriser.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <vector>

#include "cull/analysis/prep.hpp"

namespace marlun::cull::testing {

inline LumaPlane make_plane(std::uint32_t w, std::uint32_t h, const std::function<float(double, double)>& at) {
  LumaPlane p;
  p.width = w;
  p.height = h;
  p.samples.resize(static_cast<std::size_t>(w) * h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) p.samples[static_cast<std::size_t>(y) * w + x] = at(x, y);
  return p;
}

inline LumaPlane flat_plane(std::uint32_t w, std::uint32_t h, float value) {
  return make_plane(w, h, [value](double, double) { return value; });
}

// ∫ Φ(t) dt, so that a pixel's mean of a blurred step is a difference of two values.
inline double integrated_cdf(double t) {
  return t * 0.5 * (1.0 + std::erf(t / std::numbers::sqrt2)) +
         std::exp(-t * t / 2.0) / std::sqrt(2.0 * std::numbers::pi);
}

// Mean over the pixel [c − 0.5, c + 0.5] of a unit step at `edge` blurred by a
// Gaussian of standard deviation sigma (an ideal step when sigma is 0).
inline double blurred_step(double c, double edge, double sigma) {
  if (sigma <= 0) {
    const double lo = c - 0.5, hi = c + 0.5;
    if (edge <= lo) return 1.0;
    if (edge >= hi) return 0.0;
    return hi - edge;
  }
  return sigma * (integrated_cdf((c + 0.5 - edge) / sigma) - integrated_cdf((c - 0.5 - edge) / sigma));
}

// A step from `low` to `high` across x (a vertical edge), or across y.
inline LumaPlane step_plane(std::uint32_t w, std::uint32_t h, double edge, double sigma, float low, float high,
                            bool alongX = true) {
  return make_plane(w, h, [=](double x, double y) {
    const double t = blurred_step(alongX ? x : y, edge, sigma);
    return static_cast<float>(low + (high - low) * t);
  });
}

// Bright anti-aliased line through (cx, cy) at `degrees` (from +x towards +y,
// y down), `thickness` pixels across, coverage estimated on a 4×4 sub-grid.
inline void draw_line(LumaPlane& p, double cx, double cy, double degrees, double length, double thickness, float ink) {
  const double a = degrees * std::numbers::pi / 180.0;
  const double ux = std::cos(a), uy = std::sin(a);
  for (std::uint32_t y = 0; y < p.height; ++y)
    for (std::uint32_t x = 0; x < p.width; ++x) {
      int inside = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
          const double px = x + (sx + 0.5) / 4.0 - 0.5 - cx;
          const double py = y + (sy + 0.5) / 4.0 - 0.5 - cy;
          const double along = px * ux + py * uy;
          const double across = -px * uy + py * ux;
          if (std::fabs(along) <= length / 2 && std::fabs(across) <= thickness / 2) ++inside;
        }
      float& s = p.samples[static_cast<std::size_t>(y) * p.width + x];
      s = s + (ink - s) * static_cast<float>(inside) / 16.0f;
    }
}

}  // namespace marlun::cull::testing

namespace marlun::cull::testing {

// 0/1 square wave of the given period (first rise at `phase`), each edge blurred by sigma.
inline double square_wave(double c, double period, double phase, double sigma) {
  double v = 0;
  int sign = 1;
  for (double e = phase - 2 * period; e < c + 8 * (sigma + 1); e += period / 2, sign = -sign)
    v += sign * blurred_step(c, e, sigma);
  return v;
}

// Blocks: a square wave across x blurred by sx plus one across y blurred by sy.
inline LumaPlane blocks_plane(std::uint32_t w, std::uint32_t h, double period, double sx, double sy) {
  return make_plane(w, h, [=](double x, double y) {
    return static_cast<float>(40 + 80 * square_wave(x, period, 5.3, sx) + 80 * square_wave(y, period, 7.7, sy));
  });
}

}  // namespace marlun::cull::testing

namespace marlun::cull::testing {

// Grey RGB8 images (R = G = B), so that their luma is the byte itself.
inline decode::Rgb8Image grey_image(std::uint32_t w, std::uint32_t h, const std::function<double(double, double)>& at) {
  decode::Rgb8Image img;
  img.width = w;
  img.height = h;
  img.pixels.resize(static_cast<std::size_t>(w) * h * 3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const double v = std::round(std::clamp(at(x, y), 0.0, 255.0));
      for (int c = 0; c < 3; ++c)
        img.pixels[(static_cast<std::size_t>(y) * w + x) * 3 + c] = static_cast<std::uint8_t>(v);
    }
  return img;
}

inline decode::Rgb8Image image_of(const LumaPlane& p) {
  return grey_image(p.width, p.height, [&p](double x, double y) {
    return p.samples[static_cast<std::size_t>(y) * p.width + static_cast<std::size_t>(x)];
  });
}

}  // namespace marlun::cull::testing
