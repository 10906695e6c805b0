/*
 * Passes item counts on to the query layer and picks keyword strings out of a raw IPTC byte block.
 * The parser walks dataset by dataset, keeping a character-set flag that affects just the values
 * after it, and accepts valid UTF-8 before trying either fallback conversion.
 */
#include "core/editing/catalog_services.hpp"

#include <string_view>

#include "core/query/query.hpp"
#include "core/text/text_fold.hpp"
#include "core/text/utf8.hpp"

namespace marlun {

namespace {

constexpr std::uint8_t kTagMarker = 0x1C;
constexpr std::size_t kHeaderSize = 5;

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // The cast matters where char is signed: byte 0xE9 must arrive as 233, giving U+00E9, not as a
  // negative number.
  for (char ch : bytes) utf8::append(out, static_cast<unsigned char>(ch));
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const UChar32 c = utf8::decode_at(bytes, i);
    utf8::append(out, c < 0 ? 0xFFFD : c);
  }
  return out;
}

}  // namespace

Result<std::int64_t> run_count_query(LibraryDb& db, const records::ItemQuery& query) {
  return count_query_items(db, query);
}

std::vector<std::string> parse_iptc_keywords(std::span<const std::uint8_t> block) {
  std::vector<std::string> keywords;
  bool declared_utf8 = false;
  std::size_t pos = 0;
  const std::size_t size = block.size();
  // pos never passes size, since the length checks below bound the jump to the next dataset, so
  // this unsigned subtraction cannot wrap.
  while (size - pos >= kHeaderSize) {
    if (block[pos] != kTagMarker) {
      ++pos;
      continue;
    }
    const std::uint8_t record = block[pos + 1];
    const std::uint8_t dataset = block[pos + 2];
    const std::size_t size_field = (std::size_t{block[pos + 3]} << 8) | block[pos + 4];
    std::size_t start = pos + kHeaderSize;
    std::size_t length = size_field;
    // With the high bit set, the low 15 bits count the length bytes that follow: 0x8002 and then
    // 01 00 means a value of 256 bytes, starting two bytes later.
    if (size_field & 0x8000) {
      const std::size_t count = size_field & 0x7FFF;
      if (count < 1 || count > 4 || count > size - start) break;
      length = 0;
      for (std::size_t k = 0; k < count; ++k) length = (length << 8) | block[start + k];
      start += count;
    }
    if (length > size - start) break;
    const std::string_view value(reinterpret_cast<const char*>(block.data() + start), length);
    if (record == 1 && dataset == 90) {
      // A later 1:90 with another value switches the flag off again.
      declared_utf8 = value == "\x1B%G";
    } else if (record == 2 && (dataset == 25 || dataset == 20)) {
      if (utf8_text_or_none(value))
        keywords.emplace_back(value);
      else
        keywords.push_back(declared_utf8 ? utf8_lossy(value) : latin1_to_utf8(value));
    }
    pos = start + length;
  }
  return keywords;
}

}  // namespace marlun
