#pragma once
// The final pixels of an export as JPEG, PNG, lossless WebP or TIFF bytes,
// with the source's colour profile and a rewritten EXIF block.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "decode/export/export_options.hpp"
#include "decode/io/decode_env.hpp"
#include "decode/io/rgba_image.hpp"
#include "decode/io/thumb_error.hpp"
#include "decode/media/media_kind.hpp"

namespace marlun::decode {

inline constexpr std::size_t kIccChunkBytes = 65519;
inline constexpr std::size_t kMaxExifValueBytes = 4096;

using OptionalBytes = std::optional<std::span<const std::uint8_t>>;

// libwebp's lossless encoder (method 4) on a photograph, a byte count a
// pixel: its ARGB copy (4), backward references and hash chains (up to 30,
// measured on 6 to 24 megapixels of camera-like grain) and its output (3).
inline constexpr std::uint64_t kLosslessWebpBytesPerPixel = 37;

// What encoding a picture of this size holds beside the picture, at most:
// the encoder's copy of the pixels, its own working memory and its output as
// it grows.
std::uint64_t export_encoder_bytes(ExportFormat format, std::uint32_t width, std::uint32_t height);

// `original` is not encoded here. Errors: the JPEG encoder's own; decode
// "encode: {text}" of the PNG, WebP and TIFF encoders.
ThumbResult<std::vector<std::uint8_t>> encode_export_image(const Rgba8Image& image, ExportFormat format,
                                                           std::uint8_t quality, OptionalBytes icc, OptionalBytes exif,
                                                           const DecodeEnv& env);

// The source's EXIF kept for the new picture: IFD0's descriptive tags, the
// Exif directory but for the pixel size and the maker note, GPS unless
// stripped, interoperability; Orientation 1 and the new size added. None
// without a readable source block; never fails.
std::optional<std::vector<std::uint8_t>> rewrite_export_exif(const std::filesystem::path& source, MediaKind kind,
                                                             OptionalBytes fallback_container, bool strip_gps,
                                                             std::uint32_t width, std::uint32_t height,
                                                             const DecodeEnv& env);

}  // namespace marlun::decode
