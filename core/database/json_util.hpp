#pragma once
// Small strict JSON readers: one value, then only JSON white space.

#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/json/value.hpp"

namespace marlun {

// Parses exactly one JSON value; after it only space, tab, CR and LF may follow.
// Objects come in key order, the last of a repeated key kept.
Result<json::Value> core_json_value_from_str(std::string_view text);

// The tag names of a virtual folder's auto_tags text, in array order; anything
// that is not a JSON array of strings gives an empty list.
std::vector<std::string> parse_auto_tags(std::string_view text);

}  // namespace marlun
