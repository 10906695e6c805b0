#pragma once
// The blendshape stage's arithmetic: the model's landmark input and the
// expression and eye state made from its 52 scores.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "cull/ml/eyes.hpp"

namespace marlun::cull::ml {

inline constexpr std::size_t kBlendshapeLandmarkCount = 146;
inline constexpr std::size_t kBlendshapeScores = 52;

// The mesh landmarks the blendshape model reads, ascending.
extern const std::array<std::uint16_t, kBlendshapeLandmarkCount> kBlendshapeLandmarks;

// Whether the slot holds an accepted mesh result (a pose and landmarks).
bool has_accepted_mesh(const FaceMeshSlot& slot);

// The [1, 146, 2] input: x then y of each subset landmark, in crop pixels;
// nothing when a value is missing or not finite.
std::optional<std::array<float, 2 * kBlendshapeLandmarkCount>> blendshape_input(std::span<const float> landmarks);

// Sets the slot's expression and, for each eye with an aspect ratio, its
// open probability from blink, squint, smile and the ratio. Scores that are
// fewer than 52 or not all finite leave the slot as it is.
void apply_blendshapes(FaceMeshSlot& slot, std::span<const float> scores);

}  // namespace marlun::cull::ml
