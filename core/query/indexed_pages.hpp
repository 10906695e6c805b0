#pragma once
// Pages and id lists of item queries answered from the in-memory item index:
// the index selects the matching rows, a whole-library order places them, and
// only the page's rows are read from SQL. The answer is the SQL path's, row
// for row; nullopt means the index cannot answer now and SQL should.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/items.hpp"
#include "core/query/item_index.hpp"
#include "core/query/sorted_rows.hpp"
#include "core/records/item_query.hpp"

namespace marlun {

std::optional<Result<std::vector<ItemRow>>> indexed_item_rows(ItemIndex& index, const records::ItemQuery& query,
                                                              std::int64_t offset, std::int64_t limit);
// The page list_item_rows_page reads, row for row: the items neither
// missing, trashed nor companions (of one folder, or all), those a lock hides
// included, in that sort's order; with `leave_hidden_out` the page
// list_shown_item_rows_page reads. Nullopt for the random sort or when the
// index cannot answer now.
std::optional<Result<std::vector<ItemRow>>> indexed_list_page(ItemIndex& index, std::optional<std::int64_t> folder_id,
                                                              records::SortField sort, bool asc, std::int64_t offset,
                                                              std::int64_t limit, bool leave_hidden_out = false);
// Every id the query selects in list order, at most `max_ids`.
std::optional<Result<std::vector<std::int64_t>>> indexed_item_ids(ItemIndex& index, const records::ItemQuery& query,
                                                                  std::size_t max_ids);

// Reads the list order of `key` ahead of the first page that needs it (a
// second or so on a million items); nothing while the index has not been made yet.
Status warm_item_order(ItemIndex& index, OrderKey key);

// query_item_rows and query_item_ids through the index when one is given and
// can answer, else through SQL.
Result<std::vector<ItemRow>> query_item_rows(ItemIndex* index, LibraryDb& db, const records::ItemQuery& query,
                                             std::int64_t offset, std::int64_t limit);
Result<std::vector<std::int64_t>> query_item_ids(ItemIndex* index, LibraryDb& db, const records::ItemQuery& query);

// The items of these ids in the order given, read in one statement; ids that
// name no item are left out.
Result<std::vector<ItemRow>> read_item_rows_in_order(db::Connection& c, const std::vector<std::int64_t>& ids);

}  // namespace marlun
