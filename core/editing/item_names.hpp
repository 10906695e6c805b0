#pragma once
// Camera and lens names of the listed items that no closed virtual-folder lock
// hides, and the item a comment belongs to.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"

namespace marlun {

// Distinct values, ordered with NOCASE.
Result<std::vector<std::string>> list_visible_camera_names(LibraryDb& db);
Result<std::vector<std::string>> list_visible_lens_names(LibraryDb& db);

Result<std::optional<std::int64_t>> comment_item_id(LibraryDb& db, std::int64_t comment_id);

}  // namespace marlun
