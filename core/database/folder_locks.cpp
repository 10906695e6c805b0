/*
 * Stores the password locks of virtual folders and works out which items they hide. The hash and
 * hint are kept in vfolder_locks, while LibraryDb holds which locks are open; the SQL asks it
 * through vfolder_lock_open(vfolder_id, hash). The item checks meet in find_locked_item_ids, which
 * first asks has_locked_folders, so the recursive folder query is skipped while no lock is closed.
 * Changes to a lock update the open state inside the same write callback as the table.
 */
#include "core/database/folder_locks.hpp"
#include "core/database/lock_hint.hpp"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

namespace marlun {

namespace {

// Builds the array that json_each(?1) takes apart: 4 and 9 give [4,9], and no ids give [], which
// matches nothing.
std::string ids_json(std::span<const std::int64_t> ids) {
  std::string out = "[";
  for (std::size_t k = 0; k < ids.size(); ++k) {
    if (k) out += ',';
    out += std::to_string(ids[k]);
  }
  out += ']';
  return out;
}

// A few ids (a thumbnail's, a command's item) are looked up one by one in the membership index:
// the exclusion below lists every item of the closed folders first, 2-3 ms on each thumbnail.
// Many ids take the one list, which then costs less than as many lookups.
constexpr std::size_t kIdsLookedUpOneByOne = 256;

// Both texts select the same hidden items, so the choice affects cost only: 256 ids take the
// first, 257 the second. The second negates LOCK_EXCLUSION_SQL, which is true for visible items.
// Each text is built once, so the statement cache sees just two of them.
const std::string& find_locked_sql(std::size_t ids) {
  static const std::string few = fmt::format(
      "SELECT i.id FROM items i WHERE i.id IN (SELECT value FROM json_each(?1)) AND EXISTS(SELECT 1 FROM "
      "vfolder_items lvi WHERE lvi.item_id=i.id AND lvi.vfolder_id IN ({}))",
      LOCKED_VFOLDERS_SQL);
  static const std::string many = fmt::format(
      "SELECT i.id FROM items i WHERE i.id IN (SELECT value FROM json_each(?1)) AND NOT ({})", LOCK_EXCLUSION_SQL);
  return ids <= kIdsLookedUpOneByOne ? few : many;
}

const std::string& drop_locked_sql() {
  static const std::string sql =
      fmt::format("DELETE FROM keep_i WHERE id IN (SELECT i.id FROM items i WHERE NOT ({}))", LOCK_EXCLUSION_SQL);
  return sql;
}

}  // namespace

// Drops control characters, caps the number of code points, then trims white space at both ends.
// Two spaces, "a", a tab, "b" and a space become "ab": the tab goes in the loop, the spaces in the
// trim. Since the cap comes before the trim, leading spaces count towards it.
std::string clean_lock_hint(std::string_view hint) {
  std::vector<UChar32> kept;
  kept.reserve(std::min(hint.size(), kMaxLockHintChars));
  const auto* s = reinterpret_cast<const std::uint8_t*>(hint.data());
  const auto n = static_cast<std::int32_t>(hint.size());
  for (std::int32_t i = 0; i < n && kept.size() < kMaxLockHintChars;) {
    UChar32 c;
    // Moves i past one character and gives U+FFFD for broken bytes, so kept holds only valid code
    // points. U8_APPEND_UNSAFE below checks nothing and relies on that.
    U8_NEXT_OR_FFFD(s, i, n, c);
    if (c <= 31 || (c >= 127 && c <= 159)) continue;
    kept.push_back(c);
  }
  // The range is half open; a hint of nothing but white space ends with first equal to last and
  // gives an empty string.
  std::size_t first = 0, last = kept.size();
  while (first < last && u_isUWhiteSpace(kept[first])) ++first;
  while (last > first && u_isUWhiteSpace(kept[last - 1])) --last;
  std::string out;
  out.reserve(last - first);
  for (std::size_t k = first; k < last; ++k) {
    char buf[U8_MAX_LENGTH];
    std::int32_t len = 0;
    U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(buf), len, kept[k]);
    out.append(buf, static_cast<std::size_t>(len));
  }
  return out;
}

std::optional<FolderLockRow> next_folder_lock_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, [](const db::Row& row) -> Result<FolderLockRow> {
    FolderLockRow r;
    r.vfolder_id = TRY(row.i64(0));
    r.hint = TRY(row.text(1));
    // This is the result of vfolder_lock_open for this session, which list_folder_locks selects in
    // third place, not the table's own `unlocked` column.
    r.unlocked = TRY(row.flag(2));
    return r;
  });
}

Result<std::vector<FolderLockRow>> list_folder_locks(LibraryDb& db) {
  return db.read([](db::Connection& c) -> Result<std::vector<FolderLockRow>> {
    auto st = TRY(c.prepare_cached(
        "SELECT vfolder_id, hint, vfolder_lock_open(vfolder_id, hash) FROM vfolder_locks ORDER BY vfolder_id"));
    TRY_VOID(st.bind_args());
    return collect_rows(st, next_folder_lock_row);
  });
}

Status set_folder_lock(LibraryDb& db, std::int64_t vfolder_id, std::string_view hash, std::string_view hint) {
  // The prefix covers the argon2i, argon2d and argon2id forms alike.
  if (hash.size() < 7 || !hash.starts_with("$argon2")) return fail(CoreError::invalid_argument("not an argon2 hash"));
  return db.write([&](db::Connection& c) -> Status {
    // Asked in the same write as the insert, so an unknown folder gives an error that names its id
    // instead of a constraint failure.
    bool exists = TRY(c.query_scalar<bool>("SELECT EXISTS(SELECT 1 FROM vfolders WHERE id=?)", vfolder_id));
    if (!exists) return fail(CoreError::invalid_argument(fmt::format("virtual folder {} not found", vfolder_id)));
    const std::string cleaned = clean_lock_hint(hint);
    TRY_VOID(c.execute(
        "INSERT INTO vfolder_locks(vfolder_id,hash,hint,unlocked) VALUES(?,?,?,0)\n"
        "                 ON CONFLICT(vfolder_id) DO UPDATE SET hash=excluded.hash, hint=excluded.hint, unlocked=0",
        vfolder_id, hash, cleaned));
    // Reached only once the row is stored; a failed insert returns earlier and leaves the open
    // state as it was.
    db.close_folder_lock(vfolder_id);
    return {};
  });
}

Result<std::optional<std::string>> get_folder_lock_hash(LibraryDb& db, std::int64_t vfolder_id) {
  return db.read([&](db::Connection& c) -> Result<std::optional<std::string>> {
    auto st = TRY(c.prepare("SELECT hash FROM vfolder_locks WHERE vfolder_id=?"));
    TRY_VOID(st.bind_args(vfolder_id));
    return st.query_optional([](db::Row r) { return r.text(0); });
  });
}

Status delete_folder_lock(LibraryDb& db, std::int64_t vfolder_id) {
  return db.write([&](db::Connection& c) -> Status {
    // Deleting a lock that does not exist changes no row and still succeeds.
    TRY_VOID(c.execute("DELETE FROM vfolder_locks WHERE vfolder_id=?", vfolder_id));
    db.close_folder_lock(vfolder_id);
    return {};
  });
}

// On the writer, so that an unlock and a new password for the same folder
// cannot cross: the lock is opened under the hash it has now.
Status set_folder_unlocked(LibraryDb& db, std::int64_t vfolder_id, bool unlocked) {
  return db.write([&](db::Connection& c) -> Status {
    // Closing needs no hash, so the table is not read; opening must look up the current one.
    if (!unlocked) {
      db.close_folder_lock(vfolder_id);
      return {};
    }
    auto st = TRY(c.prepare_cached("SELECT hash FROM vfolder_locks WHERE vfolder_id=?"));
    TRY_VOID(st.bind_args(vfolder_id));
    auto hash = TRY(st.query_optional([](db::Row r) { return r.text(0); }));
    if (hash) db.open_folder_lock(vfolder_id, std::move(*hash));
    return {};
  });
}

Result<bool> has_locked_folders(db::Connection& c) {
  auto st =
      TRY(c.prepare_cached("SELECT EXISTS(SELECT 1 FROM vfolder_locks WHERE NOT vfolder_lock_open(vfolder_id, hash))"));
  TRY_VOID(st.bind_args());
  return st.query_row([](db::Row r) { return r.flag(0); });
}

Result<std::unordered_set<std::int64_t>> find_locked_item_ids(db::Connection& c, std::span<const std::int64_t> ids) {
  std::unordered_set<std::int64_t> out;
  if (ids.empty()) return out;
  // With every lock open nothing can be hidden, and the costlier query is not prepared at all.
  if (!TRY(has_locked_folders(c))) return out;
  const std::string json = ids_json(ids);
  auto st = TRY(c.prepare_cached(find_locked_sql(ids.size())));
  TRY_VOID(st.bind_args(json));
  return collect_id_set(st);
}

Result<bool> is_item_in_locked_folder(LibraryDb& db, std::int64_t item_id) {
  return db.read([&](db::Connection& c) -> Result<bool> {
    const std::int64_t one[] = {item_id};
    auto locked = TRY(find_locked_item_ids(c, one));
    return locked.contains(item_id);
  });
}

Result<std::vector<std::int64_t>> filter_unlocked_item_ids(LibraryDb& db, std::span<const std::int64_t> ids) {
  return db.read([&](db::Connection& c) { return visible_item_ids(c, ids); });
}

Result<std::vector<std::int64_t>> filter_known_unlocked_item_ids(LibraryDb& db, std::span<const std::int64_t> ids) {
  return db.read([&](db::Connection& c) -> Result<std::vector<std::int64_t>> {
    // Hidden ids go first, then ids without an item. Filtering the vector instead of returning the
    // set keeps order and duplicates: for 7, 3, 7, 99 with 3 hidden and 99 unknown, visible is 7,
    // 7, 99 and the result is 7, 7.
    std::vector<std::int64_t> visible = TRY(visible_item_ids(c, ids));
    if (visible.empty()) return visible;
    auto st = TRY(c.prepare_cached("SELECT id FROM items WHERE id IN (SELECT value FROM json_each(?1))"));
    TRY_VOID(st.bind_args(ids_json(visible)));
    const std::unordered_set<std::int64_t> known = TRY(collect_id_set(st));
    std::erase_if(visible, [&](std::int64_t id) { return !known.contains(id); });
    return visible;
  });
}

// An id that names no item passes, because the lookup finds only rows of items. The caller's own
// edit has to deal with a missing item.
Status refuse_hidden_item(db::Connection& c, std::int64_t item_id) {
  const std::int64_t one[] = {item_id};
  if (TRY(find_locked_item_ids(c, one)).contains(item_id))
    return fail(CoreError::not_found(fmt::format("item {}", item_id)));
  return {};
}

Result<std::vector<std::int64_t>> visible_item_ids(db::Connection& c, std::span<const std::int64_t> ids) {
  const auto locked = TRY(find_locked_item_ids(c, ids));
  std::vector<std::int64_t> out;
  out.reserve(ids.size());
  for (auto id : ids)
    if (!locked.contains(id)) out.push_back(id);
  return out;
}

// Must run on the connection that filled keep_i, as a temporary table is visible only there. While
// no lock is closed, the table is not touched.
Status drop_locked_keep_items(db::Connection& c) {
  if (!TRY(has_locked_folders(c))) return {};
  TRY_VOID(c.execute(drop_locked_sql()));
  return {};
}

Result<std::int64_t> count_keep_group_rows(db::Connection& c) {
  return c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM keep_g");
}

Result<std::int64_t> count_keep_item_rows(db::Connection& c) {
  return c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM keep_i");
}

}  // namespace marlun
