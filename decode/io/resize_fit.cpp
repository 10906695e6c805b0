/*
 * Shrinks a raster to a longest-side limit, in one pass or in horizontal bands run side by side.
 * Both paths take their target from fit_size and return the input itself when its size already
 * matches. The banded path falls back to the single pass when only one band is due.
 */
#include "decode/io/resize_fit.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decode/io/resample.hpp"
#include "decode/io/scoped_workers.hpp"

namespace marlun::decode {

namespace {

std::uint32_t scaled_side(std::uint32_t side, double s, std::uint32_t limit) {
  const double v = std::clamp(std::round(double(side) * s), 0.0, 4294967295.0);
  const auto n = static_cast<std::uint32_t>(v);
  // The cap comes last, so a limit of 0 gives 0 here and fit_size raises it to 1. For 4000 × 10 at
  // limit 100, s is 0.025: the short side rounds from 0.25 to 0 and is lifted to 1.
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

unsigned resize_bands(std::uint64_t pixels, std::uint32_t dh, unsigned workers) {
  if (pixels < kParallelResizeMinPixels || workers < 2) return 1;
  // The early return keeps the upper bound at 2 or more. 1500 rows allow 11 bands, cut to 8 by 8
  // workers; under 128 rows the quotient 0 becomes 1.
  return std::clamp(dh / kMinBandRows, 1u, workers);
}

ThumbResult<Rgba8Image> resize_rgba_to_fit(Rgba8Image image, std::uint32_t limit, const DecodeEnv& env) {
  const auto [nw, nh] = fit_size(image.width, image.height, limit);
  if (nw == image.width && nh == image.height) return image;
  const unsigned bands = resize_bands(std::uint64_t{nw} * nh, nh, parallel_workers(env));
  if (bands <= 1) return resize_rgba_to_fit(std::move(image), limit);
  Rgba8Image out = Rgba8Image::unfilled(nw, nh);
  // Rounded up so the bands cover every row: 1000 rows in 7 bands give 143 each and 142 for the
  // last.
  const std::uint32_t band_rows = (nh + bands - 1) / bands;
  const double scale = double(image.height) / double(nh);
  const std::size_t row_bytes = std::size_t{nw} * 4;
  // Each band maps its share of the source onto its rows, so the filter
  // sees the same neighbours across a band's edge as the single pass does.
  auto done = run_scoped_workers(env, bands, [&](unsigned i) -> std::expected<void, std::string> {
    const std::uint32_t first = std::min(i * band_rows, nh);
    const std::uint32_t end = std::min(first + band_rows, nh);
    if (first == end) return {};
    const Resampler::Region region{0, first * scale, double(image.width), (end - first) * scale};
    // Bands write disjoint rows of out and only read image, so they need no lock.
    return thread_resampler().resample_region(
        image.pixels, image.width, image.height, region,
        std::span(out.pixels).subspan(first * row_bytes, (end - first) * row_bytes), nw, end - first,
        ResampleFilter::Hamming, AlphaMode::Straight);
  });
  for (auto& d : done) {
    // An empty result means the worker threw; image was not moved from, so the single pass can
    // redo the whole picture.
    if (!d) return resize_rgba_to_fit(std::move(image), limit);
    if (!*d) return thumb_fail(ThumbError::decode("resize: " + d->error()));
  }
  return out;
}

}  // namespace marlun::decode
