#pragma once
// Everything the detail view shows of one item, read without changing it.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/records/library_rows.hpp"

namespace marlun {

using records::ItemDetail;

// Nothing for an unknown id; trashed, missing and companion items have details
// like any other. Locks are the caller's business.
Result<std::optional<ItemDetail>> load_item_detail(LibraryDb& db, std::int64_t item_id);

// A stored primary colour "[r,g,b]" (white space allowed around it); anything
// else reads as none.
std::optional<std::array<std::uint8_t, 3>> parse_primary_rgb(std::string_view text);

}  // namespace marlun
