#pragma once
// The items whose new stars a run of the program could not send before it
// ended: kept in the library, which they belong to, for the next run to send.

#include <cstdint>
#include <span>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"

namespace marlun {

// Adds the ids to those kept; each id once.
Status keep_unsent_star_items(LibraryDb& db, std::span<const std::int64_t> item_ids);
// The ids kept, ascending, and no longer kept.
Result<std::vector<std::int64_t>> take_unsent_star_items(LibraryDb& db);

}  // namespace marlun
