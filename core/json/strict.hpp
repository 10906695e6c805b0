#pragma once
// Strict reading of records out of parsed JSON values, with fixed English
// failure texts ("missing field `x`", "invalid type: null, expected a
// boolean", ...).
//
// A record is described once, by a table of its fields in declared order;
// decode_record reads it from an object (members in the order the value holds
// them, unknown keys skipped, a second occurrence of a field refused, missing
// fields checked after the walk) or from an array of its fields in declared
// order. The first failure ends the read; nothing of a failed record is kept.
//
// Values parsed from a document (parse_document) carry their place in the
// text, and the failures found on them end with " at line L column C". Content
// that a tagged enumeration had to set aside before it knew its variant is
// read without places.
//
// decode_text_order reads a record as its text runs (a proofing reply): a
// member the record reads, or an untyped value, that reaches nesting past
// 127 levels fails with "recursion limit exceeded" where that level opens,
// while unknown members may nest at any depth (and, read by a type's codec,
// are passed over unbuilt); and of a syntax fault and the record's own
// failure, the one earlier in the text is the failure.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/value.hpp"

namespace marlun::json {

struct DecodeError {
  std::string reason;
  std::size_t line = 0;  // 0: the failure has no place
  std::size_t column = 0;
  // The reason, then " at line L column C" when the failure has a place.
  std::string display() const;
  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

template <class T>
using Decoded = std::expected<T, DecodeError>;
using DecodeStatus = std::expected<void, DecodeError>;

// How the value being read came about; decides the places and a few texts.
class Source {
 public:
  // A value that was parsed on its own (a command argument): no places.
  Source() = default;
  // A value parsed by parse_document from this text, which must outlive the read.
  explicit Source(std::string_view document) : text_(document), has_text_(true) {}
  // The tree parse_text_order read from this text; both must outlive the read.
  Source(std::string_view document, const TextOrderTree& tree)
      : text_(document), has_text_(true), deep_(tree.deep), fault_(tree.fault ? &*tree.fault : nullptr) {}

  // Content set aside by a tagged enumeration until its tag was known.
  Source set_aside() const {
    Source s = *this;
    s.set_aside_ = true;
    return s;
  }
  bool is_set_aside() const { return set_aside_; }
  bool is_document() const { return has_text_; }

  // A failure placed just past the byte offset (when places apply); in a
  // text cut by a syntax fault before that offset, the fault.
  DecodeError fail_at(std::string reason, std::size_t offset) const;

  // Whether `v` stands for nesting past the limit (text order only).
  bool is_deep(const Value& v) const;
  // The begin of the first such placeholder within `v`, if any.
  std::optional<std::size_t> first_deep_within(const Value& v) const;

 private:
  std::string_view text_;
  bool has_text_ = false;
  bool set_aside_ = false;
  std::span<const std::uint32_t> deep_;
  const ParseError* fault_ = nullptr;
};

// ---- Renderings ----

// How a found value is named inside "invalid type" and "invalid value":
// null, boolean `true`, integer `5`, floating point `1.0`, string "a\"b",
// sequence, map.
std::string describe_value(const Value& v);
// The text between double quotes, with \" \\ \n \r \t \0 and \u{…} escapes
// for control, unprintable and combining characters.
std::string debug_quoted(std::string_view s);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(std::span<const std::string_view> names);
// "struct X with 3 elements", "struct X with 1 element".
std::string with_elements(std::string_view expecting, std::size_t n);

// ---- Failures ----

DecodeError invalid_type(const Value& found, std::string_view expected, const Source& src);
DecodeError invalid_value(const Value& found, std::string_view expected, const Source& src);
DecodeError invalid_length(std::size_t n, std::string_view expected, const Value& container, const Source& src);
DecodeError missing_field(std::string_view name, const Value& object, const Source& src);
DecodeError duplicate_field(const Member& member, const Source& src);
DecodeError unknown_variant(std::string_view name, std::span<const std::string_view> names, const Value& found,
                            const Source& src);
// An array longer than the record it holds: `first_extra` is the first
// element too many, `read` the number of members read from the array.
DecodeError surplus_elements(const Value& array, std::size_t read, std::size_t first_extra, const Source& src);
// Entering a placeholder of nesting past the limit.
DecodeError recursion_limit(const Value& deep, const Source& src);

// ---- Plain values ----

Decoded<bool> read_bool(const Value& v, const Source& src);
Decoded<std::string> read_string(const Value& v, const Source& src);
// A path as a string, refused when it holds a NUL byte: the system would end
// the path there and act on a shorter one.
Decoded<std::string> read_path(const Value& v, const Source& src);
// The same, and absolute (beginning with "/"): a relative path would be
// taken from the working directory of the process, which nothing chose.
Decoded<std::string> read_absolute_path(const Value& v, const Source& src);
// A file name: one plain path component, not "." or "..", without "/" or
// NUL. Joined to a folder, it names an entry of that folder and nothing
// outside it.
Decoded<std::string> read_file_name(const Value& v, const Source& src);
// Sizes past any real user's, so that a crafted call or file cannot store
// megabytes where a line is meant: a name (of a folder, tag, title, preset)
// and a free text (a note, comment, description, address).
inline constexpr std::size_t kMaxNameBytes = 1024;
inline constexpr std::size_t kMaxTextBytes = std::size_t{1} << 20;

enum class TextFault : std::uint8_t { none, nul_byte, too_long };
// A name holds no NUL byte (a C string or a file name would end it there)
// and at most kMaxNameBytes; a free text at most kMaxTextBytes.
TextFault name_fault(std::string_view name);
TextFault free_text_fault(std::string_view text);
// "the name holds a NUL byte", "the name is longer than 1024 bytes"
std::string describe_fault(TextFault fault, std::string_view what, std::size_t limit);
// A string that is a name, or a free text, by the rules above.
Decoded<std::string> read_name(const Value& v, const Source& src);
Decoded<std::string> read_free_text(const Value& v, const Source& src);
Decoded<std::uint8_t> read_u8(const Value& v, const Source& src);
Decoded<std::uint16_t> read_u16(const Value& v, const Source& src);
Decoded<std::uint32_t> read_u32(const Value& v, const Source& src);
Decoded<std::uint64_t> read_u64(const Value& v, const Source& src);
Decoded<std::int64_t> read_i64(const Value& v, const Source& src);
Decoded<std::int8_t> read_i8(const Value& v, const Source& src);
// Any number, rounded to the nearest value of the type.
Decoded<float> read_f32(const Value& v, const Source& src);
Decoded<double> read_f64(const Value& v, const Source& src);
// Any value, carried as it is (objects in key order, last repeated key kept);
// refused when it reaches nesting past the limit.
Decoded<Value> read_any(const Value& v, const Source& src);

// A unit enumeration: a string naming the value, or an object whose only
// member has the name as key and null as value. Gives the name's index.
Decoded<std::size_t> read_unit_variant(const Value& v, const Source& src, std::span<const std::string_view> names);

template <class E, const auto& Names>
Decoded<E> read_unit_enum(const Value& v, const Source& src) {
  auto i = read_unit_variant(v, src, Names);
  if (!i) return std::unexpected(std::move(i.error()));
  return static_cast<E>(*i);
}

template <auto Read>
using read_result_t = typename std::invoke_result_t<decltype(Read), const Value&, const Source&>::value_type;

// Null gives nothing; anything else is read by Read.
template <auto Read>
Decoded<std::optional<read_result_t<Read>>> read_optional(const Value& v, const Source& src) {
  if (v.is_null()) return std::optional<read_result_t<Read>>{};
  auto r = Read(v, src);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<read_result_t<Read>>(std::move(*r));
}

// A JSON array of any length, each element read by Read.
template <auto Read>
Decoded<std::vector<read_result_t<Read>>> read_list(const Value& v, const Source& src) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence", src));
  if (src.is_deep(v)) return std::unexpected(recursion_limit(v, src));
  std::vector<read_result_t<Read>> out;
  out.reserve(v.as_array().size());
  for (const auto& item : v.as_array()) {
    auto r = Read(item, src);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

// A JSON object of free keys, each value read by Read, held by key bytes; a
// repeated key is no fault, its last value stays.
template <auto Read>
Decoded<std::map<std::string, read_result_t<Read>>> read_map(const Value& v, const Source& src) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "a map", src));
  if (src.is_deep(v)) return std::unexpected(recursion_limit(v, src));
  std::map<std::string, read_result_t<Read>> out;
  for (const Member& m : v.as_object()) {
    auto r = Read(m.value, src);
    if (!r) return std::unexpected(std::move(r.error()));
    out.insert_or_assign(m.key, std::move(*r));
  }
  return out;
}

std::string array_of_length(std::size_t n);  // "an array of length 3"

// A JSON array of exactly N elements, each read by Read.
template <auto Read, std::size_t N>
Decoded<std::array<read_result_t<Read>, N>> read_fixed(const Value& v, const Source& src) {
  if (!v.is_array()) return std::unexpected(invalid_type(v, array_of_length(N), src));
  if (src.is_deep(v)) return std::unexpected(recursion_limit(v, src));
  const auto& items = v.as_array();
  std::array<read_result_t<Read>, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    if (i >= items.size()) return std::unexpected(invalid_length(i, array_of_length(N), v, src));
    auto r = Read(items[i], src);
    if (!r) return std::unexpected(std::move(r.error()));
    out[i] = std::move(*r);
  }
  if (items.size() > N) return std::unexpected(surplus_elements(v, N, N, src));
  return out;
}

// ---- Records ----

// What a missing member means.
enum class Missing : std::uint8_t {
  Fail,     // "missing field" in an object, "invalid length" in a short array
  Default,  // the member keeps its default in both forms
  Absent,   // absent when the key is missing; an array must still hold it
};

class Writer;
class TsTypes;

// One row of a record's table, for reading and writing alike (core/json/codec.hpp
// fills the writing half from the member's type).
template <class T>
struct Field {
  std::string_view key;
  Missing missing;
  DecodeStatus (*read)(T& out, const Value& v, const Source& src);
  void (*write)(Writer& w, const T& in) = nullptr;  // the value only; the key is the table's
  bool (*present)(const T& in) = nullptr;           // null: always written
  std::string (*ts)(TsTypes& types) = nullptr;      // the member's TypeScript type
  Shape (*shape)() = nullptr;                       // what `read` reads of the value; null: all of it
};

// A record: its expectation text ("struct TextCond") and its fields in
// declared order. A default-constructed T holds every member's default.
template <class T, std::size_t N>
struct Record {
  std::string_view expecting;
  std::array<Field<T>, N> fields;
};

namespace detail {
template <class M>
struct member_of;
template <class C, class M>
struct member_of<M C::*> {
  using owner = C;
};

template <class T, std::size_t N>
Shape record_part(const void* table, std::size_t index) {
  const auto& field = static_cast<const Record<T, N>*>(table)->fields[index];
  return field.shape != nullptr ? field.shape() : Shape::whole();
}

template <class T, std::size_t N>
std::size_t record_field(const void* table, std::string_view key) {
  const auto& fields = static_cast<const Record<T, N>*>(table)->fields;
  for (std::size_t i = 0; i < N; ++i)
    if (fields[i].key == key) return i;
  return Shape::npos;
}

template <auto Member, auto Read>
DecodeStatus assign(typename member_of<decltype(Member)>::owner& out, const Value& v, const Source& src) {
  auto r = Read(v, src);
  if (!r) return std::unexpected(std::move(r.error()));
  out.*Member = std::move(*r);
  return {};
}
}  // namespace detail

// Reads the record's fields into `out` from an object (skipping the member
// named `skip`, the tag of a tagged enumeration) or from the array elements
// from index `first` on.
template <class T, std::size_t N>
DecodeStatus decode_fields(T& out, const Record<T, N>& rec, const Value& v, const Source& src,
                           std::string_view skip = {}, std::size_t first = 0) {
  if (src.is_deep(v)) return std::unexpected(recursion_limit(v, src));
  if (v.is_object()) {
    std::array<bool, N> seen{};
    for (const Member& m : v.as_object()) {
      if (!skip.empty() && m.key == skip) continue;
      std::size_t i = 0;
      while (i < N && rec.fields[i].key != m.key) ++i;
      if (i == N) continue;
      if (seen[i]) return std::unexpected(duplicate_field(m, src));
      seen[i] = true;
      auto r = rec.fields[i].read(out, m.value, src);
      if (!r) return r;
    }
    for (std::size_t i = 0; i < N; ++i)
      if (!seen[i] && rec.fields[i].missing == Missing::Fail)
        return std::unexpected(missing_field(rec.fields[i].key, v, src));
    return {};
  }
  if (v.is_array()) {
    const auto& items = v.as_array();
    std::size_t count = items.size() > first ? items.size() - first : 0;
    for (std::size_t i = 0; i < N; ++i) {
      if (i < count) {
        auto r = rec.fields[i].read(out, items[first + i], src);
        if (!r) return r;
      } else if (rec.fields[i].missing != Missing::Default) {
        return std::unexpected(invalid_length(i, with_elements(rec.expecting, N), v, src));
      }
    }
    if (count > N) return std::unexpected(surplus_elements(v, N, first + N, src));
    return {};
  }
  return std::unexpected(invalid_type(v, rec.expecting, src));
}

// What decode_record reads of a value: the record's fields, each as its row
// says; the table must outlive the shape.
template <class T, std::size_t N>
Shape record_shape(const Record<T, N>& rec) {
  return Shape{Shape::Kind::record, &rec, N, &detail::record_part<T, N>, &detail::record_field<T, N>};
}

template <class T, std::size_t N>
Decoded<T> decode_record(const Value& v, const Source& src, const Record<T, N>& rec) {
  T out{};
  auto r = decode_fields(out, rec, v, src);
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

template <class T, const auto& Rec>
Decoded<T> read_record(const Value& v, const Source& src) {
  return decode_record<T>(v, src, Rec);
}

// ---- Tagged enumerations ----

// The variant named by a tag value: a string naming it; in content set aside,
// also the variant's index as an unsigned integer.
Decoded<std::size_t> read_variant_tag(const Value& v, const Source& src, std::span<const std::string_view> names);

// Internally tagged enumeration: an object whose member `tag` names the
// variant (anywhere among its members), or an array whose first element does.
// `expecting` is "internally tagged enum X". The variant's content is then
// read from the same value with decode_fields(..., src.set_aside(), tag, 1)
// or checked with expect_no_content.
Decoded<std::size_t> read_internal_tag(const Value& v, const Source& src, std::string_view tag,
                                       std::span<const std::string_view> names, std::string_view expecting);

// A variant without members: an object's other members are ignored, but an
// array must end after its tag.
DecodeStatus expect_no_content(const Value& v, const Source& set_aside);

// Parses a whole document and reads it with `read` (a syntax fault is the
// failure), with places in the failures.
template <class T, class Read>
Decoded<T> decode_document(std::string_view text, Read read) {
  auto parsed = parse_document(text);
  if (!parsed) return std::unexpected(DecodeError{parsed.error().message, parsed.error().line, parsed.error().column});
  return read(*parsed, Source(text));
}

// Parses a whole text in text order (parse_text_order) and reads it with
// `read`: a syntax fault is the failure unless `read` fails earlier in the
// text. `shape` says what `read` reads (the form without a reader in
// codec.hpp gives a codec's own).
template <class T, class Read>
Decoded<T> decode_text_order(std::string_view text, Read read, Shape shape = Shape::whole()) {
  const TextOrderTree tree = parse_text_order(text, shape);
  auto syntax = [&] { return DecodeError{tree.fault->message, tree.fault->line, tree.fault->column}; };
  if (!tree.root) return std::unexpected(syntax());
  Decoded<T> r = read(*tree.root, Source(text, tree));
  if (r && tree.fault) return std::unexpected(syntax());
  return r;
}

}  // namespace marlun::json
