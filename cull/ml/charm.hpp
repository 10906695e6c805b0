#pragma once
// The aesthetic model's inputs: the Charm tokenizer, which cuts a photo into
// 14 x 14 patches at one or two scales with position rows and scale ids.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "cull/ml/charm_pos.hpp"
#include "cull/model_results.hpp"

namespace marlun::cull::ml {

inline constexpr std::size_t kPatchSide = 14;
inline constexpr std::size_t kRegionSide = 28;
inline constexpr std::size_t kPatchValues = 3 * kPatchSide * kPatchSide;     // 588
inline constexpr std::size_t kRegionValues = 3 * kRegionSide * kRegionSide;  // 2352
inline constexpr std::size_t kKeptRegions = 64;

// Three planes R, G, B of rows x cols f32, plane after plane, rows top to bottom.
struct PlanarImage {
  std::uint32_t rows = 0;
  std::uint32_t cols = 0;
  std::vector<float> values;
};

// A new rows x cols image, zero-filled, holding the top-left of `image`:
// pads with 0 at the bottom and right, or cuts rows and columns there.
PlanarImage crop_or_pad_planes(const PlanarImage& image, std::uint32_t rows, std::uint32_t cols);

struct CharmTokens {
  std::vector<float> patches;           // count x 588: [3, 14, 14] per token
  std::vector<float> pos_embed;         // count x dim
  std::vector<std::int64_t> scale_ids;  // count: 1 for full-resolution patches of kept regions
  std::size_t count = 0;
};

// The photo's tokens: token 0 is a zero patch with the class row; up to 1025
// patches are taken at one scale, else the 64 most detailed 28 x 28 regions
// give four patches each and every other region one shrunk patch. Errors:
// "charm: {}" ("empty image", "{} regions, fewer than 64") or the resize's
// "resize: {}".
std::expected<CharmTokens, std::string> build_charm_tokens(const Rgb8Image& image, const CharmPosTable& table);

// Detail of one region (2352 values, [3, 28, 28]): the mean of
// 20 log10 |X| over the 2-D DFT coefficients of each channel; a zero
// coefficient makes it negative infinity.
double region_detail_score(std::span<const float> region);

// The model's 1..5 score on the 1..10 aesthetic scale; not finite gives
// "charm: score is not finite".
std::expected<float, std::string> charm_aesthetic(float score);

}  // namespace marlun::cull::ml
