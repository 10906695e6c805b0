/*
 * Cuts a full copy of a library down to one scope by deletion, so that the ordinary merge can take
 * what is left as its source. One prune function per scope collects the ids to keep in temporary
 * tables, then deletes the rows outside them on the copy's own connection. Hidden items are sorted
 * out while the lock rows are still in the copy; those rows go last. Pruning must succeed before
 * the other library is opened.
 */
#include "core/merge/subset_export.hpp"

#include <fmt/format.h>

#include "core/database/folder_locks.hpp"
#include "core/database/folders.hpp"
#include "core/database/library_copy.hpp"
#include "core/merge/library_merge.hpp"
#include "core/paths/paths.hpp"

namespace marlun {

namespace fs = std::filesystem;

namespace {

// Expects keep_i to be final. Foreign keys are off on this connection, so nothing cascades and the
// order counts: items go before folders and item_tags before tags, because the later statements
// keep what the remaining rows still refer to. A kept item whose primary is gone loses only its
// link.
constexpr std::string_view kDropUnkeptItems =
    "DELETE FROM item_tags WHERE item_id NOT IN (SELECT id FROM keep_i);\n"
    "DELETE FROM comments WHERE item_id NOT IN (SELECT id FROM keep_i);\n"
    "DELETE FROM items WHERE id NOT IN (SELECT id FROM keep_i);\n"
    "UPDATE items SET companion_of=NULL WHERE companion_of IS NOT NULL AND companion_of NOT IN (SELECT id FROM "
    "keep_i);\n"
    "DELETE FROM folders WHERE id NOT IN (SELECT folder_id FROM items);\n"
    "DELETE FROM tag_group_members;\n"
    "DELETE FROM tag_groups;\n"
    "DELETE FROM tags WHERE id NOT IN (SELECT tag_id FROM item_tags);\n";

// Works from primary to companion only. With item 8 a companion of 5, keeping 5 adds 8, while
// keeping 8 alone leaves 5 out.
constexpr std::string_view kAddCompanions =
    "INSERT OR IGNORE INTO keep_i(id) SELECT id FROM items WHERE companion_of IN (SELECT id FROM keep_i) "
    "AND trashed_at_ms IS NULL";

// Unknown and trashed ids drop out silently and duplicates collapse on the primary key; "no item"
// is reported only when nothing remains, as with an empty list.
Status prune_items(db::Connection& c, const std::vector<std::int64_t>& ids) {
  TRY_VOID(c.execute_batch("CREATE TEMP TABLE keep_i(id INTEGER PRIMARY KEY)"));
  auto st =
      TRY(c.prepare("INSERT OR IGNORE INTO keep_i(id) SELECT id FROM items WHERE id=? AND trashed_at_ms IS NULL"));
  for (std::int64_t id : ids) TRY(st.execute(id));
  TRY_VOID(drop_locked_keep_items(c));
  if (TRY(count_keep_item_rows(c)) == 0) return fail(CoreError::invalid_argument("no item"));
  TRY(c.execute(kAddCompanions));
  // The companions just added have not been through the lock pass yet, so it runs again before
  // keep_i decides what is deleted.
  TRY_VOID(drop_locked_keep_items(c));
  TRY_VOID(c.execute_batch("DELETE FROM vfolder_items;\nDELETE FROM vfolders;\n"));
  return c.execute_batch(kDropUnkeptItems);
}

// Ids without a group are ignored as long as one matches. Member rows go before tags, so a tag
// shared by a kept and a dropped group survives through its remaining row.
Status prune_tag_groups(db::Connection& c, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return fail(CoreError::invalid_argument("no tag group"));
  TRY_VOID(c.execute_batch("CREATE TEMP TABLE keep_g(id INTEGER PRIMARY KEY)"));
  auto st = TRY(c.prepare("INSERT OR IGNORE INTO keep_g(id) SELECT id FROM tag_groups WHERE id=?"));
  for (std::int64_t id : ids) TRY(st.execute(id));
  if (TRY(count_keep_group_rows(c)) == 0) return fail(CoreError::invalid_argument("tag group not found"));
  return c.execute_batch(
      "DELETE FROM vfolder_items;\nDELETE FROM vfolders;\nDELETE FROM item_tags;\nDELETE FROM comments;\n"
      "DELETE FROM items;\nDELETE FROM folders;\n"
      "DELETE FROM tag_group_members WHERE group_id NOT IN (SELECT id FROM keep_g);\n"
      "DELETE FROM tag_groups WHERE id NOT IN (SELECT id FROM keep_g);\n"
      "DELETE FROM tags WHERE id NOT IN (SELECT tag_id FROM tag_group_members);\n");
}

Status prune_vfolder(db::Connection& c, std::int64_t id) {
  // The recursive query below starts from the id itself, whether or not it has a row, so a missing
  // folder has to be caught here.
  if (!TRY(c.query_scalar<bool>("SELECT EXISTS(SELECT 1 FROM vfolders WHERE id=?)", id)))
    return fail(CoreError::invalid_argument(fmt::format("virtual folder {} not found", id)));
  TRY_VOID(c.execute_batch(
      "CREATE TEMP TABLE keep_v(id INTEGER PRIMARY KEY);\nCREATE TEMP TABLE keep_i(id INTEGER PRIMARY KEY);\n"));
  // UNION drops ids already found, so the walk ends even if parent links form a loop. In a chain 1
  // > 2 > 3 with scope 2, keep_v holds 2 and 3.
  TRY(
      c.execute("INSERT INTO keep_v(id) WITH RECURSIVE d(id) AS (SELECT ?1 UNION SELECT v.id FROM vfolders v "
                "JOIN d ON v.parent_id=d.id) SELECT id FROM d",
                id));
  TRY(
      c.execute("INSERT OR IGNORE INTO keep_i(id) SELECT vi.item_id FROM vfolder_items vi JOIN items i "
                "ON i.id=vi.item_id WHERE vi.vfolder_id IN (SELECT id FROM keep_v) AND i.trashed_at_ms IS NULL"));
  TRY_VOID(drop_locked_keep_items(c));
  TRY(c.execute(kAddCompanions));
  TRY_VOID(drop_locked_keep_items(c));
  // The parent is about to be deleted, so the chosen folder becomes a root of the copy; its
  // subfolders keep their links.
  TRY(c.execute("UPDATE vfolders SET parent_id=NULL WHERE id=?", id));
  TRY_VOID(
      c.execute_batch("DELETE FROM vfolder_items WHERE vfolder_id NOT IN (SELECT id FROM keep_v);\n"
                      "DELETE FROM vfolders WHERE id NOT IN (SELECT id FROM keep_v);\n"
                      "DELETE FROM vfolder_items WHERE item_id NOT IN (SELECT id FROM keep_i);\n"));
  return c.execute_batch(kDropUnkeptItems);
}

Status prune_copy(const fs::path& copy, const OtherLibraryScope& scope) {
  auto c = TRY(db::Connection::open(copy.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX));
  TRY_VOID(c.execute_batch("PRAGMA foreign_keys=OFF;"));
  for (std::string_view table : {"smart_folders", "quick_access", "events"})
    if (TRY(db::table_exists(c, table))) TRY_VOID(c.execute_batch(fmt::format("DELETE FROM {}", table)));
  switch (scope.kind) {
    case OtherLibraryScope::Kind::Items:
      TRY_VOID(prune_items(c, scope.ids));
      break;
    case OtherLibraryScope::Kind::TagGroups:
      TRY_VOID(prune_tag_groups(c, scope.ids));
      break;
    case OtherLibraryScope::Kind::VFolder:
      TRY_VOID(prune_vfolder(c, scope.id));
      break;
  }
  // Locks stay with the library that set them; what they hide was left out above.
  if (TRY(db::table_exists(c, "vfolder_locks"))) TRY_VOID(c.execute_batch("DELETE FROM vfolder_locks"));
  return {};
}

}  // namespace

// Both walks start at the folder itself, and siblings do not count. In a chain 1 > 2 > 3, a closed
// lock on 1 or on 3 covers 2.
Result<bool> vfolder_lock_covers(db::Connection& c, std::int64_t vfolder_id) {
  return c.query_scalar<bool>(
      "WITH RECURSIVE up(id) AS (SELECT ?1 UNION SELECT v.parent_id FROM vfolders v JOIN up ON v.id=up.id "
      "WHERE v.parent_id IS NOT NULL), "
      "down(id) AS (SELECT ?1 UNION SELECT v.id FROM vfolders v JOIN down ON v.parent_id=down.id) "
      "SELECT EXISTS(SELECT 1 FROM vfolder_locks WHERE unlocked=0 AND "
      "vfolder_id IN (SELECT id FROM up UNION SELECT id FROM down))",
      vfolder_id);
}

Result<MergeReport> copy_library_subset(Workers& workers, LibraryDb& open, const fs::path& other,
                                        const OtherLibraryScope& scope, const fs::path& temp_copy,
                                        const platform::VolumeProvider& volumes) {
  const fs::path other_canon = TRY(canonicalize_plain_path(other));
  if (auto mine = canonicalize_plain_path(open.path()); mine && paths_equal(mine->native(), other_canon.native()))
    return fail(CoreError::invalid_argument("same library"));
  if (scope.kind == OtherLibraryScope::Kind::VFolder) {
    const bool locked = TRY(open.read([&](db::Connection& c) { return vfolder_lock_covers(c, scope.id); }));
    if (locked) return fail(CoreError::invalid_argument("folderLocked"));
  }
  // VACUUM INTO fails when its target already exists with content, so this has to come first.
  database_side_paths(temp_copy);
  TRY(open.write([&](db::Connection& c) { return c.execute("VACUUM INTO ?", temp_copy.string()); }));
  // Declared before `lib`, so the other library is released first and the copy's files are dealt
  // with after the merge has returned.
  struct Remove {
    const fs::path& p;
    ~Remove() { database_side_paths(p); }
  } remove{temp_copy};

  TRY_VOID(prune_copy(temp_copy, scope));
  auto lib = TRY(open_library(other_canon));
  TRY_VOID(refresh_folder_volumes(*lib, volumes));
  return merge_library_into(workers, *lib, temp_copy, [](std::uint64_t, std::uint64_t) {});
}

}  // namespace marlun
