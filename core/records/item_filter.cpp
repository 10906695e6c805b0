#include "core/records/item_filter.hpp"

namespace marlun::records {

using json::Missing;

json::Decoded<Shape> visit_shape(const json::Value& v, const json::Source& src) {
  return json::read_unit_enum<Shape, kShapeNames>(v, src);
}

namespace {

using F = ItemFilter;
constexpr auto texts = json::read_list<json::read_string>;
constexpr auto bytes = json::read_list<json::read_u8>;
constexpr auto ids = json::read_list<json::read_i64>;
constexpr auto shapes = json::read_list<visit_shape>;
constexpr auto range = deserialize_range_i64;
constexpr auto text_cond = deserialize_text_cond;

constexpr json::Record<ItemFilter, 34> kItemFilter{
    "struct ItemFilter",
    {{
        json::field<&F::search, json::read_optional<json::read_string>>("search", Missing::Default),
        json::field<&F::search_fields, texts>("searchFields", Missing::Default),
        json::field<&F::ratings, bytes>("ratings", Missing::Default),
        json::field<&F::labels, texts>("labels", Missing::Default),
        json::field<&F::tags, texts>("tags", Missing::Default),
        json::field<&F::exts, texts>("exts", Missing::Default),
        json::field<&F::shapes, shapes>("shapes", Missing::Default),
        json::field<&F::exclude_tags, texts>("excludeTags", Missing::Default),
        json::field<&F::exclude_exts, texts>("excludeExts", Missing::Default),
        json::field<&F::exclude_ratings, bytes>("excludeRatings", Missing::Default),
        json::field<&F::exclude_labels, texts>("excludeLabels", Missing::Default),
        json::field<&F::exclude_shapes, shapes>("excludeShapes", Missing::Default),
        json::field<&F::colors, deserialize_color_cond>("colors", Missing::Default),
        json::field<&F::vfolders, ids>("vfolders", Missing::Default),
        json::field<&F::exclude_vfolders, ids>("excludeVfolders", Missing::Default),
        json::field<&F::width, range>("width", Missing::Default),
        json::field<&F::height, range>("height", Missing::Default),
        json::field<&F::duration_ms, range>("durationMs", Missing::Default),
        json::field<&F::size, range>("size", Missing::Default),
        json::field<&F::note, text_cond>("note", Missing::Default),
        json::field<&F::url, text_cond>("url", Missing::Default),
        json::field<&F::comment, text_cond>("comment", Missing::Default),
        json::field<&F::date_added, range>("dateAdded", Missing::Default),
        json::field<&F::date_modified, range>("dateModified", Missing::Default),
        json::field<&F::cameras, texts>("cameras", Missing::Default),
        json::field<&F::exclude_cameras, texts>("excludeCameras", Missing::Default),
        json::field<&F::lenses, texts>("lenses", Missing::Default),
        json::field<&F::exclude_lenses, texts>("excludeLenses", Missing::Default),
        json::field<&F::iso, range>("iso", Missing::Default),
        json::field<&F::focal_mm, range>("focalMm", Missing::Default),
        json::field<&F::tags_any, json::read_bool>("tagsAny", Missing::Default),
        json::field<&F::client_marks, texts>("clientMarks", Missing::Default),
        json::field<&F::only_ids, json::read_optional<ids>>("onlyIds", Missing::Default),
        json::field<&F::not_ids, ids>("notIds", Missing::Default),
    }}};

}  // namespace

json::Decoded<ItemFilter> deserialize_item_filter(const json::Value& v, const json::Source& src) {
  return json::decode_record(v, src, kItemFilter);
}

json::Decoded<ItemFilter> visit_item_filter_map(const json::Value& object, const json::Source& src) {
  return json::decode_record(object, src, kItemFilter);
}

}  // namespace marlun::records
