#pragma once
// Comments on items: the user's own ("local") and those that proofing brings
// in ("proof"). Each edit keeps the item's search row and the event log in step.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/database/row_readers.hpp"

namespace marlun {

inline constexpr std::size_t COMMENT_MAX_CHARS = 10000;

// Ordered by creation time, then id. Does not check that the item exists.
Result<std::vector<CommentRow>> load_item_comments(LibraryDb& db, std::int64_t item_id, bool local_only);
// The text is trimmed; empty, over-long text and non-finite regions are refused
// before the database is touched. Gives the new comment's id.
Result<std::int64_t> insert_comment(LibraryDb& db, std::int64_t item_id, std::string_view text,
                                    std::optional<CommentRegion> region);
// Local comments only; no region removes the stored one.
Status update_item_comment(LibraryDb& db, std::int64_t comment_id, std::string_view text,
                           std::optional<CommentRegion> region);
// Any source.
Status delete_item_comment(LibraryDb& db, std::int64_t comment_id);

}  // namespace marlun
