#include "core/records/item_filter.hpp"

namespace marlun::records {

json::Decoded<Shape> visit_shape(const json::Value& v, const json::Source& src) {
  return json::Codec<Shape>::read(v, src);
}

json::Decoded<ItemFilter> deserialize_item_filter(const json::Value& v, const json::Source& src) {
  return json::Codec<ItemFilter>::read(v, src);
}

json::Decoded<ItemFilter> visit_item_filter_map(const json::Value& object, const json::Source& src) {
  return json::Codec<ItemFilter>::read(object, src);
}

}  // namespace marlun::records
