#pragma once
// Source folders of the open library: list, add, remove, and the folder tree
// of one of them. Their rescans are scanning's (scanning_commands.cpp).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/application.hpp"
#include "app/runtime/command.hpp"
#include "app/runtime/state.hpp"
#include "core/database/folders.hpp"
#include "core/records/library_rows.hpp"
#include "platform/os/volumes.hpp"

namespace marlun::app {

std::expected<std::vector<FolderRow>, std::string> list_source_folders_and_roots(LibrarySession& session);
std::expected<FolderRow, std::string> add_folder_from_path(LibrarySession& session,
                                                           const platform::VolumeProvider& volumes,
                                                           std::string_view path);
// Deletes the folder with its items (their search rows and events too) under
// the folder-work lock; "not found: folder {id}" for an unknown id.
Status remove_source_folder(LibraryDb& db, std::int64_t folder_id);

// ---- Commands ----

struct AddFolderArgs {
  std::string path;
};
constexpr auto json_record(const AddFolderArgs*) {
  return json::record<AddFolderArgs>("struct AddFolderArgs",
                                     json::field<&AddFolderArgs::path, json::read_absolute_path>("path"));
}

struct RemoveFolderArgs {
  std::int64_t folder_id = 0;
};
constexpr auto json_record(const RemoveFolderArgs*) {
  return json::record<RemoveFolderArgs>("struct RemoveFolderArgs",
                                        json::field<&RemoveFolderArgs::folder_id>("folderId"));
}

struct DirTreeArgs {
  std::int64_t folder_id = 0;
};
constexpr auto json_record(const DirTreeArgs*) {
  return json::record<DirTreeArgs>("struct DirTreeArgs", json::field<&DirTreeArgs::folder_id>("folderId"));
}

CommandResult<std::vector<FolderRow>> list_folders(CallContext& ctx, const NoArgs& args);
CommandResult<FolderRow> add_folder(CallContext& ctx, const AddFolderArgs& args);
CommandResult<Null> remove_folder(CallContext& ctx, const RemoveFolderArgs& args);
CommandResult<records::DirTreeNode> dir_tree(CallContext& ctx, const DirTreeArgs& args);

}  // namespace marlun::app
