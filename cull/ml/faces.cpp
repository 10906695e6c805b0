/*
 * Builds the face detector's input tensor, decodes its grid outputs into boxes with five landmark
 * points, and removes boxes that overlap a better one. The image is placed unscaled at the
 * top-left of the padded canvas, so decoded coordinates are also pixels of that image.
 * decode_yunet_outputs needs the padded size from yunet_input, not the image's own, to get the
 * right grids. Its result is not sorted by score; suppress_overlapping_faces does that before
 * comparing.
 */
#include "cull/ml/faces.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "cull/ml/unit_range.hpp"

namespace marlun::cull::ml {

namespace {

constexpr float kMinScore = 0.6f;
constexpr std::size_t kMaxCandidates = 2000;
constexpr float kMaxOverlap = 0.3f;

// 33 becomes 64, while 64 and 0 stay as they are.
std::uint64_t round_up_32(std::uint64_t v) { return (v + 31) / 32 * 32; }

// Integer key that sorts floats, NaN included, in one consistent order, as a sort's comparator
// needs. For a negative value the shifts give 0x7FFFFFFF, which flips all bits but the sign, so
// larger magnitudes sort lower; positive values keep their bits.
std::int32_t total_order_key(float v) {
  std::int32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

std::expected<void, std::string> check_length(std::string_view name, std::uint32_t stride, std::size_t have,
                                              std::size_t need) {
  if (have >= need) return {};
  return std::unexpected(fmt::format("model output {}{}: {} values, expected {}", name, stride, have, need));
}

// The result means something only when `counts` comes back true. Two 10 x 10 boxes shifted by 5
// share 50 of 150, about 0.33, which is over the limit.
float overlap(const FaceDetection& a, const FaceDetection& b, bool& counts) {
  const float iw = std::max(0.0f, std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x));
  const float ih = std::max(0.0f, std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y));
  const float inter = iw * ih;
  const float uni = a.w * a.h + b.w * b.h - inter;
  counts = uni > 0.0f;
  return inter / uni;
}

}  // namespace

std::expected<YunetInput, std::string> yunet_input(const Rgb8Image& image) {
  const std::uint64_t w = image.width, h = image.height;
  // Dividing the buffer size avoids the overflow that w * h * 3 could have.
  if (image.pixels.size() / 3 < w * h)
    return std::unexpected(
        fmt::format("pixel buffer of {} bytes is too small for {}x{}", image.pixels.size(), image.width, image.height));
  const std::uint64_t tw = round_up_32(w), th = round_up_32(h);
  // The runtime takes 64-bit shapes, but the values must fit in memory as one vector.
  std::uint64_t cells = 0, values = 0;
  // Rounding up can push a side past 32 bits, so this must come before the casts below.
  if (tw > UINT32_MAX || th > UINT32_MAX || __builtin_mul_overflow(tw, th, &cells) ||
      __builtin_mul_overflow(cells, std::uint64_t{3}, &values) || values > std::vector<float>().max_size())
    return std::unexpected(fmt::format("image {}x{} is too large", image.width, image.height));
  YunetInput input{static_cast<std::uint32_t>(tw), static_cast<std::uint32_t>(th), std::vector<float>(values, 0.0f)};
  const std::size_t plane = static_cast<std::size_t>(tw * th);
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* row = image.pixels.data() + y * w * 3;
    for (std::size_t x = 0; x < w; ++x) {
      // Destination rows step by the padded width, source rows by the image's own; the rest stays
      // zero.
      const std::size_t at = y * tw + x;
      input.values[at] = row[x * 3 + 2];
      input.values[plane + at] = row[x * 3 + 1];
      input.values[2 * plane + at] = row[x * 3];
    }
  }
  return input;
}

std::expected<std::vector<FaceDetection>, std::string> decode_yunet_outputs(
    std::uint32_t tensor_width, std::uint32_t tensor_height, const std::array<YunetStrideOutputs, 3>& outputs) {
  std::vector<FaceDetection> faces;
  for (std::size_t si = 0; si < kYunetStrides.size(); ++si) {
    const std::uint32_t s = kYunetStrides[si];
    // A 640 x 480 tensor at stride 8 has 80 x 60 = 4800 anchors, so bbox needs 19200 values and
    // kps 48000.
    const std::size_t cols = tensor_width / s, rows = tensor_height / s, n = rows * cols;
    const YunetStrideOutputs& out = outputs[si];
    for (auto check :
         {check_length("cls_", s, out.cls.size(), n), check_length("obj_", s, out.obj.size(), n),
          check_length("bbox_", s, out.bbox.size(), 4 * n), check_length("kps_", s, out.kps.size(), 10 * n)})
      if (!check) return std::unexpected(check.error());
    const float fs = static_cast<float>(s);
    for (std::size_t i = 0; i < n; ++i) {
      const float p = clamp01(out.cls[i]) * clamp01(out.obj[i]);
      // NaN would pass the score test below, since comparing it with the minimum is false.
      if (std::isnan(p)) continue;
      const float score = std::sqrt(p);
      if (score < kMinScore) continue;
      const float col = static_cast<float>(i % cols), row = static_cast<float>(i / cols);
      const float* b = out.bbox.data() + 4 * i;
      const float* k = out.kps.data() + 10 * i;
      FaceDetection face;
      face.score = score;
      // Sizes are logarithms in units of the stride: 1 at stride 16 gives about 43.5 pixels. The
      // clamp keeps exp finite; NaN passes through it and is caught by the finite check.
      face.w = std::exp(std::clamp(b[2], -10.0f, 10.0f)) * fs;
      face.h = std::exp(std::clamp(b[3], -10.0f, 10.0f)) * fs;
      // b[0] and b[1] place the box centre relative to the cell: column 3 with 0.5 at stride 16
      // puts it at x = 56, and half the width then gives the left edge.
      face.x = (col + b[0]) * fs - face.w / 2.0f;
      face.y = (row + b[1]) * fs - face.h / 2.0f;
      bool finite = std::isfinite(face.x) && std::isfinite(face.y) && std::isfinite(face.w) && std::isfinite(face.h);
      for (std::size_t m = 0; m < 5; ++m) {
        face.landmarks[2 * m] = (col + k[2 * m]) * fs;
        face.landmarks[2 * m + 1] = (row + k[2 * m + 1]) * fs;
        finite = finite && std::isfinite(face.landmarks[2 * m]) && std::isfinite(face.landmarks[2 * m + 1]);
      }
      if (finite) faces.push_back(face);
    }
  }
  return faces;
}

std::vector<FaceDetection> suppress_overlapping_faces(std::vector<FaceDetection> faces) {
  std::stable_sort(faces.begin(), faces.end(), [](const FaceDetection& a, const FaceDetection& b) {
    return total_order_key(a.score) > total_order_key(b.score);
  });
  // Cut after sorting, so the lowest scores go and the pairwise comparisons stay bounded.
  if (faces.size() > kMaxCandidates) faces.resize(kMaxCandidates);
  std::vector<FaceDetection> kept;
  for (const FaceDetection& face : faces) {
    bool drop = false;
    // Compared with kept faces only, so a face that was itself dropped cannot remove another.
    for (const FaceDetection& other : kept) {
      bool counts = false;
      const float iou = overlap(face, other, counts);
      if (counts && (iou > kMaxOverlap || std::isnan(iou))) {
        drop = true;
        break;
      }
    }
    if (!drop) kept.push_back(face);
  }
  return kept;
}

}  // namespace marlun::cull::ml
