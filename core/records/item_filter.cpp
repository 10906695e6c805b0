/*
 * Reads item filters and decides which names count as search fields. search_field_named does the
 * matching, and read_search_field uses it purely as a check, so the text it returns is still the
 * caller's spelling. Code that needs the column has to call search_field_named on the stored entry
 * again.
 */
#include "core/records/item_filter.hpp"

#include <fmt/format.h>

#include "core/text/text_util.hpp"

namespace marlun::records {

std::optional<SearchField> search_field_named(std::string_view entry) {
  std::string key(trim_unicode_white_space(entry));
  // Folds ASCII letters only and leaves other bytes alone: " Comments " is trimmed, becomes
  // "comments" and matches SearchField::comment.
  for (auto& ch : key)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  if (key == "name") return SearchField::name;
  if (key == "tags") return SearchField::tags;
  if (key == "note") return SearchField::note;
  if (key == "url") return SearchField::url;
  if (key == "comment" || key == "comments") return SearchField::comment;
  return std::nullopt;
}

json::Decoded<std::string> read_search_field(const json::Value& v, const json::Source& src) {
  auto entry = json::read_string(v, src);
  // A value that read_string refused skips this check, and its own error is returned below.
  if (entry && !search_field_named(*entry))
    return std::unexpected(src.fail_at(fmt::format("unknown search field {}, expected {}", json::debug_quoted(*entry),
                                                   json::expected_names(kSearchFieldNames)),
                                       v.end));
  return entry;
}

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
