/*
 * Turns face boxes and landmarks, given as fractions, into pixel boxes cut to the image, and
 * measures small grey crops of them. The sharpness functions estimate noise on a wider crop when
 * the narrow one is a poor source for it, then pass it to the scoring of the narrow one. Skin
 * exposure reads a percentile from sorted samples, while the body hash lays its crop into a fixed
 * grid so that bodies cut by the frame keep their position. Inputs that are too small or not
 * finite are turned away before pixels are read.
 */
#include "cull/analysis/face.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <vector>

#include "cull/analysis/edges.hpp"
#include "cull/analysis/hash.hpp"
#include "cull/analysis/sharpness.hpp"
#include "cull/saturate.hpp"

namespace marlun::cull {

namespace {

struct PixelBox {
  std::uint32_t left = 0, top = 0, right = 0, bottom = 0;
  std::uint32_t longer() const { return std::max(right - left, bottom - top); }
};

// The box around a centre, cut to the image; nothing when a value is not
// finite, a size is not positive, or the cut box is under 2 pixels a side.
std::optional<PixelBox> box_around(const Rgb8Image& image, float cx, float cy, float sw, float sh) {
  if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(sw) || !std::isfinite(sh)) return std::nullopt;
  if (!(sw > 0) || !(sh > 0)) return std::nullopt;
  const float w = static_cast<float>(image.width);
  const float h = static_cast<float>(image.height);
  // Clamping comes before the conversion, so a box lying wholly outside collapses to zero width or
  // height and is refused below.
  const auto cut = [](float v, float limit) { return saturating_cast<std::uint32_t>(std::clamp(v, 0.0f, limit)); };
  PixelBox box;
  // Floor on the near sides and ceil on the far sides keep partly covered pixels in the box.
  box.left = cut(std::floor(cx - sw / 2), w);
  box.top = cut(std::floor(cy - sh / 2), h);
  box.right = cut(std::ceil(cx + sw / 2), w);
  box.bottom = cut(std::ceil(cy + sh / 2), h);
  if (box.right < box.left + 2 || box.bottom < box.top + 2) return std::nullopt;
  return box;
}

LumaPlane crop(const Rgb8Image& image, const PixelBox& box, std::optional<std::uint32_t> maxSide) {
  return prepare_luma(image, box.left, box.top, box.right, box.bottom, maxSide);
}

// Columns (or rows) of a crop at least `minimum` wide, centred on the span
// when it is narrower; all arithmetic in f32 over an axis of `size` pixels.
std::pair<std::uint32_t, std::uint32_t> span_at_least(float lo, float hi, float centre, float size, float minimum) {
  float left = std::max(lo, 0.0f);
  float right = std::min(hi, size);
  // The negated test also catches a span that lies off the axis, where right minus left is
  // negative. Callers must keep `minimum` at or below `size`, or the clamp below would have
  // crossed limits.
  if (!(right - left >= minimum)) {
    // Near an edge the window is shifted, not shortened: centre 10, minimum 32 and size 100 give a
    // start of −6, clamped to 0, and so the span 0..32.
    left = std::clamp(std::round(std::min(size, std::max(0.0f, centre)) - minimum / 2), 0.0f, size - minimum);
    right = left + minimum;
  }
  const auto cut = [size](float v) { return saturating_cast<std::uint32_t>(std::clamp(v, 0.0f, size)); };
  return {cut(left), cut(right)};
}

}  // namespace

// Landmarks 0 and 1 set the scale: every box is sized from the distance e between them. With level
// eyes 100 pixels apart the region is 240×160 and the band 200×55; a tilt widens the band by the
// offsets so that it still holds both eyes.
std::optional<float> face_sharpness(const Rgb8Image& image, const FaceObservation& face) {
  const float w = static_cast<float>(image.width);
  const float h = static_cast<float>(image.height);
  const float p0x = face.landmarks[0].x * w, p0y = face.landmarks[0].y * h;
  const float p1x = face.landmarks[1].x * w, p1y = face.landmarks[1].y * h;
  const float vx = p1x - p0x, vy = p1y - p0y;
  const float e = std::sqrt(vx * vx + vy * vy);
  if (!std::isfinite(e) || !(e >= 8)) return std::nullopt;
  const float mx = (p0x + p1x) / 2, my = (p0y + p1y) / 2;
  const auto region = box_around(image, mx, my, 2.4f * e, 1.6f * e);
  if (!region) return std::nullopt;
  // Brings the eyes to about 64 pixels apart and never enlarges. Both crops use this one factor,
  // because noise measured on the region is applied to the band and is only comparable at the same
  // scale.
  const float k = std::min(64.0f / e, 1.0f);
  // The floor of 8 matches the smallest plane side the edge analysis accepts.
  const auto side = [k](const PixelBox& b) {
    return std::max(saturating_round<std::uint32_t>(k * static_cast<float>(b.longer())), 8u);
  };
  const LumaPlane regionPlane = crop(image, *region, side(*region));
  std::optional<LumaPlane> bandPlane;
  if (const auto band = box_around(image, mx, my, e + std::fabs(vx), 0.55f * e + std::fabs(vy)))
    bandPlane = crop(image, *band, side(*band));

  // The region covers more pixels than the band, so the noise is taken there. If the analysis
  // refuses the plane, noise stays empty and the scoring runs without an override.
  std::optional<NoiseLevels> noise;
  if (const auto a = analyze_edges(regionPlane, 1, 1, std::nullopt, true)) noise = a->noise;
  // The band decides only with at least 12 edges; with fewer, the region is scored instead, where
  // a single edge is enough.
  if (bandPlane) {
    const auto rs = region_sharpness(*bandPlane, noise);
    if (rs.edges > 11) return rs.score;
  }
  const auto rs = region_sharpness(regionPlane, noise);
  if (rs.edges > 0) return rs.score;
  return std::nullopt;
}

float crop_sharpness(const Rgb8Image& image, const NormRect& rect) {
  if (image.width == 0 || image.height == 0) return 0.6f;
  if (!std::isfinite(rect.x) || !std::isfinite(rect.y) || !std::isfinite(rect.w) || !std::isfinite(rect.h)) return 0.6f;
  // Orders the sides, so x = 0.6 with w = −0.2 becomes 0.4..0.6.
  const float a = std::min(rect.x, rect.x + rect.w), b = std::max(rect.x, rect.x + rect.w);
  const float c = std::min(rect.y, rect.y + rect.h), d = std::max(rect.y, rect.y + rect.h);
  const float centreX = (a + b) / 2, centreY = (c + d) / 2;
  // The rectangle may reach past the photo but its centre may not. The negated form also rejects a
  // NaN or infinite centre from overflowing sums.
  if (!(centreX >= 0 && centreX <= 1 && centreY >= 0 && centreY <= 1)) return 0.6f;
  const float w = static_cast<float>(image.width);
  const float h = static_cast<float>(image.height);
  // Taking the smaller of the image side and 32 keeps the minimum within the axis, as
  // span_at_least needs.
  const auto [left, right] = span_at_least(std::floor(a * w), std::ceil(b * w), w * centreX, w, std::min(w, 32.0f));
  const auto [top, bottom] = span_at_least(std::floor(c * h), std::ceil(d * h), h * centreY, h, std::min(h, 32.0f));
  const LumaPlane plane = prepare_luma(image, left, top, right, bottom, 640u);
  const auto rs = region_sharpness(plane, std::nullopt);
  float value = rs.score;
  const std::uint32_t longer = std::max(right - left, bottom - top);
  if (rs.edges <= 24 && longer < 128) {
    // Too few edges to estimate the noise in the crop itself: take it from
    // a wider crop around it.
    const float s = std::max(3.0f * static_cast<float>(longer), 128.0f);
    // The wider crop is three times the longer side, and at least 128: a 40-pixel crop gets 128, a
    // 60-pixel one 180. If its analysis fails, the first score stands.
    const float xc = static_cast<float>(left + right) / 2, yc = static_cast<float>(top + bottom) / 2;
    const auto [cl, cr] = span_at_least(std::floor(xc - s / 2), std::ceil(xc + s / 2), xc, w, std::min(w, s));
    const auto [ct, cb] = span_at_least(std::floor(yc - s / 2), std::ceil(yc + s / 2), yc, h, std::min(h, s));
    const LumaPlane context = prepare_luma(image, cl, ct, cr, cb, std::nullopt);
    if (const auto a2 = analyze_edges(context, 1, 1, std::nullopt, true))
      value = region_sharpness(plane, a2->noise).score;
  }
  return value;
}

// The box runs from 20% to 80% of the face's width and from 25% to 85% of its height, which leaves
// out the outline and the top of the face box.
std::optional<SkinExposure> skin_exposure(const Rgb8Image& image, const FaceObservation& face) {
  const float w = static_cast<float>(image.width);
  const float h = static_cast<float>(image.height);
  const NormRect& r = face.bbox;
  const auto box = box_around(image, (r.x + 0.5f * r.w) * w, (r.y + 0.55f * r.h) * h, 0.6f * r.w * w, 0.6f * r.h * h);
  if (!box) return std::nullopt;
  const LumaPlane plane = crop(image, *box, 96u);
  const std::size_t n = plane.samples.size();
  if (n < 16) return std::nullopt;
  std::vector<float> sorted = plane.samples;
  // strong_order is a total order even over NaN, where plain < would break the sort's
  // precondition.
  std::stable_sort(sorted.begin(), sorted.end(), [](float x, float y) { return std::strong_order(x, y) < 0; });
  // For 101 samples this is index 65. The cap keeps float rounding of large counts inside the
  // list.
  const std::size_t i = std::min<std::size_t>(saturating_round<std::size_t>(static_cast<float>(n - 1) * 0.65f), n - 1);
  std::size_t clipped = 0;
  for (const float v : plane.samples) clipped += v >= 250.0f ? 1 : 0;
  SkinExposure out;
  out.luma = std::clamp(sorted[i] / 255.0f, 0.0f, 1.0f);
  out.clipped = static_cast<float>(clipped) / static_cast<float>(n);
  return out;
}

// The uncut box is four face widths wide and 4.9 face heights tall, starting 0.4 above the face.
// The 27×36 grid always stands for that whole box, even when the photo shows only part of it.
std::optional<std::uint64_t> body_hash(const Rgb8Image& image, const FaceObservation& face) {
  constexpr std::uint32_t kColumns = 27, kRows = 36;
  const float w = static_cast<float>(image.width);
  const float h = static_cast<float>(image.height);
  const NormRect& f = face.bbox;
  const float fw = f.w * w, fh = f.h * h;
  if (!std::isfinite(fw) || !std::isfinite(fh) || !(fw >= 4) || !(fh >= 4)) return std::nullopt;
  const float centre = (f.x + f.w / 2) * w;
  const float boxL = centre - 2 * fw, boxR = centre + 2 * fw;
  const float boxT = f.y * h - 0.4f * fh, boxB = (f.y + f.h) * h + 3.5f * fh;
  if (!std::isfinite(boxL) || !std::isfinite(boxR) || !std::isfinite(boxT) || !std::isfinite(boxB)) return std::nullopt;
  const float l = std::floor(std::max(boxL, 0.0f)), r = std::ceil(std::min(boxR, w));
  const float t = std::floor(std::max(boxT, 0.0f)), b = std::ceil(std::min(boxB, h));
  // Also refuses a box wholly outside the photo, where the difference is negative.
  if (!(r - l >= 2) || !(b - t >= 2)) return std::nullopt;
  // Scales come from the uncut box, so a cell covers the same part of the body however much the
  // frame cuts away.
  const float sx = static_cast<float>(kColumns) / (boxR - boxL);
  const float sy = static_cast<float>(kRows) / (boxB - boxT);
  const std::uint32_t cols = std::clamp(saturating_round<std::uint32_t>((r - l) * sx), 1u, kColumns);
  const std::uint32_t rows = std::clamp(saturating_round<std::uint32_t>((b - t) * sy), 1u, kRows);
  const auto px = [](float v) { return saturating_cast<std::uint32_t>(v); };
  const LumaPlane block =
      resample_area(prepare_luma(image, px(l), px(t), px(r), px(b), 4 * std::max(cols, rows)), cols, rows);
  if (block.empty() || block.samples.size() != static_cast<std::size_t>(cols) * rows) return std::nullopt;
  // Cells outside the photo get the mean of the visible ones, so they are equal among themselves
  // and add no differences of their own.
  float mean = 0;
  for (const float v : block.samples) mean += v;
  mean /= static_cast<float>(block.samples.size());
  LumaPlane grid;
  grid.width = kColumns;
  grid.height = kRows;
  grid.samples.assign(static_cast<std::size_t>(kColumns) * kRows, mean);
  // A negative offset counts as 0 (the saturating conversion gives that).
  const std::uint32_t ox = std::min(saturating_round<std::uint32_t>((l - boxL) * sx), kColumns - cols);
  // With a 400-pixel box that starts 100 pixels left of the photo, 300 visible pixels fill 20
  // columns at offset 7 (6.75 rounded). Both roundings can go up, so the cap keeps offset plus
  // size within the grid and the copy in bounds.
  const std::uint32_t oy = std::min(saturating_round<std::uint32_t>((t - boxT) * sy), kRows - rows);
  for (std::uint32_t y = 0; y < rows; ++y)
    std::copy_n(block.samples.begin() + static_cast<std::ptrdiff_t>(y) * cols, cols,
                grid.samples.begin() + static_cast<std::ptrdiff_t>((oy + y) * kColumns + ox));
  return grey_dhash(grid);
}

}  // namespace marlun::cull
