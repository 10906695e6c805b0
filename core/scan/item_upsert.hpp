#pragma once
// The item row of one file that enters the library outside a folder scan:
// inserted, or refreshed in place so its id and user data stay.

#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/hashes/quick_hash.hpp"

namespace marlun {

// The caller holds the library's scan lock; path_key is make_path_key(rel_path).
Result<std::int64_t> upsert_item_row(LibraryDb& db, std::int64_t folder_id, std::string_view path_key,
                                     std::string_view rel_path, std::string_view name, std::string_view ext,
                                     const FileIdentity& identity);

// item id -> time (Unix ms) of its newest rating, label or tag edit made in
// the application, for the items of one folder that have one; entries
// already in the map for those items are replaced.
Status load_local_edit_times(LibraryDb& db, std::int64_t folder_id,
                             std::unordered_map<std::int64_t, std::int64_t>& times);

}  // namespace marlun
