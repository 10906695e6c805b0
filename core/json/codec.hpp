#pragma once
// One table per record, read and written alike, and the TypeScript form of
// the same table for the front end's generated types.
//
// A member's type picks its codec: bool, strings, integers, floats, Value,
// absolute paths (std::filesystem::path), std::optional, std::vector, std::array, enumerations that name their values
// (json_enum_names), records that give their table (json_record), and any type
// with a Codec specialisation of its own. A table row names the key once:
//
//   struct Entry { std::string key; std::optional<std::int64_t> size; };
//   constexpr auto json_record(const Entry*) {
//     return json::record<Entry>("struct Entry", json::field<&Entry::key>("key"),
//                                json::field<&Entry::size>("size"));
//   }
//
// A std::optional member may be missing when read (its key may be left out);
// written, it is null unless the row says json::skip_none.

#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/args.hpp"
#include "core/json/strict.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"

namespace marlun::json {

// ---- TypeScript declarations ----

// The named declarations a set of types needs, each once, in the order first
// asked for. A second, different type under a taken name is a programming
// error (std::logic_error): generated names must be unambiguous.
class TsTypes {
 public:
  enum class Kind : std::uint8_t { Interface, Alias };
  // Declares `name` made by `make` (an interface's "{ ... }", or any type
  // expression for an alias), which runs once; the name is taken before it
  // runs, so a type may refer to itself.
  std::string declare(std::string_view name, const void* identity, const std::function<std::string(TsTypes&)>& make,
                      Kind kind = Kind::Interface);
  // Every declaration, exported.
  std::string text() const;

 private:
  struct Decl {
    std::string name;
    const void* identity = nullptr;
    std::string body;
    Kind kind = Kind::Interface;
  };
  std::vector<Decl> decls_;
  std::map<std::string, std::size_t, std::less<>> by_name_;
};

// "a" or "\"a-b\"": a key as it stands in a TypeScript object type.
std::string ts_key(std::string_view key);
// A union wrapped in parentheses before "[]" is put after it.
std::string ts_array_of(std::string_view element);

// ---- Codecs ----

template <class T>
struct Codec;

template <class T>
concept Codable = requires(Writer& w, const T& t, const Value& v, const Source& s, TsTypes& ts) {
  { Codec<T>::read(v, s) } -> std::same_as<Decoded<T>>;
  Codec<T>::write(w, t);
  { Codec<T>::ts(ts) } -> std::convertible_to<std::string>;
};

// The reply of a command that answers nothing.
struct Null {
  friend bool operator==(const Null&, const Null&) = default;
};

template <>
struct Codec<Null> {
  static Decoded<Null> read(const Value& v, const Source& s) {
    if (!v.is_null()) return std::unexpected(invalid_type(v, "unit", s));
    return Null{};
  }
  static void write(Writer& w, const Null&) { w.null(); }
  static std::string ts(TsTypes&) { return "null"; }
  static Shape shape() { return Shape::kind_only(); }
};

template <>
struct Codec<bool> {
  static Decoded<bool> read(const Value& v, const Source& s) { return read_bool(v, s); }
  static void write(Writer& w, bool b) { w.value(b); }
  static std::string ts(TsTypes&) { return "boolean"; }
  static Shape shape() { return Shape::kind_only(); }
};

template <>
struct Codec<std::string> {
  static Decoded<std::string> read(const Value& v, const Source& s) { return read_string(v, s); }
  static void write(Writer& w, const std::string& t) { w.value(t); }
  static std::string ts(TsTypes&) { return "string"; }
  static Shape shape() { return Shape::kind_only(); }
};

// A path handed in from outside: absolute and without NUL bytes. Written as
// its text, bytes that are not UTF-8 replaced.
template <>
struct Codec<std::filesystem::path> {
  static Decoded<std::filesystem::path> read(const Value& v, const Source& s) {
    auto r = read_absolute_path(v, s);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::filesystem::path(std::move(*r));
  }
  static void write(Writer& w, const std::filesystem::path& p) { w.value(p.native()); }
  static std::string ts(TsTypes&) { return "string"; }
  static Shape shape() { return Shape::kind_only(); }
};

template <class I, auto Read>
struct IntegerCodec {
  static Decoded<I> read(const Value& v, const Source& s) { return Read(v, s); }
  static void write(Writer& w, I i) { w.value(i); }
  static std::string ts(TsTypes&) { return "number"; }
  static Shape shape() { return Shape::kind_only(); }
};
template <>
struct Codec<std::uint8_t> : IntegerCodec<std::uint8_t, read_u8> {};
template <>
struct Codec<std::uint16_t> : IntegerCodec<std::uint16_t, read_u16> {};
template <>
struct Codec<std::uint32_t> : IntegerCodec<std::uint32_t, read_u32> {};
template <>
struct Codec<std::uint64_t> : IntegerCodec<std::uint64_t, read_u64> {};
template <>
struct Codec<std::int64_t> : IntegerCodec<std::int64_t, read_i64> {};
template <>
struct Codec<std::int8_t> : IntegerCodec<std::int8_t, read_i8> {};

template <>
struct Codec<float> {
  static Decoded<float> read(const Value& v, const Source& s) { return read_f32(v, s); }
  static void write(Writer& w, float f) { w.value(f); }
  static std::string ts(TsTypes&) { return "number"; }
  static Shape shape() { return Shape::kind_only(); }
};
template <>
struct Codec<double> {
  static Decoded<double> read(const Value& v, const Source& s) { return read_f64(v, s); }
  static void write(Writer& w, double d) { w.value(d); }
  static std::string ts(TsTypes&) { return "number"; }
  static Shape shape() { return Shape::kind_only(); }
};

template <>
struct Codec<Value> {
  static Decoded<Value> read(const Value& v, const Source& s) { return read_any(v, s); }
  static void write(Writer& w, const Value& v) { w.value(v); }
  static std::string ts(TsTypes&) { return "unknown"; }
};

// What a type's reader reads of a value (parse_text_order): a codec's own
// shape(), or all of it for a codec that gives none.
template <class T>
Shape shape_of() {
  if constexpr (requires { Codec<T>::shape(); })
    return Codec<T>::shape();
  else
    return Shape::whole();
}

template <class T>
struct Codec<std::optional<T>> {
  static Decoded<std::optional<T>> read(const Value& v, const Source& s) {
    if (v.is_null()) return std::optional<T>{};
    auto r = Codec<T>::read(v, s);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<T>(std::move(*r));
  }
  static void write(Writer& w, const std::optional<T>& o) {
    if (o)
      Codec<T>::write(w, *o);
    else
      w.null();
  }
  static std::string ts(TsTypes& t) { return Codec<T>::ts(t) + " | null"; }
  static Shape shape() { return shape_of<T>(); }
};

template <class T>
struct Codec<std::vector<T>> {
  static Decoded<std::vector<T>> read(const Value& v, const Source& s) { return read_list<Codec<T>::read>(v, s); }
  static void write(Writer& w, const std::vector<T>& items) {
    w.begin_array();
    for (const auto& item : items) Codec<T>::write(w, item);
    w.end_array();
  }
  static std::string ts(TsTypes& t) { return ts_array_of(Codec<T>::ts(t)); }
  static Shape shape() { return Shape::each<&shape_of<T>>(); }
};

// An object of free keys, written in key order.
template <class T>
struct Codec<std::map<std::string, T>> {
  static Decoded<std::map<std::string, T>> read(const Value& v, const Source& s) {
    return read_map<Codec<T>::read>(v, s);
  }
  static void write(Writer& w, const std::map<std::string, T>& entries) {
    w.begin_object();
    for (const auto& [key, value] : entries) {
      w.key(key);
      Codec<T>::write(w, value);
    }
    w.end_object();
  }
  static std::string ts(TsTypes& t) { return "Record<string, " + Codec<T>::ts(t) + ">"; }
  static Shape shape() { return Shape::each<&shape_of<T>>(); }
};

template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
  static Decoded<std::array<T, N>> read(const Value& v, const Source& s) { return read_fixed<Codec<T>::read, N>(v, s); }
  static void write(Writer& w, const std::array<T, N>& items) {
    w.begin_array();
    for (const auto& item : items) Codec<T>::write(w, item);
    w.end_array();
  }
  static std::string ts(TsTypes& t) {
    std::string out = "[";
    const std::string element = Codec<T>::ts(t);
    for (std::size_t i = 0; i < N; ++i) out += (i ? ", " : "") + element;
    return out + "]";
  }
  static Shape shape() { return Shape::each<&shape_of<T>>(); }
};

// Unit enumerations name their values in declaration order:
//   constexpr std::span<const std::string_view> json_enum_names(const Shape*) { return kShapeNames; }
template <class E>
concept NamedEnum = std::is_enum_v<E> && requires {
  json_enum_names(static_cast<const E*>(nullptr));
};

std::string ts_string_union(std::span<const std::string_view> names);

template <NamedEnum E>
struct Codec<E> {
  static constexpr std::span<const std::string_view> names() { return json_enum_names(static_cast<const E*>(nullptr)); }
  static Decoded<E> read(const Value& v, const Source& s) {
    auto i = read_unit_variant(v, s, names());
    if (!i) return std::unexpected(std::move(i.error()));
    return static_cast<E>(*i);
  }
  static void write(Writer& w, E e) { w.value(names()[static_cast<std::size_t>(e)]); }
  static std::string ts(TsTypes&) { return ts_string_union(names()); }
};

// ---- Records ----

template <class T>
concept HasRecord = requires {
  json_record(static_cast<const T*>(nullptr));
};

// How a row writes a std::optional that holds nothing.
enum class WriteNone : std::uint8_t { AsNull, Skip };
inline constexpr WriteNone skip_none = WriteNone::Skip;

namespace detail {

template <class M>
struct is_optional : std::false_type {};
template <class M>
struct is_optional<std::optional<M>> : std::true_type {};

template <auto Member>
using member_type_t =
    std::remove_cvref_t<decltype(std::declval<typename member_of<decltype(Member)>::owner&>().*Member)>;

template <auto Member>
void write_member(Writer& w, const typename member_of<decltype(Member)>::owner& in) {
  Codec<member_type_t<Member>>::write(w, in.*Member);
}

template <auto Member>
bool member_present(const typename member_of<decltype(Member)>::owner& in) {
  return (in.*Member).has_value();
}

template <auto Member>
std::string member_ts(TsTypes& t) {
  return Codec<member_type_t<Member>>::ts(t);
}

// Whether values of T can be written, without making any record's table.
template <class T>
    struct has_codec : std::bool_constant < requires {
  sizeof(Codec<T>);
} > {};
template <class T>
struct has_codec<std::optional<T>> : has_codec<T> {};
template <class T>
struct has_codec<std::vector<T>> : has_codec<T> {};
template <class T, std::size_t N>
struct has_codec<std::array<T, N>> : has_codec<T> {};

template <auto Member>
constexpr Missing default_missing() {
  return is_optional<member_type_t<Member>>::value ? Missing::Absent : Missing::Fail;
}

}  // namespace detail

// A row read and written by the member's own codec. A std::optional member
// may be missing unless told otherwise.
template <auto Member>
constexpr Field<typename detail::member_of<decltype(Member)>::owner> field(
    std::string_view key, Missing missing = detail::default_missing<Member>(), WriteNone none = WriteNone::AsNull) {
  using M = detail::member_type_t<Member>;
  Field<typename detail::member_of<decltype(Member)>::owner> f{key, missing, &detail::assign<Member, Codec<M>::read>};
  f.write = &detail::write_member<Member>;
  f.ts = &detail::member_ts<Member>;
  f.shape = &shape_of<M>;
  if constexpr (detail::is_optional<M>::value) {
    if (none == WriteNone::Skip) f.present = &detail::member_present<Member>;
  }
  return f;
}

template <auto Member>
constexpr Field<typename detail::member_of<decltype(Member)>::owner> field(std::string_view key, WriteNone none) {
  return field<Member>(key, detail::default_missing<Member>(), none);
}

// A row with a reader of its own (a record-specific refusal or range); it is
// written by the member's codec when its type has one.
template <auto Member, auto Read>
constexpr Field<typename detail::member_of<decltype(Member)>::owner> field(std::string_view key,
                                                                           Missing missing = Missing::Fail,
                                                                           WriteNone none = WriteNone::AsNull) {
  using M = detail::member_type_t<Member>;
  Field<typename detail::member_of<decltype(Member)>::owner> f{key, missing, &detail::assign<Member, Read>};
  if constexpr (detail::has_codec<M>::value) {
    f.write = &detail::write_member<Member>;
    f.ts = &detail::member_ts<Member>;
    if constexpr (detail::is_optional<M>::value) {
      if (none == WriteNone::Skip) f.present = &detail::member_present<Member>;
    }
  }
  return f;
}

template <class T, class... F>
constexpr Record<T, sizeof...(F)> record(std::string_view expecting, F... fields) {
  return Record<T, sizeof...(F)>{expecting, {{fields...}}};
}

// The record's members, keys in the table's order, into an object already open
// (the content of a tagged enumeration's variant follows its tag).
template <class T, std::size_t N>
void write_members(Writer& w, const Record<T, N>& rec, const T& in) {
  for (const auto& f : rec.fields) {
    if (f.present != nullptr && !f.present(in)) continue;
    w.key(f.key);
    f.write(w, in);
  }
}

// The record as an object.
template <class T, std::size_t N>
void write_fields(Writer& w, const Record<T, N>& rec, const T& in) {
  w.begin_object();
  write_members(w, rec, in);
  w.end_object();
}

// "struct Name" gives the interface Name; any other expectation text (the
// content of an enumeration's variant) is written in place.
std::optional<std::string_view> ts_interface_name(std::string_view expecting);

template <class T, std::size_t N>
std::string ts_object(const Record<T, N>& rec, TsTypes& t, std::string_view indent = "  ") {
  std::string out = "{";
  for (const auto& f : rec.fields) {
    out += "\n";
    out += indent;
    out += ts_key(f.key);
    if (f.missing != Missing::Fail) out += "?";
    out += ": ";
    out += f.ts != nullptr ? f.ts(t) : std::string("unknown");
    out += ";";
  }
  out += rec.fields.empty() ? "}" : "\n}";
  return out;
}

// One variant of an internally tagged enumeration: its tag first, then the
// members of its table (none for a variant without members).
std::string ts_tagged_object(std::string_view tag, std::string_view name, std::string_view members_object = "{}");

template <class T, std::size_t N>
std::string ts_record(const Record<T, N>& rec, TsTypes& t) {
  auto name = ts_interface_name(rec.expecting);
  // An empty interface would take any object; a record without fields takes none.
  if constexpr (N == 0) {
    if (!name) return "Record<string, never>";
    return t.declare(
        *name, &rec, [](TsTypes&) { return std::string("Record<string, never>"); }, TsTypes::Kind::Alias);
  } else {
    if (!name) return ts_object(rec, t, "  ");
    return t.declare(*name, &rec, [&rec](TsTypes& types) { return ts_object(rec, types); });
  }
}

// The record's table, made when first used: a record may hold itself (a tree
// node's children), so nothing may need the table while it is being made.
template <HasRecord T>
inline constexpr auto record_of = json_record(static_cast<const T*>(nullptr));

// A record that its format allows as an object only: its array form is
// refused. Declared beside the table:
//   constexpr bool json_object_only(const Entry*) { return true; }
template <class T>
concept ObjectOnlyRecord = requires {
  requires json_object_only(static_cast<const T*>(nullptr));
};

template <HasRecord T>
struct Codec<T> {
  static Decoded<T> read(const Value& v, const Source& s) {
    if constexpr (ObjectOnlyRecord<T>)
      if (v.is_array()) return std::unexpected(invalid_type(v, record_of<T>.expecting, s));
    return decode_record<T>(v, s, record_of<T>);
  }
  static void write(Writer& w, const T& t) { write_fields(w, record_of<T>, t); }
  static std::string ts(TsTypes& t) { return ts_record(record_of<T>, t); }
  static Shape shape() { return record_shape(record_of<T>); }
};

// A whole text read in text order by the type's codec, building only what
// the codec reads: a record's unknown members are passed over unbuilt.
template <Codable T>
Decoded<T> decode_text_order(std::string_view text) {
  return decode_text_order<T>(text, Codec<T>::read, shape_of<T>());
}

// The value as compact JSON text.
template <Codable T>
std::string to_json(const T& value, std::size_t capacity = 128) {
  Writer w(capacity);
  Codec<T>::write(w, value);
  return w.take();
}

// ---- Command arguments ----

// Reads a command's arguments key by key in the table's order: a row that may
// be missing takes nothing when its key is missing or null; the others must
// be there (null is then a value like any other). The first failure is the
// call's rejection text.
template <class T, std::size_t N>
std::expected<void, std::string> decode_args(T& out, const Record<T, N>& rec, const CommandArgs& args,
                                             std::string_view command) {
  for (const auto& f : rec.fields) {
    const Value* v = nullptr;
    if (f.missing == Missing::Fail) {
      auto found = required_arg(args, command, f.key);
      if (!found) return std::unexpected(std::move(found.error()));
      v = *found;
    } else {
      auto found = optional_arg(args, command, f.key);
      if (!found) return std::unexpected(std::move(found.error()));
      if (*found == nullptr) continue;
      v = *found;
    }
    if (auto r = f.read(out, *v, Source()); !r) return std::unexpected(invalid_args(f.key, command, r.error().reason));
  }
  return {};
}

}  // namespace marlun::json
