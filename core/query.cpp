/*
 * Builds and runs one paged SELECT for an item query. query_item_rows first refuses what cannot be
 * compiled, then reads the context, has filter_to_sql make the conditions and sort_to_sql the
 * order, and binds the values behind the placeholders. Conditions and their values are collected
 * side by side, so their order must stay in step.
 */
#include "core/query.hpp"

#include <fmt/format.h>

#include "core/folder_locks.hpp"
#include "core/text_fold.hpp"

namespace marlun {

namespace {

// A query without conditions beyond the base ones may sort by the bare
// indexed expressions; any other is sorted by wrapped forms so that the
// planner chooses by its conditions instead.
bool is_plain_query(const ItemQuery& query) {
  // A search that is present but yields no terms still counts as not plain; that affects only how
  // the sort expression is written.
  return !query.filter.search || query.filter.search->empty();
}

// The order depends only on id and key, so successive pages agree with each other. With key 0, id
// 1 gives h = 2654435761 % 2147483647 = 506952114. As h stays below 2147483647, its square fits in
// SQLite's 64-bit integers.
std::string random_order_expression(std::uint64_t key) {
  const std::string h = fmt::format("((i.id * 2654435761 + {}) % 2147483647)", key);
  return fmt::format("(({} * {}) % 2147483647)", h, h);
}

// Adding 0 or '' leaves the sort order alone but no longer matches an index on the bare column.
// Fields with a single form are sorted by a computed value either way.
std::string sort_expression(SortField field, bool plain) {
  switch (field) {
    case SortField::name: return plain ? "i.name COLLATE NOCASE" : "(i.name || '') COLLATE NOCASE";
    case SortField::dateAdded: return plain ? "i.added_at_ms" : "(i.added_at_ms + 0)";
    case SortField::dateModified: return plain ? "i.mtime_ms" : "(i.mtime_ms + 0)";
    case SortField::dateCreated: return "COALESCE(i.created_ms, i.mtime_ms)";
    case SortField::size: return plain ? "i.size" : "(i.size + 0)";
    case SortField::rating: return plain ? "i.rating" : "(i.rating + 0)";
    case SortField::extension: return plain ? "i.ext" : "(i.ext || '')";
    case SortField::dimensions: return "(COALESCE(i.width,0) * COALESCE(i.height,0))";
    case SortField::title:
      return plain ? "COALESCE(NULLIF(i.title,''), i.name) COLLATE NOCASE"
                   : "(COALESCE(NULLIF(i.title,''), i.name) || '') COLLATE NOCASE";
    case SortField::duration: return "COALESCE(i.duration_ms,0)";
    case SortField::random: return random_order_expression(0);
  }
  return "i.id";
}

void push_search_condition(SqlConditions& out, const std::string& search) {
  const std::string folded = fold_search_text(search);
  std::string match;
  FtsPrefixTerms terms(folded);  // views into folded
  while (auto term = terms.next()) {
    if (!match.empty()) match += ' ';
    match += *term;
  }
  // A search without usable terms adds no condition, so it narrows nothing instead of matching
  // nothing.
  if (match.empty()) return;
  out.conds.emplace_back("i.id IN (SELECT rowid FROM items_fts WHERE items_fts MATCH ?)");
  out.params.push_back(db::SqlValue{std::move(match)});
}

}  // namespace

Result<QueryContext> resolve_query_context(db::Connection& c, const ItemQuery&) {
  QueryContext ctx;
  ctx.has_locked_folders = TRY(has_locked_folders(c));
  return ctx;
}

SqlConditions filter_to_sql(const ItemQuery& query, const QueryContext& context) {
  SqlConditions out;
  out.conds.emplace_back("i.missing=0");
  out.conds.emplace_back("i.companion_of IS NULL");
  if (context.has_locked_folders) out.conds.emplace_back(LOCK_EXCLUSION_SQL);
  out.conds.emplace_back("i.trashed_at_ms IS NULL");
  // Scope `all` adds no condition of its own.
  if (query.filter.search) push_search_condition(out, *query.filter.search);
  return out;
}

std::string sort_to_sql(const ItemQuery& query) {
  const char* dir = query.asc ? "ASC" : "DESC";
  // The id breaks ties in the same direction as the field, which gives a total order: items with
  // equal values cannot swap places between pages, and DESC is the exact reverse of ASC.
  return fmt::format("{} {}, i.id {}", sort_expression(query.sort, is_plain_query(query)), dir, dir);
}

Result<std::vector<ItemRow>> query_item_rows(LibraryDb& db, const ItemQuery& query, std::int64_t offset,
                                             std::int64_t limit) {
  // With the search cleared, the copy must equal a default filter. Any other field that is set
  // makes the comparison fail, so it is refused here and not silently ignored.
  ItemFilter rest = query.filter;
  rest.search.reset();
  if (!std::holds_alternative<Scope::All>(query.scope.value) || !(rest == ItemFilter{}))
    return fail(CoreError::invalid_argument("query conditions not supported yet"));
  return db.read([&](db::Connection& c) -> Result<std::vector<ItemRow>> {
    const QueryContext ctx = TRY(resolve_query_context(c, query));
    SqlConditions where = filter_to_sql(query, ctx);
    std::string sql = fmt::format(
        "SELECT {} FROM items i JOIN folders f ON f.id=i.folder_id\n             WHERE {} ORDER BY {} LIMIT ? OFFSET ?",
        ITEM_ROW_COLUMNS, fmt::join(where.conds, " AND "), sort_to_sql(query));
    std::vector<db::Param> params;
    params.reserve(where.params.size() + 2);
    // Values follow the order of the placeholders: conditions first, then LIMIT, then OFFSET.
    for (const auto& v : where.params) params.emplace_back(v);
    // SQLite takes a negative LIMIT as no limit at all; the clamp turns -1 into an empty page.
    params.emplace_back(std::max<std::int64_t>(limit, 0));
    params.emplace_back(std::max<std::int64_t>(offset, 0));
    auto st = TRY(c.prepare_cached(sql));
    TRY_VOID(st.bind(params));
    return collect_item_rows(st);
  });
}

}  // namespace marlun
