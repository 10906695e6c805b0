#pragma once
// Grey planes for the culling measures: the luma of a rectangle of an RGB8
// image, brought to a longer side, and an area resampler to an exact size.
// Its arithmetic is fixed to the sample so the measures repeat exactly; it is
// not the decoders' shared resampler.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "cull/model_results.hpp"

namespace marlun::cull {

// Samples on the 0..255 scale, unrounded, row-major.
struct LumaPlane {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<float> samples;

  bool empty() const { return width == 0 || height == 0; }
  float at(std::uint32_t x, std::uint32_t y) const { return samples[std::size_t{y} * width + x]; }
};

// Resampling of one axis from n source samples to m output samples.
struct AreaWeights {
  std::vector<std::uint32_t> start;  // m first source samples
  std::uint32_t taps = 1;            // the same for every output sample
  std::vector<float> weights;        // m * taps, each group summing to 1
};

// x1 and y1 are exclusive and may reach beyond the image; max_side nullopt is
// no limit, else at least 1 (callers pass 4 or more).
LumaPlane prepare_luma(const Rgb8Image& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
                       std::optional<std::uint32_t> max_side);
// The whole image.
LumaPlane prepare_luma(const Rgb8Image& image, std::optional<std::uint32_t> max_side);

// Exactly width x height; empty when either side, or the source, is empty.
LumaPlane resample_area(const LumaPlane& plane, std::uint32_t width, std::uint32_t height);

// n at least 1.
AreaWeights area_weights(std::uint32_t n, std::uint32_t m);
void apply_area_weights(std::span<const float> row, const AreaWeights& weights, std::span<float> out);

}  // namespace marlun::cull
