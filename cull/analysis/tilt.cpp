/*
 * Estimates how far a luma plane is rotated from level, using its straight edges. measure_tilt
 * shrinks and blurs the plane, then grows regions of similar gradient angle from the strongest
 * pixels down and turns long, thin, unbent regions into segments. Segments within 15 degrees of an
 * axis feed a reweighted least squares fit of angle = a + b * xv + c * yh, whose a is the tilt.
 * The helpers keep no state between calls: weighted_moments gives the shape of a region, while
 * robust_scale and solve3 serve each round of the fit.
 */
#include "cull/analysis/tilt.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <numbers>

#include "cull/analysis/edges.hpp"
#include "cull/saturate.hpp"

namespace marlun::cull {

namespace {

constexpr float kRadToDeg = 57.29578f;

// [1, 2, 1]/4 along rows then columns; the outermost samples and rows are copied.
std::vector<float> blur121(const LumaPlane& p) {
  // Both buffers start as copies, which is what leaves the borders filled. A row 0, 0, 100, 100
  // becomes 0, 25, 75, 100. Writing x + 1 < w instead of x < w - 1 avoids unsigned wrap at zero
  // width.
  const std::size_t w = p.width, h = p.height;
  std::vector<float> rows(p.samples);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 1; x + 1 < w; ++x) {
      const float* in = p.samples.data() + y * w;
      rows[y * w + x] = (in[x - 1] + 2.0f * in[x] + in[x + 1]) * 0.25f;
    }
  std::vector<float> out(rows);
  for (std::size_t y = 1; y + 1 < h; ++y)
    for (std::size_t x = 0; x < w; ++x)
      out[y * w + x] = (rows[(y - 1) * w + x] + 2.0f * rows[y * w + x] + rows[(y + 1) * w + x]) * 0.25f;
  return out;
}

// Weighted centroid and covariance of a pixel set in pixel units; the other fields stay 0 when the
// mass is not positive.
struct Moments {
  double cx = 0, cy = 0, cxx = 0, cyy = 0, cxy = 0, mass = 0;
};

template <class Keep>
Moments weighted_moments(std::span<const std::uint32_t> pixels, std::span<const float> mags, std::size_t w, Keep keep) {
  // Two passes are needed because the covariance is taken about the centroid. keep is called again
  // in the second pass and must give the same answer for a pixel.
  Moments m;
  double sx = 0, sy = 0;
  for (const auto i : pixels) {
    if (!keep(i)) continue;
    const double mi = mags[i];
    m.mass += mi;
    sx += mi * static_cast<double>(i % w);
    sy += mi * static_cast<double>(i / w);
  }
  // The negated test also catches a NaN mass, before anything is divided by it.
  if (!(m.mass > 0)) return m;
  m.cx = sx / m.mass;
  m.cy = sy / m.mass;
  for (const auto i : pixels) {
    if (!keep(i)) continue;
    const double mi = mags[i];
    const double dx = static_cast<double>(i % w) - m.cx;
    const double dy = static_cast<double>(i / w) - m.cy;
    m.cxx += mi * dx * dx;
    m.cyy += mi * dy * dy;
    m.cxy += mi * dx * dy;
  }
  m.cxx /= m.mass;
  m.cyy /= m.mass;
  m.cxy /= m.mass;
  return m;
}

// Signed distance in pixels from the centroid, projected on the direction. With centroid (10, 5)
// and direction 0, the pixel at (13, 9) gives 3.
float along(std::uint32_t i, std::size_t w, std::pair<double, double> centroid, double direction) {
  return static_cast<float>((static_cast<double>(i % w) - centroid.first) * std::cos(direction) +
                            (static_cast<double>(i / w) - centroid.second) * std::sin(direction));
}

// One near-level segment: angle is its deviation in degrees from the nearer axis, len its length
// as a fraction of the long side. xv is set for near-vertical segments and yh for near-horizontal
// ones; the other is 0.
struct FitRecord {
  double angle, xv, yh, len;
};

// Needs at least one record, since the last return reads order.back(). Angles 1, 2, 10 with
// weights 1, 1, 3 total 5; the running sum 1, 2, 5 first reaches 2.5 at the third, so the result
// is 10.
double weighted_median_angle(const std::vector<FitRecord>& records, const std::vector<double>& weights) {
  std::vector<std::size_t> order(records.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::strong_order(records[a].angle, records[b].angle) < 0;
  });
  double total = 0;
  for (const double wt : weights) total += wt;
  double running = 0;
  for (const auto i : order) {
    running += weights[i];
    if (running >= total / 2) return records[i].angle;
  }
  return records[order.back()].angle;
}

}  // namespace

double robust_scale(std::span<const double> residuals, std::span<const double> weights) {
  const std::size_t n = std::min(residuals.size(), weights.size());
  std::vector<std::pair<double, double>> pairs(n);
  double total = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // The tiny addend keeps the total positive when the weights are all zero; the residuals then
    // count equally.
    pairs[i] = {std::fabs(residuals[i]), weights[i] + 1e-12};
    total += pairs[i].second;
  }
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const auto& a, const auto& b) { return std::strong_order(a.first, b.first) < 0; });
  double value = pairs.empty() ? 0.0 : pairs.back().first;
  double running = 0;
  for (const auto& [r, wt] : pairs) {
    running += wt;
    if (running >= total / 2) {
      value = r;
      break;
    }
  }
  // For residuals -1, 0.5 and 4 of equal weight the median size is 1, giving 1.4826. The floor
  // keeps the later division by the scale finite and stops a near-perfect fit from rejecting small
  // deviations.
  return std::max(1.4826 * value, 0.7);
}

std::optional<std::array<double, 3>> solve3(const std::array<std::array<double, 3>, 3>& matrix,
                                            const std::array<double, 3>& rhs) {
  auto a = matrix;
  auto b = rhs;
  for (std::size_t col = 0; col < 3; ++col) {
    std::size_t pivot = col;
    for (std::size_t r = col + 1; r < 3; ++r)
      if (std::fabs(a[r][col]) >= std::fabs(a[pivot][col])) pivot = r;  // the later row wins a tie
    // The limit is absolute, not relative to the size of the entries. A NaN pivot fails the test
    // as well.
    if (!(std::fabs(a[pivot][col]) >= 1e-12)) return std::nullopt;
    std::swap(a[pivot], a[col]);
    std::swap(b[pivot], b[col]);
    for (std::size_t r = col + 1; r < 3; ++r) {
      const double f = a[r][col] / a[col][col];
      for (std::size_t c = col; c < 3; ++c) a[r][c] -= f * a[col][c];
      b[r] -= f * b[col];
    }
  }
  std::array<double, 3> x{};
  // Back substitution from the last unknown up; the test before the decrement lets an unsigned
  // index run 2, 1, 0.
  for (std::size_t i = 3; i-- > 0;) {
    double s = b[i];
    for (std::size_t c = i + 1; c < 3; ++c) s -= a[i][c] * x[c];
    x[i] = s / a[i][i];
  }
  return x;
}

std::optional<float> half_orientation(std::span<const std::uint32_t> pixels, std::span<const float> magnitudes,
                                      std::uint32_t width, std::pair<double, double> centroid, double direction,
                                      int side) {
  // The moments are taken about this half's own centroid, not the one passed in, which only splits
  // the region.
  const auto m = weighted_moments(pixels, magnitudes, width, [&](std::uint32_t i) {
    return along(i, width, centroid, direction) * static_cast<float>(side) > 0;
  });
  if (!(m.mass > 0)) return std::nullopt;
  // Angle of the main axis of the covariance. With cxx = cyy = 1 and cxy = 1 it is half of
  // atan2(2, 0), or 45 degrees.
  return static_cast<float>(0.5 * std::atan2(2 * m.cxy, m.cxx - m.cyy));
}

std::optional<TiltMetrics> measure_tilt(const LumaPlane& input) {
  if (input.samples.size() != static_cast<std::size_t>(input.width) * input.height) return std::nullopt;
  const std::uint32_t longest = std::max(input.width, input.height);
  LumaPlane reduced;
  // Keeps the aspect ratio: 4000 by 3000 becomes 512 by 384. The clamp keeps a very narrow side at
  // 1 or more, and the size check below then turns such a plane away.
  if (longest > 512) {
    const auto side = [&](std::uint32_t s) {
      return saturating_cast<std::uint32_t>(
          std::clamp(std::round(static_cast<double>(s) * 512.0 / longest), 1.0, 512.0));
    };
    reduced = resample_area(input, side(input.width), side(input.height));
  }
  const LumaPlane& plane = longest > 512 ? reduced : input;
  const std::size_t w = plane.width, h = plane.height;
  if (w <= 15 || h <= 15 || plane.samples.size() != w * h) return std::nullopt;
  const double big = static_cast<double>(std::max(w, h));

  const std::vector<float> blurred = blur121(plane);
  // A zero magnitude marks a pixel that can neither seed nor join a region. The outer three rows
  // and columns stay zero, as do gradients below 4.
  std::vector<float> mag(w * h, 0.0f);
  std::vector<float> angle(w * h, 0.0f);
  float maxMag = 0;
  for (std::size_t y = 3; y + 3 < h; ++y)
    for (std::size_t x = 3; x + 3 < w; ++x) {
      const std::size_t p = y * w + x;
      const auto [gx, gy] = sobel_at(blurred, w, p);
      const float m = std::sqrt(gx * gx + gy * gy);
      if (!(m >= 4.0f)) continue;
      mag[p] = m;
      angle[p] = std::atan2(gy, gx);
      maxMag = std::max(maxMag, m);
    }
  // Only magnitudes of 4 or more were stored, so this means none was found; it also guards the
  // division for bucketScale.
  if (!(maxMag >= 4.0f)) return std::nullopt;

  // Seeds strongest first by a counting sort over 1024 buckets.
  std::vector<std::uint32_t> bucketOf(w * h, 0);
  // Each count is stored one slot late, so the running sum turns slot k into the start of bucket
  // 1023 - k. With two pixels in bucket 1023 and one in bucket 500, slot 0 starts at 0 and slot
  // 523 at 2.
  std::vector<std::size_t> counts(1025, 0);
  const float bucketScale = 1023.0f / maxMag;
  for (std::size_t p = 0; p < w * h; ++p) {
    if (!(mag[p] > 0)) continue;
    bucketOf[p] = std::min<std::uint32_t>(saturating_cast<std::uint32_t>(bucketScale * mag[p]), 1023);
    ++counts[1023 - bucketOf[p] + 1];
  }
  for (std::size_t b = 1; b < counts.size(); ++b) counts[b] += counts[b - 1];
  std::vector<std::uint32_t> seeds(counts.back());
  // Filling in pixel order keeps equal buckets in raster order, which makes the regions
  // repeatable.
  for (std::size_t p = 0; p < w * h; ++p)
    if (mag[p] > 0) seeds[counts[1023 - bucketOf[p]]++] = static_cast<std::uint32_t>(p);

  // A pixel joins one region at most. Pixels of a rejected region stay marked and do not seed
  // again.
  std::vector<std::uint8_t> used(w * h, 0);
  std::vector<LineSegment> segments;
  std::vector<std::uint32_t> region;
  constexpr int kNeighbours[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
  constexpr float kTolerance = 0.3926991f;
  constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
  for (const auto seed : seeds) {
    if (used[seed]) continue;
    used[seed] = 1;
    region.assign(1, seed);
    float theta = angle[seed];
    // The mean angle comes from summed unit vectors, because plain averaging fails at the wrap:
    // 179 and -179 degrees must give 180, not 0.
    float sumX = std::cos(theta), sumY = std::sin(theta);
    // region doubles as the work queue. It grows inside the loop, so it is walked by index;
    // push_back may invalidate iterators.
    for (std::size_t k = 0; k < region.size(); ++k) {
      const std::size_t px = region[k] % w, py = region[k] / w;
      for (const auto& [dy, dx] : kNeighbours) {
        const std::ptrdiff_t nx = static_cast<std::ptrdiff_t>(px) + dx;
        const std::ptrdiff_t ny = static_cast<std::ptrdiff_t>(py) + dy;
        if (nx < 0 || ny < 0 || nx >= static_cast<std::ptrdiff_t>(w) || ny >= static_cast<std::ptrdiff_t>(h)) continue;
        const std::size_t q = static_cast<std::size_t>(ny) * w + static_cast<std::size_t>(nx);
        if (used[q] || !(mag[q] > 0)) continue;
        // Angles 3.1 and -3.1 differ by 6.2, which folds to about 0.08. Opposite gradients stay
        // far apart, so the two sides of a thin line form separate regions.
        float d = std::fabs(angle[q] - theta);
        if (d > std::numbers::pi_v<float>) d = kTwoPi - d;
        if (!(d <= kTolerance)) continue;
        used[q] = 1;
        region.push_back(static_cast<std::uint32_t>(q));
        sumX += std::cos(angle[q]);
        sumY += std::sin(angle[q]);
        theta = std::atan2(sumY, sumX);
      }
    }

    // On a 512 pixel side this asks for at least 13 pixels.
    if (!(static_cast<double>(region.size()) >= 0.025 * big)) continue;
    const auto m = weighted_moments(region, mag, w, [](std::uint32_t) { return true; });
    if (!(m.mass > 0)) continue;
    // This axis comes from where the pixels lie, so it runs along the edge, while angle holds
    // gradients that point across it.
    const double direction = 0.5 * std::atan2(2 * m.cxy, m.cxx - m.cyy);
    // Square root of the smaller covariance eigenvalue: the standard deviation across the line.
    // The max calls absorb small negative values from rounding.
    const double spread = std::sqrt(std::max(
        0.0,
        (m.cxx + m.cyy) / 2 - std::sqrt(std::max(0.0, ((m.cxx - m.cyy) / 2) * ((m.cxx - m.cyy) / 2) + m.cxy * m.cxy))));
    float lo = INFINITY, hi = -INFINITY;
    for (const auto i : region) {
      const float t = along(i, w, {m.cx, m.cy}, direction);
      if (std::isnan(t)) continue;
      lo = std::min(lo, t);
      hi = std::max(hi, t);
    }
    const float length = hi - lo;
    // Spread may grow with length: a segment of 100 pixels is allowed 3.5.
    if (!(length >= 0.05 * big) || !(spread <= 0.015 * length + 2)) continue;
    const auto plus = half_orientation(region, mag, static_cast<std::uint32_t>(w), {m.cx, m.cy}, direction, 1);
    const auto minus = half_orientation(region, mag, static_cast<std::uint32_t>(w), {m.cx, m.cy}, direction, -1);
    if (!plus || !minus) continue;
    // Orientations repeat every 180 degrees, so 89 and -89 differ by 2 and not by 178. A gentle
    // curve can pass the spread test, but its halves point different ways.
    float bend = std::fabs(*plus - *minus) * kRadToDeg;
    if (bend > 90) bend = 180 - bend;
    if (!(bend <= 2)) continue;
    float degrees = static_cast<float>(direction) * kRadToDeg;
    if (degrees <= -90) degrees += 180;
    if (degrees > 90) degrees -= 180;
    segments.push_back({static_cast<float>(m.cx), static_cast<float>(m.cy), degrees, length});
  }

  std::vector<FitRecord> records;
  for (const auto& s : segments) {
    // Positions are measured from the centre in units of half the long side. Both are 0 at the
    // centre, so the perspective terms vanish there and a alone is left.
    const double nx = (s.cx - static_cast<double>(w) / 2) / (big / 2);
    const double ny = (s.cy - static_cast<double>(h) / 2) / (big / 2);
    const double len = s.length / big;
    // A rotation by 3 degrees moves a level line to 3 and an upright one to -87, and both yield 3
    // here. Segments further than 15 degrees from both axes are dropped.
    if (std::fabs(s.angle) <= 15) {
      records.push_back({s.angle, 0.0, ny, len});
    } else if (90 - std::fabs(s.angle) <= 15) {
      records.push_back({s.angle > 0 ? s.angle - 90.0 : s.angle + 90.0, nx, 0.0, len});
    }
  }
  if (records.size() < 2) return std::nullopt;
  const std::size_t n = records.size();
  std::vector<double> base(n), weight(n), residual(n);
  // A segment of a tenth of the long side weighs 1, one three times as long weighs 3.
  for (std::size_t i = 0; i < n; ++i) base[i] = records[i].len / 0.1;

  // Starting at the median rather than the mean keeps a few stray segments from steering the first
  // round.
  double a = weighted_median_angle(records, base), b = 0, c = 0;
  for (std::size_t i = 0; i < n; ++i) residual[i] = records[i].angle - a;
  double scale = robust_scale(residual, base);
  std::array<std::array<double, 3>, 3> normal{};
  for (int iteration = 0; iteration < 30; ++iteration) {
    double total = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double u = residual[i] / (2.5 * scale);
      // Tukey's biweight: a residual at half the cut-off keeps 0.5625 of its base weight, and one
      // at or beyond it gets 0. At the smallest scale the cut-off is 1.75 degrees. A dropped
      // record can return in a later round.
      weight[i] = std::fabs(u) < 1 ? (1 - u * u) * (1 - u * u) * base[i] : 0.0;
      total += weight[i];
    }
    if (!(total > 1e-9)) return std::nullopt;
    // Added to the b and c terms but not to a. With horizontal segments only, xv is 0 throughout
    // and the matrix would be singular; the ridge makes it solvable with b = 0.
    const double ridge = scale * scale / 36;
    normal = {};
    std::array<double, 3> rhs{};
    for (std::size_t i = 0; i < n; ++i) {
      const auto& r = records[i];
      const double wt = weight[i];
      normal[0][0] += wt;
      normal[0][1] += wt * r.xv;
      normal[0][2] += wt * r.yh;
      normal[1][1] += wt * r.xv * r.xv;
      normal[1][2] += wt * r.xv * r.yh;
      normal[2][2] += wt * r.yh * r.yh;
      rhs[0] += wt * r.angle;
      rhs[1] += wt * r.xv * r.angle;
      rhs[2] += wt * r.yh * r.angle;
    }
    // Only the upper triangle was summed, but solve3 reads the full matrix.
    normal[1][0] = normal[0][1];
    normal[2][0] = normal[0][2];
    normal[2][1] = normal[1][2];
    normal[1][1] += ridge;
    normal[2][2] += ridge;
    const auto solved = solve3(normal, rhs);
    if (!solved) return std::nullopt;
    a = (*solved)[0];
    b = (*solved)[1];
    c = (*solved)[2];
    for (std::size_t i = 0; i < n; ++i) residual[i] = records[i].angle - (a + b * records[i].xv + c * records[i].yh);
    // Uses the current weights rather than base, so rejected records hardly affect the next scale.
    scale = robust_scale(residual, weight);
  }
  // normal still holds the last round's matrix. Solving for the first unit vector gives the first
  // column of its inverse, whose top entry times the squared scale is the variance of a.
  const auto inverse = solve3(normal, {1.0, 0.0, 0.0});
  if (!inverse) return std::nullopt;
  double support = 0, all = 0;
  for (std::size_t i = 0; i < n; ++i) {
    all += records[i].len;
    // Counts the records that kept some weight in the last round, in units of the long side, so
    // the sum can exceed 1.
    if (weight[i] > 0) support += records[i].len;
  }
  TiltMetrics out;
  out.degrees = static_cast<float>(a);
  out.uncertainty = static_cast<float>(std::sqrt(std::max(0.0, scale * scale * (*inverse)[0])));
  out.support = static_cast<float>(support);
  out.share = static_cast<float>(support / std::max(all, 1e-12));
  // A record with a non-finite value could not be read back.
  if (!std::isfinite(out.degrees) || !std::isfinite(out.uncertainty) || !std::isfinite(out.support) ||
      !std::isfinite(out.share))
    return std::nullopt;
  return out;
}

}  // namespace marlun::cull
