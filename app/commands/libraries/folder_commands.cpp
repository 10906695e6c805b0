/*
 * Lists, adds and removes the source folders of the open library, and builds the folder tree of
 * one. Listing and adding also pass the full folder list to refresh_network_roots, so the
 * session's roots follow the stored folders. Adding stores the row, announces the change, then
 * starts watching and scanning; removing ends the watcher first, deletes the rows, then announces.
 */
#include "app/commands/libraries/folder_commands.hpp"

#include <mutex>

#include <fmt/format.h>

#include "app/commands/scanning/folder_starters.hpp"
#include "app/runtime/events.hpp"
#include "core/query/dir_tree.hpp"
#include "core/query/item_index.hpp"
#include "core/records/library_rows.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

// Each folder's count from the item index when it is ready: the library would
// count every folder's items again on each call.
Result<std::vector<FolderRow>> list_counted_folders(LibrarySession& session) {
  // Both a missing index and an index without a view to offer lead to the counting query at the
  // end.
  if (ItemIndex* index = session.item_index()) {
    auto counts = index->with_view([](const ItemIndexView& view) { return view.folder_counts(); });
    if (counts) {
      auto rows = TRY(list_source_folders_uncounted(session.db()));
      // A folder without an entry in the index's counts keeps the item_count its row came with.
      for (FolderRow& row : rows)
        if (auto it = counts->find(row.id); it != counts->end()) row.item_count = it->second;
      return rows;
    }
  }
  return list_source_folders(session.db());
}

std::expected<std::vector<FolderRow>, std::string> list_source_folders_and_roots(LibrarySession& session) {
  auto rows = list_counted_folders(session);
  if (!rows) return std::unexpected(rows.error().display());
  refresh_network_roots(session, *rows);
  return std::move(*rows);
}

std::expected<FolderRow, std::string> add_folder_from_path(LibrarySession& session,
                                                           const platform::VolumeProvider& volumes,
                                                           std::string_view path) {
  // The canonical path is what gets stored, while the error text starts with the path as the
  // caller gave it.
  auto canon = canonicalize_plain_path(fs::path(path));
  if (!canon) {
    const std::string why =
        canon.error().is(CoreError::Kind::Io) ? canon.error().io_error().display() : canon.error().display();
    return std::unexpected(fmt::format("{}: {}", path, why));
  }
  std::error_code ec;
  if (!fs::is_directory(*canon, ec) || ec)
    return std::unexpected(fmt::format("không phải thư mục: {}", canon->string()));
  auto row = add_source_folder(session.db(), volumes, *canon, "dir");
  if (!row) return std::unexpected(row.error().display());
  // The whole list is read again because the roots are refreshed for all folders, not just the new
  // one. The folder is already stored, so a failed read does not turn the add into an error.
  if (auto all = list_source_folders(session.db())) refresh_network_roots(session, *all);
  return std::move(*row);
}

Status remove_source_folder(LibraryDb& db, std::int64_t folder_id) {
  // Held until the function returns, so the online snapshot below is copied, changed and put back
  // under the same lock as the delete.
  std::lock_guard work(db.folder_work_lock());
  TRY_VOID(db.write_transaction([&](db::Connection& c) -> Status {
    // These two deletes find item ids through the items table, so they must run while the folder's
    // items are still there.
    TRY(c.execute("DELETE FROM items_fts WHERE rowid IN (SELECT id FROM items WHERE folder_id=?)", folder_id));
    TRY(c.execute("DELETE FROM events WHERE item_id IN (SELECT id FROM items WHERE folder_id=?)", folder_id));
    const std::int64_t gone = TRY(c.execute("DELETE FROM folders WHERE id=?", folder_id));
    // An unknown id returns here as an error, before the online snapshot is touched.
    if (gone == 0) return fail(CoreError::not_found(fmt::format("folder {}", folder_id)));
    return {};
  }));
  auto online = db.online_snapshot();
  if (online.erase(folder_id) > 0) db.replace_online(std::move(online));
  return {};
}

// ---- Commands ----

CommandResult<std::vector<FolderRow>> list_folders(CallContext& ctx, const NoArgs&) {
  SessionHandle session = TRY(ctx.session());
  return TRY(list_source_folders_and_roots(*session));
}

CommandResult<FolderRow> add_folder(CallContext& ctx, const AddFolderArgs& args) {
  SessionHandle session = TRY(ctx.session());
  FolderRow row = TRY(add_folder_from_path(*session, volumes_of(ctx.app()), args.path));
  (void)emit<RuntimeEvents, "library-changed">(ctx.app());
  watch_and_scan_folder(ctx.app(), session, row);
  return row;
}

CommandResult<Null> remove_folder(CallContext& ctx, const RemoveFolderArgs& args) {
  SessionHandle session = TRY(ctx.session());
  // The watcher ends before the rows go, so it does not report changes for a folder the library no
  // longer has. A failed delete returns before the event is sent.
  stop_folder_watcher(session, args.folder_id, WatcherEnd::FolderRemoved);
  TRY_VOID(remove_source_folder(session->db(), args.folder_id));
  (void)emit<RuntimeEvents, "library-changed">(ctx.app());
  return Null{};
}

CommandResult<records::DirTreeNode> dir_tree(CallContext& ctx, const DirTreeArgs& args) {
  SessionHandle session = TRY(ctx.session());
  return TRY(build_dir_tree(session->db(), args.folder_id));
}

}  // namespace marlun::app
