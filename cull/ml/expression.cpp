/*
 * Gathers face mesh landmarks into a model input and writes the model's scores back to the face's
 * slot. blendshape_input picks x and y of the listed landmarks; apply_blendshapes turns the scores
 * into an expression and, with each eye's aspect ratio, into an open probability. Unusable input
 * leaves the slot unchanged.
 */
#include "cull/ml/expression.hpp"

#include <algorithm>
#include <cmath>

#include "cull/ml/unit_range.hpp"

namespace marlun::cull::ml {

// The order is part of the input layout: entry i fills values 2i and 2i + 1. The highest index,
// 477, means that 478 landmarks are needed.
const std::array<std::uint16_t, kBlendshapeLandmarkCount> kBlendshapeLandmarks = {
    0,   1,   4,   5,   6,   7,   8,   10,  13,  14,  17,  21,  33,  37,  39,  40,  46,  52,  53,  54,  55,
    58,  61,  63,  65,  66,  67,  70,  78,  80,  81,  82,  84,  87,  88,  91,  93,  95,  103, 105, 107, 109,
    127, 132, 133, 136, 144, 145, 146, 148, 149, 150, 152, 153, 154, 155, 157, 158, 159, 160, 161, 162, 163,
    168, 172, 173, 176, 178, 181, 185, 191, 195, 197, 234, 246, 249, 251, 263, 267, 269, 270, 276, 282, 283,
    284, 285, 288, 291, 293, 295, 296, 297, 300, 308, 310, 311, 312, 314, 317, 318, 321, 323, 324, 332, 334,
    336, 338, 356, 361, 362, 365, 373, 374, 375, 377, 378, 379, 380, 381, 382, 384, 385, 386, 387, 388, 389,
    390, 397, 398, 400, 402, 405, 409, 415, 454, 466, 468, 469, 470, 471, 472, 473, 474, 475, 476, 477};

namespace {

// Positions in the model's 52 scores.
constexpr std::size_t kBlinkLeft = 9, kBlinkRight = 10, kSquintLeft = 19, kSquintRight = 20, kJawOpen = 25,
                      kSmileLeft = 44, kSmileRight = 45;

// The open probability from the eye's blink and squint, the smile and the
// eye's aspect ratio; nothing when the logit is not finite.
std::optional<float> open_probability(float blink, float squint, float smile, float ratio) {
  // A ratio that is not finite counts as neutral, leaving blink, squint and smile to decide.
  const float z = std::isfinite(ratio) ? (ratio - 0.145f) / 0.012f : 0.0f;
  // The squint weight slides from +0.2 without a smile to -0.35 at a full smile, so squinting
  // while smiling counts towards an open eye.
  const float m = blink + squint * (0.2f * (1.0f - smile) - 0.35f * smile);
  // The ratio can shift the logit by at most 2.5. With z at 0, m = 0.7 gives probability 0.5 and m
  // = 0.9 gives logit -4, about 0.018.
  const float logit = (0.7f - m) / 0.05f + 0.5f * std::min(std::max(z, -5.0f), 5.0f);
  if (!std::isfinite(logit)) return std::nullopt;
  return 1.0f / (1.0f + std::exp(-logit));
}

}  // namespace

bool has_accepted_mesh(const FaceMeshSlot& slot) { return slot.pose.has_value() && !slot.landmarks.empty(); }

std::optional<std::array<float, 2 * kBlendshapeLandmarkCount>> blendshape_input(std::span<const float> landmarks) {
  std::array<float, 2 * kBlendshapeLandmarkCount> input{};
  for (std::size_t i = 0; i < kBlendshapeLandmarkCount; ++i) {
    const std::size_t j = kBlendshapeLandmarks[i];
    // Landmarks are stored three values apiece, of which the first two are used; this checks the y
    // index, the higher one read.
    if (3 * j + 1 >= landmarks.size()) return std::nullopt;
    const float x = landmarks[3 * j], y = landmarks[3 * j + 1];
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    input[2 * i] = x;
    input[2 * i + 1] = y;
  }
  return input;
}

void apply_blendshapes(FaceMeshSlot& slot, std::span<const float> scores) {
  if (scores.size() < kBlendshapeScores) return;
  const auto b = scores.first(kBlendshapeScores);
  // One bad score rejects the whole set, before anything in the slot is written.
  if (!std::all_of(b.begin(), b.end(), [](float v) { return std::isfinite(v); })) return;
  FaceExpression e;
  e.eye_blink_right = clamp01(b[kBlinkRight]);
  e.eye_blink_left = clamp01(b[kBlinkLeft]);
  e.eye_squint_right = clamp01(b[kSquintRight]);
  e.eye_squint_left = clamp01(b[kSquintLeft]);
  // The mean of both sides, clamped as a sum: 0.9 and 0.5 give 0.7.
  const float smile = std::min(std::max(b[kSmileLeft] + b[kSmileRight], 0.0f), 2.0f) / 2.0f;
  e.smile = smile;
  e.jaw_open = clamp01(b[kJawOpen]);
  // Without a ratio or a finite logit, the eye keeps the open value it already had.
  if (slot.right_eye_ratio)
    if (auto p = open_probability(*e.eye_blink_right, *e.eye_squint_right, smile, *slot.right_eye_ratio))
      slot.right_eye_open = p;
  if (slot.left_eye_ratio)
    if (auto p = open_probability(*e.eye_blink_left, *e.eye_squint_left, smile, *slot.left_eye_ratio))
      slot.left_eye_open = p;
  slot.expression = e;
}

}  // namespace marlun::cull::ml
