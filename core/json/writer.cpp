/*
 * Turns numbers, strings and Value trees into JSON text by writing through raw pointers into space
 * reserved beforehand for the worst case. The append functions add to a caller's string and know
 * nothing of commas. The Writer methods reserve with room(), let separate() place a comma, write,
 * and then commit() the end pointer. Both share the float and string formatters, and a Value is
 * written by recursion over its arrays and objects.
 */
#include "core/json/writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include <unicode/utf8.h>

namespace marlun::json {

namespace {

// The longest double text is 24 bytes, such as -2.2250738585072014e-308, so sign, 17 digits, point
// and exponent fit.
constexpr std::size_t kMaxNumberText = 32;

// Writes the shortest round-trip digits of a finite float into p (room for
// kMaxNumberText bytes) and gives the end. max_kk: the largest decimal
// magnitude written without exponent; min_kk: the magnitude at and below
// which small values take an exponent.
template <class F>
char* format_shortest(char* p, F f, int max_kk, int min_kk, bool signed_exponent = false) {
  // signbit also sees negative zero, which comes out as -0.0; a comparison with 0 would lose the
  // sign.
  if (std::signbit(f)) {
    *p++ = '-';
    f = -f;
  }
  if (f == 0) {
    std::memcpy(p, "0.0", 3);
    return p + 3;
  }
  char sci[kMaxNumberText];
  auto res = std::to_chars(sci, sci + sizeof sci, f, std::chars_format::scientific);
  // sci is "d[.ddd]e[+-]XX"
  char digits[24];
  int length = 0;
  const char* s = sci;
  for (; s < res.ptr && *s != 'e'; ++s)
    if (*s != '.') digits[length++] = *s;
  int exp10 = 0;
  // from_chars takes a minus but no plus, so a plus is stepped over: e+03 gives 3.
  std::from_chars(s + 1 + (s[1] == '+' ? 1 : 0), res.ptr, exp10);
  int kk = exp10 + 1;  // 10^(kk-1) <= value < 10^kk
  // For the double 1234.5, sci is 1.2345e+03: five digits, kk = 4, k = -1, so the point goes after
  // four digits. 1e15 has kk = 16 and is padded with 15 zeros, while 1e16 has kk = 17 and becomes
  // 1e16.
  int k = kk - length;
  if (k >= 0 && kk <= max_kk) {
    p = std::copy_n(digits, length, p);
    p = std::fill_n(p, kk - length, '0');
    *p++ = '.';
    *p++ = '0';
  } else if (kk > 0 && kk <= max_kk) {
    p = std::copy_n(digits, kk, p);
    *p++ = '.';
    p = std::copy_n(digits + kk, length - kk, p);
  } else if (kk > min_kk && kk <= 0) {
    *p++ = '0';
    *p++ = '.';
    // With min_kk = -5, 0.00001 has kk = -4 and gets four zeros here; 0.000001 has kk = -5 and
    // takes the exponent form, 1e-6.
    p = std::fill_n(p, -kk, '0');
    p = std::copy_n(digits, length, p);
  } else {
    *p++ = digits[0];
    if (length > 1) {
      *p++ = '.';
      p = std::copy_n(digits + 1, length - 1, p);
    }
    *p++ = 'e';
    if (signed_exponent && kk - 1 >= 0) *p++ = '+';
    p = std::to_chars(p, p + 8, kk - 1).ptr;
  }
  return p;
}

char* format_f64(char* p, double d) { return format_shortest(p, d, 16, -5); }
char* format_f32(char* p, float f, bool signed_exponent = false) {
  return format_shortest(p, f, 13, -6, signed_exponent);
}

// 0: copied as is; 1: escaped; 2: first byte of a multi-byte sequence.
constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  for (int c = 0x80; c < 0x100; ++c) t[c] = 2;
  return t;
}();

// The longest text that quoting may make of n bytes.
constexpr std::size_t quoted_bound(std::size_t n) { return 6 * n + 2; }

// Writes s as a quoted JSON string at p (room for quoted_bound bytes); gives the end.
char* write_quoted(char* p, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  *p++ = '"';
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int64_t>(s.size());
  std::int64_t run = 0;  // start of the bytes not yet copied
  std::int64_t i = 0;
  // Copies the pending run but leaves run alone, so whoever writes a replacement must then move
  // run past the replaced bytes.
  auto flush = [&](std::int64_t upto) {
    std::memcpy(p, s.data() + run, static_cast<std::size_t>(upto - run));
    p += upto - run;
  };
  while (i < n) {
    // Eight plain bytes at a time: none below 0x20, none '"', '\\' or above 0x7F.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, bytes + i, 8);
      constexpr std::uint64_t ones = 0x0101010101010101ull;
      constexpr std::uint64_t highs = 0x8080808080808080ull;
      std::uint64_t quote = w ^ (ones * '"');
      std::uint64_t slash = w ^ (ones * '\\');
      // The XORs turn a matching byte into zero, and each subtraction sets the high bit of a byte
      // below its limit. A borrow can mark a byte falsely, but only above one truly marked, so
      // zero still means eight plain bytes.
      std::uint64_t special =
          (((w - ones * 0x20) & ~w) | ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | w) & highs;
      if (special != 0) break;
      i += 8;
    }
    if (i >= n) break;
    std::uint8_t cls = kByteClass[bytes[i]];
    if (cls == 0) {
      ++i;
      continue;
    }
    if (cls == 2) {
      std::int64_t start = i;
      UChar32 c;
      // Moves i past the whole sequence, or past the ill-formed bytes with c negative; one call
      // gives one U+FFFD however many bytes it consumed.
      U8_NEXT(bytes, i, n, c);
      if (c >= 0) continue;  // valid sequence: copied with the run
      flush(start);
      std::memcpy(p, "\xEF\xBF\xBD", 3);
      p += 3;
      run = i;
      continue;
    }
    flush(i);
    char c = s[static_cast<std::size_t>(i)];
    *p++ = '\\';
    switch (c) {
      case '"':
        *p++ = '"';
        break;
      case '\\':
        *p++ = '\\';
        break;
      case '\b':
        *p++ = 'b';
        break;
      case '\t':
        *p++ = 't';
        break;
      case '\n':
        *p++ = 'n';
        break;
      case '\f':
        *p++ = 'f';
        break;
      case '\r':
        *p++ = 'r';
        break;
      default:
        *p++ = 'u';
        *p++ = '0';
        *p++ = '0';
        *p++ = kHex[(c >> 4) & 0xF];
        *p++ = kHex[c & 0xF];
    }
    ++i;
    run = i;
  }
  flush(n);
  *p++ = '"';
  return p;
}

}  // namespace

void append_f64(std::string& out, double d) {
  char buf[kMaxNumberText];
  out.append(buf, format_f64(buf, d));
}

void append_f32(std::string& out, float f) {
  char buf[kMaxNumberText];
  out.append(buf, format_f32(buf, f));
}

void append_i64(std::string& out, std::int64_t i) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, i).ptr);
}

void append_u64(std::string& out, std::uint64_t u) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, u).ptr);
}

void append_quoted(std::string& out, std::string_view s) {
  std::size_t old = out.size();
  // Grows to the worst case and trims after writing. s must not view out itself, since this resize
  // may move its bytes.
  out.resize(old + quoted_bound(s.size()));
  char* end = write_quoted(out.data() + old, s);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

// Doubling keeps repeated growth cheap; len_ + n covers a single request larger than that.
// Pointers taken into the buffer earlier are void afterwards.
void Writer::grow(std::size_t n) { buf_.resize(std::max(buf_.size() * 2, len_ + n)); }

void Writer::key(std::string_view k) {
  char* p = separate(room(quoted_bound(k.size()) + 1));
  p = write_quoted(p, k);
  *p++ = ':';
  commit(p);
  // Set after separate(), which clears it, so that the value that follows gets no comma.
  after_key_ = true;
}

void Writer::signed_value(std::int64_t i) {
  // A 64-bit integer, signed or unsigned, takes at most 20 characters, so to_chars has room.
  char* p = separate(room(24));
  commit(std::to_chars(p, p + 24, i).ptr);
}

void Writer::unsigned_value(std::uint64_t u) {
  char* p = separate(room(24));
  commit(std::to_chars(p, p + 24, u).ptr);
}

void Writer::value(double d) {
  char* p = separate(room(kMaxNumberText));
  // The formatter needs a finite value: the text of an infinity has no exponent to parse.
  if (std::isfinite(d)) {
    commit(format_f64(p, d));
  } else {
    std::memcpy(p, "null", 4);
    commit(p + 4);
  }
}

void Writer::value(float f) {
  char* p = separate(room(kMaxNumberText));
  if (std::isfinite(f)) {
    // Formatted as a float, 0.1f gives 0.1; widened to double it would give 0.10000000149011612.
    commit(format_f32(p, f, signed_f32_exponents_));
  } else {
    std::memcpy(p, "null", 4);
    commit(p + 4);
  }
}

void Writer::value(std::string_view s) {
  char* p = separate(room(quoted_bound(s.size())));
  commit(write_quoted(p, s));
}

// Containers call back into this overload, so stack use grows with the nesting depth.
void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      null();
      break;
    case Value::Kind::Bool:
      value(v.as_bool());
      break;
    case Value::Kind::Int:
      value(v.as_int());
      break;
    case Value::Kind::UInt:
      value(v.as_uint());
      break;
    case Value::Kind::Float:
      value(v.as_float());
      break;
    case Value::Kind::String:
      value(std::string_view(v.as_string()));
      break;
    case Value::Kind::Array:
      begin_array();
      for (const auto& item : v.as_array()) value(item);
      end_array();
      break;
    case Value::Kind::Object:
      begin_object();
      for (const auto& m : v.as_object()) {
        // The string_view overload escapes the key; the one for literals would copy it raw.
        key(std::string_view(m.key));
        value(m.value);
      }
      end_object();
      break;
  }
}

std::string to_text(const Value& v) {
  Writer w;
  w.value(v);
  return w.take();
}

}  // namespace marlun::json
