/*
 * Answers item lists by choosing and ordering rows in memory, then reading just the chosen items
 * from the database. A view of the index yields the set of matching rows, current_order supplies a
 * sorted order of the whole library for the same version of the view, and the page is cut from the
 * two as a list of ids. read_item_rows_in_order then loads those ids and restores their order. An
 * empty optional passed up through these functions leads query_item_rows and query_item_ids to
 * SQL, while an error is returned as it is.
 */
#include "core/query/indexed_pages.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "core/query/conditions.hpp"
#include "core/query/query.hpp"
#include "core/query/sorted_rows.hpp"

namespace marlun {

namespace {

using records::Scope;

// With 512 changed ids an order is still patched; with 513 it is read whole. An id changed in
// several versions counts each time, as changed_since does not merge repeats.
constexpr std::size_t kMaxPatchedItems = 512;

// Orders hold row numbers, not ids, so they fit only the numbering of this view. The cache gets
// the view's version along with two ways to catch up: a full read, or a patch of an older order
// using the ids changed since.
Result<std::shared_ptr<const ItemOrder>> current_order(ItemIndex& index, const ItemIndexView& view, OrderKey key) {
  const ItemColumns& cols = view.columns();
  const RowOfId row_of_id = [&cols](std::int64_t id) -> std::optional<std::uint32_t> {
    if (auto r = cols.row_of(id)) return static_cast<std::uint32_t>(*r);
    return std::nullopt;
  };
  auto read = [&]() -> Result<ItemOrder> {
    return index.db().read([&](db::Connection& c) { return read_item_order(c, key, cols.rows(), row_of_id); });
  };
  // A few edited items are put back in place; many are cheaper read whole.
  auto patch = [&](const ItemOrder& old, std::uint64_t old_version) -> Result<std::optional<ItemOrder>> {
    auto changed = view.changed_since(old_version);
    if (!changed || changed->size() > kMaxPatchedItems) return std::optional<ItemOrder>();
    return index.db().read([&](db::Connection& c) -> Result<std::optional<ItemOrder>> {
      return TRY(patch_item_order(c, key, old, cols.rows(), *changed, row_of_id,
                                  [&cols](std::uint32_t row) { return cols.id[row]; }));
    });
  };
  return index.item_orders().get(key, view.version(), read, patch);
}

// The ids of the rows of one page; nullopt when this query's order cannot be
// computed here (random order of ids so large that SQLite's arithmetic
// leaves integers).
Result<std::optional<std::vector<std::int64_t>>> page_ids(ItemIndex& index, const ItemIndexView& view,
                                                          const ItemQuery& query, std::size_t offset,
                                                          std::size_t limit) {
  const ItemColumns& cols = view.columns();
  const ItemSet set = TRY(view.match(query));
  std::vector<std::uint32_t> rows;
  // Sorts that have a key use a kept order of the whole library. Without one, the matching rows
  // are ordered by a value computed from id and seed, and a scope that carries no seed uses 0.
  if (auto key = order_key_of(query)) {
    auto order = TRY(current_order(index, view, *key));
    rows = ordered_page(*order, set, query.asc, offset, limit);
  } else {
    const auto* r = std::get_if<Scope::Random>(&query.scope.value);
    const std::uint64_t seed_key = r ? random_order_key(r->seed) : 0;
    // The callback has to return some value for each row, so it notes the overflow and goes on
    // with 0; the page made that way is thrown away below.
    bool overflow = false;
    // The id is the second part of the sort value, so rows with equal random values still have a
    // fixed order and pages do not overlap.
    rows = ordered_page_by_value(set, query.asc, offset, limit,
                                 [&](std::uint32_t row) -> std::pair<std::int64_t, std::int64_t> {
                                   const std::int64_t id = cols.id[row];
                                   const auto v = random_sort_value(id, seed_key);
                                   if (!v) overflow = true;
                                   return {v.value_or(0), id};
                                 });
    if (overflow) return std::optional<std::vector<std::int64_t>>();
  }
  std::vector<std::int64_t> ids;
  ids.reserve(rows.size());
  for (auto row : rows) ids.push_back(cols.id[row]);
  return std::optional<std::vector<std::int64_t>>(std::move(ids));
}

// Negative numbers are caught before the conversion to an unsigned type, where -1 would become a
// huge offset or limit.
std::size_t clamp_count(std::int64_t v) { return v <= 0 ? 0 : static_cast<std::size_t>(v); }

}  // namespace

Result<std::vector<ItemRow>> read_item_rows_in_order(db::Connection& c, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return std::vector<ItemRow>{};
  auto st = TRY(c.prepare_cached(fmt::format(
      "SELECT {} FROM items i JOIN folders f ON f.id=i.folder_id WHERE i.id IN (SELECT value FROM json_each(?))",
      ITEM_ROW_COLUMNS)));
  // The ids go in as one bound JSON array, so the statement text is the same for any number of ids
  // and the cached statement can be reused.
  const std::string list = id_list_json(ids);
  TRY_VOID(st.bind_args(std::string_view(list)));
  std::vector<ItemRow> read = TRY(collect_item_rows(st));
  std::unordered_map<std::int64_t, std::size_t> at;
  at.reserve(read.size());
  // IN promises no row order, so the position of each id is noted here and the result is put
  // together by walking the ids as given. Rows are moved out, so an id may occur only once in the
  // list.
  for (std::size_t k = 0; k < read.size(); ++k) at.emplace(read[k].id, k);
  std::vector<ItemRow> out;
  out.reserve(read.size());
  for (auto id : ids)
    if (auto it = at.find(id); it != at.end()) out.push_back(std::move(read[it->second]));
  return out;
}

Status warm_item_order(ItemIndex& index, OrderKey key) {
  auto done = index.with_view([&](const ItemIndexView& view) -> Status {
    TRY(current_order(index, view, key));
    return {};
  });
  // When the index gives no view, nothing is read and that counts as success; only a failed read
  // is reported.
  return done ? *done : Status{};
}

std::optional<Result<std::vector<ItemRow>>> indexed_item_rows(ItemIndex& index, const ItemQuery& query,
                                                              std::int64_t offset, std::int64_t limit) {
  // A smart folder's rules are evaluated by SQL over every item either way;
  // its own ORDER BY ... LIMIT then costs less than handing all matches over.
  if (std::holds_alternative<Scope::SmartFolder>(query.scope.value)) return std::nullopt;
  auto ids = index.with_view(
      [&](const ItemIndexView& view) { return page_ids(index, view, query, clamp_count(offset), clamp_count(limit)); });
  // Three layers are taken apart in turn: no view from the index, a failed read, and an order that
  // cannot be computed. The first and last send the caller to SQL, the middle one is final.
  if (!ids) return std::nullopt;
  if (!ids->has_value()) return Result<std::vector<ItemRow>>(fail(std::move(ids->error())));
  if (!**ids) return std::nullopt;
  const std::vector<std::int64_t>& page = ***ids;
  // The view's callback has already returned at this point, so an item deleted in between is
  // dropped and the page comes out shorter.
  return index.db().read([&](db::Connection& c) { return read_item_rows_in_order(c, page); });
}

std::optional<Result<std::vector<ItemRow>>> indexed_list_page(ItemIndex& index, std::optional<std::int64_t> folder_id,
                                                              records::SortField sort, bool asc, std::int64_t offset,
                                                              std::int64_t limit, bool leave_hidden_out) {
  // This query serves only to obtain the order key. It is never matched; the set is built below
  // from row flags.
  ItemQuery query;
  query.sort = sort;
  query.asc = asc;
  const auto key = sort == records::SortField::random ? std::nullopt : order_key_of(query);
  if (!key) return std::nullopt;
  // Folder ids are 32-bit in the index. Without this check the cast would cut larger ids, and
  // 4294967297 would list folder 1.
  if (folder_id &&
      (*folder_id < std::numeric_limits<std::int32_t>::min() || *folder_id > std::numeric_limits<std::int32_t>::max()))
    return std::nullopt;
  auto ids = index.with_view([&](const ItemIndexView& view) -> Result<std::vector<std::int64_t>> {
    const ItemColumns& cols = view.columns();
    ItemSet set(cols.rows());
    auto take = [&](std::size_t row) {
      if ((cols.flags[row] & (kRowMissing | kRowTrashed | kRowCompanion | kRowDeleted)) == 0) set.set(row);
    };
    // A folder the index has no rows for leaves the set empty, which is an answer and not a reason
    // to go to SQL.
    if (folder_id) {
      if (auto it = cols.folder_rows.find(static_cast<std::int32_t>(*folder_id)); it != cols.folder_rows.end())
        for (auto row : it->second) take(row);
    } else {
      for (std::size_t row = 0; row < cols.rows(); ++row) take(row);
    }
    if (leave_hidden_out) set.intersect(view.visible());
    auto order = TRY(current_order(index, view, *key));
    std::vector<std::int64_t> page;
    for (auto row : ordered_page(*order, set, asc, clamp_count(offset), clamp_count(limit)))
      page.push_back(cols.id[row]);
    return page;
  });
  if (!ids) return std::nullopt;
  if (!*ids) return Result<std::vector<ItemRow>>(fail(std::move(ids->error())));
  const std::vector<std::int64_t>& page = **ids;
  return index.db().read([&](db::Connection& c) { return read_item_rows_in_order(c, page); });
}

// Smart folders are not turned away here as they are for row pages. The ids are the final result,
// so no rows are read afterwards.
std::optional<Result<std::vector<std::int64_t>>> indexed_item_ids(ItemIndex& index, const ItemQuery& query,
                                                                  std::size_t max_ids) {
  auto ids = index.with_view([&](const ItemIndexView& view) { return page_ids(index, view, query, 0, max_ids); });
  if (!ids) return std::nullopt;
  if (!ids->has_value()) return Result<std::vector<std::int64_t>>(fail(std::move(ids->error())));
  if (!**ids) return std::nullopt;
  return Result<std::vector<std::int64_t>>(std::move(***ids));
}

Result<std::vector<ItemRow>> query_item_rows(ItemIndex* index, LibraryDb& db, const ItemQuery& query,
                                             std::int64_t offset, std::int64_t limit) {
  if (index)
    if (auto rows = indexed_item_rows(*index, query, offset, limit)) return std::move(*rows);
  // This calls the overload without an index, which takes the library first, so it does not call
  // itself.
  return query_item_rows(db, query, offset, limit);
}

Result<std::vector<std::int64_t>> query_item_ids(ItemIndex* index, LibraryDb& db, const ItemQuery& query) {
  if (index)
    if (auto ids = indexed_item_ids(*index, query, kMaxQueryItemIds)) return std::move(*ids);
  return query_item_ids(db, query);
}

}  // namespace marlun
