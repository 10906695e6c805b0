#pragma once
// The general image codec: PNG, JPEG, TIFF, WebP, GIF and BMP decoded by their
// own libraries (libpng, libjpeg, libtiff, libwebp, giflib, stb_image) into
// upright 8-bit RGBA. Every limit is checked from the header, before any
// pixel memory is taken: a hostile header costs a few reads, not gigabytes.
//
// Errors from the libraries are decode errors with their own text; only
// opening and reading the file are io errors.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "decode/io/rgba_image.hpp"
#include "decode/io/source_reader.hpp"
#include "decode/io/thumb_error.hpp"
#include "decode/media/media_kind.hpp"

namespace marlun::decode {

enum class CodecFormat { Png, Jpeg, Tiff, Webp, Gif, Bmp };

struct CodecLimits {
  std::uint32_t max_width = 100'000;
  std::uint32_t max_height = 100'000;
  std::uint64_t max_pixels = 200'000'000;
  // What the libraries may allocate for one decode (their working buffers
  // and the buffers handed to them), not counting the RGBA result.
  std::uint64_t max_alloc = std::uint64_t{512} << 20;
  // The decoder's output, doubled when it must be turned, plus the RGBA result.
  std::uint64_t max_estimate = std::uint64_t{1} << 30;
  // Transparency kept as straight alpha instead of composited over white,
  // for pictures that are drawn over others.
  bool keep_alpha = false;
};

// From the leading bytes; none when they match no format of ours.
std::optional<CodecFormat> sniff_codec_format(std::span<const std::uint8_t> head);
// The format a file name's kind stands for; none for kinds the codec does not read.
std::optional<CodecFormat> codec_format_of_kind(MediaKind kind);

// The decoder's own output bytes, doubled when turned, plus 4 bytes a pixel;
// saturating.
std::uint64_t codec_decode_estimate(std::uint64_t native_bytes, bool turned, std::uint32_t width, std::uint32_t height);

// c' = (c × a + (255 − a) × 255 + 127) / 255 for red, green and blue; alpha kept.
void composite_over_white(std::span<std::uint8_t> rgba);

struct CodecPicture {
  Rgba8Image image;  // upright; transparency composited over white unless kept
  std::optional<std::vector<std::uint8_t>> icc;
  std::uint16_t orientation = 1;  // the one the codec reported, already applied
  bool alpha = false;             // a transparency channel, kept as asked
};

// What the header says, checked against the limits, before any pixel memory
// is taken: a caller can bound what the decode will hold.
struct CodecImageFacts {
  std::uint32_t width = 0;  // as stored, before the orientation is applied
  std::uint32_t height = 0;
  bool alpha = false;
};
ThumbResult<CodecImageFacts> read_codec_image_facts(ReadAt& file, std::uint64_t file_size, MediaKind kind_from_name,
                                                    const CodecLimits& limits = {});

// Decodes the file behind `file` (`file_size` bytes). The format comes from
// the first bytes, else from `kind_from_name`.
ThumbResult<CodecPicture> decode_codec_image(ReadAt& file, std::uint64_t file_size, MediaKind kind_from_name,
                                             const CodecLimits& limits = {});

// The same for a path. Errors: io when the file cannot be opened or read.
ThumbResult<CodecPicture> decode_codec_file(const std::filesystem::path& path, const CodecLimits& limits = {});

}  // namespace marlun::decode
