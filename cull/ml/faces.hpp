#pragma once
// The face detector's (YuNet) input tensor, the decoding of its anchor-grid
// outputs into faces, and the overlap suppression that thins them.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "cull/model_results.hpp"

namespace marlun::cull::ml {

// f32 [1, 3, height, width], sides rounded up to multiples of 32: planes B,
// G, R of raw bytes 0..255 at the top-left of a zero canvas.
struct YunetInput {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<float> values;
};

// Errors: a pixel buffer shorter than width x height x 3, or a canvas too large.
std::expected<YunetInput, std::string> yunet_input(const Rgb8Image& image);

inline constexpr std::array<std::uint32_t, 3> kYunetStrides = {8, 16, 32};

// The four outputs of one stride, read by the names "cls_{s}", "obj_{s}",
// "bbox_{s}" and "kps_{s}": 1, 1, 4 and 10 values per anchor.
struct YunetStrideOutputs {
  std::span<const float> cls;
  std::span<const float> obj;
  std::span<const float> bbox;
  std::span<const float> kps;
};

// The candidates of all three strides (8, 16, 32, in that order) for an input
// of tensor_width x tensor_height, in stride then anchor order: score
// sqrt(clamp01(cls) x clamp01(obj)) at least 0.6, every value finite. An
// output shorter than its grid needs is the error
// "model output {}: {} values, expected {}".
std::expected<std::vector<FaceDetection>, std::string> decode_yunet_outputs(
    std::uint32_t tensor_width, std::uint32_t tensor_height, const std::array<YunetStrideOutputs, 3>& outputs);

// Highest score first (stable, IEEE total order), at most 2,000 looked at;
// a face goes when its intersection over union with one already kept is
// above 0.3 or NaN. A pair whose union is 0 or less never suppresses.
std::vector<FaceDetection> suppress_overlapping_faces(std::vector<FaceDetection> faces);

}  // namespace marlun::cull::ml
