/*
 * Wraps the JSON parser in two ways: one passes a parse failure on as an error, the other turns it
 * into an empty list.
 */
#include "core/database/json_util.hpp"

namespace marlun {

Result<json::Value> core_json_value_from_str(std::string_view text) {
  auto parsed = json::parse_value(text);
  if (!parsed) return fail(CoreError::json(parsed.error().display()));
  return std::move(*parsed);
}

std::vector<std::string> parse_auto_tags(std::string_view text) {
  auto value = json::parse_value(text);
  if (!value || !value->is_array()) return {};
  std::vector<std::string> tags;
  tags.reserve(value->as_array().size());
  for (const auto& element : value->as_array()) {
    // One element of another type discards the tags already gathered, so ["a", 1] gives none.
    if (!element.is_string()) return {};
    tags.push_back(element.as_string());
  }
  return tags;
}

}  // namespace marlun
