#include "cull/settings_json.hpp"

#include <cmath>

namespace marlun::cull {

json::Decoded<float> read_finite_f32(const json::Value& v, const json::Source& s) {
  auto f = json::read_f32(v, s);
  if (f && !std::isfinite(*f)) return std::unexpected(json::invalid_value(v, "a finite f32", s));
  return f;
}

json::Decoded<std::optional<float>> read_finite_optional_f32(const json::Value& v, const json::Source& s) {
  return json::read_optional<read_finite_f32>(v, s);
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
