/*
 * Reads and writes cull settings as JSON and judges their ranges. Reading refuses numbers that are
 * not finite but does not call settings_out_of_range, so a caller that stores settings has to ask
 * for that check separately.
 */
#include "cull/settings_json.hpp"

#include <cmath>

#include <fmt/format.h>

namespace marlun::cull {

json::Decoded<float> read_finite_f32(const json::Value& v, const json::Source& s) {
  auto f = json::read_f32(v, s);
  if (f && !std::isfinite(*f)) return std::unexpected(json::invalid_value(v, "a finite f32", s));
  return f;
}

json::Decoded<std::optional<float>> read_finite_optional_f32(const json::Value& v, const json::Source& s) {
  return json::read_optional<read_finite_f32>(v, s);
}

// The tests are negated because NaN makes any comparison false: written as s.scene_gap_s < 0, NaN
// would pass. Checking stops at the first bad value, so a keepRatio of 0 hides a bad groupWindowS
// behind it.
std::optional<std::string> settings_out_of_range(const CullSettings& s) {
  if (s.keep_ratio && !(*s.keep_ratio > 0 && *s.keep_ratio <= 1))
    return fmt::format("keepRatio must be above 0 and at most 1, not {}", *s.keep_ratio);
  if (!(s.group_window_s >= 0)) return fmt::format("groupWindowS must be 0 or more seconds, not {}", s.group_window_s);
  if (!(s.similarity_threshold >= 0 && s.similarity_threshold <= 1))
    return fmt::format("similarityThreshold must be from 0 to 1, not {}", s.similarity_threshold);
  if (!(s.scene_gap_s >= 0)) return fmt::format("sceneGapS must be 0 or more seconds, not {}", s.scene_gap_s);
  return std::nullopt;
}

std::string write_cull_settings(const CullSettings& s) {
  json::Writer w(512);
  w.set_signed_f32_exponents(true);
  json::Codec<CullSettings>::write(w, s);
  return w.take();
}

std::expected<CullSettings, std::string> read_cull_settings(std::string_view text) {
  auto r = json::decode_document<CullSettings>(
      text, [](const json::Value& v, const json::Source& src) { return json::Codec<CullSettings>::read(v, src); });
  if (!r) return std::unexpected(r.error().display());
  return *r;
}

}  // namespace marlun::cull
