#pragma once
// Copies a part of the open library (a virtual folder with its subfolders,
// chosen items or chosen tag groups) into another library: the open library
// is copied whole into a temporary file, the copy is pruned to the part and
// then merged into the other library like any merge source.

#include <filesystem>

#include "core/base/error.hpp"
#include "core/base/threads.hpp"
#include "core/database/library_db.hpp"
#include "core/merge/merge_types.hpp"

namespace marlun::platform {
class VolumeProvider;
}

namespace marlun {

// Locks never travel, and nothing a closed lock hides is copied. temp_copy
// is where the copy is made; it and its side files are gone on return.
// The merge borrows `workers` as merge_library_into does.
Result<MergeReport> copy_library_subset(Workers& workers, LibraryDb& open, const std::filesystem::path& other,
                                        const OtherLibraryScope& scope, const std::filesystem::path& temp_copy,
                                        const platform::VolumeProvider& volumes);

// True when a closed lock sits on the virtual folder, one of its ancestors or
// one of its descendants.
Result<bool> vfolder_lock_covers(db::Connection& c, std::int64_t vfolder_id);

}  // namespace marlun
