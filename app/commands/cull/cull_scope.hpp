#pragma once
// The photos of a cull scope: one source folder, or one sub-path of it with or
// without what lies below, each photo a primary file with the same shot's
// other formats as its companions.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/text/list_order.hpp"

namespace marlun::app {

using CullFile = CompanionRow;
using CullItem = CompanionGroup;

// The sub-path without the "/" at its ends; other characters stay, a
// backslash is part of a name.
std::string_view trim_sub_path(std::string_view sub_path);

// Whether an item whose relative path has the parent folder `parent` lies in
// the scope of `sub_path` (trimmed). Paths are compared component by
// component at "/", so "2024" does not take "2024-1".
bool in_cull_scope(std::string_view parent, std::string_view sub_path, bool recursive);

// Present, untrashed items of the folder that are not companions themselves
// and that no closed lock hides, grouped into photos and sorted by the
// primary's path. An unknown folder lists nothing.
Result<std::vector<CullItem>> list_folder_items_for_cull(LibraryDb& db, std::int64_t folder_id,
                                                         std::string_view sub_path, bool recursive);

}  // namespace marlun::app
