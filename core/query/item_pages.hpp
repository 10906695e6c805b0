#pragma once
// Pages of the visible items in one of the fixed sort orders, and the name
// search, both as item rows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/items.hpp"
#include "core/database/library_db.hpp"
#include "core/records/item_query.hpp"

namespace marlun {

using records::SortField;
class ItemIndex;

// A page of the listed items of one folder (or of all): present, outside the
// trash, not companions; ties broken by id in the same direction. Negative
// offset or limit count as 0.
Result<std::vector<ItemRow>> list_item_rows_page(LibraryDb& db, std::optional<std::int64_t> folder_id, SortField sort,
                                                 bool asc, std::int64_t offset, std::int64_t limit);
// The same without the items a closed lock hides: the offset counts only the
// items shown, as the item count does, so paging by the count ends on the last.
Result<std::vector<ItemRow>> list_shown_item_rows_page(LibraryDb& db, std::optional<std::int64_t> folder_id,
                                                       SortField sort, bool asc, std::int64_t offset,
                                                       std::int64_t limit);
// The statement text of a page (also its key in the statement cache).
const std::string& item_page_sql(SortField sort, bool asc, bool leave_hidden_out = false);
// Free-text search by name order; a text without letters or digits gives an
// empty list without touching the database. With an index, it answers when it can.
Result<std::vector<ItemRow>> search_item_rows(LibraryDb& db, std::string_view text, std::int64_t limit);
Result<std::vector<ItemRow>> search_item_rows(ItemIndex* index, LibraryDb& db, std::string_view text,
                                              std::int64_t limit);

}  // namespace marlun
