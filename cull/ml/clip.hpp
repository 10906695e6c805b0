#pragma once
// The image-embedding model's input and the normalisation of its output.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "cull/model_results.hpp"

namespace marlun::cull::ml {

inline constexpr std::size_t kClipSide = 224;
inline constexpr std::size_t kClipValues = 3 * kClipSide * kClipSide;  // 150,528

// The model image fitted into 224 x 224 (Catmull-Rom), centred on a zero
// canvas, as planar R, G, B values (byte / 255 - mean) / std. Zero is the
// mean colour, so the border is neutral. Errors: the resize's "resize: {}".
std::expected<std::vector<float>, std::string> prepare_clip_input(const Rgb8Image& model_image);

// The embedding divided by its L2 norm (f32, summed in order). A norm that is
// not finite or at most the f32 epsilon gives "clip vision: degenerate embedding".
std::expected<std::vector<float>, std::string> normalize_embedding(std::span<const float> raw);

}  // namespace marlun::cull::ml
