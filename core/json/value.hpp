#pragma once
// A parsed JSON value, and the two ways of parsing JSON text into one.
//
// parse_value gives the form that command arguments arrive in: each object
// holds its keys once (the last of a repeated key wins), in ascending byte
// order. parse_document keeps every member in the order of the text, repeated
// keys included, and remembers where each value stands, so that a record read
// straight from a file can refuse a repeated field and say where it failed.
//
// Numbers keep their kind: a whole number of 0 and above is unsigned, a
// negative whole number signed, every other number (a fraction, an exponent,
// "-0", or a whole number beyond 64 bits) a double; parse_text_order alone
// reads "-0" as the unsigned 0.
//
// parse_text_order is parse_document for a record read the way its text runs
// (the proofing service's replies): nesting past the limit is passed over and
// left as a placeholder, and a syntax fault keeps the tree read before it, so
// that the record's reader can still report a failure that comes earlier in
// the text (core/json/strict.hpp, decode_text_order).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace marlun::json {

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };

  // Defined below Member: clang instantiates the variant's members at once
  // and needs Member complete by then.
  Value();
  Value(std::nullptr_t);
  Value(bool b);
  Value(std::int64_t i);
  Value(std::uint64_t u);
  Value(int i);
  Value(double d);
  Value(std::string s);
  Value(std::string_view s);
  Value(const char* s);
  Value(Array a);
  // Members are put into key order; the last of a repeated key wins.
  Value(Object o);

  static Value array(std::initializer_list<Value> items);
  static Value object(std::initializer_list<std::pair<std::string_view, Value>> members);
  // Keeps the members as given, in their order and with repeated keys.
  static Value unordered_object(Object o);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_number() const { return kind() == Kind::Int || kind() == Kind::UInt || kind() == Kind::Float; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  bool as_bool() const { return std::get<bool>(v_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(v_); }  // negative whole numbers only
  std::uint64_t as_uint() const { return std::get<std::uint64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // The member's value, or null when this is not an object or lacks the key;
  // with repeated keys (documents only), the last one.
  const Value* find(std::string_view key) const;

  // A whole number that fits the type, else nothing (also for doubles).
  std::optional<std::int64_t> to_i64() const;
  std::optional<std::uint64_t> to_u64() const;

  // Sorts every object by key and drops all but the last of a repeated key,
  // at every depth: the form parse_value gives.
  void normalize();

  friend bool operator==(const Value& a, const Value& b);

  // Where the value stands in the text it was parsed from, as byte offsets
  // (begin inclusive, end exclusive); both 0 for values made in code.
  std::uint32_t begin = 0;
  std::uint32_t end = 0;

 private:
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> v_;
};

struct Member {
  std::string key;
  Value value;
  std::uint32_t key_end = 0;  // byte offset just past the key's closing quote (documents only)
  friend bool operator==(const Member& a, const Member& b) { return a.key == b.key && a.value == b.value; }
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : v_(b) {}
inline Value::Value(std::uint64_t u) : v_(u) {}
inline Value::Value(int i) : Value(static_cast<std::int64_t>(i)) {}
inline Value::Value(double d) : v_(d) {}
inline Value::Value(std::string s) : v_(std::move(s)) {}
inline Value::Value(std::string_view s) : v_(std::string(s)) {}
inline Value::Value(const char* s) : v_(std::string(s)) {}
inline Value::Value(Array a) : v_(std::move(a)) {}
inline Value Value::array(std::initializer_list<Value> items) { return Value(Array(items)); }

// A JSON text that could not be parsed, with the place of the fault (line
// from 1, column counted in bytes from the start of the line).
struct ParseError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;
  std::size_t offset = 0;  // the byte offset that line and column were taken from
  // "<message> at line L column C"
  std::string display() const;
};

// Exactly one JSON value, with only space, tab, line feed and carriage return
// around it. Arrays and objects may nest at most 127 deep. The text must be
// UTF-8 and must not begin with a byte-order mark.
std::expected<Value, ParseError> parse_value(std::string_view text);
std::expected<Value, ParseError> parse_document(std::string_view text);
// A command's arguments: as parse_value gives them, but a key repeated in
// any object is refused ("duplicate field `x`" where the second stands):
// which of two values a call meant is not the program's to guess.
std::expected<Value, ParseError> parse_command_args(std::string_view text);

// What a reader reads of a value, so that parse_text_order builds no more
// than that: everything (an untyped value, a reader the toolkit cannot see
// into), the kind and place alone (a string, number or boolean reader, which
// refuses any array or object where it opens), each element and member alike
// (a list, a map), or a record's own members (codec.hpp and strict.hpp make
// these from the field tables). Content no value is made of is still checked as JSON.
struct Shape {
  enum class Kind : std::uint8_t { whole, kind_only, each, record };
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  Kind kind = Kind::whole;
  const void* table = nullptr;  // a record: its field table
  std::size_t count = 0;        // a record: its number of fields
  // each: the shape of every element (the index is unused); record: of field `index`.
  Shape (*part)(const void* table, std::size_t index) = nullptr;
  // record: the index of the field with this key, or npos.
  std::size_t (*field)(const void* table, std::string_view key) = nullptr;

  static constexpr Shape whole() { return {}; }
  static constexpr Shape kind_only() { return Shape{Kind::kind_only}; }
  template <Shape (*Element)()>
  static constexpr Shape each() {
    return Shape{Kind::each, nullptr, 0, [](const void*, std::size_t) { return Element(); }};
  }

  // An array's element: a record's surplus elements are refused by their
  // place alone.
  Shape element(std::size_t index) const;
};

// What parse_text_order read. An array or object that opens past 127 levels
// is passed over, unbuilt and uncounted however deep it goes, and stands in
// the tree as an empty one of its kind spanning its text, its begin listed in
// `deep`. After a syntax fault, `root` holds what was read before it: every
// array and object still open ends at kCut, and a key whose value never came
// holds a null that begins and ends there. Of what `shape` leaves out, a
// record's member it does not know is passed over (its key too), at any
// depth and uncounted, and an array or object that only its kind is read of
// stands as an empty one of its kind spanning its text; a record's member
// repeated is kept for its place only, since the reader refuses it there.
struct TextOrderTree {
  static constexpr std::uint32_t kCut = 0xFFFFFFFF;
  std::optional<Value> root;        // none when the fault came before any value
  std::vector<std::uint32_t> deep;  // ascending
  std::optional<ParseError> fault;
};
TextOrderTree parse_text_order(std::string_view text, Shape shape = Shape::whole());

// 1-based line and 0-based byte count within that line of a byte offset of
// the text; the column of an offset just past a character is that
// character's 1-based column.
std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t offset);

}  // namespace marlun::json
