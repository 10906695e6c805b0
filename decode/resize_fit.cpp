/*
 * Works out the fitted size first and resamples only when it differs from the image's own, so an
 * image within the limit keeps its pixels.
 */
#include "decode/resize_fit.hpp"

#include <algorithm>
#include <cmath>

#include "decode/resample.hpp"

namespace marlun::decode {

namespace {

std::uint32_t scaled_side(std::uint32_t side, double s, std::uint32_t limit) {
  // The clamp keeps the cast defined, since a double beyond the 32-bit range must not be
  // converted. For 4000 × 3000 and limit 256, s is 0.064 and the sides become 256 and 192.
  const double v = std::clamp(std::round(double(side) * s), 0.0, 4294967295.0);
  const auto n = static_cast<std::uint32_t>(v);
  // A thin image can round to 0: 10000 × 10 at limit 256 gives 0.256, raised to 1 here.
  return std::min(std::max(n, 1u), limit);
}

}  // namespace

std::pair<std::uint32_t, std::uint32_t> fit_size(std::uint32_t w, std::uint32_t h, std::uint32_t limit) {
  const std::uint32_t m = std::max(w, h);
  if (m <= limit) return {std::max(w, 1u), std::max(h, 1u)};
  const double s = double(limit) / double(m);
  // A limit of 0 still gives 1 × 1: nothing smaller is an image.
  return {std::max(scaled_side(w, s, limit), 1u), std::max(scaled_side(h, s, limit), 1u)};
}

ThumbResult<Rgba8Image> resize_rgba_to_fit(Rgba8Image image, std::uint32_t limit) {
  const auto [nw, nh] = fit_size(image.width, image.height, limit);
  if (nw == image.width && nh == image.height) return image;
  // The resampler writes every output pixel: zeroing first would only cost.
  Rgba8Image out = Rgba8Image::unfilled(nw, nh);
  auto done = thread_resampler().resample(image.pixels, image.width, image.height, out.pixels, nw, nh,
                                          ResampleFilter::Hamming, AlphaMode::Straight);
  if (!done) return thumb_fail(ThumbError::decode("resize: " + done.error()));
  return out;
}

}  // namespace marlun::decode
