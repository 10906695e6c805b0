#pragma once
// The condition records inside an item filter: text conditions on notes,
// links and comments, colour conditions on the palette, and numeric ranges.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec.hpp"

namespace marlun::records {

enum class TextOp : std::uint8_t { contains, notContains, isEmpty, isNotEmpty };
inline constexpr std::array<std::string_view, 4> kTextOpNames{"contains", "notContains", "isEmpty", "isNotEmpty"};
constexpr std::span<const std::string_view> json_enum_names(const TextOp*) { return kTextOpNames; }

struct TextCond {
  TextOp op = TextOp::contains;
  std::string value;  // "" when not given
  friend bool operator==(const TextCond&, const TextCond&) = default;
};

struct ColorCond {
  std::array<std::uint8_t, 3> rgb{};  // red, green, blue
  std::uint8_t tolerance = 20;
  float min_ratio = 0.0f;
  friend bool operator==(const ColorCond&, const ColorCond&) = default;
};

// Either bound may be absent; min above max is kept as given.
struct RangeI64 {
  std::optional<std::int64_t> min;
  std::optional<std::int64_t> max;
  friend bool operator==(const RangeI64&, const RangeI64&) = default;
};

constexpr auto json_record(const TextCond*) {
  return json::record<TextCond>("struct TextCond", json::field<&TextCond::op>("op"),
                                json::field<&TextCond::value>("value", json::Missing::Default));
}

constexpr auto json_record(const ColorCond*) {
  using C = ColorCond;
  return json::record<C>("struct ColorCond", json::field<&C::rgb>("rgb"),
                         json::field<&C::tolerance>("tolerance", json::Missing::Default),
                         json::field<&C::min_ratio>("minRatio", json::Missing::Default));
}

constexpr auto json_record(const RangeI64*) {
  return json::record<RangeI64>("struct RangeI64", json::field<&RangeI64::min>("min", json::Missing::Default),
                                json::field<&RangeI64::max>("max", json::Missing::Default));
}

json::Decoded<TextOp> visit_text_op(const json::Value& v, const json::Source& src);
// Null gives no condition.
json::Decoded<std::optional<TextCond>> deserialize_text_cond(const json::Value& v, const json::Source& src);
// A JSON array of colour conditions.
json::Decoded<std::vector<ColorCond>> deserialize_color_cond(const json::Value& v, const json::Source& src);
json::Decoded<RangeI64> deserialize_range_i64(const json::Value& v, const json::Source& src);

}  // namespace marlun::records
