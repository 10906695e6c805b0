/*
 * Folds text to a form in which case and accents do not matter, and splits text into search terms,
 * name words and extensions. Folding decodes the UTF-8, decomposes each character, drops marks,
 * lower-cases what is left and composes the result again. The splitters hand out one piece per
 * next() call by moving a cursor, and return nothing at the end. They borrow their input, which
 * must outlive them.
 */
#include "core/text/text_fold.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "core/text/text_util.hpp"
#include "core/text/utf8.hpp"

namespace marlun {

namespace {

using utf8::append;
using utf8::decode_at;
using utf8::is_ascii;
using utf8::is_white_space;

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + ('a' - 'A'));
  return out;
}

// Covers non-spacing, enclosing and spacing marks alike.
bool is_mark(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0; }

// Drops marks, reads d with stroke as d and lower-cases one decomposed character.
void fold_decomposed_char(std::string& out, UChar32 c) {
  if (c < 0x80) {
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    return;
  }
  if (is_mark(c)) return;
  // These two letters have no canonical decomposition, so dropping marks would never turn them
  // into a plain d.
  if (c == 0x0110 || c == 0x0111) {
    out += 'd';
    return;
  }
  // Character by character on purpose: a lone sigma has no context, so no final form.
  UChar in[2];
  std::int32_t in_len = 0;
  // A character beyond U+FFFF takes two units. The macro does not check its input, so c must be a
  // real code point; fold_search_text replaces negative values beforehand.
  U16_APPEND_UNSAFE(in, in_len, c);
  UChar lower[8];
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t n = u_strToLower(lower, 8, in, in_len, "", &status);
  // A failed mapping keeps the character as it was instead of losing it.
  if (U_FAILURE(status)) {
    append(out, c);
    return;
  }
  for (std::int32_t i = 0; i < n;) {
    UChar32 d;
    U16_NEXT(lower, i, n, d);
    append(out, d);
  }
}

// Looked up once and then shared. The result can be null, and fold_search_text then folds the
// characters undecomposed.
const icu::Normalizer2* nfd_instance() {
  static const icu::Normalizer2* nfd = [] {
    UErrorCode status = U_ZERO_ERROR;
    return icu::Normalizer2::getNFDInstance(status);
  }();
  return nfd;
}

const icu::Normalizer2* nfc_instance() {
  static const icu::Normalizer2* nfc = [] {
    UErrorCode status = U_ZERO_ERROR;
    return icu::Normalizer2::getNFCInstance(status);
  }();
  return nfc;
}

// Letters and numbers of any script count; '_', '-' and quotes do not, so they end a search term.
bool is_word_char(UChar32 c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  if (c < 0) return false;
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

}  // namespace

// "Đà Nẵng" becomes "da nang": Đ is replaced directly, while à and ẵ decompose into a plus marks
// that are dropped.
std::string fold_search_text(std::string_view text) {
  if (is_ascii(text)) return ascii_lower(text);

  const icu::Normalizer2* nfd = nfd_instance();
  const icu::Normalizer2* nfc = nfc_instance();
  std::string out;
  out.reserve(text.size());
  // Decomposing character by character is enough: only marks have a non-zero combining
  // class, the marks are dropped, and the final composition reorders anything left.
  icu::UnicodeString decomposition;
  for (std::size_t i = 0; i < text.size();) {
    UChar32 c = decode_at(text, i);
    // A malformed sequence decodes to a negative value; it is folded as U+FFFD so the text still
    // gets a result.
    if (c < 0) c = 0xFFFD;
    if (c >= 0x80 && nfd && nfd->getDecomposition(c, decomposition)) {
      for (std::int32_t k = 0; k < decomposition.length();) {
        UChar32 d = decomposition.char32At(k);
        fold_decomposed_char(out, d);
        k += U16_LENGTH(d);
      }
    } else {
      fold_decomposed_char(out, c);
    }
  }

  // ICU's UTF-8 entry points take 32-bit lengths.
  if (!nfc || out.size() > static_cast<std::size_t>(INT32_MAX)) return out;
  UErrorCode status = U_ZERO_ERROR;
  icu::StringPiece piece(out.data(), static_cast<std::int32_t>(out.size()));
  // Composition is needed because decomposition also takes apart characters without marks, such as
  // Hangul syllables. Text already composed is returned without a second pass, and on an error the
  // uncomposed text is returned.
  if (nfc->isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return out;
  std::string composed;
  composed.reserve(out.size());
  icu::StringByteSink<std::string> sink(&composed);
  status = U_ZERO_ERROR;
  nfc->normalizeUTF8(0, piece, sink, nullptr, status);
  if (U_FAILURE(status)) return out;
  return composed;
}

// "da nang-2" yields "da"*, "nang"* and "2"*. The quotes keep FTS5 from reading a word such as OR
// as an operator, and since a quote is no word character, a term needs no escaping.
std::optional<std::string> FtsPrefixTerms::next() {
  while (pos_ < s_.size()) {
    std::size_t start = pos_;
    UChar32 c = decode_at(s_, pos_);
    if (!is_word_char(c)) continue;
    std::size_t end = pos_;
    while (pos_ < s_.size()) {
      std::size_t at = pos_;
      if (!is_word_char(decode_at(s_, pos_))) {
        // The cursor is already past the separator, so the word must end where that separator
        // began.
        end = at;
        break;
      }
      end = pos_;
    }
    std::string term;
    term.reserve(end - start + 3);
    term += '"';
    term.append(s_.substr(start, end - start));
    term += "\"*";
    return term;
  }
  return std::nullopt;
}

std::vector<std::string> fts_prefix_terms(std::string_view folded) {
  std::vector<std::string> out;
  FtsPrefixTerms terms(folded);
  while (auto t = terms.next()) out.push_back(std::move(*t));
  return out;
}

std::optional<std::string> NormalizedExtensions::next() {
  while (i_ < list_.size()) {
    std::string_view entry = list_[i_++];
    entry = trim_unicode_white_space(entry);
    while (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
    // Tested after the dots are gone, so an entry of "." is skipped like a blank one.
    if (entry.empty()) continue;
    return lowercase_text(entry);
  }
  return std::nullopt;
}

std::vector<std::string> normalized_extensions(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  NormalizedExtensions exts(list);
  while (auto e = exts.next()) out.push_back(std::move(*e));
  return out;
}

// "Cô dâu_HoànThiện" yields "Cô", "dâu" and "HoànThiện". Runs of separators give no empty words.
std::optional<std::string_view> NameWords::next() {
  auto is_separator = [](UChar32 c) { return c == '-' || c == '_' || is_white_space(c); };
  while (pos_ < s_.size()) {
    std::size_t start = pos_;
    if (is_separator(decode_at(s_, pos_))) continue;
    std::size_t end = pos_;
    while (pos_ < s_.size()) {
      std::size_t at = pos_;
      if (is_separator(decode_at(s_, pos_))) {
        end = at;
        break;
      }
      end = pos_;
    }
    return s_.substr(start, end - start);
  }
  return std::nullopt;
}

std::vector<std::string_view> name_words(std::string_view text) {
  std::vector<std::string_view> out;
  NameWords words(text);
  while (auto w = words.next()) out.push_back(*w);
  return out;
}

// One malformed sequence rejects the whole input; otherwise the same bytes come back as a view,
// not a copy.
std::optional<std::string_view> utf8_text_or_none(std::string_view bytes) {
  if (is_ascii(bytes)) return bytes;
  for (std::size_t i = 0; i < bytes.size();)
    if (decode_at(bytes, i) < 0) return std::nullopt;
  return bytes;
}

}  // namespace marlun
