#pragma once
// A movie clip ("mov") belongs to the still photo of the same name in the same
// directory (HEIC or HEIF before JPEG): its companion_of points at the still,
// so lists show the pair as one item. Links that no longer hold are undone.

#include <cstdint>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"

namespace marlun {

// The caller holds the library's scan lock.
Status link_folder_companions(LibraryDb& db, std::int64_t folder_id);

}  // namespace marlun
