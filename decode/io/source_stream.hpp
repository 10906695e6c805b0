#pragma once
// Small typed reads on a SourceReader, and the TIFF and ISO-BMFF structure
// walks built on them. Every failure (an offset outside the file, an
// arithmetic overflow, bytes that cannot be read, a wrong entry type, an
// index beyond the count) gives nothing; the caller decides what a missing
// value means. A failed block read latches the reader as a side effect.
//
// Reads that fall inside the reader's head are plain memory reads.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "decode/io/source_reader.hpp"

namespace marlun::decode {

// ---- typed reads at absolute offsets ----

std::optional<std::uint8_t> read_u8_at(SourceReader& r, std::uint64_t offset);
std::optional<std::array<std::uint8_t, 2>> read_bytes2_at(SourceReader& r, std::uint64_t offset);
std::optional<std::array<std::uint8_t, 4>> read_bytes4_at(SourceReader& r, std::uint64_t offset);
std::optional<std::array<std::uint8_t, 8>> read_bytes8_at(SourceReader& r, std::uint64_t offset);
std::optional<std::uint32_t> read_be_u32_at(SourceReader& r, std::uint64_t offset);
std::optional<std::uint64_t> read_be_u64_at(SourceReader& r, std::uint64_t offset);
std::optional<std::uint16_t> read_be_u16_at(SourceReader& r, std::uint64_t offset);
// Nothing unless offset + 2 <= limit.
std::optional<std::uint16_t> read_be_u16_bounded(SourceReader& r, std::uint64_t offset, std::uint64_t limit);
// False also when the bytes cannot be read.
bool bytes_equal_at(SourceReader& r, std::uint64_t offset, std::string_view expected);
// `len` (1 to 256) bytes as text: invalid UTF-8 replaced by U+FFFD, Unicode
// white space trimmed at both ends; nothing when empty.
std::optional<std::string> read_trimmed_text(SourceReader& r, std::uint64_t offset, std::uint64_t len);

// Bytes as text, invalid UTF-8 sequences replaced by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

// Byte-order helpers for values already read.
inline std::uint16_t load_u16(const std::uint8_t* p, bool little_endian) {
  return little_endian ? static_cast<std::uint16_t>(p[0] | (p[1] << 8))
                       : static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t load_u32(const std::uint8_t* p, bool little_endian) {
  return little_endian ? (std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
                          (std::uint32_t{p[3]} << 24))
                       : ((std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
                          std::uint32_t{p[3]});
}
inline std::uint64_t load_u64(const std::uint8_t* p, bool little_endian) {
  const std::uint64_t a = load_u32(p, little_endian), b = load_u32(p + 4, little_endian);
  return little_endian ? (a | (b << 32)) : ((a << 32) | b);
}

// ---- TIFF structures ----

// TIFF value types 1 to 13; 0 for an unknown type.
std::uint32_t tiff_type_size(std::uint16_t type);
namespace tiff_type {
inline constexpr std::uint16_t kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kSByte = 6, kUndefined = 7,
                               kSShort = 8, kSLong = 9, kSRational = 10, kFloat = 11, kDouble = 12, kIfd = 13;
}

// The start of a TIFF structure: every offset inside it counts from `base`
// (the byte-order mark).
struct TiffHeader {
  SourceReader* reader = nullptr;
  std::uint64_t base = 0;
  bool little_endian = true;
  std::uint32_t first_ifd = 0;
};

// One directory that lies inside the file: 1 to 2048 entries of 12 bytes.
struct Ifd {
  SourceReader* reader = nullptr;
  std::uint64_t base = 0;
  bool little_endian = true;
  std::uint64_t offset = 0;   // absolute, of the entry count
  std::uint64_t entries = 0;  // absolute, of the first entry
  std::uint16_t entry_count = 0;
  std::uint32_t next_ifd = 0;  // relative to base; 0 when none or unreadable
};

struct IfdEntry {
  SourceReader* reader = nullptr;
  std::uint64_t base = 0;
  bool little_endian = true;
  std::uint64_t position = 0;  // absolute, of the entry's first byte
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
};

struct ValueLocation {
  std::uint64_t offset = 0;  // absolute
  std::uint64_t length = 0;
};

// "II"/"MM" and magic 42, 85, 0x4F52 or 0x5352 (BigTIFF's 43 is refused).
std::optional<TiffHeader> read_tiff_header(SourceReader& r, std::uint64_t offset);
std::optional<Ifd> read_ifd(const TiffHeader& h, std::uint32_t relative_offset);
std::optional<Ifd> read_ifd(const Ifd& parent, std::uint32_t relative_offset);
// Entry `index`, not checked against the count (walkers loop to entry_count).
std::optional<IfdEntry> ifd_entry(const Ifd& ifd, std::uint32_t index);
std::optional<ValueLocation> entry_value_location(const IfdEntry& e);
// BYTE, UNDEFINED, SHORT, LONG and IFD elements.
std::optional<std::uint32_t> entry_u32(const IfdEntry& e, std::uint32_t index);
// Any numeric type; nothing for a zero denominator, ASCII and SBYTE.
std::optional<double> entry_f64(const IfdEntry& e, std::uint32_t index);
// RATIONAL and SRATIONAL only; the denominator as read, also 0.
std::optional<std::pair<std::int64_t, std::int64_t>> entry_rational(const IfdEntry& e, std::uint32_t index);
// BYTE, ASCII and UNDEFINED values up to 1 MiB: cut at the first NUL, trimmed, nothing when empty.
std::optional<std::string> entry_text(const IfdEntry& e);
std::optional<SourceBytes> entry_bytes(const IfdEntry& e);
std::optional<IfdEntry> find_entry(const Ifd& ifd, std::uint16_t tag);
std::optional<std::uint32_t> tag_u32(const Ifd& ifd, std::uint16_t tag);
std::optional<std::string> tag_text(const Ifd& ifd, std::uint16_t tag);

// ---- ISO-BMFF boxes ----

using FourCc = std::array<char, 4>;
constexpr FourCc fourcc(const char (&s)[5]) { return {s[0], s[1], s[2], s[3]}; }

struct BoxHeader {
  std::uint64_t start = 0;    // the box's first byte
  std::uint64_t payload = 0;  // after the header (and the extended type of a "uuid")
  std::uint64_t end = 0;      // one past the last byte
  FourCc box_type{};
  std::optional<std::array<std::uint8_t, 16>> extended_type;
};

// A walk over consecutive boxes of [pos, end); at most 4096 headers.
struct BoxCursor {
  SourceReader* reader = nullptr;
  std::uint64_t pos = 0;
  std::uint64_t end = 0;
  std::uint64_t headers_read = 0;
};
inline constexpr std::uint64_t kMaxBoxHeaders = 4096;

// A cursor over [start, min(end, file size)).
BoxCursor box_cursor(SourceReader& r, std::uint64_t start, std::uint64_t end);
std::optional<BoxHeader> next_box(BoxCursor& cursor);
std::optional<BoxHeader> find_child_box(SourceReader& r, std::uint64_t start, std::uint64_t end, FourCc type);

}  // namespace marlun::decode
