#include "decode/thumbs/render_preview.hpp"

namespace marlun::decode {

ThumbResult<RenderedImage> render_preview_image(const std::filesystem::path&, std::uint32_t, RenderMode) {
  return thumb_fail(ThumbError::unsupported("not written yet"));
}
ThumbResult<Rgb8Image> decode_rgb_for_analysis(const std::filesystem::path&, std::uint32_t) {
  return thumb_fail(ThumbError::unsupported("not written yet"));
}
ThumbResult<RenderedImage> finish_rendered_image(Rgba8Image, RenderMode) {
  return thumb_fail(ThumbError::unsupported("not written yet"));
}
ThumbResult<CodecImage> decode_with_codecs(const std::filesystem::path&) {
  return thumb_fail(ThumbError::unsupported("not written yet"));
}
ThumbResult<Rgba8Image> os_decode_image(const std::filesystem::path&, MediaKind) {
  return thumb_fail(ThumbError::unsupported("not written yet"));
}

}  // namespace marlun::decode
