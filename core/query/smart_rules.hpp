#pragma once
// The rule tree of a smart folder compiled into one SQL condition over items
// (alias i) with its bound values, within fixed limits of depth and size.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/sqlite.hpp"
#include "core/records/smart_node.hpp"

namespace marlun {

using records::SmartNode;

inline constexpr std::uint32_t kMaxRuleDepth = 8;
inline constexpr std::uint32_t kMaxRuleNodes = 500;
inline constexpr std::size_t kMaxRuleTextChars = 1000;

struct SmartSqlContext {
  std::vector<db::SqlValue> params;
  db::Connection* conn = nullptr;  // colour rules match colours through it; none when only validating
  std::int64_t now_ms = 0;         // "withinDays" counts back from it; any value will do when only validating
  std::uint32_t nodes = 0;
};

// The root is compiled with depth 1.
Result<std::string> smart_node_to_sql(SmartSqlContext& ctx, const SmartNode& node, std::uint32_t depth);
// Ok when the tree compiles; the first error otherwise.
Status compile_smart_rules(const SmartNode& node);
// The stored text of a tree that compiles.
Result<std::string> rules_to_json(const SmartNode& node);

Result<std::string> rule_text_value(const std::string& field, const std::string& op, const json::Value& value);
Result<std::int64_t> rule_number_value(const std::string& field, const std::string& op, const json::Value& value);

// NotFound "tag group {id}" when no tag group has the id.
Status ensure_tag_group_exists(db::Connection& c, std::int64_t tag_group_id);

// A compile error of a stored tree, named by its smart folder.
CoreError wrap_smart_folder_error(std::int64_t folder_id, const CoreError& e);

}  // namespace marlun
