#pragma once
// EXIF as a list of fields: a reader over any TIFF structure (a file's or an
// in-memory block's) and a writer of a fresh big-endian block. The pointer
// tags of the sub-directories are structure, never fields: the reader
// follows them and the writer makes them, so no stale offset is ever copied.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decode/io/source_reader.hpp"
#include "decode/media/media_kind.hpp"

namespace marlun::decode {

enum class ExifContext : std::uint8_t { Tiff, Exif, Gps, Interop };

namespace exif_tag {
inline constexpr std::uint16_t kExifPointer = 0x8769, kGpsPointer = 0x8825, kInteropPointer = 0xA005;
inline constexpr std::uint16_t kOrientation = 0x0112, kPixelX = 0xA002, kPixelY = 0xA003, kMakerNote = 0x927C;
}  // namespace exif_tag

// One field. `value` holds the count elements of the TIFF type in big-endian
// order (ASCII: its strings with their NULs), whatever order the source had.
struct ExifField {
  std::uint16_t tag = 0;
  ExifContext context = ExifContext::Tiff;
  std::uint8_t ifd = 0;    // 0 primary image, 1 thumbnail
  std::uint16_t type = 0;  // TIFF types 1 (BYTE) to 12 (DOUBLE)
  std::uint32_t count = 0;
  std::vector<std::uint8_t> value;
  friend bool operator==(const ExifField&, const ExifField&) = default;

  static ExifField short_value(std::uint16_t tag, ExifContext ctx, std::uint16_t v);
  static ExifField long_value(std::uint16_t tag, ExifContext ctx, std::uint32_t v);
};

// Bounded walk: IFD0, IFD1, the Exif, GPS and interoperability directories,
// each visited once; unreadable entries and unknown types are left out.
// None when there is no readable first directory.
std::optional<std::vector<ExifField>> read_exif_fields(SourceReader& reader, std::uint64_t tiff_offset);
std::optional<std::vector<ExifField>> read_exif_fields(std::span<const std::uint8_t> tiff_block);

// The fields of a file's EXIF by its kind (raw and TIFF from byte 0, the
// APP1 of JPEG, eXIf of PNG, EXIF of WebP, the Exif item of HEIF).
std::optional<std::vector<ExifField>> read_exif_fields_of_file(const std::filesystem::path& path, MediaKind kind,
                                                               const DecodeEnv& env);
// The fields of the first "Exif" APP1 of a JPEG stream.
std::optional<std::vector<ExifField>> read_exif_fields_of_jpeg(std::span<const std::uint8_t> jpeg);

// "MM", 42, IFD0 at 8, then the Exif, GPS and interoperability directories
// as the fields need them; entries in tag order. Refuses (with a text) an
// unknown type, a value whose size disagrees with type and count, a
// thumbnail field, a pointer tag given as a field, a repeated tag, or a
// block past 4 GiB.
std::expected<std::vector<std::uint8_t>, std::string> write_exif_block(std::span<const ExifField> fields);

}  // namespace marlun::decode
