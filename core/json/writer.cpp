#include "core/json/writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include <unicode/utf8.h>

namespace marlun::json {

namespace {

// Places the shortest round-trip digits of a finite, non-zero float.
// max_kk: largest decimal magnitude written without exponent; min_kk: the
// magnitude at and below which small values take an exponent.
template <class F>
void append_shortest(std::string& out, F f, int max_kk, int min_kk) {
  if (std::signbit(f)) {
    out += '-';
    f = -f;
  }
  if (f == 0) {
    out += "0.0";
    return;
  }
  char sci[48];
  auto res = std::to_chars(sci, sci + sizeof sci, f, std::chars_format::scientific);
  // sci is "d[.ddd]e[+-]XX"
  char digits[24];
  int length = 0;
  const char* p = sci;
  for (; p < res.ptr && *p != 'e'; ++p)
    if (*p != '.') digits[length++] = *p;
  int exp10 = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), res.ptr, exp10);
  int kk = exp10 + 1;  // 10^(kk-1) <= value < 10^kk
  int k = kk - length;
  if (k >= 0 && kk <= max_kk) {
    out.append(digits, length);
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_kk) {
    out.append(digits, kk);
    out += '.';
    out.append(digits + kk, length - kk);
  } else if (kk > min_kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out.append(digits, length);
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits + 1, length - 1);
    }
    out += 'e';
    append_i64(out, kk - 1);
  }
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

}  // namespace

void append_f64(std::string& out, double d) { append_shortest(out, d, 16, -5); }
void append_f32(std::string& out, float f) { append_shortest(out, f, 13, -6); }

void append_i64(std::string& out, std::int64_t i) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, r.ptr);
}

void append_u64(std::string& out, std::uint64_t u) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out.append(buf, r.ptr);
}

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  const std::int32_t n = static_cast<std::int32_t>(s.size());
  std::int32_t run = 0;  // start of the bytes not yet copied
  std::int32_t i = 0;
  while (i < n) {
    // Eight plain bytes at a time: none below 0x20, none '"', '\\' or above 0x7F.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, bytes + i, 8);
      constexpr std::uint64_t ones = 0x0101010101010101ull;
      constexpr std::uint64_t highs = 0x8080808080808080ull;
      std::uint64_t quote = w ^ (ones * '"');
      std::uint64_t slash = w ^ (ones * '\\');
      std::uint64_t special = ((w - ones * 0x20) | (quote - ones) | (slash - ones) | w) & highs & ~(w & highs ^ 0) ;
      special = (((w - ones * 0x20) & ~w) | ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | w) & highs;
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
      std::int32_t start = i;
      UChar32 c;
      U8_NEXT(bytes, i, n, c);
      if (c >= 0) continue;  // valid sequence: copied with the run
      out.append(s.data() + run, static_cast<std::size_t>(start - run));
      out += "\xEF\xBF\xBD";
      run = i;
      continue;
    }
    out.append(s.data() + run, static_cast<std::size_t>(i - run));
    char c = s[static_cast<std::size_t>(i)];
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', kHex[(c >> 4) & 0xF], kHex[c & 0xF]};
        out.append(esc, 6);
      }
    }
    ++i;
    run = i;
  }
  out.append(s.data() + run, static_cast<std::size_t>(n - run));
  out += '"';
}

void Writer::value(double d) {
  separate();
  if (std::isfinite(d))
    append_f64(out_, d);
  else
    out_ += "null";
}

void Writer::value(float f) {
  separate();
  if (std::isfinite(f))
    append_f32(out_, f);
  else
    out_ += "null";
}

void Writer::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: null(); break;
    case Value::Kind::Bool: value(v.as_bool()); break;
    case Value::Kind::Int: value(v.as_int()); break;
    case Value::Kind::UInt: value(v.as_uint()); break;
    case Value::Kind::Float: value(v.as_float()); break;
    case Value::Kind::String: value(std::string_view(v.as_string())); break;
    case Value::Kind::Array:
      begin_array();
      for (const auto& item : v.as_array()) value(item);
      end_array();
      break;
    case Value::Kind::Object:
      begin_object();
      for (const auto& m : v.as_object()) {
        key(m.key);
        value(m.value);
      }
      end_object();
      break;
  }
}

std::string to_text(const Value& v) {
  std::string out;
  Writer w(out);
  w.value(v);
  return out;
}

}  // namespace marlun::json
