#include "decode/thumbs/media_cards.hpp"

namespace marlun::decode {

ThumbResult<Rgba8Image> render_audio_waveform_card(const std::filesystem::path&, std::uint32_t) {
  return thumb_fail(ThumbError::unsupported("not written yet"));
}
ThumbResult<Rgba8Image> render_font_sample_card(const std::filesystem::path&, std::uint32_t) {
  return thumb_fail(ThumbError::unsupported("not written yet"));
}

}  // namespace marlun::decode
