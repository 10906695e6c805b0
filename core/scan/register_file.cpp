/*
 * Turns a path into an item: the file is checked by type, name, extension and source folder, and
 * only then is its row written, its companions linked and the sidecar hook run. The checks run
 * before the scan lock is taken; the lock covers everything from the row write to the final read.
 * The batch function adds skipping of failures and removal of repeated ids, and the directory
 * look-up adds a source folder when none holds the directory.
 */
#include "core/scan/register_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/base/diag.hpp"
#include "core/database/row_readers.hpp"
#include "core/paths/paths.hpp"
#include "core/scan/companions.hpp"
#include "core/scan/item_upsert.hpp"
#include "core/scan/media_extensions.hpp"
#include "core/scan/scan_filter.hpp"
#include "core/text/text_util.hpp"

namespace marlun {

namespace fs = std::filesystem;

namespace {

// A directory or device still gives a successful stat, with regular false; register_file_path
// turns it down.
struct FileStat {
  bool regular = false;
  FileMetadata meta;
};

// Links followed, as the file's content is what becomes the item.
Result<FileStat> stat_file(const fs::path& path) {
  struct statx stx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) return fail(CoreError::io_last());
  FileStat out;
  out.regular = S_ISREG(stx.stx_mode);
  out.meta.size = stx.stx_size;
  out.meta.modified = {stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec};
  // Not every file system reports a birth time; without the mask bit, created stays empty.
  if (stx.stx_mask & STATX_BTIME) out.meta.created = FileTimestamp{stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec};
  return out;
}

// The text after the last ".", ASCII lower-cased: every accepted extension is ASCII.
Result<std::vector<FolderKindRecord>> read_folder_kinds(LibraryDb& db) {
  return db.read([](db::Connection& c) -> Result<std::vector<FolderKindRecord>> {
    auto st = TRY(c.prepare_cached("SELECT id, path, volume_kind, kind FROM folders"));
    TRY_VOID(st.bind_args());
    return collect_rows(st, next_folder_kind_row);
  });
}

}  // namespace

Result<ItemRow> register_file_path(LibraryDb& db, const fs::path& file, const XmpFolderSync& xmp_sync) {
  // All later steps use this form, so the stat, the folder match and the stored relative path
  // speak of the same path.
  const fs::path canon = TRY(canonicalize_plain_path(file));
  const FileStat st = TRY(stat_file(canon));
  const std::string canon_text = path_text_lossy(canon);
  if (!st.regular) return fail(CoreError::invalid_argument("not a file: " + canon_text));

  const std::string name = canon.filename().native();
  if (utf8_error_offset(name)) return fail(CoreError::invalid_argument("file name is not valid UTF-8"));
  const std::string ext = lower_extension(name);
  const bool is_url = ext == "url";
  if (!is_url && !is_media_extension(ext)) return fail(CoreError::invalid_argument("not a media file: " + name));

  const auto folder = find_folder_containing_path(TRY(read_folder_kinds(db)), canon.native());
  const auto rel = folder ? relative_path_key(canon.native(), folder->path) : std::nullopt;
  if (!folder || !rel) return fail(CoreError::invalid_argument("not inside a source folder: " + canon_text));
  // A bookmarks folder holds only ".url" files, and ".url" files live only there.
  if ((folder->kind == "bookmarks") != is_url) return fail(CoreError::invalid_argument("not a media file: " + name));
  // The name was checked above; this catches bad bytes in a directory between the source folder
  // and the file.
  if (utf8_error_offset(*rel)) return fail(CoreError::invalid_argument("path is not valid UTF-8"));

  // The last argument is false for a network folder, the same condition under which a rescan
  // leaves device and inode numbers unread.
  const FileIdentity identity = read_file_identity(canon, st.meta, folder->volume_kind != "network");
  const std::string path_key = make_path_key(*rel);

  // A rescan of the folder must not walk it while its row changes.
  std::lock_guard scan_lock(db.folder_work_lock());
  const std::int64_t id = TRY(upsert_item_row(db, folder->id, path_key, *rel, name, ext, identity));
  // The linking reads the folder's rows from the database, so the new row must be written first; a
  // still arriving after its clip is paired here as well.
  TRY_VOID(link_folder_companions(db, folder->id));
  // The row is already stored by now, so a failed sync is only logged and the file still counts as
  // registered.
  if (xmp_sync) {
    if (auto synced = xmp_sync(db, folder->id, id); !synced)
      diag::warn(fmt::format("xmp sync item {}: {}", id, synced.error().display()));
  }
  // Read last, so the returned row includes what the linking and the sync changed.
  auto row = TRY(get_item_row(db, id));
  if (!row) return fail(CoreError::not_found(fmt::format("item {}", id)));
  return std::move(*row);
}

std::vector<std::int64_t> register_file_paths(LibraryDb& db, std::span<const fs::path> paths,
                                              const RegisterOne& register_one) {
  std::vector<std::int64_t> ids;
  for (const auto& path : paths) {
    // An empty register_one falls back to register_file_path without a sidecar sync.
    auto row = register_one ? register_one(db, path) : register_file_path(db, path);
    if (!row) {
      diag::warn(fmt::format("auto-import {}: {}", path_text_lossy(path), row.error().display()));
      continue;
    }
    // Two paths can lead to one item: ids 7, 9, 7 come back as 7, 9.
    if (std::ranges::find(ids, row->id) == ids.end()) ids.push_back(row->id);
  }
  return ids;
}

Result<std::pair<FolderRow, bool>> find_library_folder_for_dir(LibraryDb& db, const platform::VolumeProvider& volumes,
                                                               const fs::path& dir) {
  const fs::path canon = TRY(canonicalize_plain_path(dir));
  const std::string canon_text = path_text_lossy(canon);
  std::error_code ec;
  if (!fs::is_directory(canon, ec) || ec) return fail(CoreError::invalid_argument("not a directory: " + canon_text));
  // With "/photos" in the list, "/photos/2024" gives that folder and false; a directory outside
  // all listed folders is added below and gives true.
  for (auto& folder : TRY(list_source_folders(db)))
    if (path_lies_inside(canon.native(), folder.path)) return std::pair{std::move(folder), false};
  return std::pair{TRY(add_source_folder(db, volumes, canon, "dir")), true};
}

}  // namespace marlun
