#pragma once
// Item queries: a scope, a filter, a sort field and a direction, turned into
// one SELECT over items (alias i) with bound values.
//

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/items.hpp"
#include "core/library_db.hpp"
#include "core/records/item_query.hpp"
#include "core/sqlite.hpp"

namespace marlun {

// The query records are the ones commands read (core/records). Only the
// scope `all` and the filter key `search` are compiled so far; a query that
// uses anything else is refused rather than answered without its conditions.
using records::ItemFilter;
using records::ItemQuery;
using records::Scope;
using records::SortField;

// Conditions to join with " AND "; the n-th "?" of the joined text takes the
// n-th value.
struct SqlConditions {
  std::vector<std::string> conds;
  std::vector<db::SqlValue> params;
};

// What the conditions need to know from the database, read beforehand.
struct QueryContext {
  bool has_locked_folders = false;
};

Result<QueryContext> resolve_query_context(db::Connection& c, const ItemQuery& query);
// Never fails and reads nothing; user input only ever enters as values.
SqlConditions filter_to_sql(const ItemQuery& query, const QueryContext& context);
// The ORDER BY text without the words "ORDER BY"; ends with the item id.
std::string sort_to_sql(const ItemQuery& query);

// One page of the items that the query selects, in its order. Negative
// offset or limit count as 0.
Result<std::vector<ItemRow>> query_item_rows(LibraryDb& db, const ItemQuery& query, std::int64_t offset,
                                             std::int64_t limit);

}  // namespace marlun
