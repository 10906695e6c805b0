#pragma once
// One media file turned into a small picture: the only place that decides,
// per kind of file, how a thumbnail, a preview or plain pixels are made.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "decode/io/containers.hpp"
#include "decode/io/decode_env.hpp"
#include "decode/io/rgba_image.hpp"
#include "decode/io/source_reader.hpp"
#include "decode/io/thumb_error.hpp"
#include "decode/media/media_kind.hpp"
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

// JPEGs whose frame claims this many pixels or more are never decoded whole
// through the codec when their embedded path failed.
inline constexpr std::uint64_t kCodecFallbackMaxJpegPixels = 50'000'001;

// The forms without an environment decode on the calling thread alone and
// treat every file as local.
ThumbResult<RenderedImage> render_preview_image(const std::filesystem::path& path, std::uint32_t max_side,
                                                RenderMode mode);
ThumbResult<RenderedImage> render_preview_image(const std::filesystem::path& path, std::uint32_t max_side,
                                                RenderMode mode, const DecodeEnv& env);
// Pixels without alpha, at the decoder's size (a JPEG may come out up to
// twice max_side). Errors: decode "no pixels", "pixel buffer size".
ThumbResult<Rgb8Image> decode_rgb_for_analysis(const std::filesystem::path& path, std::uint32_t max_side);
ThumbResult<Rgb8Image> decode_rgb_for_analysis(const std::filesystem::path& path, std::uint32_t max_side,
                                               const DecodeEnv& env);
// Thumbnail: quality 80 on this thread; Preview: quality 85, in bands when
// large; Pixels: the image itself.
ThumbResult<RenderedImage> finish_rendered_image(Rgba8Image image, RenderMode mode);
ThumbResult<RenderedImage> finish_rendered_image(Rgba8Image image, RenderMode mode, const DecodeEnv& env);

// The JPEGs stored in a raw or JPEG file, in the order the mode prefers:
// one small enough and upright is handed back byte for byte.
ThumbResult<RenderedImage> render_from_embedded_jpegs(const std::filesystem::path& path, SourceReader& reader,
                                                      const ContainerInfo& container, std::uint32_t max_side,
                                                      RenderMode mode, const DecodeEnv& env);
// decode_with_codecs, shrunk to max_side (in every mode) and finished.
ThumbResult<RenderedImage> render_via_image_codec(const std::filesystem::path& path, std::uint32_t max_side,
                                                  RenderMode mode, const DecodeEnv& env);

// PNG, TIFF, WebP, GIF, BMP (and JPEG as a fallback) through the codec
// libraries, within their pixel and memory limits, turned upright by the
// orientation the codec reports. A large one waits for the large-decode
// gate, and its picture keeps the slot until it is freed.
ThumbResult<CodecImage> decode_with_codecs(const std::filesystem::path& path);
// The platform's decoder. On Linux it stands for libheif (Heif: HEIF, HEIC and
// AVIF stills, upright by the file's irot and imir) and libraw (Raw: mosaics
// without a usable preview that the DNG fast path declines); every other kind
// fails with unsupported "<Kind> needs the OS decoder", so a caller with a
// reader of its own keeps that reader's error.
ThumbResult<Rgba8Image> os_decode_image(const std::filesystem::path& path, MediaKind kind);
ThumbResult<Rgba8Image> os_decode_image(const std::filesystem::path& path, MediaKind kind, const DecodeEnv& env);
// The same with the colour profile the file carries, for export.
ThumbResult<CodecImage> os_decode_picture(const std::filesystem::path& path, MediaKind kind, const DecodeEnv& env);

}  // namespace marlun::decode
