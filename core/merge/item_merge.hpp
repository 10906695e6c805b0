#pragma once
// One page of source items brought into the target: an item the target
// already indexes under the same folder and relative path takes only what it
// lacks; any other is inserted. One transaction per page, undone whole when a
// row fails to write; the page is then taken again with a savepoint per row,
// so a bad item is undone alone and written down.

#include <functional>
#include <span>
#include <string_view>
#include <unordered_map>

#include "core/base/error.hpp"
#include "core/database/sqlite.hpp"
#include "core/merge/merge_types.hpp"

namespace marlun {

class AttachedSource;

// A relative path that stays inside the folder it is joined to: not empty,
// not starting with "/", no ".." component ("/" is the only separator).
bool is_safe_relative_path(std::string_view path);

struct MergeItemPage {
  std::span<const SourceItemRow> rows;
  const MergeItemTags& tags;
  const MergeItemComments& comments;
  // Rows a closed lock hides in the source: an item the target already has
  // stays as it is, so nothing hidden shows through a visible item; one that
  // a lock hides there too is only linked into the copied folders.
  bool hidden = false;
  // When set, the page's new items are copied from it in one statement.
  const AttachedSource* source = nullptr;
  // The rows hold only what the copy needs (see
  // build_source_item_outline_select); the page reads them whole from
  // `source` when it takes them another way.
  bool outline = false;
  // When set, what the new items' missing flags are taken from while their
  // folders still have the paths that were looked under.
  const MergeDiskChecks* disk = nullptr;
};

// The rows' places on disk, under `folder_paths` (target folder id -> path);
// a row that cannot be placed, or whose folder has no path there, is left out.
MergeDiskChecks check_places_on_disk(std::span<const SourceItemRow> rows, const MergeState& state,
                                     const std::unordered_map<std::int64_t, std::string>& folder_paths);

// Before the first page, in a write of its own: notes the writer's state,
// and the folders this merge created while they are empty. As long as
// nothing else writes between the pages, rows placed there are matched
// against what the merge put there alone, and the search rows of new items
// are held back to be written many pages at a time.
Status start_item_pages(db::Connection& c, MergeState& state);
// After the last page, in a transaction of its own (or after a failure):
// writes the search rows still held back, or builds every row owed from
// what the items hold when another write came between.
Status finish_item_pages(db::Connection& c, MergeState& state);

// The page in one transaction, with the companion links it can already make
// and `more`, writes that belong with the page; an error means nothing of the
// page stayed.
Status merge_item_page(db::Connection& c, const MergeItemPage& page, MergeState& state,
                       const std::function<Status()>& more = {});

// The same inside the caller's transaction, which an error leaves as it was
// before the page.
Status merge_item_page_within(db::Connection& c, const MergeItemPage& page, MergeState& state,
                              const std::function<Status()>& more = {});

}  // namespace marlun
