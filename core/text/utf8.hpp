#pragma once
// Small UTF-8 steps shared by the text functions (ICU macros underneath).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace marlun::utf8 {

inline constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

inline std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Word-at-a-time test: the common file names and search words never reach ICU.
inline bool is_ascii(std::string_view s) {
  const char* p = s.data();
  std::size_t n = s.size();
  while (n >= 64) {
    std::uint64_t acc = 0;
    for (int k = 0; k < 8; ++k) acc |= load8(p + 8 * k);
    if (acc & kHighBits) return false;
    p += 64;
    n -= 64;
  }
  while (n >= 8) {
    if (load8(p) & kHighBits) return false;
    p += 8;
    n -= 8;
  }
  for (; n > 0; --n, ++p)
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  return true;
}

inline void append(std::string& out, UChar32 c) {
  char buf[U8_MAX_LENGTH];
  std::int32_t n = 0;
  U8_APPEND_UNSAFE(buf, n, c);
  out.append(buf, static_cast<std::size_t>(n));
}

// The code point at byte i (negative for a bad sequence); i moves past it. The window of at
// most four bytes keeps ICU's 32-bit indexes valid whatever the length of the text.
inline UChar32 decode_at(std::string_view s, std::size_t& i) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data()) + i;
  auto n = static_cast<std::int32_t>(std::min<std::size_t>(s.size() - i, 4));
  std::int32_t k = 0;
  UChar32 c;
  U8_NEXT(p, k, n, c);
  i += static_cast<std::size_t>(k);
  return c;
}

// Code points of valid UTF-8: the bytes that start one.
inline std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char ch : s)
    if ((ch & 0xC0) != 0x80) ++n;
  return n;
}

// Unicode white space; a bad sequence (negative) is none.
inline bool is_white_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

}  // namespace marlun::utf8
