/*
 * Turns font bytes into names and facts in three stages: read_font_file loads the file,
 * font_sfnt_bytes unpacks WOFF or WOFF2 into plain sfnt bytes, and font_info_of_sfnt parses those
 * and fills a FontInfo. Parsing checks the table directory by hand before FreeType opens the same
 * bytes, and later table lookups rely on that check. The face, the table spans and the name
 * records are views into the caller's buffer, so the buffer must stay alive and unchanged while
 * they are in use. The resulting FontInfo owns its strings and can outlive it. Failures travel
 * back as ThumbError values, while a missing name is an empty optional.
 */
#include "decode/fonts/font_info.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cstring>

#include <fmt/format.h>
#include <woff2/decode.h>
#include <woff2/output.h>
#include <zlib.h>

#include <ft2build.h>

#include "core/text/utf8.hpp"
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include "decode/io/source_reader.hpp"

namespace marlun::decode {

namespace {

constexpr std::size_t kWoffHeaderBytes = 44;
constexpr std::size_t kWoffEntryBytes = 20;

// The readers and writers here check no bounds: the caller must have made sure that the two or
// four bytes exist.
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
std::uint32_t be32(const std::uint8_t* p) {
  // Each byte is widened before the shift, since a first byte of 0x80 or more shifted by 24 would
  // not fit a signed int.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
// Keeps the low 16 bits and drops the rest, which put32 relies on for its lower half.
void put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, v >> 16);
  put16(p + 2, v);
}

ThumbError font_error(std::string_view what) { return ThumbError::corrupt("font: " + std::string(what)); }
ThumbError woff_error(std::string_view what) { return ThumbError::corrupt("WOFF: " + std::string(what)); }

// ---- WOFF 1.0 ----

// Inflates one table into `out` from `at`, producing exactly `length` bytes.
// The buffer grows with what the stream really yields, so a tiny stream that
// claims a huge table costs no huge allocation.
std::expected<void, ThumbError> inflate_table(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out,
                                              std::size_t at, std::uint32_t length) {
  // A zeroed z_stream makes zlib use its default allocator and start with no input.
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return std::unexpected(woff_error("zlib cannot start"));
  // Declared after zs, so it runs first on every return below and frees the inflate state while zs
  // still exists.
  struct End {
    z_stream* zs;
    ~End() { inflateEnd(zs); }
  } end{&zs};
  // The cast is needed because zlib declares next_in without const by default; inflate does not
  // write to its input.
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  std::size_t produced = 0;
  for (;;) {
    std::uint8_t spare = 0;
    // Grants 64 KiB at first and then as much again as has come out. A table of 200000 bytes gets
    // room for 65536, 65536 and finally the remaining 68928.
    const std::size_t room = std::min<std::size_t>(length - produced, std::max<std::size_t>(64 * 1024, produced));
    if (room > 0) {
      out.resize(at + produced + room);
      // Set again on every round, because the resize may have moved the buffer.
      zs.next_out = out.data() + at + produced;
      zs.avail_out = static_cast<uInt>(room);
    } else {
      // The table is full: one more byte means the stream is longer than it.
      zs.next_out = &spare;
      // zlib may still have to read the end marker and checksum after the last byte of output, so
      // it needs another call with some room even though the table is full.
      zs.avail_out = 1;
    }
    const uInt in_before = zs.avail_in;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const std::size_t got = (room > 0 ? room : 1) - zs.avail_out;
    if (room == 0 && got > 0) return std::unexpected(woff_error("table size mismatch"));
    produced += got;
    if (rc == Z_STREAM_END) break;
    // Progress on either side is enough to go on: input can be consumed without output, and output
    // can come from data zlib already holds.
    if (rc == Z_OK && (got > 0 || zs.avail_in != in_before)) continue;
    if (rc == Z_OK || rc == Z_BUF_ERROR) {
      // No progress and no input left means the stream was cut short before its end marker.
      if (zs.avail_in == 0) return std::unexpected(woff_error("zlib unexpected end of stream"));
      if (zs.avail_out == 0) continue;
    }
    return std::unexpected(woff_error(std::string("zlib ") + (zs.msg != nullptr ? zs.msg : zError(rc))));
  }
  // The stream may also end early with a valid end marker, which the loop does not see as an
  // error.
  if (produced != length) return std::unexpected(woff_error("table size mismatch"));
  out.resize(at + produced);
  return {};
}

// woff2's output, held to the same bound as an unpacked WOFF 1.0 font.
class BoundedSfntOut final : public woff2::WOFF2Out {
 public:
  explicit BoundedSfntOut(std::vector<std::uint8_t>& out) : out_(out) {}
  // A write without an offset appends, because the current size is the end of the output.
  bool Write(const void* buf, std::size_t n) override { return Write(buf, out_.size(), n); }
  bool Write(const void* buf, std::size_t offset, std::size_t n) override {
    // Comparing n with the space left avoids offset + n, which could wrap around for huge values.
    if (offset > kWoffMaxSfntBytes || n > kWoffMaxSfntBytes - offset) return false;
    // The buffer only grows: a write inside it overwrites in place, and a gap before a later
    // offset is filled with zeros.
    if (offset + n > out_.size()) out_.resize(offset + n);
    if (n > 0) std::memcpy(out_.data() + offset, buf, n);
    return true;
  }
  std::size_t Size() override { return out_.size(); }

 private:
  std::vector<std::uint8_t>& out_;
};

// The limit is enforced by the sink while the library writes: a refused write makes the conversion
// fail, so an oversized font ends as "malformed font". Success without any output counts as
// failure too.
ThumbResult<std::vector<std::uint8_t>> unpack_woff2(std::span<const std::uint8_t> in) {
  std::vector<std::uint8_t> out;
  BoundedSfntOut sink(out);
  if (!woff2::ConvertWOFF2ToTTF(in.data(), in.size(), &sink) || out.empty())
    return thumb_fail(ThumbError::corrupt("WOFF2: malformed font"));
  return out;
}

// Rebuilds an sfnt file: a fresh header and directory first, then the tables in the order of the
// WOFF directory, each one unpacked, padded and recorded.
ThumbResult<std::vector<std::uint8_t>> unpack_woff(std::span<const std::uint8_t> in) {
  // Twenty bytes cover the fields read next; the full 44-byte header is checked together with the
  // directory once the table count is known.
  if (in.size() < 20) return thumb_fail(woff_error("truncated"));
  const std::uint32_t flavor = be32(in.data() + 4);
  const std::uint32_t tables = be16(in.data() + 12);
  // The size the header claims serves as an early refusal. The real bound is checked again for
  // each table from what has been written so far.
  const std::uint32_t total = be32(in.data() + 16);
  if (tables < 1 || tables > kWoffMaxTables || total > kWoffMaxSfntBytes)
    return thumb_fail(woff_error(fmt::format("{} tables, {} bytes", tables, total)));
  // At most 512 entries: no overflow.
  if (kWoffHeaderBytes + kWoffEntryBytes * tables > in.size()) return thumb_fail(woff_error("truncated"));

  // Space for the 12-byte header and one 16-byte record per table is reserved up front, so 12
  // tables put the first table's data at offset 204.
  std::vector<std::uint8_t> out(12 + 16 * std::size_t{tables}, 0);
  std::uint32_t log2 = 0;
  while ((2u << log2) <= tables) ++log2;
  // These are the binary search fields of the sfnt header, built on the largest power of two not
  // above the table count. For 12 tables log2 is 3, the search range 16 × 8 = 128 and the last
  // field 192 - 128 = 64.
  const std::uint32_t search_range = 16u << log2;
  put32(out.data(), flavor);
  put16(out.data() + 4, tables);
  put16(out.data() + 6, search_range);
  put16(out.data() + 8, log2);
  put16(out.data() + 10, 16 * tables - search_range);

  for (std::uint32_t i = 0; i < tables; ++i) {
    const std::uint8_t* e = in.data() + kWoffHeaderBytes + kWoffEntryBytes * i;
    const std::uint32_t tag = be32(e), offset = be32(e + 4), comp = be32(e + 8), orig = be32(e + 12),
                        checksum = be32(e + 16);
    // Added in 64 bits, as two 32-bit values from the file could wrap around and seem to fit.
    if (std::uint64_t{offset} + comp > in.size()) return thumb_fail(woff_error("table outside the file"));
    // This is a multiple of four in every round: the directory's size is one, and each table is
    // padded to one.
    const std::size_t at = out.size();
    if (at + std::uint64_t{orig} > kWoffMaxSfntBytes) return thumb_fail(woff_error("tables too large"));
    const auto stored = in.subspan(offset, comp);
    // The two lengths tell how the table is stored: shorter than the original means a zlib stream,
    // equal means plain bytes that are copied as they are.
    if (comp < orig) {
      if (auto inflated = inflate_table(stored, out, at, orig); !inflated) return thumb_fail(inflated.error());
    } else if (comp > orig) {
      return thumb_fail(woff_error("compressed table larger than original"));
    } else {
      out.insert(out.end(), stored.begin(), stored.end());
    }
    // Pads with zeros to the next multiple of four: 54 bytes written at 204 end at 258 and the
    // output grows to 260. The size limit is itself a multiple of four, so padding cannot push the
    // output past it.
    out.resize((out.size() + 3) & ~std::size_t{3}, 0);
    // Taken after the last resize of this round, since growing the vector may move it and leave an
    // earlier pointer dangling.
    std::uint8_t* record = out.data() + 12 + 16 * std::size_t{i};
    put32(record, tag);
    // The checksum is carried over from the WOFF directory, not computed from the unpacked bytes.
    put32(record + 4, checksum);
    put32(record + 8, static_cast<std::uint32_t>(at));
    // The record holds the length without the padding.
    put32(record + 12, orig);
  }
  return out;
}

// ---- names ----

bool is_trimmed(char32_t c) {
  // NUL and the Unicode white space characters. Zero-width characters such as U+200B are not among
  // them, so a name made of those does not count as blank.
  return c == 0 || (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Bytes 0x80 to 0xFF of Mac OS Roman (0xDB is the euro sign).
constexpr std::array<char16_t, 128> kMacRoman = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7};

bool is_unicode_record(std::uint16_t platform, std::uint16_t encoding) {
  // Platform 3 is Windows, where encoding 0 (symbol) and 1 (BMP) both hold UTF-16BE text. Other
  // Windows encodings fall through to the undecodable case in decode_name.
  return platform == 0 || (platform == 3 && (encoding == 0 || encoding == 1));
}

// Code points of a record, or nothing when it does not decode.
std::optional<std::u32string> decode_name(std::uint16_t platform, std::uint16_t encoding,
                                          std::span<const std::uint8_t> s) {
  std::u32string out;
  if (is_unicode_record(platform, encoding)) {
    // Works in whole 16-bit units, so an odd byte at the end is ignored. Empty text decodes to an
    // empty string, which name_of then treats as blank.
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
      const char32_t u = be16(s.data() + i);
      if (u >= 0xD800 && u <= 0xDBFF) {
        if (i + 3 >= s.size()) return std::nullopt;
        const char32_t low = be16(s.data() + i + 2);
        if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
        // Joins a surrogate pair: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        out += 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
        // Skips the low half, in addition to the loop's own step.
        i += 2;
      } else if (u >= 0xDC00 && u <= 0xDFFF) {
        // A low surrogate without a high one before it rejects the whole record, not just this
        // character.
        return std::nullopt;
      } else {
        out += u;
      }
    }
    return out;
  }
  if (platform == 1 && encoding == 0) {
    // ASCII bytes stand for themselves; the table starts at 0x80, hence the subtraction.
    for (std::uint8_t b : s) out += b < 0x80 ? char32_t{b} : char32_t{kMacRoman[b - 0x80]};
    return out;
  }
  return std::nullopt;
}

// The text is a view into the font's name table, so a record must not outlive the font bytes.
struct NameRecord {
  std::uint16_t platform, encoding, name_id;
  std::span<const std::uint8_t> text;
};

// The records of a name table in table order, up to the first that is not
// sound (a platform above 4, or a string outside the storage area).
std::vector<NameRecord> name_records(std::span<const std::uint8_t> table) {
  std::vector<NameRecord> records;
  if (table.size() < 6) return records;
  const std::uint32_t count = be16(table.data() + 2);
  const std::uint32_t storage = be16(table.data() + 4);
  if (storage > table.size()) return records;
  const auto area = table.subspan(storage);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Six header bytes, then 12 per record: the third record starts at 6 + 24 = 30.
    const std::size_t at = 6 + 12 * std::size_t{i};
    // The count can promise more records than the table holds; those read so far are kept.
    if (at + 12 > table.size()) break;
    const std::uint8_t* r = table.data() + at;
    const std::uint16_t platform = be16(r), length = be16(r + 8), offset = be16(r + 10);
    if (platform > 4 || std::size_t{offset} + length > area.size()) break;
    // The language field at offset 4 is not read, so among equal candidates the table order
    // decides, whatever the language.
    records.push_back({platform, be16(r + 2), be16(r + 6), area.subspan(offset, length)});
  }
  return records;
}

// Picks by ID first, then by kind of record: for each ID the Unicode records are tried before the
// others, both in table order. With IDs 16 and 1, a usable record of ID 16 wins even when ID 1 has
// one as well.
std::optional<std::string> name_of(const std::vector<NameRecord>& records, std::span<const std::uint16_t> ids) {
  for (std::uint16_t id : ids) {
    std::vector<const NameRecord*> kept;
    for (const auto& r : records)
      if (r.name_id == id && is_unicode_record(r.platform, r.encoding)) kept.push_back(&r);
    for (const auto& r : records)
      if (r.name_id == id && !is_unicode_record(r.platform, r.encoding)) kept.push_back(&r);
    for (const NameRecord* r : kept) {
      auto text = decode_name(r->platform, r->encoding, r->text);
      // An undecodable record gives way to the next one of the same ID, unlike a blank one.
      if (!text) continue;
      std::size_t first = 0, last = text->size();
      while (first < last && is_trimmed((*text)[first])) ++first;
      while (last > first && is_trimmed((*text)[last - 1])) --last;
      // A blank name ends this ID; its other records are not tried.
      if (first == last) break;
      std::string out;
      for (std::size_t i = first; i < last; ++i) utf8::append(out, static_cast<UChar32>((*text)[i]));
      return out;
    }
  }
  return std::nullopt;
}

// Needs well-formed UTF-8, as neither lead bytes nor sequence lengths are checked; it serves for
// the built-in letter list.
std::vector<char32_t> code_points(std::string_view utf8) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // Strips the length bits from the lead byte, then adds six bits per following byte. For C4 82,
    // n is 2 and the mask 0x1F, which leaves 4, and (4 << 6) | 2 is U+0102.
    char32_t c = n == 1 ? b : b & (0x3F >> (n - 1));
    for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

}  // namespace

// ---- the face ----

struct FontFace::Impl {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  // Not owned. FreeType reads from this memory too, for as long as the face is open.
  std::span<const std::uint8_t> data;
  std::size_t directory = 0;  // offset of the face's table directory
  std::uint16_t table_count = 0;
  std::uint16_t glyphs = 0;
  // The maps belong to the face and go away with it.
  std::vector<FT_CharMap> unicode_maps;  // the suitable subtables, in table order
  // Set by any real subtable, also by one that is not suitable for Unicode lookups.
  bool any_charmap = false;

  // The face has to go before the library that made it. Either may still be null when parse gives
  // up early.
  ~Impl() {
    if (face != nullptr) FT_Done_Face(face);
    if (library != nullptr) FT_Done_FreeType(library);
  }

  // Relies on parse having checked that the whole directory lies inside the data, and on a tag of
  // at least four bytes.
  std::optional<std::span<const std::uint8_t>> find(std::string_view tag) const {
    for (std::size_t i = 0; i < table_count; ++i) {
      const std::uint8_t* r = data.data() + directory + 12 + 16 * i;
      if (std::memcmp(r, tag.data(), 4) != 0) continue;
      // Table offsets count from the start of the data, not from the directory, which matters for
      // a collection. The sum is made in 64 bits so it cannot wrap.
      const std::uint64_t offset = be32(r + 8), length = be32(r + 12);
      // The first record with the tag decides; a later duplicate is not tried when this one points
      // outside the data.
      if (offset + length > data.size()) return std::nullopt;
      return data.subspan(offset, length);
    }
    return std::nullopt;
  }
};

// After a move the source holds no Impl, so it may be assigned to or destroyed, but not queried.
FontFace::FontFace(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FontFace::FontFace(FontFace&&) noexcept = default;
FontFace& FontFace::operator=(FontFace&&) noexcept = default;
// Defined here because unique_ptr needs the complete Impl in order to delete it.
FontFace::~FontFace() = default;

ThumbResult<FontFace> FontFace::parse(std::span<const std::uint8_t> data) {
  // The sfnt structure is checked here first, so that the texts name what is
  // wrong and FreeType only ever sees a directory that lies inside the data.
  if (data.size() < 4) return thumb_fail(font_error("malformed font"));
  const std::uint32_t magic = be32(data.data());
  auto impl = std::make_unique<Impl>();
  impl->data = data;
  if (magic == 0x74746366) {  // "ttcf"
    if (data.size() < 12) return thumb_fail(font_error("malformed font"));
    if (be32(data.data() + 8) == 0) return thumb_fail(font_error("face index is out of bounds"));
    if (data.size() < 16) return thumb_fail(font_error("malformed font"));
    // A collection lists one directory offset per font; the first entry, at byte 12, is face 0.
    impl->directory = be32(data.data() + 12);
  } else if (magic != 0x00010000 && magic != 0x4F54544F && magic != 0x74727565) {  // "OTTO", "true"
    return thumb_fail(font_error("unknown magic"));
  }
  // The offset can be any 32-bit value, so the header is checked before the table count is read
  // from it.
  if (std::uint64_t{impl->directory} + 12 > data.size()) return thumb_fail(font_error("malformed font"));
  impl->table_count = be16(data.data() + impl->directory + 4);
  if (std::uint64_t{impl->directory} + 12 + 16ull * impl->table_count > data.size())
    return thumb_fail(font_error("malformed font"));
  auto head = impl->find("head");
  // The minimum sizes cover the fixed layout of head (54 bytes) and hhea (36); for maxp, six bytes
  // reach the end of the glyph count.
  if (!head || head->size() < 54) return thumb_fail(font_error("the head table is missing or malformed"));
  auto hhea = impl->find("hhea");
  if (!hhea || hhea->size() < 36) return thumb_fail(font_error("the hhea table is missing or malformed"));
  auto maxp = impl->find("maxp");
  if (!maxp || maxp->size() < 6 || be16(maxp->data() + 4) == 0)
    return thumb_fail(font_error("the maxp table is missing or malformed"));
  impl->glyphs = be16(maxp->data() + 4);

  if (FT_Init_FreeType(&impl->library) != 0) return thumb_fail(ThumbError::decode("font: FreeType cannot start"));
  const FT_Error error =
      FT_New_Memory_Face(impl->library, data.data(), static_cast<FT_Long>(data.size()), 0, &impl->face);
  if (error != 0) {
    // Keeps the destructor from releasing a face that was not opened.
    impl->face = nullptr;
    // FreeType can put a module number in the high bits of an error; the base code alone is
    // comparable with these constants.
    const int base = FT_ERROR_BASE(error);
    if (base == FT_Err_Unknown_File_Format) return thumb_fail(font_error("unknown magic"));
    if (base == FT_Err_Invalid_Argument) return thumb_fail(font_error("face index is out of bounds"));
    return thumb_fail(font_error("malformed font"));
  }
  for (FT_Int i = 0; i < impl->face->num_charmaps; ++i) {
    FT_CharMap map = impl->face->charmaps[i];
    // Charmaps FreeType made up itself (from glyph names) have no format.
    const FT_Long format = FT_Get_CMap_Format(map);
    if (format < 0) continue;
    impl->any_charmap = true;
    // Accepts Unicode platform maps, Windows BMP maps, and full-range Windows maps in format 12 or
    // 13. A symbol font (platform 3, encoding 0) therefore has a charmap, yet glyph_of finds
    // nothing through that map.
    if (map->platform_id == 0 || (map->platform_id == 3 && map->encoding_id == 1) ||
        (map->platform_id == 3 && map->encoding_id == 10 && (format == 12 || format == 13)))
      impl->unicode_maps.push_back(map);
  }
  return FontFace(std::move(impl));
}

std::uint16_t FontFace::glyph_count() const { return impl_->glyphs; }

std::optional<std::span<const std::uint8_t>> FontFace::table(std::string_view tag) const {
  // find compares four bytes, so a shorter tag would be read past its end.
  if (tag.size() != 4) return std::nullopt;
  return impl_->find(tag);
}

bool FontFace::has_charmap() const { return impl_->any_charmap; }

// Although const, this switches the active charmap of the shared FreeType face, so one face must
// not be used from two threads at once.
std::uint32_t FontFace::glyph_of(char32_t c) const {
  for (FT_CharMap map : impl_->unicode_maps) {
    // FreeType refuses to select a variation selector subtable (format 14), which can be among the
    // platform 0 maps; such a map is skipped.
    if (FT_Set_Charmap(impl_->face, map) != 0) continue;
    if (const FT_UInt glyph = FT_Get_Char_Index(impl_->face, c); glyph != 0) return glyph;
  }
  return 0;
}

// ---- files ----

ThumbResult<std::vector<std::uint8_t>> read_font_file(const std::filesystem::path& path) {
  struct stat st {};
  // The type is checked before opening, because opening a named pipe for reading could block.
  if (::stat(path.c_str(), &st) != 0) return thumb_fail(ThumbError::io(IoError::last()));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (!S_ISREG(st.st_mode) || size < kFontFileMinBytes)
    return thumb_fail(ThumbError::corrupt("font: empty or too small"));
  // The size in the message is rounded down: one byte over the limit is reported as 128 MB.
  if (size > kFontFileMaxBytes)
    return thumb_fail(ThumbError::unsupported(fmt::format("font: {} MB is too large", size / (1024 * 1024))));
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return thumb_fail(ThumbError::io(IoError::last()));
  FileReadAt file(fd);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (auto read = read_exact_at(file, bytes, 0); !read) return thumb_fail(ThumbError::io(read.error()));
  return bytes;
}

ThumbResult<std::vector<std::uint8_t>> font_sfnt_bytes(std::vector<std::uint8_t> bytes) {
  if (bytes.size() >= 4 && bytes[0] == 'w' && bytes[1] == 'O' && bytes[2] == 'F') {
    if (bytes[3] == '2') return unpack_woff2(bytes);
    if (bytes[3] == 'F') return unpack_woff(bytes);
  }
  // Everything else passes through unchanged, and FontFace::parse judges its magic.
  return bytes;
}

std::optional<std::string> font_name(const FontFace& face, std::span<const std::uint16_t> ids) {
  auto table = face.table("name");
  if (!table) return std::nullopt;
  return name_of(name_records(*table), ids);
}

ThumbResult<FontInfo> font_info_of_sfnt(std::span<const std::uint8_t> sfnt) {
  auto face = FontFace::parse(sfnt);
  if (!face) return thumb_fail(face.error());
  FontInfo info;
  std::vector<NameRecord> records;
  // Without a name table the list stays empty, and so does every name below.
  if (auto table = face->table("name")) records = name_records(*table);
  auto name = [&](std::initializer_list<std::uint16_t> ids) { return name_of(records, ids); };
  // ID 16 is the typographic family and 17 the matching style. They come before 1 and 2, which may
  // split a large family into groups of four styles.
  info.family = name({16, 1});
  info.style = name({17, 2});
  info.full_name = name({4});
  info.postscript_name = name({6});
  info.version = name({5});
  info.designer = name({9});
  info.manufacturer = name({8});
  info.description = name({10});
  info.copyright = name({0});
  info.trademark = name({7});
  info.glyphs = face->glyph_count();
  // Parsing has already refused a collection that counts no fonts, so this is at least 1.
  if (sfnt.size() >= 12 && std::memcmp(sfnt.data(), "ttcf", 4) == 0) info.faces = be32(sfnt.data() + 8);
  if (face->has_charmap()) {
    // Decoded once, on first use, and shared by later calls.
    static const std::vector<char32_t> letters = code_points(kVietnameseLetters);
    // Assumed true until a letter has no glyph. Without a charmap the check is skipped and the
    // default false stays.
    info.vietnamese = true;
    for (char32_t c : letters) {
      if (face->glyph_of(c) == 0) {
        info.vietnamese = false;
        break;
      }
    }
  }
  return info;
}

ThumbResult<FontInfo> read_font_info(const std::filesystem::path& path) {
  auto bytes = read_font_file(path);
  if (!bytes) return thumb_fail(bytes.error());
  auto sfnt = font_sfnt_bytes(std::move(*bytes));
  if (!sfnt) return thumb_fail(sfnt.error());
  // The bytes live until this returns, which is enough because FontInfo holds copies of the names.
  return font_info_of_sfnt(*sfnt);
}

}  // namespace marlun::decode
