/*
 * Turns a photo's measures into JSON text and back through the shared codec; the writer calls the
 * reader on its own output before handing it out.
 */
#include "cull/records.hpp"

namespace marlun::cull {

std::expected<std::string, std::string> serialize_photo_measures(const PhotoMeasures& m) {
  json::Writer w(1024);
  w.set_signed_f32_exponents(true);
  json::Codec<PhotoMeasures>::write(w, m);
  std::string text = w.take();
  // Only success counts here: the value read back is dropped, not compared with m.
  if (auto back = deserialize_photo_measures(text); !back)
    return std::unexpected("facts do not read back: " + back.error());
  return text;
}

std::expected<PhotoMeasures, std::string> deserialize_photo_measures(std::string_view text) {
  auto r = json::decode_document<PhotoMeasures>(
      text, [](const json::Value& v, const json::Source& s) { return json::Codec<PhotoMeasures>::read(v, s); });
  if (!r) return std::unexpected(r.error().display());
  return std::move(*r);
}

}  // namespace marlun::cull
