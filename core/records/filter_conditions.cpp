#include "core/records/filter_conditions.hpp"

namespace marlun::records {

using json::Missing;

json::Decoded<TextOp> visit_text_op(const json::Value& v, const json::Source& src) {
  return json::read_unit_enum<TextOp, kTextOpNames>(v, src);
}

namespace {

constexpr json::Record<TextCond, 2> kTextCond{
    "struct TextCond",
    {{
        json::field<&TextCond::op, visit_text_op>("op"),
        json::field<&TextCond::value, json::read_string>("value", Missing::Default),
    }}};

constexpr json::Record<ColorCond, 3> kColorCond{
    "struct ColorCond",
    {{
        json::field<&ColorCond::rgb, json::read_fixed<json::read_u8, 3>>("rgb"),
        json::field<&ColorCond::tolerance, json::read_u8>("tolerance", Missing::Default),
        json::field<&ColorCond::min_ratio, json::read_f32>("minRatio", Missing::Default),
    }}};

constexpr json::Record<RangeI64, 2> kRangeI64{
    "struct RangeI64",
    {{
        json::field<&RangeI64::min, json::read_optional<json::read_i64>>("min", Missing::Default),
        json::field<&RangeI64::max, json::read_optional<json::read_i64>>("max", Missing::Default),
    }}};

}  // namespace

json::Decoded<std::optional<TextCond>> deserialize_text_cond(const json::Value& v, const json::Source& src) {
  if (v.is_null()) return std::optional<TextCond>{};
  auto r = json::decode_record(v, src, kTextCond);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<TextCond>(std::move(*r));
}

json::Decoded<std::vector<ColorCond>> deserialize_color_cond(const json::Value& v, const json::Source& src) {
  return json::read_list<json::read_record<ColorCond, kColorCond>>(v, src);
}

json::Decoded<RangeI64> deserialize_range_i64(const json::Value& v, const json::Source& src) {
  return json::decode_record(v, src, kRangeI64);
}

}  // namespace marlun::records
