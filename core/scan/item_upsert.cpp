/*
 * Writes one file's item row together with its search row in a single transaction, and separately
 * collects the newest local edit times of a folder's items. The upsert finds a row by folder and
 * path key, then updates it in place or inserts a new one. Data derived from the content is
 * cleared only when the size or modification time differs.
 */
#include "core/scan/item_upsert.hpp"

#include <algorithm>
#include <utility>

#include "core/database/name_keys.hpp"
#include "core/database/search_rows.hpp"
#include "core/editing/item_edits.hpp"
#include "core/scan/rescan.hpp"

namespace marlun {

Result<std::int64_t> upsert_item_row(LibraryDb& db, std::int64_t folder_id, std::string_view path_key,
                                     std::string_view rel_path, std::string_view name, std::string_view ext,
                                     const FileIdentity& identity) {
  // Stored with the same bits: sizes and inode numbers above 2^63 survive a round trip.
  const auto size = static_cast<std::int64_t>(identity.size);
  const auto dev = static_cast<std::int64_t>(identity.volume_serial);
  const auto inode = static_cast<std::int64_t>(identity.file_index);
  // Device 5 and inode 77 give "5:77"; inode 0 gives an empty text.
  const std::string file_id = file_id_text(identity.volume_serial, identity.file_index);

  return db.write_transaction([&](db::Connection& c) -> Result<std::int64_t> {
    // Size and time as stored before the update, which overwrites them; the comparison further
    // down needs the old values.
    struct Found {
      std::int64_t id, size, mtime_ms;
    };
    // A row without a path_key is matched by its rel_path. Several rows can share a key: with id 3
    // missing and id 8 present, the order picks 8, and the lower id counts only between equals.
    auto find =
        TRY(c.prepare_cached("SELECT id,size,mtime_ms FROM items WHERE folder_id=? AND COALESCE(path_key,rel_path)=? "
                             "ORDER BY missing, id LIMIT 1"));
    TRY_VOID(find.bind_args(folder_id, path_key));
    const auto found = TRY(find.query_optional([](db::Row r) -> Result<Found> {
      return Found{TRY(r.i64(0)), TRY(r.i64(1)), TRY(r.i64(2))};
    }));

    if (found) {
      // The spelling is written too, as one key can stand for several spellings, and missing=0
      // brings back an item whose file has returned.
      auto update = TRY(c.prepare_cached(
          "UPDATE items SET rel_path=?, name=?, ext=?, size=?, mtime_ms=?, dev=?, inode=?, file_id=?, path_key=?, "
          "name_key=?, missing=0 WHERE id=?"));
      TRY(update.execute(rel_path, name, ext, size, identity.mtime_ms, dev, inode, file_id, path_key,
                         item_name_key(name), found->id));
      // Either difference is enough: the same 4096 bytes with a newer time still reset the row.
      // With quick_hash NULL the item then counts as unhashed in the duplicate search.
      if (found->size != size || found->mtime_ms != identity.mtime_ms) {
        // What was read from the old content no longer describes the file.
        auto reset = TRY(c.prepare_cached(
            "UPDATE items SET quick_hash=NULL, width=NULL, height=NULL, duration_ms=NULL, camera=NULL, lens=NULL, "
            "focal_mm=NULL, aperture=NULL, shutter=NULL, iso=NULL, taken_at=NULL, xmp_mtime_ms=NULL, xmp_stamp=NULL, "
            "exif_checked=0, read_failures=0, media_checked=0 WHERE id=?"));
        TRY(reset.execute(found->id));
      }
      // Comes after the update, so that the search row is rebuilt from the new name.
      TRY_VOID(refresh_item_search_row(c, found->id));
      return found->id;
    }

    // A creation time below 1 counts as unknown and is stored as NULL.
    const std::optional<std::int64_t> created =
        identity.created_ms >= 1 ? std::optional(identity.created_ms) : std::nullopt;
    auto insert = TRY(c.prepare_cached(
        "INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,dev,inode,file_id,path_key,added_at_ms,"
        "created_ms,name_key) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)"));
    TRY(insert.execute(folder_id, rel_path, name, ext, size, identity.mtime_ms, dev, inode, file_id, path_key,
                       std::max<std::int64_t>(db.now_ms(), 0), created, item_name_key(name)));
    // Read before the search row is added, since another insert on this connection could change
    // the value.
    const std::int64_t id = c.last_insert_rowid();
    TRY_VOID(add_folded_search_row(c, id, new_item_search_row(name)));
    return id;
  });
}

Status load_local_edit_times(LibraryDb& db, std::int64_t folder_id,
                             std::unordered_map<std::int64_t, std::int64_t>& times) {
  return db.read([&](db::Connection& c) -> Status {
    // Items without such an event form no group and get no entry.
    auto st = TRY(c.prepare_cached(
        "SELECT e.item_id, MAX(e.at_ms) FROM events e JOIN items i ON i.id=e.item_id "
        "WHERE i.folder_id=? AND e.actor='local' "
        "AND e.kind IN ('rating','label','tags_added','tags_removed','tag_renamed') GROUP BY e.item_id"));
    TRY_VOID(st.bind_args(folder_id));
    auto rows = TRY(st.collect([](const db::Row& r) -> Result<std::pair<std::int64_t, std::int64_t>> {
      return std::pair{TRY(r.i64(0)), TRY(r.i64(1))};
    }));
    // Entries of other items stay, so one map can be filled folder by folder.
    for (const auto& [item, at] : rows) times[item] = at;
    return {};
  });
}

}  // namespace marlun
