#pragma once
// Names and facts of a font file (TrueType, OpenType, collections, WOFF 1.0)
// for the font viewer, the probe and the font card. Faces are parsed by
// FreeType; WOFF 1.0 is unpacked here, WOFF2 by the woff2 library.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode/io/thumb_error.hpp"

namespace marlun::decode {

inline constexpr std::uint64_t kFontFileMinBytes = 12;
inline constexpr std::uint64_t kFontFileMaxBytes = 128ull * 1024 * 1024;
inline constexpr std::uint64_t kWoffMaxSfntBytes = 256ull * 1024 * 1024;
inline constexpr std::uint32_t kWoffMaxTables = 512;

// The letters of Vietnamese beyond basic Latin, capital and small (134).
inline constexpr std::string_view kVietnameseLetters =
    "ĂăÂâĐđÊêÔôƠơƯưÀàẢảÃãÁáẠạẰằẲẳẴẵẮắẶặẦầẨẩẪẫẤấẬậÈèẺẻẼẽÉéẸẹỀềỂểỄễẾếỆệÌìỈỉĨĩÍíỊịÒòỎỏÕõÓóỌọỒồỔổỖỗỐốỘộỜờỞởỠỡỚớỢợÙù"
    "ỦủŨũÚúỤụỪừỬửỮữỨứỰựỲỳỶỷỸỹÝýỴỵ";

struct FontInfo {
  std::optional<std::string> family, style, full_name, postscript_name, version, designer, manufacturer, description,
      copyright, trademark;
  std::uint32_t glyphs = 0;  // of face 0, from its maxp table
  std::uint32_t faces = 1;   // fonts of a collection
  bool vietnamese = false;   // every letter of kVietnameseLetters has a glyph
  std::optional<bool> installed;
};

// Face 0 of sfnt bytes, which must outlive it. Errors: corrupt "font: " and
// "malformed font", "unknown magic", "face index is out of bounds", "the head
// table is missing or malformed", "the hhea table ..." or "the maxp table ...".
class FontFace {
 public:
  static ThumbResult<FontFace> parse(std::span<const std::uint8_t> sfnt);
  FontFace(FontFace&&) noexcept;
  FontFace& operator=(FontFace&&) noexcept;
  ~FontFace();

  std::uint16_t glyph_count() const;
  // The bytes of a table of this face, when its record lies inside the data.
  std::optional<std::span<const std::uint8_t>> table(std::string_view tag) const;
  bool has_charmap() const;
  // The glyph of a character through the first Unicode subtable that maps it; 0 for none.
  std::uint32_t glyph_of(char32_t c) const;

 private:
  struct Impl;
  explicit FontFace(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Errors: io; corrupt "font: empty or too small"; unsupported "font: {MiB} MB is too large".
ThumbResult<std::vector<std::uint8_t>> read_font_file(const std::filesystem::path& path);

// Plain sfnt bytes: the input itself, or WOFF 1.0 or WOFF2 unpacked (at most
// kWoffMaxSfntBytes). Errors: corrupt "WOFF: ..." and "WOFF2: ..." texts.
ThumbResult<std::vector<std::uint8_t>> font_sfnt_bytes(std::vector<std::uint8_t> bytes);

// The first name of the IDs, in order, that decodes to a non-blank text.
std::optional<std::string> font_name(const FontFace& face, std::span<const std::uint16_t> ids);

// The facts of sfnt bytes (a font or a collection).
ThumbResult<FontInfo> font_info_of_sfnt(std::span<const std::uint8_t> sfnt);

ThumbResult<FontInfo> read_font_info(const std::filesystem::path& path);

}  // namespace marlun::decode
