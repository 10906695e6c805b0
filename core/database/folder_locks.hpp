#pragma once
// Password locks of virtual folders, and the rule by which a closed lock hides
// the items of its folder and of every folder below it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/database/row_readers.hpp"
#include "core/database/sqlite.hpp"

namespace marlun {

// One lock as listed; the hash never leaves the store this way.
struct FolderLockRow {
  std::int64_t vfolder_id = 0;
  std::string hint;
  bool unlocked = false;
  friend bool operator==(const FolderLockRow&, const FolderLockRow&) = default;
};

// True for an item (alias i) that no closed lock hides. Append it with " AND "
// only after has_locked_folders() said yes: it is a recursive sub-query per row.
// A lock is open only for the session that opened it (LibraryDb), never by
// the file's `unlocked` column, which older builds set.
inline constexpr std::string_view LOCK_EXCLUSION_SQL =
    "i.id NOT IN (SELECT lvi.item_id FROM vfolder_items lvi WHERE lvi.vfolder_id IN (\n"
    "     WITH RECURSIVE lk(id) AS (SELECT vfolder_id FROM vfolder_locks\n"
    "                               WHERE NOT vfolder_lock_open(vfolder_id, hash)\n"
    "                               UNION SELECT v.id FROM vfolders v JOIN lk ON v.parent_id=lk.id)\n"
    "     SELECT id FROM lk))";

// The virtual folders closed locks hide, as a sub-query of ids: each closed
// lock's folder and every folder below it.
inline constexpr std::string_view LOCKED_VFOLDERS_SQL =
    "WITH RECURSIVE lk(id) AS (SELECT vfolder_id FROM vfolder_locks WHERE NOT vfolder_lock_open(vfolder_id, hash) "
    "UNION SELECT v.id FROM vfolders v JOIN lk ON v.parent_id=lk.id) SELECT id FROM lk";

Result<std::vector<FolderLockRow>> list_folder_locks(LibraryDb& db);
// Stores a new or changed lock, closed. The hash must be an Argon2 string.
Status set_folder_lock(LibraryDb& db, std::int64_t vfolder_id, std::string_view hash, std::string_view hint);
Result<std::optional<std::string>> get_folder_lock_hash(LibraryDb& db, std::int64_t vfolder_id);
Status delete_folder_lock(LibraryDb& db, std::int64_t vfolder_id);
// Opens (for this session only) or closes the folder's lock; a folder without
// one is left as it is.
Status set_folder_unlocked(LibraryDb& db, std::int64_t vfolder_id, bool unlocked);

Result<bool> is_item_in_locked_folder(LibraryDb& db, std::int64_t item_id);
// The ids that no closed lock hides, in the given order (duplicates and
// unknown ids kept).
Result<std::vector<std::int64_t>> filter_unlocked_item_ids(LibraryDb& db, std::span<const std::int64_t> ids);
// The same without ids that name no item: what an edit of many items acts on
// and tells the pages about.
Result<std::vector<std::int64_t>> filter_known_unlocked_item_ids(LibraryDb& db, std::span<const std::int64_t> ids);

// Writes judge items as reads do: an item that a closed lock hides is "not
// found: item <id>", so that no write tells it from a missing one. Both run on
// the caller's connection, normally the writer inside the edit's transaction.
Status refuse_hidden_item(db::Connection& c, std::int64_t item_id);
// The ids no closed lock hides, in the given order (duplicates and unknown
// ids kept); edits of many items pass over hidden ids as over missing ones.
Result<std::vector<std::int64_t>> visible_item_ids(db::Connection& c, std::span<const std::int64_t> ids);

Result<bool> has_locked_folders(db::Connection& c);
Result<std::unordered_set<std::int64_t>> find_locked_item_ids(db::Connection& c, std::span<const std::int64_t> ids);
// Subset export: removes hidden items from the temporary table keep_i.
Status drop_locked_keep_items(db::Connection& c);
Result<std::int64_t> count_keep_group_rows(db::Connection& c);
Result<std::int64_t> count_keep_item_rows(db::Connection& c);

// Row reader of "vfolder_id, hint, unlocked".
std::optional<FolderLockRow> next_folder_lock_row(db::Statement& st, RowError& error);

}  // namespace marlun
