#pragma once
// One smart-folder rule from its field, operator and value as JSON text, for
// the tests of the rules and of the smart folders.

#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

#include "core/json/value.hpp"
#include "core/records/smart_node.hpp"

namespace marlun::testing {

inline records::SmartNode rule(std::string field, std::string op, std::string_view value_json = "null") {
  auto value = json::parse_value(value_json);
  EXPECT_TRUE(value) << value_json;
  return records::SmartNode{records::SmartNode::Rule{std::move(field), std::move(op), value ? *value : json::Value()}};
}

}  // namespace marlun::testing
