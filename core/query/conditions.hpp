#pragma once
// Pieces of SQL conditions over items (alias i) that the item query and the
// smart-folder rules both build from. User input only ever reaches SQL as a
// bound value.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/database/sqlite.hpp"
#include "core/records/filter_conditions.hpp"
#include "core/records/item_filter.hpp"

namespace marlun {

// Conditions to join with " AND "; the n-th "?" of the joined text takes the
// n-th value.
struct SqlConditions {
  std::vector<std::string> conds;
  std::vector<db::SqlValue> params;
  friend bool operator==(const SqlConditions&, const SqlConditions&) = default;
};

inline constexpr std::string_view kClientRegionSql =
    "EXISTS (SELECT 1 FROM comments cm WHERE cm.item_id=i.id AND cm.source='proof' AND cm.x IS NOT NULL)";
inline constexpr std::string_view kClientNoteSql =
    "EXISTS (SELECT 1 FROM comments cm WHERE cm.item_id=i.id AND cm.source='proof' AND cm.x IS NULL)";

inline db::SqlValue text_value(std::string s) { return db::SqlValue{std::move(s)}; }
inline db::SqlValue int_value(std::int64_t v) { return db::SqlValue{v}; }

// The predicate of one aspect class; no values.
std::string_view shape_predicate_sql(records::Shape shape);
// "?,?,?" for 3.
std::string sql_placeholders(std::size_t n);
// The given virtual folders (n placeholders) and the sub-folders they show.
std::string vfolder_subtree_sql(std::size_t placeholders = 1);
std::vector<std::string> trimmed_nonempty(const std::vector<std::string>& list);
std::vector<std::string> normalize_extension_list(const std::vector<std::string>& list);
// "[3,17]"; "[]" for none.
std::string id_list_json(const std::vector<std::int64_t>& ids);
void text_cond_to_sql(SqlConditions& out, std::string_view column, const records::TextCond& cond);
void push_range_conditions(SqlConditions& out, std::string_view column, const records::RangeI64& range);

}  // namespace marlun
