#pragma once
// Item queries: a scope, a filter, a sort field and a direction, turned into
// one SELECT over items (alias i) with bound values.
//
// Only the scope `all` and the filter key `search` exist so far; further
// scopes join the Scope variant, further keys join ItemFilter, and each adds
// its own step to filter_to_sql.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/items.hpp"
#include "core/library_db.hpp"
#include "core/sqlite.hpp"

namespace marlun {

// The order of item lists; the id breaks ties in the same direction.
enum class SortField : std::uint8_t {
  name,
  dateAdded,
  dateModified,
  dateCreated,
  size,
  rating,
  extension,
  dimensions,
  title,
  duration,
  random,
};

// Scope `all`: every item of the library.
struct AllScope {
  friend bool operator==(const AllScope&, const AllScope&) = default;
};
using Scope = std::variant<AllScope>;

struct ItemFilter {
  std::optional<std::string> search;  // full-text search over items_fts
  friend bool operator==(const ItemFilter&, const ItemFilter&) = default;
};

struct ItemQuery {
  Scope scope = AllScope{};
  ItemFilter filter;
  SortField sort = SortField::name;
  bool asc = true;
};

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
