/*
 * Assembles font files byte by byte, with every number big-endian. font_tables turns a FontSpec
 * into a map from tag to table bytes, and sfnt_of adds the directory, checksums and padding;
 * build_font is the two in a row. build_collection does the same for several fonts, shifting each
 * one's offsets to its place in the file, while build_woff reads a finished sfnt back and repacks
 * its tables. rect_font starts from the same tables and swaps in real outlines and widths.
 */
#pragma once
// Small TrueType fonts, collections and WOFF 1.0 files for the font tests:
// empty outlines, a format-12 character map and a name table of given records.

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

namespace marlun::testing::font {

using Bytes = std::vector<std::uint8_t>;

// Only the low 16 bits are kept, so a larger count or offset wraps without notice.
inline void be16(Bytes& b, std::uint32_t v) { b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)}); }
inline void be32(Bytes& b, std::uint32_t v) {
  b.insert(b.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}
// Overwrites four bytes in place; at + 3 must lie inside the buffer, which is not checked.
inline void set32(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = std::uint8_t(v >> 24), b[at + 1] = std::uint8_t(v >> 16), b[at + 2] = std::uint8_t(v >> 8),
  b[at + 3] = std::uint8_t(v);
}
inline std::uint32_t get32(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// UTF-16 big-endian bytes of code units.
inline Bytes utf16be(std::u16string_view s) {
  Bytes b;
  for (char16_t c : s) be16(b, c);
  return b;
}
inline Bytes raw(std::string_view s) { return Bytes(s.begin(), s.end()); }

struct NameRecord {
  std::uint16_t platform = 3, encoding = 1, language = 0x409, name_id = 1;
  Bytes text;
};
inline NameRecord win_name(std::uint16_t id, std::u16string_view text) { return {3, 1, 0x409, id, utf16be(text)}; }

struct CmapSubtable {
  std::uint16_t platform = 3, encoding = 10;
};

// The changes to whole tables apply in the order omit, replace, extra, so a tag that is both
// omitted and replaced ends up in the font. Tags must be four characters long, since they go into
// the directory as they are.
struct FontSpec {
  std::vector<NameRecord> names{};
  bool name_table = true;
  std::vector<char32_t> chars{};  // mapped to glyphs 1, 2, ... in code point order
  std::vector<CmapSubtable> cmaps{{3, 10}};
  std::uint16_t glyphs = 0;  // 0: one more than the characters
  std::set<std::string> omit{};
  std::map<std::string, Bytes> replace{};  // tables given whole
  std::map<std::string, Bytes> extra{};    // further tables
};

inline Bytes pad4(Bytes b) {
  // Rounds up to a multiple of four: 5 becomes 8, while 8 and 0 stay.
  b.resize((b.size() + 3) & ~std::size_t{3}, 0);
  return b;
}

inline std::uint32_t table_checksum(const Bytes& t) {
  const Bytes p = pad4(t);
  // The sum wraps modulo 2^32, as sfnt checksums do. Padding first lets get32 read the last word
  // without running past the end.
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < p.size(); i += 4) sum += get32(p, i);
  return sum;
}

inline std::map<std::string, Bytes> font_tables(const FontSpec& spec) {
  std::vector<char32_t> chars = spec.chars;
  // Character map groups must ascend without overlap. For b, a, a this leaves a as glyph 1 and b
  // as glyph 2, three glyphs with glyph 0.
  std::sort(chars.begin(), chars.end());
  chars.erase(std::unique(chars.begin(), chars.end()), chars.end());
  const std::uint32_t glyphs = spec.glyphs != 0 ? spec.glyphs : static_cast<std::uint32_t>(chars.size() + 1);
  std::map<std::string, Bytes> t;

  Bytes head;
  be32(head, 0x00010000);
  be32(head, 0x00010000);
  be32(head, 0);
  be32(head, 0x5F0F3CF5);
  be16(head, 0);
  be16(head, 1000);  // units per em
  // Zeros for the two dates, followed by an empty bounding box; the finished table is 54 bytes.
  head.resize(head.size() + 16, 0);
  for (int i = 0; i < 4; ++i) be16(head, 0);
  be16(head, 0);
  be16(head, 8);
  be16(head, 2);
  be16(head, 0);  // short loca offsets
  be16(head, 0);
  t["head"] = head;

  Bytes hhea;
  be32(hhea, 0x00010000);
  be16(hhea, 800);
  be16(hhea, 0xFF38);  // -200
  // Fills up to byte 34, where the number of full hmtx records goes. rect_font patches these two
  // bytes, so the position matters.
  hhea.resize(34, 0);
  be16(hhea, 1);
  t["hhea"] = hhea;

  Bytes maxp;
  be32(maxp, 0x00010000);
  be16(maxp, glyphs);
  maxp.resize(32, 0);
  t["maxp"] = maxp;

  // One full record of advance and side bearing, then bearings only: with a count of 1 in hhea,
  // all later glyphs share the advance of 500.
  Bytes hmtx;
  be16(hmtx, 500);
  be16(hmtx, 0);
  for (std::uint32_t i = 1; i < glyphs; ++i) be16(hmtx, 0);
  t["hmtx"] = hmtx;

  Bytes loca;
  // One entry more than there are glyphs, because a glyph ends where the next begins. Equal
  // offsets mean no outline.
  for (std::uint32_t i = 0; i <= glyphs; ++i) be16(loca, 0);
  t["loca"] = loca;
  t["glyf"] = Bytes(4, 0);

  Bytes post;
  be32(post, 0x00030000);
  post.resize(32, 0);
  t["post"] = post;

  if (!spec.cmaps.empty()) {
    Bytes sub;
    be16(sub, 12);
    be16(sub, 0);
    // A 16-byte header and 12 bytes a group, so two characters give 40.
    be32(sub, static_cast<std::uint32_t>(16 + 12 * chars.size()));
    be32(sub, 0);
    be32(sub, static_cast<std::uint32_t>(chars.size()));
    // Each character is a group of its own, with start equal to end. The groups do not depend on
    // spec.glyphs, so a smaller count there leaves characters mapped past the last glyph.
    for (std::size_t i = 0; i < chars.size(); ++i) {
      be32(sub, chars[i]);
      be32(sub, chars[i]);
      be32(sub, static_cast<std::uint32_t>(i + 1));
    }
    Bytes cmap;
    be16(cmap, 0);
    // The header takes 4 bytes and each record 8, so with two records the subtable starts at 20.
    be16(cmap, static_cast<std::uint32_t>(spec.cmaps.size()));
    // Every record points at the one subtable.
    const std::uint32_t at = static_cast<std::uint32_t>(4 + 8 * spec.cmaps.size());
    for (const auto& c : spec.cmaps) {
      be16(cmap, c.platform);
      be16(cmap, c.encoding);
      be32(cmap, at);
    }
    cmap.insert(cmap.end(), sub.begin(), sub.end());
    t["cmap"] = cmap;
  }

  if (spec.name_table) {
    Bytes name, storage;
    be16(name, 0);
    be16(name, static_cast<std::uint32_t>(spec.names.size()));
    // Where the strings start: 6 bytes of header and 12 a record, so 30 for two records.
    be16(name, static_cast<std::uint32_t>(6 + 12 * spec.names.size()));
    for (const auto& r : spec.names) {
      be16(name, r.platform);
      be16(name, r.encoding);
      be16(name, r.language);
      be16(name, r.name_id);
      be16(name, static_cast<std::uint32_t>(r.text.size()));
      // Counts from the start of the strings, so it must be taken before this record's text is
      // appended.
      be16(name, static_cast<std::uint32_t>(storage.size()));
      storage.insert(storage.end(), r.text.begin(), r.text.end());
    }
    name.insert(name.end(), storage.begin(), storage.end());
    t["name"] = name;
  }
  for (const auto& tag : spec.omit) t.erase(tag);
  for (const auto& [tag, bytes] : spec.replace) t[tag] = bytes;
  for (const auto& [tag, bytes] : spec.extra) t[tag] = bytes;
  return t;
}

// An sfnt file of these tables (in tag order) whose table offsets count from `base`.
inline Bytes sfnt_of(const std::map<std::string, Bytes>& tables, std::uint32_t base = 0) {
  const auto n = static_cast<std::uint32_t>(tables.size());
  // Ends as the floor of the base-2 logarithm of n. Nine tables give 3, and from it the search
  // fields 128, 3 and 144 - 128 = 16.
  std::uint32_t log2 = 0;
  while ((2u << log2) <= n) ++log2;
  Bytes out;
  be32(out, 0x00010000);
  be16(out, n);
  be16(out, 16u << log2);
  be16(out, log2);
  be16(out, 16 * n - (16u << log2));
  std::uint32_t at = 12 + 16 * n;
  Bytes data;
  // The map iterates in sorted tag order, which the directory needs for binary search.
  for (const auto& [tag, bytes] : tables) {
    out.insert(out.end(), tag.begin(), tag.end());
    be32(out, table_checksum(bytes));
    be32(out, base + at + static_cast<std::uint32_t>(data.size()));
    // The length without padding; the padding only keeps the next table on a four-byte boundary.
    be32(out, static_cast<std::uint32_t>(bytes.size()));
    const Bytes padded = pad4(bytes);
    data.insert(data.end(), padded.begin(), padded.end());
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

inline Bytes build_font(const FontSpec& spec) { return sfnt_of(font_tables(spec)); }

inline Bytes build_collection(const std::vector<FontSpec>& fonts) {
  Bytes out;
  be32(out, 0x74746366);
  be32(out, 0x00010000);
  be32(out, static_cast<std::uint32_t>(fonts.size()));
  // The first font follows the 12-byte header and one offset per font, at 20 for two fonts.
  std::uint32_t at = static_cast<std::uint32_t>(12 + 4 * fonts.size());
  std::vector<Bytes> parts;
  for (const auto& f : fonts) {
    be32(out, at);
    // Table offsets in a collection count from the start of the whole file, so each font is built
    // with its own position as base. Its size is a multiple of four, which keeps the next font
    // aligned.
    parts.push_back(sfnt_of(font_tables(f), at));
    at += static_cast<std::uint32_t>(parts.back().size());
  }
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// WOFF 1.0 of an sfnt's tables, in its directory order; tables are stored
// compressed when that makes them smaller and `compress` is set.
inline Bytes build_woff(const Bytes& sfnt, bool compress = true) {
  // The table offsets are used as positions in this buffer, so the input must be a single font
  // built with base 0, not one cut from a collection.
  const std::uint32_t n = (std::uint32_t{sfnt[4]} << 8) | sfnt[5];
  Bytes dir, data;
  const std::uint32_t data_start = 44 + 20 * n;
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::size_t r = 12 + 16 * i;
    const std::uint32_t offset = get32(sfnt, r + 8), length = get32(sfnt, r + 12);
    const Bytes orig(sfnt.begin() + offset, sfnt.begin() + offset + length);
    Bytes stored = orig;
    if (compress) {
      // compress2 uses size both ways: the room available going in, the bytes written coming out.
      uLongf size = compressBound(static_cast<uLong>(orig.size()));
      Bytes z(size);
      // The result must be strictly smaller, because a WOFF reader takes equal stored and original
      // lengths to mean an uncompressed table.
      if (compress2(z.data(), &size, orig.data(), static_cast<uLong>(orig.size()), 9) == Z_OK && size < orig.size()) {
        z.resize(size);
        stored = z;
      }
    }
    be32(dir, get32(sfnt, r));
    be32(dir, data_start + static_cast<std::uint32_t>(data.size()));
    be32(dir, static_cast<std::uint32_t>(stored.size()));
    be32(dir, length);
    be32(dir, get32(sfnt, r + 4));
    const Bytes padded = pad4(stored);
    data.insert(data.end(), padded.begin(), padded.end());
  }
  Bytes out;
  be32(out, 0x774F4646);  // "wOFF"
  be32(out, get32(sfnt, 0));
  be32(out, data_start + static_cast<std::uint32_t>(data.size()));
  be16(out, n);
  be16(out, 0);
  be32(out, static_cast<std::uint32_t>(sfnt.size()));
  // Zeros up to the full 44-byte header, which also says that there is no metadata or private
  // block.
  out.resize(44, 0);
  out.insert(out.end(), dir.begin(), dir.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// A glyph drawn as one filled rectangle in font units (an empty box: no
// outline, like a space), with its advance.
struct RectGlyph {
  char32_t ch = 0;  // unused for glyph 0
  std::int16_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::uint16_t advance = 0;
};

// A font of 1000 units per em, ascender 800 and descender -200, whose glyph 0
// is `missing` and whose other glyphs are `glyphs` (in code point order).
inline Bytes rect_font(RectGlyph missing, std::vector<RectGlyph> glyphs) {
  // Glyph numbers follow this order and must agree with the sorted characters in font_tables. Each
  // character may occur once only: a duplicate is dropped there but kept here, and the counts
  // would differ.
  std::sort(glyphs.begin(), glyphs.end(), [](const RectGlyph& a, const RectGlyph& b) { return a.ch < b.ch; });
  FontSpec spec;
  for (const auto& g : glyphs) spec.chars.push_back(g.ch);
  std::vector<RectGlyph> all{missing};
  all.insert(all.end(), glyphs.begin(), glyphs.end());
  Bytes glyf, loca, hmtx;
  for (const auto& g : all) {
    // Short loca offsets are stored halved, which works because each outline is 34 bytes, an even
    // number. Two boxes in a row give 0, 17, 34.
    be16(loca, static_cast<std::uint32_t>(glyf.size() / 2));
    be16(hmtx, g.advance);
    be16(hmtx, static_cast<std::uint16_t>(g.x0));
    // Skips only the outline. The loca and hmtx entries are already written, so the glyph keeps
    // its number and advance, and the next offset equals its own.
    if (g.x1 <= g.x0 || g.y1 <= g.y0) continue;
    be16(glyf, 1);  // one contour
    for (std::int16_t v : {g.x0, g.y0, g.x1, g.y1}) be16(glyf, static_cast<std::uint16_t>(v));
    be16(glyf, 3);                     // its last point
    be16(glyf, 0);                     // no instructions
    glyf.insert(glyf.end(), 4, 0x01);  // on-curve points, 16-bit deltas
    // The corners run from bottom left up, across and down, clockwise with y pointing up, which
    // TrueType fills.
    const std::int16_t xs[] = {g.x0, g.x0, g.x1, g.x1}, ys[] = {g.y0, g.y1, g.y1, g.y0};
    std::int16_t at = 0;
    // Coordinates are stored as differences from the previous point: x from 100 to 600 gives 100,
    // 0, 500, 0.
    for (std::int16_t v : xs) be16(glyf, static_cast<std::uint16_t>(v - at)), at = v;
    at = 0;
    for (std::int16_t v : ys) be16(glyf, static_cast<std::uint16_t>(v - at)), at = v;
  }
  // The closing entry marks the end of the last glyph.
  be16(loca, static_cast<std::uint32_t>(glyf.size() / 2));
  if (glyf.empty()) glyf.assign(2, 0);
  auto tables = font_tables(spec);
  // These replace the empty versions font_tables made; maxp already has the right count of
  // characters plus glyph 0.
  tables["glyf"] = glyf;
  tables["loca"] = loca;
  tables["hmtx"] = hmtx;
  Bytes& hhea = tables["hhea"];
  // hmtx now holds a full record for each glyph, so the count of 1 must be raised to match or the
  // advances would be misread.
  hhea[34] = static_cast<std::uint8_t>(all.size() >> 8);
  hhea[35] = static_cast<std::uint8_t>(all.size());
  return sfnt_of(tables);
}

}  // namespace marlun::testing::font
