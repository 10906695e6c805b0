/*
 * Gives the filter's condition types named entry points that forward to their codecs. The result
 * type picks the reading: a single optional condition for text, a vector for colours, a plain
 * range for numbers.
 */
#include "core/records/filter_conditions.hpp"

namespace marlun::records {

json::Decoded<TextOp> visit_text_op(const json::Value& v, const json::Source& src) {
  return json::Codec<TextOp>::read(v, src);
}

json::Decoded<std::optional<TextCond>> deserialize_text_cond(const json::Value& v, const json::Source& src) {
  return json::Codec<std::optional<TextCond>>::read(v, src);
}

json::Decoded<std::vector<ColorCond>> deserialize_color_cond(const json::Value& v, const json::Source& src) {
  return json::Codec<std::vector<ColorCond>>::read(v, src);
}

json::Decoded<RangeI64> deserialize_range_i64(const json::Value& v, const json::Source& src) {
  return json::Codec<RangeI64>::read(v, src);
}

}  // namespace marlun::records
