/*
 * Wraps the export decoder and the watermark drawing in callbacks, translating the size mode and
 * the result type between the two sides.
 */
#include "decode/export/web_copy_exports.hpp"

#include "decode/export/export_decode.hpp"
#include "decode/export/watermark.hpp"

namespace marlun::decode {

namespace {

records::SizeMode export_mode(SizeMode mode) {
  switch (mode) {
    case SizeMode::MaxWidth:
      return records::SizeMode::maxWidth;
    case SizeMode::MaxHeight:
      return records::SizeMode::maxHeight;
    // Leaves the switch for the final return, which also catches a value outside the enumerators.
    case SizeMode::MaxLongEdge:
      break;
    case SizeMode::MaxShortEdge:
      return records::SizeMode::maxShortEdge;
  }
  return records::SizeMode::maxLongEdge;
}

}  // namespace

ExportServices web_copy_export_services(const DecodeEnv& env) {
  ExportServices services;
  // env is captured by copy, so the callback does not depend on the caller's reference staying
  // alive. Only the image and its ICC profile are passed on from the decoded result.
  services.decode_for_export = [env](const std::filesystem::path& path, MediaKind kind, std::uint32_t size,
                                     SizeMode mode) -> ThumbResult<ExportDecodedImage> {
    // A web copy shows what the thumbnails show, a JPEG cut short included.
    auto decoded = decode_for_export(path, kind, size, export_mode(mode), env, JpegCutShort::Keep);
    if (!decoded) return thumb_fail(decoded.error());
    return ExportDecodedImage{std::move(decoded->image), std::move(decoded->icc)};
  };
  services.apply_watermark = [](Rgba8Image& picture, const Watermark& w) { return apply_watermark(picture, w); };
  return services;
}

}  // namespace marlun::decode
