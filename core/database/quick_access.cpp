/*
 * Keeps an ordered list of shortcuts in the quick_access table, where a row is identified by its
 * kind and target id. Listing joins the rows to their folders and, if there are locked folders,
 * runs a second query to find the lock in front of each virtual folder. Adding and removing go
 * through set_quick_access_entry on the caller's connection, which update_quick_access wraps in a
 * write transaction. Reordering reads the whole stored order, merges the wanted keys into it and
 * rewrites the positions.
 */
#include "core/database/quick_access.hpp"

#include <map>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/database/folder_locks.hpp"
#include "core/database/items.hpp"
#include "core/json/strict.hpp"

namespace marlun {

namespace {

// The kind test inside each join keeps a virtual folder and a smart folder with the same id apart.
// A row whose target is gone gets no name from either join and is dropped by the WHERE.
constexpr std::string_view kListSql =
    "SELECT q.kind, q.target_id, COALESCE(v.name, s.name), v.icon, v.color\n"
    "                   FROM quick_access q\n"
    "                   LEFT JOIN vfolders v ON q.kind='vfolder' AND v.id=q.target_id\n"
    "                   LEFT JOIN smart_folders s ON q.kind='smart' AND s.id=q.target_id\n"
    "                  WHERE COALESCE(v.name, s.name) IS NOT NULL\n"
    "                  ORDER BY q.sort_order, q.kind, q.target_id";
constexpr std::string_view kVfolderExists = "SELECT EXISTS(SELECT 1 FROM vfolders WHERE id=?)";
constexpr std::string_view kSmartExists = "SELECT EXISTS(SELECT 1 FROM smart_folders WHERE id=?)";
// A new entry goes to the end: with stored positions 0, 1 and 4 it gets 5, and in an empty table
// MAX is NULL, so it gets 0.
constexpr std::string_view kAddSql =
    "INSERT OR IGNORE INTO quick_access(kind, target_id, sort_order)\n"
    "                 VALUES(?, ?, (SELECT COALESCE(MAX(sort_order)+1, 0) FROM quick_access))";
constexpr std::string_view kRemoveSql = "DELETE FROM quick_access WHERE kind=? AND target_id=?";
// Sorts with the same tie-breakers as kListSql but without the joins, so entries whose target is
// gone are renumbered too.
constexpr std::string_view kCurrentOrderSql =
    "SELECT kind, target_id FROM quick_access ORDER BY sort_order, kind, target_id";
constexpr std::string_view kPositionSql = "UPDATE quick_access SET sort_order=? WHERE kind=? AND target_id=?";

// Per virtual-folder entry, the closed locks on its line from the entry up,
// the top-most last; the depth bound stops a corrupt tree that loops.
constexpr std::string_view kEntryLocksSql =
    "WITH RECURSIVE line(entry, id, depth) AS ("
    " SELECT target_id, target_id, 0 FROM quick_access WHERE kind='vfolder'"
    " UNION ALL SELECT line.entry, v.parent_id, line.depth + 1 FROM line JOIN vfolders v ON v.id=line.id"
    " WHERE v.parent_id IS NOT NULL AND line.depth < 10000)"
    " SELECT line.entry, f.id, f.name FROM line"
    " JOIN vfolder_locks l ON l.vfolder_id=line.id AND NOT vfolder_lock_open(l.vfolder_id, l.hash)"
    " JOIN vfolders f ON f.id=line.id ORDER BY line.entry, line.depth";

Status check_kind(std::string_view kind) {
  if (kind == "vfolder" || kind == "smart") return {};
  return fail(CoreError::invalid_argument("unknown Quick Access kind " + json::debug_quoted(kind)));
}

// Column numbers follow the SELECT list of kListSql. locked_by stays unset here and is filled in
// by list_quick_access_entries.
Result<QuickAccessEntry> read_entry(const db::Row& r) {
  QuickAccessEntry e;
  e.kind = TRY(r.text(0));
  e.target_id = TRY(r.i64(1));
  e.name = TRY(r.text(2));
  e.icon = TRY(r.opt_text(3));
  e.color = TRY(r.opt_text(4));
  return e;
}

}  // namespace

std::optional<QuickAccessEntry> next_quick_access_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, read_entry);
}

Result<std::vector<QuickAccessEntry>> list_quick_access_entries(LibraryDb& db) {
  return db.read([](db::Connection& c) -> Result<std::vector<QuickAccessEntry>> {
    auto st = TRY(c.prepare_cached(kListSql));
    std::vector<QuickAccessEntry> entries = TRY(collect_rows(st, next_quick_access_row));
    if (!TRY(has_locked_folders(c))) return entries;
    auto locks_st = TRY(c.prepare_cached(kEntryLocksSql));
    TRY_VOID(locks_st.bind_args());
    auto locks = TRY(locks_st.collect([](db::Row r) -> Result<std::pair<std::int64_t, QuickAccessLock>> {
      const std::int64_t entry = TRY(r.i64(0));
      QuickAccessLock lock{TRY(r.i64(1)), TRY(r.text(2))};
      return std::pair{entry, std::move(lock)};
    }));
    // Rows come nearest first: the last one of an entry is its top-most lock.
    std::map<std::int64_t, QuickAccessLock> top;
    // With locks at depth 0 and depth 2 for one entry, the depth 2 row comes later and overwrites
    // the first. This depends on the ORDER BY of kEntryLocksSql.
    for (auto& [entry, lock] : locks) top.insert_or_assign(entry, std::move(lock));
    // The map is keyed by virtual folder id alone, so the kind test keeps a smart folder with an
    // equal id from taking over that lock.
    for (QuickAccessEntry& e : entries)
      if (auto it = top.find(e.target_id); e.kind == "vfolder" && it != top.end()) e.locked_by = it->second;
    return entries;
  });
}

Status set_quick_access_entry(db::Connection& c, std::string_view kind, std::span<const std::int64_t> target_ids,
                              bool on) {
  TRY_VOID(check_kind(kind));
  const bool vfolder = kind == "vfolder";
  for (std::int64_t id : target_ids) {
    if (on) {
      // Only adding demands an existing target; removal skips the test, so an entry left behind by
      // a deleted folder can still be taken out.
      const bool exists = TRY(c.query_scalar<bool>(vfolder ? kVfolderExists : kSmartExists, id));
      if (!exists) return fail(CoreError::not_found(fmt::format("{} {}", vfolder ? "vfolder" : "smart folder", id)));
      TRY_VOID(c.execute(kAddSql, kind, id));
    } else {
      TRY_VOID(c.execute(kRemoveSql, kind, id));
    }
  }
  return {};
}

Status update_quick_access(LibraryDb& db, std::string_view kind, std::span<const std::int64_t> target_ids, bool on) {
  // Rejects a bad kind before a write transaction is opened.
  TRY_VOID(check_kind(kind));
  return db.write_transaction(
      [&](db::Connection& c) -> Status { return set_quick_access_entry(c, kind, target_ids, on); });
}

Status reorder_quick_access_entries(LibraryDb& db, std::span<const QuickAccessKey> keys) {
  for (const auto& k : keys) TRY_VOID(check_kind(k.kind));
  return db.write_transaction([&](db::Connection& c) -> Status {
    using Key = std::pair<std::string, std::int64_t>;
    auto current_st = TRY(c.prepare(kCurrentOrderSql));
    auto current = TRY(collect_rows(current_st, next_text_count_row));
    const std::set<Key> existing(current.begin(), current.end());
    std::set<Key> placed;
    std::vector<Key> order;
    order.reserve(current.size());
    for (const auto& k : keys) {
      Key key{k.kind, k.id};
      // An unknown key fails the first test and never enters placed; a repeated key fails the
      // second. With A, B, C, D stored, the keys C, X, C, A give C, A here, and the loop below
      // appends B, D.
      if (existing.contains(key) && placed.insert(key).second) order.push_back(std::move(key));
    }
    for (auto& key : current)
      if (placed.insert(key).second) order.push_back(std::move(key));

    auto position = TRY(c.prepare(kPositionSql));
    std::int64_t pos = 0;
    for (const auto& [kind, id] : order) TRY_VOID(position.execute(pos++, kind, id));
    return {};
  });
}

}  // namespace marlun
