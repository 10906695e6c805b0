#pragma once
// The condition records inside an item filter: text conditions on notes,
// links and comments, colour conditions on the palette, and numeric ranges.
// They are only ever read.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec.hpp"

namespace marlun::records {

enum class TextOp : std::uint8_t { contains, notContains, isEmpty, isNotEmpty };
inline constexpr std::array<std::string_view, 4> kTextOpNames{"contains", "notContains", "isEmpty", "isNotEmpty"};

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

json::Decoded<TextOp> visit_text_op(const json::Value& v, const json::Source& src);
// Null gives no condition.
json::Decoded<std::optional<TextCond>> deserialize_text_cond(const json::Value& v, const json::Source& src);
// A JSON array of colour conditions.
json::Decoded<std::vector<ColorCond>> deserialize_color_cond(const json::Value& v, const json::Source& src);
json::Decoded<RangeI64> deserialize_range_i64(const json::Value& v, const json::Source& src);

}  // namespace marlun::records
