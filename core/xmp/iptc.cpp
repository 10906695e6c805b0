/*
 * Tracks which items have had their embedded keywords read, and imports them one item at a time.
 * An item without a row in iptc_state was never looked at, done = 0 means queued, and done = 1
 * means finished. Listing picks items in the first two states, and the import stores the tags and
 * then sets the third. The functions that use the table create it first, so they can be called in
 * any order.
 */
#include "core/xmp/iptc.hpp"

#include <algorithm>
#include <array>

#include "core/database/items.hpp"
#include "core/editing/edit.hpp"
#include "core/editing/tags.hpp"
#include "core/xmp/iim.hpp"

namespace marlun {

namespace {

constexpr std::string_view kCreateState =
    "CREATE TABLE IF NOT EXISTS iptc_state ("
    "item_id INTEGER PRIMARY KEY REFERENCES items(id) ON DELETE CASCADE, "
    "done INTEGER NOT NULL)";
// Replacing lets a finished item be queued again. The EXISTS test turns an unknown id into no row
// at all, where a plain insert would break the foreign key.
constexpr std::string_view kSetState =
    "INSERT OR REPLACE INTO iptc_state(item_id, done) SELECT ?1, ?2 WHERE EXISTS(SELECT 1 FROM items WHERE id=?1)";

Status create_state(db::Connection& c) { return c.execute_batch(kCreateState); }

// Each half is filtered and cut to the batch on its own, so the union holds
// the batch's first items in id order. Items never looked at are found from
// `added_at_ms`, never by walking the whole table: a pass that finds nothing
// (every 4 s for as long as the import is on) costs little in a large library.
std::string pending_sql(std::size_t offline_count) {
  // One placeholder per offline folder: two give "(?,?)". None gives "()", which SQLite accepts
  // and for which NOT IN is true.
  std::string offline = "(";
  for (std::size_t k = 0; k < offline_count; ++k) offline += k == 0 ? "?" : ",?";
  offline += ")";
  // The halves cannot share an item, since the first wants no state row and the second needs one.
  // INDEXED BY makes the statement fail to prepare if the index is dropped or renamed.
  return "SELECT i.id, f.path, i.rel_path FROM items i JOIN folders f ON f.id = i.folder_id WHERE i.id IN ("
         "SELECT id FROM (SELECT id FROM items INDEXED BY idx_items_added WHERE added_at_ms >= ? "
         "AND id NOT IN (SELECT item_id FROM iptc_state) AND missing = 0 AND trashed_at_ms IS NULL "
         "AND folder_id NOT IN " +
         offline +
         " ORDER BY id LIMIT ?) "
         "UNION ALL SELECT item_id FROM (SELECT s.item_id FROM iptc_state s JOIN items n ON n.id = s.item_id "
         "WHERE s.done = 0 AND n.missing = 0 AND n.trashed_at_ms IS NULL AND n.folder_id NOT IN " +
         offline + " ORDER BY s.item_id LIMIT ?)) ORDER BY i.id LIMIT ?";
}

}  // namespace

Status ensure_iptc_state_table(LibraryDb& db) {
  return db.write([](db::Connection& c) { return create_state(c); });
}

Status queue_iptc_items(LibraryDb& db, std::span<const std::int64_t> ids) {
  TRY_VOID(ensure_iptc_state_table(db));
  return db.write_transaction([&](db::Connection& c) -> Status {
    auto set = TRY(c.prepare_cached(kSetState));
    for (std::int64_t id : ids) TRY_VOID(set.execute(id, 0));
    return {};
  });
}

Status mark_iptc_item_done(LibraryDb& db, std::int64_t item_id) {
  TRY_VOID(ensure_iptc_state_table(db));
  return db.write([&](db::Connection& c) -> Status {
    auto set = TRY(c.prepare_cached(kSetState));
    TRY_VOID(set.execute(item_id, 1));
    return {};
  });
}

Result<std::vector<PendingIptcItem>> list_pending_iptc_items(LibraryDb& db, std::int64_t since_ms, std::int64_t limit) {
  TRY_VOID(ensure_iptc_state_table(db));
  std::vector<std::int64_t> offline;
  for (const auto& [folder, online] : db.online_snapshot())
    if (!online) offline.push_back(folder);
  std::sort(offline.begin(), offline.end());
  const std::string sql = pending_sql(offline.size());
  return db.read([&](db::Connection& c) -> Result<std::vector<PendingIptcItem>> {
    auto st = TRY(c.prepare(sql));
    // SQLite takes a negative LIMIT as no limit, so it is raised to 0 here, which gives no rows.
    const std::int64_t rows = std::max<std::int64_t>(limit, 0);
    std::vector<db::Param> params;
    // The parameters must follow the question marks in the text: time, offline folders, limit,
    // offline folders, limit, and the outer limit. Three offline folders make 2 * 3 + 4 = 10.
    params.reserve(2 * offline.size() + 4);
    params.emplace_back(since_ms);
    for (std::int64_t id : offline) params.emplace_back(id);
    params.emplace_back(rows);
    for (std::int64_t id : offline) params.emplace_back(id);
    params.emplace_back(rows);
    params.emplace_back(rows);
    TRY_VOID(st.bind(params));
    return st.collect([](db::Row r) -> Result<PendingIptcItem> {
      const std::int64_t id = TRY(r.i64(0));
      const std::string_view folder = TRY(r.text_view(1));
      const std::string_view rel = TRY(r.text_view(2));
      return PendingIptcItem{id, join_item_path(folder, rel)};
    });
  });
}

Result<std::vector<std::string>> import_item_iptc_keywords(LibraryDb& db, std::int64_t item_id,
                                                           const std::filesystem::path& file) {
  // An unreadable file looks the same as one without keywords: the item is still marked done below
  // and does not come back on the next pass.
  const std::vector<std::string> raw = read_file_keywords(file);
  std::vector<std::string> kept = clean_file_keywords(raw);
  if (!kept.empty()) {
    const EditActorScope actor{std::string(kIptcEditActor)};
    const std::array<std::int64_t, 1> ids{item_id};
    TRY_VOID(add_tags_to_items(db, ids, kept));
  }
  // Done comes last. If storing the tags fails or the process stops before this point, the item's
  // state is unchanged and it can be read again.
  TRY_VOID(mark_iptc_item_done(db, item_id));
  return kept;
}

}  // namespace marlun
