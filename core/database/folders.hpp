#pragma once
// Source folders of a library: their rows, how one is added, the volume each
// lies on and whether it can be read right now.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/database/row_readers.hpp"
#include "core/database/sqlite.hpp"

namespace marlun::platform {
class VolumeProvider;
}

namespace marlun {

struct FolderRow {
  std::int64_t id = 0;
  std::string path;  // canonical absolute path
  std::string name;
  std::int64_t item_count = 0;  // visible items
  std::string kind;             // "dir", "bookmarks" (the merge also knows "import")
  bool online = true;
  std::string volume_kind;  // "local", "removable" or "network"
  std::optional<std::string> volume_name;
  friend bool operator==(const FolderRow&, const FolderRow&) = default;
};

// The volume a path lies on. key forms: "uuid:<file system uuid>";
// without one "dev:<major>:<minor>" of a block device, or "fs:<type>:<source>"
// for an anonymous device number; "//server/share" (SMB share);
// "net:<mount source>" (other network file systems).
struct VolumeIdentity {
  std::string key;
  std::string kind;  // "local", "removable" or "network"
  std::string name;  // label, share or mount point; may be empty
  friend bool operator==(const VolumeIdentity&, const VolumeIdentity&) = default;
};

// (id, path, volume kind, kind) of "SELECT id, path, volume_kind, kind FROM folders".
struct FolderKindRecord {
  std::int64_t id = 0;
  std::string path;
  std::string volume_kind;
  std::string kind;
  friend bool operator==(const FolderKindRecord&, const FolderKindRecord&) = default;
};

struct FolderVolumeRecord {
  std::int64_t id = 0;
  std::string path;
  std::optional<std::string> volume_key;
  std::string volume_kind;
  friend bool operator==(const FolderVolumeRecord&, const FolderVolumeRecord&) = default;
};

struct FolderRootRecord {
  std::int64_t id = 0;
  std::string path;
  std::optional<std::string> volume_key;
  friend bool operator==(const FolderRootRecord&, const FolderRootRecord&) = default;
};

// The select list that both folder reads use (folders aliased as f). With
// `locked` (has_locked_folders), the item count leaves out hidden items;
// without `counted` every count is 0.
std::string folder_row_columns(bool locked, bool counted = true);

// ---- Rows ----

// Maps one row of the folder column list; online comes from the online map.
Result<FolderRow> map_folder_row(LibraryDb& db, const db::Row& row);
std::optional<FolderRow> next_folder_row(LibraryDb& db, db::Statement& st, RowError& error);
std::optional<FolderKindRecord> next_folder_kind_row(db::Statement& st, RowError& error);
// id, path, volume_key (optional), volume_kind
std::optional<FolderVolumeRecord> next_folder_volume_row(db::Statement& st, RowError& error);
// id, path, volume_key (optional)
std::optional<FolderRootRecord> next_folder_root_row(db::Statement& st, RowError& error);

// ---- Reads ----

// Every source folder, by added_at_ms, then id.
Result<std::vector<FolderRow>> list_source_folders(LibraryDb& db);
// The same rows with every item count 0, for a caller that counts them
// another way (the item index) instead of asking each folder's items.
Result<std::vector<FolderRow>> list_source_folders_uncounted(LibraryDb& db);
Result<std::optional<FolderRow>> get_folder_row(LibraryDb& db, std::int64_t folder_id);
// "not found: folder <id>" when no folder of any kind has the id.
Status require_folder(LibraryDb& db, std::int64_t folder_id);

// ---- Adding ----

// Canonical path, no overlap with another folder (the check and the insert
// run under the writer lock), volume identity, insert. A folder already in
// the library at the same path is returned unchanged.
Result<FolderRow> add_source_folder(LibraryDb& db, const platform::VolumeProvider& volumes,
                                    const std::filesystem::path& path, std::string_view kind,
                                    std::optional<std::string> name = std::nullopt);

// ---- Volumes and online state ----

// None when the path lies on no mount the provider knows.
std::optional<VolumeIdentity> identify_volume(const platform::VolumeProvider& volumes,
                                              const std::filesystem::path& path);
// "//server/share" (backslashes count as slashes) to a network identity:
// server and share lower-cased, the share as written for the name.
std::optional<VolumeIdentity> unc_volume_key(std::string_view text);

// Whether the folder is an existing, listable directory on the volume of
// the stored key (when one is given); the system's error when it could not
// tell for a passing want of its own (no descriptor or memory to spare, as
// when another program takes them all), which says nothing of the folder.
std::expected<bool, std::error_code> folder_reachability(const platform::VolumeProvider& volumes,
                                                         const std::filesystem::path& path,
                                                         const std::optional<std::string>& volume_key);
// The same, a folder that cannot be told counted as unreachable.
bool is_folder_reachable(const platform::VolumeProvider& volumes, const std::filesystem::path& path,
                         const std::optional<std::string>& volume_key);
void set_folder_online(LibraryDb& db, std::int64_t folder_id, bool online);
bool is_folder_online(LibraryDb& db, std::int64_t folder_id);  // true without an entry

// Tests every folder and stores its state; the rows of the folders whose state
// changed, by id. A folder that could not be told keeps the state it had. No
// connection is held while disks are asked.
Result<std::vector<FolderRow>> check_folders_online(LibraryDb& db, const platform::VolumeProvider& volumes);
// Gives folders without a volume key their identity and sets the online state
// of every folder not on a network volume (but those that could not be told).
Status refresh_folder_volumes(LibraryDb& db, const platform::VolumeProvider& volumes);
Result<std::shared_ptr<LibraryDb>> open_library_with_volumes(const std::filesystem::path& path,
                                                             const platform::VolumeProvider& volumes);

// ---- Paths ----

// The absolute path with links resolved; the operating system's error as Io.
Result<std::filesystem::path> canonicalize_plain_path(const std::filesystem::path& path);

}  // namespace marlun
