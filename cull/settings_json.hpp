#pragma once
// The JSON form of a folder's cull settings, for a command argument and for a
// stored row alike. Only keepRatio and detectTilt may be left out; a number
// too large for a 32-bit float is refused, since it would be stored as null
// and the row would then read back as the defaults.

#include <array>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/codec.hpp"
#include "cull/settings.hpp"

namespace marlun::cull {

inline constexpr std::array<std::string_view, 3> kSensitivityNames = {"strict", "balanced", "lenient"};
constexpr std::span<const std::string_view> json_enum_names(const Sensitivity*) { return kSensitivityNames; }

json::Decoded<float> read_finite_f32(const json::Value& v, const json::Source& s);

// The first value of settings to store that lies outside what it means, as
// a sentence; none when every value is usable: a share of a group above 0
// and at most 1, times in seconds of 0 or more, a similarity from 0 to 1.
std::optional<std::string> settings_out_of_range(const CullSettings& s);
json::Decoded<std::optional<float>> read_finite_optional_f32(const json::Value& v, const json::Source& s);

constexpr auto json_record(const CullSettings*) {
  using C = CullSettings;
  using json::field;
  using json::Missing;
  return json::record<C>(
      "struct CullSettings", field<&C::sensitivity>("sensitivity"), field<&C::detect_blur>("detectBlur"),
      field<&C::detect_motion_blur>("detectMotionBlur"), field<&C::detect_subject_focus>("detectSubjectFocus"),
      field<&C::artistic_blur>("artisticBlur"), field<&C::detect_eyes_closed>("detectEyesClosed"),
      field<&C::detect_underexposed>("detectUnderexposed"), field<&C::detect_overexposed>("detectOverexposed"),
      field<&C::group_similar>("groupSimilar"), field<&C::keep_per_group>("keepPerGroup"),
      field<&C::keep_ratio, read_finite_optional_f32>("keepRatio", Missing::Default),
      field<&C::detect_tilt>("detectTilt", Missing::Default),
      field<&C::detect_exact_duplicates>("detectExactDuplicates"),
      field<&C::group_window_s, read_finite_f32>("groupWindowS"),
      field<&C::similarity_threshold, read_finite_f32>("similarityThreshold"),
      field<&C::scene_gap_s, read_finite_f32>("sceneGapS"));
}

// Compact, all sixteen keys in table order.
std::string write_cull_settings(const CullSettings& s);
// One whole JSON text, white space around it allowed.
std::expected<CullSettings, std::string> read_cull_settings(std::string_view text);

}  // namespace marlun::cull
