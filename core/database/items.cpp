/*
 * Answers read-only questions about a library's items and turns result rows into plain structs.
 * Lookups that start from a LibraryDb run their SQL inside its read call, while count_used_tags
 * works on a connection the caller already has. Rows selected with ITEM_ROW_COLUMNS go through
 * map_item_row, whether one is fetched by id or a whole statement is collected. Finding an item by
 * its file combines the two sides: the path is resolved on disk first, then matched against the
 * folders in their list order.
 */
#include "core/database/items.hpp"

#include <fmt/format.h>

#include "core/database/folder_locks.hpp"
#include "core/database/folders.hpp"
#include "core/paths/paths.hpp"

namespace marlun {

namespace {

const std::string& get_item_sql() {
  // Formatted once, on first use; the returned reference then stays valid for the rest of the
  // program. The inner join means an item whose folder row is gone is not found.
  static const std::string sql =
      fmt::format("SELECT {} FROM items i JOIN folders f ON f.id=i.folder_id WHERE i.id=?", ITEM_ROW_COLUMNS);
  return sql;
}

Result<std::vector<std::string>> list_distinct_texts(LibraryDb& db, std::string_view sql) {
  return db.read([&](db::Connection& c) -> Result<std::vector<std::string>> {
    auto st = TRY(c.prepare_cached(sql));
    TRY_VOID(st.bind_args());
    return collect_rows(st, next_text_row);
  });
}

// Canonical form of the path; for a file that no longer exists, the canonical
// parent with the file name; otherwise the path, lexically normalised.
std::filesystem::path resolve_file_path(const std::filesystem::path& file) {
  // Each attempt covers a case the one before cannot. With /photos/link pointing to /data and
  // a.jpg deleted, /photos/link/a.jpg fails as a whole, but its parent resolves and the result is
  // /data/a.jpg, which can still match a missing item's row.
  if (auto canon = canonicalize_plain_path(file)) return std::move(*canon);
  if (file.has_parent_path() && file.has_filename()) {
    if (auto parent = canonicalize_plain_path(file.parent_path())) return *parent / file.filename();
  }
  return file.lexically_normal();
}

}  // namespace

std::string join_item_path(std::string_view folder_path, std::string_view rel_path) {
  std::string out;
  out.reserve(folder_path.size() + 1 + rel_path.size());
  out.append(folder_path);
  // A folder that is the root keeps its single slash: "/" and "a.jpg" give "/a.jpg", while
  // "/photos" and "a.jpg" give "/photos/a.jpg". An empty folder path leaves the relative path as
  // it is.
  if (!folder_path.empty() && !folder_path.ends_with('/')) out.push_back('/');
  out.append(rel_path);
  return out;
}

// The indexes are positions in ITEM_ROW_COLUMNS, so that list and this function must change
// together. Columns 2 and 3 both go into path, which is why name is read from column 4 although it
// is the fourth field. The first column that cannot be read ends the mapping with its error.
Result<ItemRow> map_item_row(const db::Row& row) {
  ItemRow r;
  r.id = TRY(row.i64(0));
  r.folder_id = TRY(row.i64(1));
  {
    const std::string_view folder = TRY(row.text_view(2));
    const std::string_view rel = TRY(row.text_view(3));
    r.path = join_item_path(folder, rel);
  }
  r.name = TRY(row.text(4));
  r.ext = TRY(row.text(5));
  r.size = TRY(row.i64(6));
  r.mtime_ms = TRY(row.i64(7));
  r.width = TRY(row.opt_i64(8));
  r.height = TRY(row.opt_i64(9));
  r.rating = TRY(row.i64(10));
  r.label = TRY(row.opt_text(11));
  r.file_id = TRY(row.text(12));
  r.missing = TRY(row.flag(13));
  r.title = TRY(row.opt_text(14));
  r.added_at_ms = TRY(row.i64(15));
  r.trashed = TRY(row.flag(16));
  r.duration_ms = TRY(row.opt_i64(17));
  r.companion_of = TRY(row.opt_i64(18));
  r.quick_hash = TRY(row.opt_text(19));
  return r;
}

std::optional<ItemRow> next_item_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, [](const db::Row& r) { return map_item_row(r); });
}

Result<std::vector<ItemRow>> collect_item_rows(db::Statement& st) { return collect_rows(st, next_item_row); }

std::optional<std::pair<std::string, std::int64_t>> next_text_count_row(db::Statement& st, RowError& error) {
  using Pair = std::pair<std::string, std::int64_t>;
  return next_mapped_row(st, error, [](const db::Row& r) -> Result<Pair> {
    std::string text = TRY(r.text(0));
    const std::int64_t count = TRY(r.i64(1));
    return Pair{std::move(text), count};
  });
}

Result<std::optional<ItemRow>> get_item_row(LibraryDb& db, std::int64_t id) {
  return db.read([&](db::Connection& c) -> Result<std::optional<ItemRow>> {
    auto st = TRY(c.prepare_cached(get_item_sql()));
    TRY_VOID(st.bind_args(id));
    return st.query_optional([](db::Row r) { return map_item_row(r); });
  });
}

Result<std::int64_t> count_visible_items(LibraryDb& db, std::optional<std::int64_t> folder_id) {
  return db.read([&](db::Connection& c) -> Result<std::int64_t> {
    // Asked on the same connection as the count; the lock clause is added only when there is a
    // locked folder to hide.
    const bool locked = TRY(has_locked_folders(c));
    // ?1 stands twice in the text but is bound once. A null folder id makes its first test true
    // for every row, so the count then spans all folders.
    return c.query_scalar<std::int64_t>(
        fmt::format("SELECT COUNT(*) FROM items i WHERE i.missing=0 AND i.trashed_at_ms IS NULL AND i.companion_of IS "
                    "NULL AND (?1 IS NULL OR i.folder_id=?1){}",
                    locked ? fmt::format(" AND {}", LOCK_EXCLUSION_SQL) : std::string()),
        folder_id);
  });
}

Result<std::uint64_t> total_item_bytes(LibraryDb& db) {
  // SUM over no rows is NULL, so COALESCE makes the total of an empty library 0.
  const std::int64_t sum = TRY(db.read([](db::Connection& c) {
    return c.query_scalar<std::int64_t>("SELECT COALESCE(SUM(size), 0) FROM items WHERE missing=0");
  }));
  // A negative sum cast to unsigned would wrap, -1 becoming 18446744073709551615, so it is
  // reported as 0.
  return sum < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(sum);
}

Result<std::vector<std::string>> list_lens_names(LibraryDb& db) {
  return list_distinct_texts(db,
                             "SELECT DISTINCT lens FROM items WHERE lens IS NOT NULL AND missing=0\n"
                             "                 AND trashed_at_ms IS NULL AND companion_of IS NULL ORDER BY lens "
                             "COLLATE NOCASE");
}

Result<std::vector<std::string>> list_camera_names(LibraryDb& db) {
  return list_distinct_texts(db,
                             "SELECT DISTINCT camera FROM items WHERE camera IS NOT NULL AND missing=0\n"
                             "                 AND trashed_at_ms IS NULL AND companion_of IS NULL ORDER BY camera "
                             "COLLATE NOCASE");
}

Result<std::vector<std::pair<std::int64_t, std::string>>> list_folder_paths(LibraryDb& db) {
  using Entry = std::pair<std::int64_t, std::string>;
  return db.read([](db::Connection& c) -> Result<std::vector<Entry>> {
    auto st = TRY(c.prepare_cached("SELECT id, path FROM folders ORDER BY added_at_ms, id"));
    TRY_VOID(st.bind_args());
    return st.collect([](db::Row r) -> Result<Entry> {
      const std::int64_t id = TRY(r.i64(0));
      return Entry{id, TRY(r.text(1))};
    });
  });
}

Result<std::optional<std::int64_t>> find_item_by_file_path(LibraryDb& db, const std::filesystem::path& file) {
  const std::filesystem::path resolved = resolve_file_path(file);
  const auto folders = TRY(list_folder_paths(db));
  for (const auto& [folder_id, folder_path] : folders) {
    const auto rel_key = relative_path_key(resolved.native(), folder_path);
    // The file does not lie under this folder, so there is no key to look up.
    if (!rel_key) continue;
    auto found = TRY(db.read([&](db::Connection& c) -> Result<std::optional<std::int64_t>> {
      // missing is 0 or 1 and sorts first: of id 5 with missing=1 and id 9 with missing=0, id 9 is
      // returned.
      auto st = TRY(c.prepare("SELECT id FROM items WHERE folder_id=? AND path_key=? ORDER BY missing, id LIMIT 1"));
      TRY_VOID(st.bind_args(folder_id, *rel_key));
      return st.query_optional([](db::Row r) { return r.i64(0); });
    }));
    // A folder that contains the path but has no row for it does not end the search; a later
    // folder may still match.
    if (found) return found;
  }
  return std::optional<std::int64_t>();
}

Result<std::int64_t> count_used_tags(db::Connection& c) {
  // EXISTS counts a tag once however many items carry it; a join would count it once per item.
  auto st = TRY(
      c.prepare_cached("SELECT COUNT(*) FROM tags t WHERE EXISTS (SELECT 1 FROM item_tags it WHERE it.tag_id=t.id)"));
  return st.query_row([](const db::Row& r) { return r.i64(0); });
}

}  // namespace marlun
