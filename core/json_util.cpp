/*
 * Parses text into an nlohmann value, with parse exceptions turned into a failed Result, and reads
 * tag lists on top of that, where a failure just means no tags.
 */
#include "core/json_util.hpp"

namespace marlun {

Result<nlohmann::json> core_json_value_from_str(std::string_view text) {
  // nlohmann skips a leading byte-order mark; a BOM is not JSON.
  if (text.starts_with("\xEF\xBB\xBF")) return fail(CoreError::json("expected value at line 1 column 1"));
  try {
    return nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/true,
                                 /*ignore_comments=*/false);
  } catch (const nlohmann::json::exception& e) {
    return fail(CoreError::json(e.what()));
  }
}

std::vector<std::string> parse_auto_tags(std::string_view text) {
  auto value = core_json_value_from_str(text);
  if (!value || !value->is_array()) return {};
  std::vector<std::string> tags;
  tags.reserve(value->size());
  for (auto& element : *value) {
    // One element of another type discards the whole list: ["a",1] gives no tags, not "a" alone.
    if (!element.is_string()) return {};
    tags.push_back(std::move(element.get_ref<std::string&>()));
  }
  return tags;
}

}  // namespace marlun
