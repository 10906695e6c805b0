#pragma once
// Files that other features place into a source folder (drops, copies,
// conversions, downloads, bookmarks, auto-import, ingest) become items one by
// one, without a rescan of the folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/folders.hpp"
#include "core/database/items.hpp"
#include "core/database/library_db.hpp"
#include "core/scan/rescan.hpp"

namespace marlun {

// The item of one file inside a source folder, new or refreshed, with its
// folder's companions linked and its sidecar read (when xmp_sync is given).
Result<ItemRow> register_file_path(LibraryDb& db, const std::filesystem::path& file,
                                   const XmpFolderSync& xmp_sync = {});

using RegisterOne = std::function<Result<ItemRow>(LibraryDb&, const std::filesystem::path&)>;
// Each path in order; a failure is warned about ("auto-import <path>: <error>")
// and skipped. The distinct item ids in input order.
std::vector<std::int64_t> register_file_paths(LibraryDb& db, std::span<const std::filesystem::path> paths,
                                              const RegisterOne& register_one);

// The source folder holding dir (first in list order), or dir added as a new
// source folder of kind "dir" (second = true).
Result<std::pair<FolderRow, bool>> find_library_folder_for_dir(LibraryDb& db, const platform::VolumeProvider& volumes,
                                                               const std::filesystem::path& dir);

}  // namespace marlun
