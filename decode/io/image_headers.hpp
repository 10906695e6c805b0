#pragma once
// What the metadata summary needs of image formats it does not walk as
// containers: the pixel size from the header of PNG, WebP, GIF, BMP, OpenEXR
// and Radiance HDR files, and the raw EXIF block of PNG, WebP and HEIF files.
// Our own chunk and box walkers; no pixels are decoded.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "decode/io/source_reader.hpp"
#include "decode/io/tiff_scan.hpp"
#include "decode/media/media_kind.hpp"

namespace marlun::decode {

// The size from the header; the format is told by the first bytes, else by
// `kind_from_name`. Errors: io when the file cannot be opened or read, decode
// when the format is unknown or its header is missing or malformed,
// unsupported for a JPEG whose samples are not 8 bits.
ThumbResult<PixelSize> read_image_header_size(const std::filesystem::path& path, MediaKind kind_from_name,
                                              const DecodeEnv& env);

// A byte range (absolute offset, length) of a file.
struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// The TIFF structure of an "eXIf" chunk (PNG), an "EXIF" chunk (WebP) or an
// Exif item (HEIF, AVIF), recognised by content; none when there is none.
std::optional<ByteRange> find_png_exif(ReadAt& file, std::uint64_t file_size);
std::optional<ByteRange> find_webp_exif(ReadAt& file, std::uint64_t file_size);
std::optional<ByteRange> find_heif_exif(SourceReader& reader);

// The value fields of the EXIF block of a TIFF, JPEG, PNG, WebP or HEIF file,
// told apart by their bytes, walked as a TIFF structure of its own (offsets
// count from the block's first byte); none when the file cannot be opened or
// has no readable block.
std::optional<ExifFields> read_container_exif(const std::filesystem::path& path, const DecodeEnv& env);

}  // namespace marlun::decode
