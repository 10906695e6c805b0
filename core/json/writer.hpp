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
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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
// Commas come by themselves.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  void key(std::string_view k) {
    separate();
    append_quoted(out_, k);
    out_ += ':';
    after_key_ = true;
  }
  // A key written in the code: plain text that needs no escapes.
  template <std::size_t N>
  void key(const char (&k)[N]) {
    separate();
    out_ += '"';
    out_.append(k, N - 1);
    out_.append("\":", 2);
    after_key_ = true;
  }

  void null() {
    separate();
    out_ += "null";
  }
  void value(bool b) {
    separate();
    out_ += b ? "true" : "false";
  }
  template <std::integral I>
    requires(!std::same_as<I, bool>)
  void value(I i) {
    separate();
    if constexpr (std::is_signed_v<I>)
      append_i64(out_, static_cast<std::int64_t>(i));
    else
      append_u64(out_, static_cast<std::uint64_t>(i));
  }
  void value(double d);
  void value(float f);  // single precision: its own shortest form
  void value(std::string_view s) {
    separate();
    append_quoted(out_, s);
  }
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

  std::string& buffer() { return out_; }

 private:
  void separate() {
    if (after_key_) {
      after_key_ = false;
    } else if (!first_) {
      out_ += ',';
    }
    first_ = false;
  }
  void open(char c) {
    separate();
    out_ += c;
    first_ = true;
  }
  void close(char c) {
    out_ += c;
    first_ = false;
  }

  std::string& out_;
  bool first_ = true;
  bool after_key_ = false;
};

// The compact text of a value.
std::string to_text(const Value& v);

}  // namespace marlun::json
