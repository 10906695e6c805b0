#pragma once
// Source folders of the open library: list, add, remove, rescan.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/application.hpp"
#include "app/runtime/dispatch.hpp"
#include "app/runtime/state.hpp"
#include "core/database/folders.hpp"
#include "platform/os/volumes.hpp"

namespace marlun::app {

void register_folder_commands(CommandRegistry& registry, ShellApp& app);

// The application's volume provider; an application given none (a test's)
// knows no volume, so every folder counts as local.
const platform::VolumeProvider& volumes_of(Application& app);

std::expected<std::vector<FolderRow>, std::string> list_source_folders_and_roots(LibrarySession& session);
std::expected<FolderRow, std::string> add_folder_from_path(LibrarySession& session,
                                                           const platform::VolumeProvider& volumes,
                                                           std::string_view path);
// Deletes the folder with its items (their search rows and events too) under
// the folder-work lock; "not found: folder {id}" for an unknown id.
Status remove_source_folder(LibraryDb& db, std::int64_t folder_id);

}  // namespace marlun::app
