/*
 * Prepares an image as a normalised, centred planar tensor, and scales an embedding to unit
 * length.
 */
#include "cull/ml/clip.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "cull/ml/imgproc.hpp"
#include "cull/saturate.hpp"

namespace marlun::cull::ml {

namespace {

// The CLIP image preprocessing constants.
constexpr float kMean[3] = {0.48145467f, 0.45782751f, 0.40821072f};
constexpr float kStd[3] = {0.26862949f, 0.26130259f, 0.27577710f};

std::uint32_t fitted(double scale, std::uint32_t side) {
  // Keeps a very thin side at one pixel: for 1000 x 2 the scale is 0.224, and 0.448 would round to
  // 0.
  return std::clamp<std::uint32_t>(saturating_round<std::uint32_t>(scale * side), 1, kClipSide);
}

}  // namespace

std::expected<std::vector<float>, std::string> prepare_clip_input(const Rgb8Image& model_image) {
  // The longer side becomes 224, so smaller images are enlarged as well.
  const double s = double(kClipSide) / double(std::max(model_image.width, model_image.height));
  const std::uint32_t w = fitted(s, model_image.width), h = fitted(s, model_image.height);
  auto resized = resize_rgb(model_image, w, h, ResizeFilter::CatmullRom);
  if (!resized) return std::unexpected(resized.error());
  std::vector<float> tensor(kClipValues, 0.0f);
  // An odd leftover puts the extra line at the bottom or right: height 149 leaves 37 rows above
  // and 38 below.
  const std::size_t x0 = (kClipSide - w) / 2, y0 = (kClipSide - h) / 2;
  const std::size_t plane = kClipSide * kClipSide;
  const std::uint8_t* px = resized->pixels.data();
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x, px += 3)
      for (std::size_t c = 0; c < 3; ++c)
        tensor[c * plane + (y0 + y) * kClipSide + x0 + x] = (static_cast<float>(px[c]) / 255.0f - kMean[c]) / kStd[c];
  return tensor;
}

std::expected<std::vector<float>, std::string> normalize_embedding(std::span<const float> raw) {
  float squares = 0.0f;
  for (const float v : raw) squares += v * v;
  const float norm = std::sqrt(squares);
  // The finiteness test is needed because a NaN norm would pass the comparison; it also catches a
  // sum of squares that overflowed.
  if (!std::isfinite(norm) || norm <= std::numeric_limits<float>::epsilon())
    return std::unexpected(std::string("clip vision: degenerate embedding"));
  std::vector<float> out(raw.begin(), raw.end());
  for (float& v : out) v /= norm;
  return out;
}

}  // namespace marlun::cull::ml
