#pragma once
// The search table's rows of items: what one is made of, and every row
// written later for a bulk write, or all again.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/database/sqlite.hpp"

namespace marlun {

// A bulk writer may leave the search rows of the items it adds for later:
// it notes the first id (the lowest noted stays), and the rows are written
// from what the items hold then, by the writer's own later pass or by the
// next open of the library. Each fill writes up to `limit` rows; true once
// none is left, the note then gone. Both run inside the caller's transaction.
Status defer_search_rows_from(db::Connection& c, std::int64_t first_id);
Result<bool> fill_deferred_search_rows(db::Connection& c, std::int64_t limit);
// The first id noted, if any.
Result<std::optional<std::int64_t>> deferred_search_rows_from(db::Connection& c);
// For a writer that noted first_id and has written every row since, with no
// other write in between: the note goes, unless it says another id now.
Status settle_deferred_search_rows(db::Connection& c, std::int64_t first_id);

// Every item's row written again from what it holds.
Status rebuild_search_index(db::Connection& c);

// What one item's row is made of: the tags' names in tag-id order, the
// comments' texts in comment-id order, and an empty title for none.
struct ItemSearchFields {
  std::string_view name = {}, title = {}, note = {}, url = {};
  std::span<const std::string> tags = {}, comments = {};
};
// The row's texts folded as the search index holds them, in the order of its
// columns, for a writer that holds rows back to add them later; added to an
// item known to have none.
using FoldedSearchRow = std::array<std::string, 6>;
FoldedSearchRow fold_item_search_row(const ItemSearchFields& fields);
// The row of an item just made, which holds nothing but its name.
FoldedSearchRow new_item_search_row(std::string_view name);
Status add_folded_search_row(db::Connection& c, std::int64_t item_id, const FoldedSearchRow& row);
// The same through a statement of kAddSearchRowSql, for a writer that
// prepares it once for many rows. Every writer of a row goes through this
// one list of the table's columns, in their order.
inline constexpr std::string_view kAddSearchRowSql =
    "INSERT INTO items_fts(rowid,name_folded,title_folded,note_folded,tags_folded,url_folded,comments_folded) "
    "VALUES(?,?,?,?,?,?,?)";
Status add_folded_search_row(db::Statement& add, std::int64_t item_id, const FoldedSearchRow& row);

}  // namespace marlun
