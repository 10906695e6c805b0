/*
 * Answers small read-only lookups: the distinct camera and lens names, and the item of a comment.
 * The two name lists differ in their SQL alone and share visible_names, which picks the text with
 * or without the lock condition.
 */
#include "core/editing/item_names.hpp"

#include "core/database/folder_locks.hpp"
#include "core/database/row_readers.hpp"

namespace marlun {

namespace {

// `locked` adds the lock exclusion; both texts are fixed.
Result<std::vector<std::string>> visible_names(LibraryDb& db, std::string_view open_sql, std::string_view locked_sql) {
  // The lock state and the names are read within one db.read call, on the same connection.
  return db.read([&](db::Connection& c) -> Result<std::vector<std::string>> {
    const bool locked = TRY(has_locked_folders(c));
    auto st = TRY(c.prepare_cached(locked ? locked_sql : open_sql));
    return collect_rows(st, next_text_row);
  });
}

constexpr std::string_view kCameraSql =
    "SELECT DISTINCT i.camera FROM items i WHERE i.camera IS NOT NULL AND i.missing=0 AND i.trashed_at_ms IS NULL "
    "AND i.companion_of IS NULL ORDER BY i.camera COLLATE NOCASE";
constexpr std::string_view kLensSql =
    "SELECT DISTINCT i.lens FROM items i WHERE i.lens IS NOT NULL AND i.missing=0 AND i.trashed_at_ms IS NULL "
    "AND i.companion_of IS NULL ORDER BY i.lens COLLATE NOCASE";

// Puts the condition at the end of the WHERE part: "... IS NULL ORDER BY" becomes "... IS NULL AND
// <condition> ORDER BY". The base text must contain " ORDER BY", or find gives npos and insert
// throws std::out_of_range.
std::string locked_form(std::string_view open_sql) {
  std::string s(open_sql);
  s.insert(s.find(" ORDER BY"), " AND " + std::string(LOCK_EXCLUSION_SQL));
  return s;
}

}  // namespace

Result<std::vector<std::string>> list_visible_camera_names(LibraryDb& db) {
  // Built on the first call and kept for the life of the program, so the view passed on stays
  // valid.
  static const std::string locked = locked_form(kCameraSql);
  return visible_names(db, kCameraSql, locked);
}

Result<std::vector<std::string>> list_visible_lens_names(LibraryDb& db) {
  static const std::string locked = locked_form(kLensSql);
  return visible_names(db, kLensSql, locked);
}

// An unknown comment id gives an empty optional, not an error.
Result<std::optional<std::int64_t>> comment_item_id(LibraryDb& db, std::int64_t comment_id) {
  return db.read([&](db::Connection& c) -> Result<std::optional<std::int64_t>> {
    auto st = TRY(c.prepare_cached("SELECT item_id FROM comments WHERE id=?"));
    TRY_VOID(st.bind_args(comment_id));
    return st.query_optional([](db::Row r) { return r.i64(0); });
  });
}

}  // namespace marlun
