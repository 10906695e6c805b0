#pragma once
// The filter of an item query: 34 members, each with a default, in declared
// order (the order of the array form). Values are kept as given: nothing is
// trimmed or folded here, and only the search fields are checked against
// their vocabulary.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec.hpp"
#include "core/records/filter_conditions.hpp"

namespace marlun::records {

enum class Shape : std::uint8_t { square, portrait, landscape, panoramaH, panoramaV };
inline constexpr std::array<std::string_view, 5> kShapeNames{"square", "portrait", "landscape", "panoramaH",
                                                             "panoramaV"};
constexpr std::span<const std::string_view> json_enum_names(const Shape*) { return kShapeNames; }

// The columns a search may be limited to. An entry of `searchFields` names
// one in any ASCII case, with white space around it.
enum class SearchField : std::uint8_t { name, tags, note, url, comment };
inline constexpr std::array<std::string_view, 6> kSearchFieldNames{"name", "tags",    "note",
                                                                   "url",  "comment", "comments"};
std::optional<SearchField> search_field_named(std::string_view entry);
// An entry that names no search column is refused, not left to search them all.
json::Decoded<std::string> read_search_field(const json::Value& v, const json::Source& src);

struct ItemFilter {
  std::optional<std::string> search;  // "" is a present, empty text
  std::vector<std::string> search_fields;
  std::vector<std::uint8_t> ratings;
  std::vector<std::string> labels;
  std::vector<std::string> tags;
  std::vector<std::string> exts;
  std::vector<Shape> shapes;
  std::vector<std::string> exclude_tags;
  std::vector<std::string> exclude_exts;
  std::vector<std::uint8_t> exclude_ratings;
  std::vector<std::string> exclude_labels;
  std::vector<Shape> exclude_shapes;
  std::vector<ColorCond> colors;
  std::vector<std::int64_t> vfolders;
  std::vector<std::int64_t> exclude_vfolders;
  RangeI64 width;
  RangeI64 height;
  RangeI64 duration_ms;
  RangeI64 size;
  std::optional<TextCond> note;
  std::optional<TextCond> url;
  std::optional<TextCond> comment;
  RangeI64 date_added;
  RangeI64 date_modified;
  std::vector<std::string> cameras;
  std::vector<std::string> exclude_cameras;
  std::vector<std::string> lenses;
  std::vector<std::string> exclude_lenses;
  RangeI64 iso;
  RangeI64 focal_mm;
  bool tags_any = false;  // false: every tag of `tags`; true: any one of them
  std::vector<std::string> client_marks;
  std::optional<std::vector<std::int64_t>> only_ids;  // present and empty selects nothing
  std::vector<std::int64_t> not_ids;
  friend bool operator==(const ItemFilter&, const ItemFilter&) = default;
};

constexpr auto json_record(const ItemFilter*) {
  using F = ItemFilter;
  constexpr auto kept = json::Missing::Default;
  return json::record<F>(
      "struct ItemFilter", json::field<&F::search>("search", kept),
      json::field<&F::search_fields, json::read_list<read_search_field>>("searchFields", kept),
      json::field<&F::ratings>("ratings", kept), json::field<&F::labels>("labels", kept),
      json::field<&F::tags>("tags", kept), json::field<&F::exts>("exts", kept), json::field<&F::shapes>("shapes", kept),
      json::field<&F::exclude_tags>("excludeTags", kept), json::field<&F::exclude_exts>("excludeExts", kept),
      json::field<&F::exclude_ratings>("excludeRatings", kept), json::field<&F::exclude_labels>("excludeLabels", kept),
      json::field<&F::exclude_shapes>("excludeShapes", kept), json::field<&F::colors>("colors", kept),
      json::field<&F::vfolders>("vfolders", kept), json::field<&F::exclude_vfolders>("excludeVfolders", kept),
      json::field<&F::width>("width", kept), json::field<&F::height>("height", kept),
      json::field<&F::duration_ms>("durationMs", kept), json::field<&F::size>("size", kept),
      json::field<&F::note>("note", kept), json::field<&F::url>("url", kept), json::field<&F::comment>("comment", kept),
      json::field<&F::date_added>("dateAdded", kept), json::field<&F::date_modified>("dateModified", kept),
      json::field<&F::cameras>("cameras", kept), json::field<&F::exclude_cameras>("excludeCameras", kept),
      json::field<&F::lenses>("lenses", kept), json::field<&F::exclude_lenses>("excludeLenses", kept),
      json::field<&F::iso>("iso", kept), json::field<&F::focal_mm>("focalMm", kept),
      json::field<&F::tags_any>("tagsAny", kept), json::field<&F::client_marks>("clientMarks", kept),
      json::field<&F::only_ids>("onlyIds", kept), json::field<&F::not_ids>("notIds", kept));
}

json::Decoded<Shape> visit_shape(const json::Value& v, const json::Source& src);
// An object (keyed form) or an array (positional form).
json::Decoded<ItemFilter> deserialize_item_filter(const json::Value& v, const json::Source& src);
json::Decoded<ItemFilter> visit_item_filter_map(const json::Value& object, const json::Source& src);

}  // namespace marlun::records
