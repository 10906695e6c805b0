#pragma once
// Item queries: a scope, a filter, a sort field and a direction, turned into
// one SELECT over items (alias i) with bound values. User input only ever
// reaches SQL as a bound value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/items.hpp"
#include "core/database/library_db.hpp"
#include "core/database/sqlite.hpp"
#include "core/query/conditions.hpp"
#include "core/records/item_query.hpp"

namespace marlun {

using records::ColorCond;
using records::FacetKind;
using records::ItemFilter;
using records::ItemQuery;
using records::RangeI64;
using records::Scope;
using records::Shape;
using records::SortField;
using records::TextCond;
using records::TextOp;

// One compiled condition with its values (a smart folder's rules).
struct SqlFragment {
  std::string sql;
  std::vector<db::SqlValue> params;
  friend bool operator==(const SqlFragment&, const SqlFragment&) = default;
};

// What the conditions need to know from the database, read beforehand.
struct QueryContext {
  std::optional<std::string> color_ids;    // JSON array of the items matching the colour filter
  std::optional<SqlFragment> smart_rules;  // the smartFolder scope's compiled rules
  std::optional<FacetKind> skip_facet;     // facet counts leave that facet's own keys out
  bool has_locked_folders = false;
};

// A whole statement with its values, as it is prepared and bound.
struct CompiledQuery {
  std::string sql;
  std::vector<db::SqlValue> params;
};

// ---- The compiler ----

// now_ms is the moment relative dates in the rules (smart folders' "withinDays") count back from.
Result<QueryContext> resolve_query_context(db::Connection& c, const ItemQuery& query, std::int64_t now_ms);
// Never fails and reads nothing.
SqlConditions filter_to_sql(const ItemQuery& query, const QueryContext& context);
// The full-text MATCH expression of the filter's search, or nullopt when the
// search holds no term and selects nothing out.
std::optional<std::string> search_match_expression(const ItemFilter& filter);
// The ORDER BY text without the words "ORDER BY"; ends with the item id.
std::string sort_to_sql(const ItemQuery& query);
// (seed * 2246822519) mod 2147483647.
std::uint64_t random_order_key(std::uint32_t seed);

// The statement of one page of query_item_rows, with its values (LIMIT and
// OFFSET last), on the given connection's view of the library.
Result<CompiledQuery> compile_item_rows_query(db::Connection& c, const ItemQuery& query, std::int64_t now_ms,
                                              std::int64_t offset, std::int64_t limit);

// The statement that counts what the query selects.
Result<CompiledQuery> compile_count_query(db::Connection& c, const ItemQuery& query, std::int64_t now_ms);

// ---- Running queries ----

// One page of the items that the query selects, in its order. Negative
// offset or limit count as 0.
Result<std::vector<ItemRow>> query_item_rows(LibraryDb& db, const ItemQuery& query, std::int64_t offset,
                                             std::int64_t limit);
inline constexpr std::size_t kMaxQueryItemIds = 1000000;
// The ids of every item the query selects, in list order, at most kMaxQueryItemIds.
Result<std::vector<std::int64_t>> query_item_ids(LibraryDb& db, const ItemQuery& query);
// The number of items the query's scope and filter select.
Result<std::int64_t> count_query_items(db::Connection& c, const ItemQuery& query, std::int64_t now_ms);
Result<std::int64_t> count_query_items(LibraryDb& db, const ItemQuery& query);

}  // namespace marlun
