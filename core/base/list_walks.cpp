/*
 * Steps through lists by means of cursors that the caller owns, each call resuming where the last
 * one stopped, and builds the sRGB table on first use. The cursors only view their names or text,
 * which must outlive the walk.
 */
#include "core/base/list_walks.hpp"

#include <charconv>
#include <cmath>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace marlun {

std::string tag_name_lower(std::string_view name) {
  // Pure ASCII needs no ICU call, and both paths give the same key for it.
  bool ascii = true;
  for (unsigned char ch : name) {
    if (ch >= 0x80) {
      ascii = false;
      break;
    }
  }
  std::string out;
  if (ascii) {
    out.reserve(name.size());
    for (char ch : name) out += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    return out;
  }
  // The root locale gives the default full mapping, with the final-sigma context.
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<std::int32_t>(name.size())));
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
  return out;
}

std::optional<KnownTagId> next_known_tag_id(TagNameCursor& cursor, const TagNameMap& map) {
  while (cursor.pos < cursor.names.size()) {
    // The position moves on before the lookup, so a match is not returned again, though a name
    // listed twice is found twice. The result's name points into the caller's list.
    const std::string& name = cursor.names[cursor.pos++];
    if (map.empty()) continue;
    auto it = map.find(tag_name_lower(name));
    if (it != map.end()) return KnownTagId{name, it->second};
  }
  return std::nullopt;
}

namespace {

std::optional<std::int64_t> parse_listed_piece(std::string_view piece) {
  std::string_view digits = piece;
  // One sign at most is taken off, so "+-5" fails the digit check and a lone "-" is left empty.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char ch : digits)
    if (ch < '0' || ch > '9') return std::nullopt;
  // from_chars takes a minus but not a plus.
  std::string_view text = piece.front() == '-' ? piece : digits;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // A number beyond 64 bits, such as 9223372036854775808, is refused here rather than clamped.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::int64_t> next_listed_id(ListedIdCursor& cursor) {
  while (!cursor.done) {
    std::string_view rest = cursor.text.substr(cursor.pos);
    auto comma = rest.find(',');
    std::string_view piece;
    if (comma == std::string_view::npos) {
      // The last piece has no comma after it, so a flag marks the end. "5,x,-7" yields 5, then -7,
      // then nothing; "7," ends with an empty piece, which is skipped.
      piece = rest;
      cursor.done = true;
    } else {
      piece = rest.substr(0, comma);
      cursor.pos += comma + 1;
    }
    if (auto v = parse_listed_piece(piece)) return v;
  }
  return std::nullopt;
}

std::array<float, 256> build_srgb_linear_table() {
  std::array<float, 256> t{};
  for (int i = 0; i < 256; ++i) {
    float c = static_cast<float>(i) / 255.0f;
    // The curve is linear near black: code 10 (0.0392) is divided, code 11 (0.0431) takes the
    // power.
    t[static_cast<std::size_t>(i)] = c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
  }
  return t;
}

const std::array<float, 256>& SrgbLinearTable::table() const {
  // A function-local static is built once; concurrent first users wait for it.
  static const std::array<float, 256> table = build_srgb_linear_table();
  return table;
}

}  // namespace marlun
