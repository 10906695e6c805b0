#pragma once
// One media file turned into a small picture: the only place that decides,
// per kind of file, how a thumbnail, a preview or plain pixels are made.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "decode/media_kind.hpp"
#include "decode/rgba_image.hpp"
#include "decode/thumb_error.hpp"
#include "decode/thumbs/rendered_image.hpp"

namespace marlun::decode {

struct Rgb8Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // 3 bytes per pixel, rows top to bottom
};

// A picture of the general image codec, upright, with the profile it carries.
struct CodecImage {
  Rgba8Image image;
  std::optional<std::vector<std::uint8_t>> icc;
};

ThumbResult<RenderedImage> render_preview_image(const std::filesystem::path& path, std::uint32_t max_side,
                                                RenderMode mode);
ThumbResult<Rgb8Image> decode_rgb_for_analysis(const std::filesystem::path& path, std::uint32_t max_side);
ThumbResult<RenderedImage> finish_rendered_image(Rgba8Image image, RenderMode mode);
// PNG, TIFF, WebP, GIF, BMP (and JPEG as a fallback) through the codec
// libraries, within their pixel and memory limits.
ThumbResult<CodecImage> decode_with_codecs(const std::filesystem::path& path);
// No operating-system decoder stands behind this on Linux: always Unsupported.
ThumbResult<Rgba8Image> os_decode_image(const std::filesystem::path& path, MediaKind kind);

}  // namespace marlun::decode
