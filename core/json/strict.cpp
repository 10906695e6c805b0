/*
 * Turns parsed JSON values into checked C++ values, or into a DecodeError that says what was
 * found, what was expected and where. A reader tests the kind of the value first and its range or
 * content second, then hands a refusal to one of the failure builders. Those word the reason and
 * choose a byte offset, and Source::fail_at decides whether that offset becomes a line and column,
 * is dropped, or gives way to an earlier syntax fault. A tagged enumeration takes two steps:
 * read_internal_tag finds the variant, then its content is read or checked with a set-aside
 * Source. The readers keep no state between calls; what they share travels in the const Source.
 */
#include "core/json/strict.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/json/writer.hpp"

namespace marlun::json {

std::string DecodeError::display() const {
  if (line == 0) return reason;
  return fmt::format("{} at line {} column {}", reason, line, column);
}

// The reason is kept when the offset equals that of the syntax fault; only an offset beyond the
// fault hands the failure over to it.
DecodeError Source::fail_at(std::string reason, std::size_t offset) const {
  // A set-aside Source still holds the text, so having text is not enough to give a place. This
  // test also comes before the fault is looked at, so set-aside content keeps its own reason.
  if (!has_text_ || set_aside_) return DecodeError{std::move(reason), 0, 0};
  // Failures are found in the order of the text, so the first one past the
  // fault means the fault came first.
  if (fault_ != nullptr && offset > fault_->offset) return DecodeError{fault_->message, fault_->line, fault_->column};
  // Values carry byte offsets only; the line and column are worked out here, once a read has
  // already failed.
  auto [line, column] = line_and_column(text_, offset);
  return DecodeError{std::move(reason), line, column};
}

// Placeholders are known by where they begin, so v.begin must match an entry exactly. The binary
// search needs deep_ in ascending order, as does first_deep_within.
bool Source::is_deep(const Value& v) const {
  if (deep_.empty() || !(v.is_array() || v.is_object())) return false;
  return std::binary_search(deep_.begin(), deep_.end(), v.begin);
}

// Finds the first entry at or after v.begin and accepts it only before v.end, so v itself counts
// and a neighbour starting at v.end does not. With entries 40 and 90, a value spanning 50 to 95
// gives 90, and one spanning 50 to 90 gives nothing.
std::optional<std::size_t> Source::first_deep_within(const Value& v) const {
  auto it = std::lower_bound(deep_.begin(), deep_.end(), v.begin);
  if (it == deep_.end() || *it >= v.end) return std::nullopt;
  return *it;
}

// ---- Renderings ----

namespace {

bool is_unprintable(UChar32 c) {
  // Printable ASCII is answered without asking ICU for the category.
  if (c >= 0x20 && c < 0x7F) return false;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_GENERAL_OTHER_TYPES:  // unassigned
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    // Spaces such as U+00A0 look like a plain space in a message, so they are escaped to be told
    // apart.
    case U_SPACE_SEPARATOR:
      return c != ' ';
    default:
      return false;
  }
}

// NaN and the infinities are spelled out here, so append_f64 is given finite numbers only.
void append_float_name(std::string& out, double d) {
  if (std::isnan(d))
    out += "NaN";
  else if (std::isinf(d))
    out += d < 0 ? "-inf" : "inf";
  else
    append_f64(out, d);
}

}  // namespace

std::string debug_quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  const std::int32_t n = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  while (i < n) {
    // U8_NEXT moves i past the whole code point; start keeps its first byte so that the original
    // bytes can be copied unchanged below.
    std::int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, n, c);
    // Ill-formed UTF-8 comes back as a negative code point. It is replaced by U+FFFD, whose UTF-8
    // bytes follow, so the output stays valid UTF-8.
    if (c < 0) {
      out += "\xEF\xBF\xBD";
      continue;
    }
    // Each continue goes on with the while loop, so a character escaped here does not reach the
    // copy below.
    switch (c) {
      case '\0':
        out += "\\0";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      default:
        break;
    }
    if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) || is_unprintable(c)) {
      fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      out.append(s.data() + start, static_cast<std::size_t>(i - start));
    }
  }
  out += '"';
  return out;
}

std::string describe_value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Kind::Int:
      return fmt::format("integer `{}`", v.as_int());
    case Value::Kind::UInt:
      return fmt::format("integer `{}`", v.as_uint());
    case Value::Kind::Float: {
      std::string out = "floating point `";
      append_float_name(out, v.as_float());
      out += '`';
      return out;
    }
    case Value::Kind::String:
      return "string " + debug_quoted(v.as_string());
    case Value::Kind::Array:
      return "sequence";
    case Value::Kind::Object:
      return "map";
  }
  // Reached only by a kind outside the cases above; a function that returns a string must not run
  // off its end.
  return "map";
}

// One and two names have wordings of their own. An empty list takes the loop's path and gives "one
// of " with nothing after it.
std::string expected_names(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

// Only 1 takes the singular, so 0 reads "with 0 elements".
std::string with_elements(std::string_view expecting, std::size_t n) {
  return fmt::format("{} with {} element{}", expecting, n, n == 1 ? "" : "s");
}

std::string array_of_length(std::size_t n) { return fmt::format("an array of length {}", n); }

// ---- Failures ----

DecodeError invalid_type(const Value& found, std::string_view expected, const Source& src) {
  // An array or object is refused before it is entered.
  std::size_t at = found.is_array() || found.is_object() ? found.begin : found.end;
  return src.fail_at(fmt::format("invalid type: {}, expected {}", describe_value(found), expected), at);
}

DecodeError invalid_value(const Value& found, std::string_view expected, const Source& src) {
  return src.fail_at(fmt::format("invalid value: {}, expected {}", describe_value(found), expected), found.end);
}

// Placed at the end of the container, where its length is settled. read_bounded also passes a
// string as the container, with its byte count as n.
DecodeError invalid_length(std::size_t n, std::string_view expected, const Value& container, const Source& src) {
  return src.fail_at(fmt::format("invalid length {}, expected {}", n, expected), container.end);
}

// An object can lack a field only once all its members have been seen, hence the place at its end.
DecodeError missing_field(std::string_view name, const Value& object, const Source& src) {
  return src.fail_at(fmt::format("missing field `{}`", name), object.end);
}

// Placed after the repeated key and before its value, because callers refuse the member without
// reading that value.
DecodeError duplicate_field(const Member& member, const Source& src) {
  return src.fail_at(fmt::format("duplicate field `{}`", member.key), member.key_end);
}

DecodeError unknown_variant(std::string_view name, std::span<const std::string_view> names, const Value& found,
                            const Source& src) {
  return src.fail_at(fmt::format("unknown variant `{}`, expected {}", name, expected_names(names)), found.end);
}

DecodeError recursion_limit(const Value& deep, const Source& src) {
  // One past the first byte, which is just after the opening bracket; read_any uses the same
  // offset.
  return src.fail_at("recursion limit exceeded", deep.begin + 1);
}

// The caller must have checked that items[first_extra] exists, and read must not exceed
// first_extra.
DecodeError surplus_elements(const Value& array, std::size_t read, std::size_t first_extra, const Source& src) {
  const auto& items = array.as_array();
  // Asked before is_document, since a set-aside Source may answer yes to both.
  if (src.is_set_aside()) {
    // The difference first_extra - read is the number of leading elements that are not members,
    // such as the tag. For a tag and four elements read into two members, first_extra is 3 and
    // read is 2, so the count is 5 - 1 = 4: "invalid length 4, expected 2 elements in sequence".
    std::size_t count = items.size() - (first_extra - read);
    return DecodeError{
        fmt::format("invalid length {}, expected {} element{} in sequence", count, read, read == 1 ? "" : "s")};
  }
  // The fault is placed at the first element too many, not at the end of the array.
  if (src.is_document()) return src.fail_at("trailing characters", items[first_extra].begin + 1);
  return DecodeError{fmt::format("invalid length {}, expected fewer elements in array", items.size())};
}

// ---- Plain values ----

Decoded<bool> read_bool(const Value& v, const Source& src) {
  if (!v.is_bool()) return std::unexpected(invalid_type(v, "a boolean", src));
  return v.as_bool();
}

Decoded<std::string> read_string(const Value& v, const Source& src) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string", src));
  return v.as_string();
}

Decoded<std::string> read_path(const Value& v, const Source& src) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string", src));
  if (v.as_string().find('\0') != std::string::npos)
    return std::unexpected(invalid_value(v, "a path without NUL bytes", src));
  return v.as_string();
}

// Length is tested first, so a name that is too long and also holds a NUL counts as too long, and
// read_bounded does not quote it. The limit counts bytes, not characters: 1024 pass, 1025 fail.
TextFault name_fault(std::string_view name) {
  if (name.size() > kMaxNameBytes) return TextFault::too_long;
  if (name.find('\0') != std::string_view::npos) return TextFault::nul_byte;
  return TextFault::none;
}

// A NUL byte is no fault in free text; only the size is judged.
TextFault free_text_fault(std::string_view text) {
  return text.size() > kMaxTextBytes ? TextFault::too_long : TextFault::none;
}

// The limit appears only in the wording for too_long, and TextFault::none gives an empty string.
std::string describe_fault(TextFault fault, std::string_view what, std::size_t limit) {
  switch (fault) {
    case TextFault::none:
      break;
    case TextFault::nul_byte:
      return fmt::format("the {} holds a NUL byte", what);
    case TextFault::too_long:
      return fmt::format("the {} is longer than {} bytes", what, limit);
  }
  return {};
}

namespace {

// The text is never quoted back when too long: the failure would carry it whole.
Decoded<std::string> read_bounded(const Value& v, const Source& src, TextFault (*fault_of)(std::string_view),
                                  std::string_view what, std::size_t limit) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string", src));
  // The rule lies wholly in fault_of; what and limit only shape the message. A caller must
  // therefore pass the same limit that its fault function applies.
  switch (fault_of(v.as_string())) {
    case TextFault::none:
      return v.as_string();
    case TextFault::nul_byte:
      return std::unexpected(invalid_value(v, fmt::format("a {} without NUL bytes", what), src));
    case TextFault::too_long:
      return std::unexpected(
          invalid_length(v.as_string().size(), fmt::format("a {} of at most {} bytes", what, limit), v, src));
  }
  return v.as_string();
}

}  // namespace

Decoded<std::string> read_name(const Value& v, const Source& src) {
  return read_bounded(v, src, name_fault, "name", kMaxNameBytes);
}

Decoded<std::string> read_free_text(const Value& v, const Source& src) {
  return read_bounded(v, src, free_text_fault, "text", kMaxTextBytes);
}

Decoded<std::string> read_absolute_path(const Value& v, const Source& src) {
  auto path = read_path(v, src);
  // A failure of read_path is passed on as it is. The empty string does not begin with "/" and is
  // refused here.
  if (path && !path->starts_with('/')) return std::unexpected(invalid_value(v, "an absolute path", src));
  return path;
}

Decoded<std::string> read_file_name(const Value& v, const Source& src) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string", src));
  const std::string& name = v.as_string();
  // The length 2 is given explicitly because the NUL would otherwise end the literal and go
  // unsearched. Only the exact names "." and ".." are refused, so ".config" and "a..b" pass.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string::npos)
    return std::unexpected(invalid_value(v, "a file name", src));
  return name;
}

namespace {

// The comparison is made before the cast, so nothing is cut off: for u8, 255 passes and 256 fails
// as an invalid value. Kind Int is refused whatever number it holds, so a non-negative number must
// arrive as UInt. A Float is a wrong type, even when it is whole.
template <class T>
Decoded<T> read_unsigned(const Value& v, const Source& src, std::string_view name) {
  switch (v.kind()) {
    case Value::Kind::UInt:
      if (v.as_uint() > std::numeric_limits<T>::max()) return std::unexpected(invalid_value(v, name, src));
      return static_cast<T>(v.as_uint());
    case Value::Kind::Int:
      return std::unexpected(invalid_value(v, name, src));
    default:
      return std::unexpected(invalid_type(v, name, src));
  }
}

}  // namespace

Decoded<std::uint8_t> read_u8(const Value& v, const Source& src) { return read_unsigned<std::uint8_t>(v, src, "u8"); }
Decoded<std::uint16_t> read_u16(const Value& v, const Source& src) {
  return read_unsigned<std::uint16_t>(v, src, "u16");
}
Decoded<std::uint32_t> read_u32(const Value& v, const Source& src) {
  return read_unsigned<std::uint32_t>(v, src, "u32");
}
Decoded<std::uint64_t> read_u64(const Value& v, const Source& src) {
  return read_unsigned<std::uint64_t>(v, src, "u64");
}

Decoded<std::int64_t> read_i64(const Value& v, const Source& src) {
  switch (v.kind()) {
    case Value::Kind::Int:
      return v.as_int();
    case Value::Kind::UInt:
      // An unsigned value above the largest int64_t gives nothing here and falls through to the
      // failure.
      if (auto i = v.to_i64()) return *i;
      return std::unexpected(invalid_value(v, "i64", src));
    default:
      return std::unexpected(invalid_type(v, "i64", src));
  }
}

namespace {

// Integers are accepted as well as floats. Precision may be lost without a failure: 16777217 read
// as f32 becomes 16777216.
template <class F>
Decoded<F> read_float(const Value& v, const Source& src, std::string_view name) {
  switch (v.kind()) {
    case Value::Kind::Int:
      return static_cast<F>(v.as_int());
    case Value::Kind::UInt:
      return static_cast<F>(v.as_uint());
    case Value::Kind::Float:
      return static_cast<F>(v.as_float());
    default:
      return std::unexpected(invalid_type(v, name, src));
  }
}

}  // namespace

Decoded<std::int8_t> read_i8(const Value& v, const Source& src) {
  switch (v.kind()) {
    case Value::Kind::Int:
    case Value::Kind::UInt:
      // Both integer kinds are widened to 64 bits first, so one range test from -128 to 127 serves
      // them both. A value that does not fit int64_t ends in the same failure as 200 does.
      if (auto i = v.to_i64();
          i && *i >= std::numeric_limits<std::int8_t>::min() && *i <= std::numeric_limits<std::int8_t>::max())
        return static_cast<std::int8_t>(*i);
      return std::unexpected(invalid_value(v, "i8", src));
    default:
      return std::unexpected(invalid_type(v, "i8", src));
  }
}

Decoded<float> read_f32(const Value& v, const Source& src) { return read_float<float>(v, src, "f32"); }
Decoded<double> read_f64(const Value& v, const Source& src) { return read_float<double>(v, src, "f64"); }

Decoded<Value> read_any(const Value& v, const Source& src) {
  // Checked over the whole range before copying; otherwise a placeholder would be carried on as if
  // it were real content.
  if (auto deep = src.first_deep_within(v)) return std::unexpected(src.fail_at("recursion limit exceeded", *deep + 1));
  Value copy = v;
  // Normalizing works on the copy, so the value passed in keeps its member order and repeats.
  copy.normalize();
  return copy;
}

Decoded<std::size_t> read_unit_variant(const Value& v, const Source& src, std::span<const std::string_view> names) {
  std::string_view name;
  // Where an unknown name is reported: the end of the string, or the end of the key in the object
  // form.
  std::size_t name_end = v.end;
  const Value* attached = nullptr;
  if (v.is_string()) {
    name = v.as_string();
  } else if (v.is_object()) {
    const auto& members = v.as_object();
    // Members are counted, not distinct keys, so the same key twice is refused too.
    if (members.size() != 1)
      return std::unexpected(src.fail_at("invalid value: map, expected map with a single key", v.end));
    name = members[0].key;
    name_end = members[0].key_end;
    attached = &members[0].value;
  } else {
    return std::unexpected(invalid_type(v, "string or map", src));
  }
  // The name is settled before the attached value is judged, so an unknown name with wrong content
  // is reported as an unknown variant.
  std::size_t i = 0;
  while (i < names.size() && names[i] != name) ++i;
  if (i == names.size())
    return std::unexpected(
        src.fail_at(fmt::format("unknown variant `{}`, expected {}", name, expected_names(names)), name_end));
  // Content set aside reads an empty map as no content, as it reads null.
  const bool none = attached == nullptr || attached->is_null() ||
                    (src.is_set_aside() && attached->is_object() && attached->as_object().empty());
  if (!none) return std::unexpected(invalid_type(*attached, "unit", src));
  return i;
}

// ---- Tagged enumerations ----

Decoded<std::size_t> read_variant_tag(const Value& v, const Source& src, std::span<const std::string_view> names) {
  if (v.is_string()) {
    const std::string& text = v.as_string();
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == text) return i;
    return std::unexpected(unknown_variant(text, names, v, src));
  }
  // Outside set-aside content a number is a wrong type. Inside it, with three names, 0 to 2 are
  // taken as indexes and 3 is an invalid value.
  if (src.is_set_aside() && v.kind() == Value::Kind::UInt) {
    if (v.as_uint() < names.size()) return static_cast<std::size_t>(v.as_uint());
    return std::unexpected(invalid_value(v, fmt::format("variant index 0 <= i < {}", names.size()), src));
  }
  return std::unexpected(invalid_type(v, "variant identifier", src));
}

Decoded<std::size_t> read_internal_tag(const Value& v, const Source& src, std::string_view tag,
                                       std::span<const std::string_view> names, std::string_view expecting) {
  if (v.is_object()) {
    std::optional<std::size_t> variant;
    // The walk goes on after the tag is found, so that a second tag is refused even when it names
    // the same variant. Other members are passed over unjudged.
    for (const Member& m : v.as_object()) {
      if (m.key != tag) continue;
      if (variant) return std::unexpected(duplicate_field(m, src));
      auto r = read_variant_tag(m.value, src, names);
      if (!r) return r;
      variant = *r;
    }
    if (!variant) return std::unexpected(missing_field(tag, v, src));
    return *variant;
  }
  if (v.is_array()) {
    const auto& items = v.as_array();
    // An empty array has no first element to name the variant, so it fails as a missing tag field.
    if (items.empty()) return std::unexpected(missing_field(tag, v, src));
    // Only the first element is read; whoever reads the content starts at index 1.
    return read_variant_tag(items[0], src, names);
  }
  return std::unexpected(invalid_type(v, expecting, src));
}

DecodeStatus expect_no_content(const Value& v, const Source& set_aside) {
  // The tag is element 0, so the first extra is 1 and no members were read. With a set-aside
  // Source, an array of three gives "invalid length 2, expected 0 elements in sequence".
  if (v.is_array() && v.as_array().size() > 1) return std::unexpected(surplus_elements(v, 0, 1, set_aside));
  return {};
}

}  // namespace marlun::json
