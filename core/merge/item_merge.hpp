#pragma once
// One page of source items brought into the target: an item the target
// already indexes under the same folder and relative path takes only what it
// lacks; any other is inserted. One transaction per page, one savepoint per
// item, so a bad item is undone alone and written down.

#include <span>
#include <string_view>

#include "core/base/error.hpp"
#include "core/database/sqlite.hpp"
#include "core/merge/merge_types.hpp"

namespace marlun {

// A relative path that stays inside the folder it is joined to: not empty,
// not starting with "/", no ".." component ("/" is the only separator).
bool is_safe_relative_path(std::string_view path);

struct MergeItemPage {
  std::span<const SourceItemRow> rows;
  const MergeItemTags& tags;
  const MergeItemComments& comments;
};

// Inside the caller's transaction: each row in its own savepoint.
void merge_item_rows(db::Connection& c, const MergeItemPage& page, MergeState& state);
// The page in one transaction; an error means nothing of the page stayed.
Status merge_item_page(db::Connection& c, const MergeItemPage& page, MergeState& state);

}  // namespace marlun
