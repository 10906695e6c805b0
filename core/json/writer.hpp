#pragma once
// Compact JSON text written straight into one growing buffer.
//
// Floats take the shortest form that reads back to the same value: a whole
// number keeps ".0" (8.0), magnitudes from 1e16 up (single precision: 1e13)
// and below 1e-5 (single precision: 1e-6) use an exponent (1e21, 1.5e-7). A
// value that is not finite is written as null. Strings get the standard
// escapes; bytes that are not valid UTF-8 become U+FFFD so that the text stays
// readable JSON.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/json/value.hpp"

namespace marlun::json {

void append_f64(std::string& out, double d);  // finite values only
void append_f32(std::string& out, float f);   // finite values only
void append_i64(std::string& out, std::int64_t i);
void append_u64(std::string& out, std::uint64_t u);
// The text as a quoted JSON string.
void append_quoted(std::string& out, std::string_view s);

// Writes one value; the caller keeps keys and values in the order it wants.
// Commas come by themselves. The text is taken out with take().
class Writer {
 public:
  explicit Writer(std::size_t capacity = 128) { buf_.resize(capacity); }
  // Writes on after the given text.
  explicit Writer(std::string text) : buf_(std::move(text)), len_(buf_.size()) { buf_.resize(len_ + 128); }

  // The text written so far; the writer is empty afterwards.
  std::string take() {
    buf_.resize(len_);
    len_ = 0;
    return std::move(buf_);
  }
  std::string_view view() const { return std::string_view(buf_.data(), len_); }

  // Single-precision exponents with their sign either way ("1e+13", "1e-7"),
  // as the culling measures are written; off, a positive one has none.
  void set_signed_f32_exponents(bool on) { signed_f32_exponents_ = on; }

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  void key(std::string_view k);
  // A key written in the code: plain text that needs no escapes.
  template <std::size_t N>
  void key(const char (&k)[N]) {
    char* p = room(N + 3);
    p = separate(p);
    *p++ = '"';
    std::memcpy(p, k, N - 1);
    p += N - 1;
    *p++ = '"';
    *p++ = ':';
    commit(p);
    after_key_ = true;
  }

  void null() { raw("null", 4); }
  void value(bool b) {
    if (b)
      raw("true", 4);
    else
      raw("false", 5);
  }
  template <std::integral I>
  requires(!std::same_as<I, bool>) void value(I i) {
    if constexpr (std::is_signed_v<I>)
      signed_value(static_cast<std::int64_t>(i));
    else
      unsigned_value(static_cast<std::uint64_t>(i));
  }
  void value(double d);
  void value(float f);  // single precision: its own shortest form
  void value(std::string_view s);
  void value(const std::string& s) { value(std::string_view(s)); }
  void value(const char* s) { value(std::string_view(s)); }
  // Objects in their stored order (key order for parsed or made values).
  void value(const Value& v);
  template <class T>
  void value(const std::optional<T>& o) {
    if (o)
      value(*o);
    else
      null();
  }
  template <class T>
  void value(const std::vector<T>& items) {
    begin_array();
    for (const auto& item : items) value(item);
    end_array();
  }

  template <class T>
  void field(std::string_view k, const T& v) {
    key(k);
    value(v);
  }
  template <std::size_t N, class T>
  void field(const char (&k)[N], const T& v) {
    key(k);
    value(v);
  }

 private:
  // Room for n more bytes plus a comma; gives the write position.
  char* room(std::size_t n) {
    if (len_ + n + 1 > buf_.size()) grow(n + 1);
    return buf_.data() + len_;
  }
  void commit(char* p) { len_ = static_cast<std::size_t>(p - buf_.data()); }
  void grow(std::size_t n);
  char* separate(char* p) {
    if (after_key_) {
      after_key_ = false;
    } else if (!first_) {
      *p++ = ',';
    }
    first_ = false;
    return p;
  }
  void raw(const char* s, std::size_t n) {
    char* p = separate(room(n));
    std::memcpy(p, s, n);
    commit(p + n);
  }
  void open(char c) {
    char* p = separate(room(1));
    *p++ = c;
    commit(p);
    first_ = true;
  }
  void close(char c) {
    char* p = room(1);
    *p++ = c;
    commit(p);
    first_ = false;
  }
  void signed_value(std::int64_t i);
  void unsigned_value(std::uint64_t u);

  std::string buf_;  // its size is the capacity in use; the text is the first len_ bytes
  std::size_t len_ = 0;
  bool first_ = true;
  bool after_key_ = false;
  bool signed_f32_exponents_ = false;
};

// The compact text of a value.
std::string to_text(const Value& v);

}  // namespace marlun::json
