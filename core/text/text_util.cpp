/*
 * Lower-cases, normalizes, trims, cleans, escapes and checks UTF-8 text. The functions keep no
 * state, and most walk the text with decode_at, which moves the index on and gives a negative
 * value for a malformed sequence. They differ in what they do with such a sequence: the cleaning
 * functions write U+FFFD, xml_escape copies the bytes, and utf8_error_offset reports the position.
 */
#include "core/text/text_util.hpp"

#include "core/text/utf8.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include <unicode/bytestream.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "core/text/text_fold.hpp"

namespace marlun {

namespace {

using utf8::decode_at;
using utf8::is_ascii;
using utf8::is_white_space;
void append_utf8(std::string& out, UChar32 c) { utf8::append(out, c); }

// Besides the controls, this covers the bidi marks, embeddings, overrides and isolates, which can
// change the order in which text is displayed. The zero-width joiner U+200D is not among them, so
// joined emoji survive.
bool dropped_from_client_text(UChar32 c) {
  if (c < 0x20) return true;  // tab and line feed are handled before this test
  if (c >= 0x7F && c <= 0x9F) return true;
  if (c == 0x061C || c == 0x200E || c == 0x200F) return true;
  if (c >= 0x202A && c <= 0x202E) return true;
  return c >= 0x2066 && c <= 0x2069;
}

// Folds first, then joins the words with single blanks: "--Đà  Nẵng_01" becomes "da nang 01".
std::string folded_word_key(std::string_view text) {
  auto folded = fold_search_text(text);
  std::string key;
  NameWords words(folded);
  while (auto w = words.next()) {
    if (!key.empty()) key += ' ';
    key += *w;
  }
  return key;
}

}  // namespace

bool same_folded_path(std::string_view candidate, std::string_view target) {
  auto target_key = folded_word_key(target);
  // A target made of separators alone matches nothing, not even an equally empty candidate. '/' is
  // no separator, so it still has to match.
  if (target_key.empty()) return false;
  return folded_word_key(candidate) == target_key;
}

// Not interchangeable with fold_search_text: accents stay, and the last letter of "ΟΔΟΣ" becomes ς
// here but σ there. Keys to be compared must come from the same function.
std::string lowercase_text(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (auto& ch : out)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + ('a' - 'A'));
    return out;
  }
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return std::string(text);  // beyond ICU's lengths
  // The root locale gives the untailored mapping; ICU applies Final_Sigma on whole strings.
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  out.reserve(text.size());
  u.toUTF8String(out);
  return out;
}

// Turns e followed by U+0301 into é. When ICU fails or the text is too long for it, the input
// comes back unchanged.
std::string nfc_text(std::string_view text) {
  if (is_ascii(text) || text.size() > static_cast<std::size_t>(INT32_MAX)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || !nfc) return std::string(text);
  const icu::StringPiece piece(text.data(), static_cast<std::int32_t>(text.size()));
  if (nfc->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  // ICU calls do nothing when handed a failed status, so an error left by the check above must be
  // cleared first.
  status = U_ZERO_ERROR;
  nfc->normalizeUTF8(0, piece, sink, nullptr, status);
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

// The result points into the given text and must not outlive it.
std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white_space(decode_at(text, next))) break;
    begin = next;
  }
  std::size_t end = begin;
  // Scans forward, moving end past each character that is not blank, so it stops after the last
  // one. For "  a b ", begin is 2 and end goes to 3, then 5, giving "a b".
  for (std::size_t i = begin; i < text.size();)
    if (!is_white_space(decode_at(text, i))) end = i;
  return text.substr(begin, end - begin);
}

std::string sanitize_client_text(std::string_view text, bool keep_newlines) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t start = i;
    UChar32 c = decode_at(text, i);
    if (c < 0) {
      append_utf8(out, 0xFFFD);
    } else if (c == '\t') {
      out += ' ';
    } else if (c == '\n') {
      // Without keep_newlines the line feed goes and no blank replaces it: "a\nb" becomes "ab".
      if (keep_newlines) out += '\n';
    } else if (!dropped_from_client_text(c)) {
      out.append(text.substr(start, i - start));
    }
  }
  // Trimmed last, because dropping a control at either end can leave a blank exposed there.
  auto trimmed = trim_unicode_white_space(out);
  if (trimmed.size() == out.size()) return out;
  return std::string(trimmed);
}

std::optional<std::string> first_clean_text(std::span<const std::string>& rest) {
  while (!rest.empty()) {
    const std::string_view text = rest.front();
    // Moved on before the text is judged, so a text that cleans to nothing is not looked at again
    // and the next call continues after the one returned.
    rest = rest.subspan(1);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t start = i;
      const UChar32 c = decode_at(text, i);
      if (c < 0)
        append_utf8(out, 0xFFFD);
      else if (c >= 0x20 && !(c >= 0x7F && c <= 0x9F))
        out.append(text.substr(start, i - start));
    }
    const std::string_view trimmed = trim_unicode_white_space(out);
    // The trimmed view points into the local string, so a copy is returned.
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

// "Wedding" and " wedding " become one entry; accents still tell texts apart.
std::unordered_set<std::string> folded_text_set_nonempty(std::span<const std::string> texts) {
  std::unordered_set<std::string> out;
  for (const std::string& t : texts) {
    const std::string_view trimmed = trim_unicode_white_space(t);
    if (!trimmed.empty()) out.insert(lowercase_text(trimmed));
  }
  return out;
}

// Input is taken as raw text: an entity already in it has its ampersand escaped again, so escape
// once.
std::string xml_escape(std::string_view text, const XmlEscapeRules& rules) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const UChar32 c = decode_at(text, i);
    const std::string_view bytes = text.substr(start, i - start);
    switch (c) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '"':
        out += "&quot;";
        continue;
      case '\'':
        out += rules.apostrophe_entity ? std::string_view("&apos;") : bytes;
        continue;
      case '\t':
      case '\n':
      case '\r':
        if (rules.kept_controls.find(static_cast<char>(c)) != std::string_view::npos) out += bytes;
        continue;
      case 0xFFFE:
      case 0xFFFF:
        continue;  // not characters of XML: a document holding one is not well-formed
      default:
        break;
    }
    // The test for c >= 0 lets malformed sequences, which decode as negative, pass on to the copy
    // below.
    if (c >= 0 && c < 0x20) continue;
    if (!rules.c1_controls && c >= 0x7F && c <= 0x9F) continue;
    out += bytes;  // a bad sequence too, byte for byte
  }
  return out;
}

// Empty items keep their separators: "a", "" and "b" joined with "," give "a,,b".
std::string join_string_list(std::span<const std::string> items, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

// The first 2 characters of "dâu" take 3 bytes when â is one code point. A separate combining mark
// counts as a character, so the cut can fall before it.
std::string collect_first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; count < n && i < text.size(); ++count) utf8::decode_at(text, i);
  return std::string(text.substr(0, i));
}

std::optional<std::size_t> utf8_error_offset(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // ASCII runs eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      // A set high bit in one of the eight bytes means a non-ASCII byte; the loop below then finds
      // its exact place.
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    // The eight-byte steps may end exactly at n, where reading p[i] would run past the text.
    if (i >= n) break;
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    std::uint32_t cp;
    // C0 and C1 could lead only overlong forms, so two-byte leads start at C2 and need no range
    // check later.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return i;
    }
    if (i + len > n) return i;
    for (std::size_t k = 1; k < len; ++k) {
      unsigned char cc = p[i + k];
      if ((cc & 0xC0) != 0x80) return i;
      // Each continuation byte adds six bits: C3 B4 starts with 3 and becomes (3 << 6) | 0x34 =
      // 0xF4, which is ô.
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Rejects overlong forms (E0 80 80 gives 0), surrogates (ED A0 80 gives 0xD800) and values
    // above U+10FFFF.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return i;
    i += len;
  }
  return std::nullopt;
}

// For display, not for opening the file: once bytes are replaced, the text no longer names the
// same path, and two paths can give the same text.
std::string path_text_lossy(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  if (!utf8_error_offset(bytes)) return bytes;
  // ICU replaces each ill-formed sequence with U+FFFD.
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<std::int32_t>(bytes.size())));
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace marlun
