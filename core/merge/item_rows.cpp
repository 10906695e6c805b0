/*
 * Takes source rows of a merge one by one: works out where a row lands in the target, looks for an
 * item already there, and fills that item's gaps or inserts a new one. place_row turns the row's
 * folder and path into target ones, find_target searches with them, and decide_row picks a fate
 * from the result. Folder paths, tag names and locked folders stay in the PageLookups passed in,
 * so later rows do not query them again. check_places_on_disk can do the disk lookups ahead, for
 * checked_missing_flag to use. No transaction is opened here, so undoing a failed step is left to
 * the caller.
 */
#include "core/merge/item_rows.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/database/name_keys.hpp"
#include "core/editing/ratings.hpp"
#include "core/merge/item_merge.hpp"
#include "core/paths/paths.hpp"
#include "core/text/text_util.hpp"

namespace marlun {

namespace merge_rows {

namespace {

// lstat does not follow links, so a symbolic link whose target is gone still counts as present. A
// failed call of any kind, such as a denied permission, reads as absent.
bool path_exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

Result<bool> update_column(db::Connection& c, std::string_view sql, const db::Param& value, std::int64_t id) {
  auto st = TRY(c.prepare_cached(sql));
  const db::Param ps[] = {value, db::Param(id)};
  return TRY(st.execute_params(ps)) > 0;
}

// The placeholders follow the column order: target folder first, then kSourceItemColumns, then
// name_key. insert_new_item binds by position, so both must change together.
std::string insert_item_sql() {
  std::string cols, marks;
  for (std::string_view col : kSourceItemColumns) {
    cols += ',';
    cols += col;
    marks += ",?";
  }
  return fmt::format("INSERT INTO items(folder_id{},name_key) VALUES(?{},?)", cols, marks);
}

// id, rating, label, note, url, title, companion_of
Result<TargetItem> read_target_item(db::Row r) {
  // Read by position, so both SELECT lists in find_target must keep this order.
  return TargetItem{TRY(r.i64(0)),  TRY(r.i64(1)),      TRY(r.opt_text(2)), TRY(r.text(3)),
                    TRY(r.text(4)), TRY(r.opt_text(5)), TRY(r.opt_i64(6))};
}

}  // namespace

const std::string* text_of(const db::SqlValue& v) { return std::get_if<std::string>(&v.v); }
std::string_view text_or_empty(const db::SqlValue& v) {
  const std::string* s = text_of(v);
  return s ? std::string_view(*s) : std::string_view();
}

Status run_cached(db::Connection& c, std::string_view sql) {
  auto st = TRY(c.prepare_cached(sql));
  TRY(st.execute());
  return {};
}

// Fills gaps from the source row and returns whether a column was written. It judges by the values
// in `t`, which are not refreshed after an update.
Result<bool> apply_merge_rules(db::Connection& c, const TargetItem& t, const SourceItemRow& row) {
  namespace si = source_item;
  bool changed = false;
  // A rating of 0 means unrated here. A source 0 is skipped as well, so it neither writes nor
  // reports a change.
  if (t.rating == 0) {
    if (const auto* r = std::get_if<std::int64_t>(&row[si::kRating].v); r && *r > 0 && is_valid_rating(*r))
      changed |= TRY(update_column(c, "UPDATE items SET rating=? WHERE id=?", *r, t.id));
  }
  if (!t.label) {
    if (const std::string* label = text_of(row[si::kLabel]); label && is_known_label(*label))
      changed |= TRY(update_column(c, "UPDATE items SET label=? WHERE id=?", *label, t.id));
  }
  const std::string_view note = trim_unicode_white_space(text_or_empty(row[si::kNote]));
  // A note already contained in the target's is not added again, so merging the same row twice
  // does not repeat it. With "beach day" in the target, a source note "beach" adds nothing; the
  // other way round gives "beach" and "beach day" on two lines.
  if (!note.empty() && t.note.find(note) == std::string::npos) {
    const std::string next =
        trim_unicode_white_space(t.note).empty() ? std::string(note) : fmt::format("{}\n{}", t.note, note);
    changed |= TRY(update_column(c, "UPDATE items SET note=? WHERE id=?", next, t.id));
  }
  const std::string_view url = trim_unicode_white_space(text_or_empty(row[si::kUrl]));
  if (trim_unicode_white_space(t.url).empty() && !url.empty())
    changed |= TRY(update_column(c, "UPDATE items SET url=? WHERE id=?", url, t.id));
  const std::string_view title = trim_unicode_white_space(text_or_empty(row[si::kTitle]));
  if ((!t.title || trim_unicode_white_space(*t.title).empty()) && !title.empty())
    changed |= TRY(update_column(c, "UPDATE items SET title=? WHERE id=?", title, t.id));
  return changed;
}

// The path is read once per PageLookups, so a folder path changed later is not noticed through the
// same `seen`.
Result<const std::string*> folder_path_of(db::Connection& c, PageLookups& seen, std::int64_t folder_id) {
  if (auto it = seen.folder_paths.find(folder_id); it != seen.folder_paths.end()) return &it->second;
  auto folder = TRY(c.prepare_cached("SELECT path FROM folders WHERE id=?"));
  TRY_VOID(folder.bind_args(folder_id));
  std::string path = TRY(folder.query_row([](db::Row r) { return r.text(0); }));
  return &seen.folder_paths.emplace(folder_id, std::move(path)).first->second;
}

Result<const std::string*> tag_name_of(db::Connection& c, PageLookups& seen, std::int64_t tag_id) {
  if (auto it = seen.tag_names.find(tag_id); it != seen.tag_names.end()) return &it->second;
  auto tag = TRY(c.prepare_cached("SELECT name FROM tags WHERE id=?"));
  TRY_VOID(tag.bind_args(tag_id));
  std::string name = TRY(tag.query_row([](db::Row r) { return r.text(0); }));
  return &seen.tag_names.emplace(tag_id, std::move(name)).first->second;
}

// Returns 1 only when the folder itself is there but the file is not. With "/pics" and "a.jpg", an
// absent "/pics/a.jpg" gives 1, but if "/pics" is absent too, as with an unmounted disk, the
// result is 0.
std::int64_t missing_under(const std::string& folder_path, const std::string& rel_path) {
  const std::string full = folder_path.ends_with('/') ? folder_path + rel_path : folder_path + "/" + rel_path;
  if (path_exists(full)) return 0;
  return path_exists(folder_path) ? 1 : 0;
}

Result<std::int64_t> missing_flag(db::Connection& c, PageLookups& seen, std::int64_t folder_id,
                                  const std::string& rel_path) {
  return missing_under(*TRY(folder_path_of(c, seen, folder_id)), rel_path);
}

Result<bool> import_id_taken(db::Connection& c, const std::string& import_id) {
  auto taken = TRY(c.prepare_cached("SELECT EXISTS(SELECT 1 FROM items WHERE import_id=?)"));
  TRY_VOID(taken.bind_args(import_id));
  return taken.query_row([](db::Row r) { return r.flag(0); });
}

// Overwrites the row's path, key and missing flag with the target's values. Placing the same row
// again afterwards would add the folder prefix a second time.
Result<std::int64_t> insert_new_item(db::Connection& c, PageLookups& seen, std::int64_t folder_id, SourceItemRow& row,
                                     const std::string& rel_path, const std::string& key) {
  namespace si = source_item;
  row[si::kRelPath].v = rel_path;
  row[si::kPathKey].v = key;
  row[si::kMissing].v = TRY(missing_flag(c, seen, folder_id, rel_path));
  // An import id already held by another item is dropped from the row; the item is still inserted,
  // without it.
  if (const std::string* import_id = text_of(row[si::kImportId]))
    if (TRY(import_id_taken(c, *import_id))) row[si::kImportId].v = std::monostate{};
  static const std::string sql = insert_item_sql();
  auto ins = TRY(c.prepare_cached(sql));
  std::vector<db::Param> ps;
  ps.reserve(kSourceItemColumns.size() + 2);
  ps.emplace_back(folder_id);
  for (std::size_t i = si::kFirstColumn; i < si::kWidth; ++i) ps.emplace_back(row[i]);
  const std::string name_key = item_name_key(text_or_empty(row[si::kName]));
  ps.emplace_back(name_key);
  TRY(ins.execute_params(ps));
  return c.last_insert_rowid();
}

// Maps the source folder to a target folder plus a prefix: with prefix "trips/", "a.jpg" becomes
// "trips/a.jpg". A folder id that is not an integer fails like an unmapped one.
Result<Placement> place_row(const SourceItemRow& row, const MergeState& state) {
  namespace si = source_item;
  const auto* folder_id = std::get_if<std::int64_t>(&row[si::kFolderId].v);
  auto mapped = folder_id ? state.folders.find(*folder_id) : state.folders.end();
  if (mapped == state.folders.end()) return fail(CoreError::invalid_argument("its folder was not merged"));
  const std::string_view rel = text_or_empty(row[si::kRelPath]);
  // The source path is checked before joining, because a prefix would mask an empty path or a
  // leading slash: "trips/" plus "/x" gives "trips//x", which passes the second check. That second
  // check covers the prefix.
  if (!is_safe_relative_path(rel)) return fail(CoreError::invalid_argument("unsafe file path"));
  std::string new_rel = mapped->second.prefix + std::string(rel);
  if (!is_safe_relative_path(new_rel)) return fail(CoreError::invalid_argument("unsafe file path"));
  std::string key = make_path_key(new_rel);
  return Placement{mapped->second.id, std::move(new_rel), std::move(key)};
}

Result<std::int64_t> checked_missing_flag(db::Connection& c, PageLookups& seen, const MergeDiskChecks* disk,
                                          std::int64_t source_id, const Placement& place) {
  // A flag looked up ahead counts only if the folder still has the path it was looked under.
  // Otherwise, or when the row has no entry, the disk is asked now.
  if (disk) {
    auto flag = disk->missing.find(source_id);
    auto looked = disk->folder_paths.find(place.folder);
    if (flag != disk->missing.end() && looked != disk->folder_paths.end() &&
        looked->second == *TRY(folder_path_of(c, seen, place.folder)))
      return flag->second;
  }
  return missing_flag(c, seen, place.folder, place.rel);
}

// The key match wins; the exact path is tried only when no key matches, which still finds an item
// whose stored key differs from the computed one.
Result<std::optional<TargetItem>> find_target(db::Connection& c, const Placement& place) {
  // Two lookups, each served by its index: together in one OR they scan the folder.
  auto by_key = TRY(c.prepare_cached(
      "SELECT id, rating, label, note, url, title, companion_of FROM items WHERE folder_id=? AND path_key=? LIMIT 1"));
  TRY_VOID(by_key.bind_args(place.folder, place.key));
  auto found = TRY(by_key.query_optional(read_target_item));
  if (!found) {
    auto by_path =
        TRY(c.prepare_cached("SELECT id, rating, label, note, url, title, companion_of FROM items WHERE folder_id=? "
                             "AND rel_path=? LIMIT 1"));
    TRY_VOID(by_path.bind_args(place.folder, place.rel));
    found = TRY(by_path.query_optional(read_target_item));
  }
  return found;
}

Status check_merge_folders(db::Connection& c, const MergeState& state) {
  // Several source folders may map to one target folder, so the ids are gathered in a set and each
  // is queried once.
  std::unordered_set<std::int64_t> ids;
  for (const auto& [source, target] : state.folders) ids.insert(target.id);
  auto there = TRY(c.prepare_cached("SELECT EXISTS(SELECT 1 FROM folders WHERE id=?)"));
  for (std::int64_t id : ids) {
    TRY_VOID(there.bind_args(id));
    if (!TRY(there.query_row([](db::Row r) { return r.flag(0); })))
      return fail(CoreError::not_found("a folder was removed during the merge"));
  }
  return {};
}

// One locked folder is enough to hide an item, even if it also sits in open ones. If 4 is locked
// and 9 is its child, the set is {4, 9}, and an item in 2 and 9 is hidden.
Result<bool> hidden_by_a_lock(db::Connection& c, PageLookups& seen, std::int64_t item) {
  if (!seen.locked_folders) {
    // UNION drops ids already found, so the recursion ends even if parent links form a loop. The
    // set is built once per `seen`, and lock changes after that are not picked up.
    auto closure =
        TRY(c.prepare("WITH RECURSIVE lk(id) AS (SELECT vfolder_id FROM vfolder_locks "
                      "UNION SELECT v.id FROM vfolders v JOIN lk ON v.parent_id=lk.id) SELECT id FROM lk"));
    const auto ids = TRY(collect_rows(closure, next_id_row));
    seen.locked_folders.emplace(ids.begin(), ids.end());
  }
  if (seen.locked_folders->empty()) return false;
  auto st = TRY(c.prepare_cached("SELECT vfolder_id FROM vfolder_items WHERE item_id=?"));
  TRY_VOID(st.bind_args(item));
  const auto folders = TRY(collect_rows(st, next_id_row));
  return std::ranges::any_of(folders, [&](std::int64_t v) { return seen.locked_folders->contains(v); });
}

Result<RowFate> decide_row(db::Connection& c, PageLookups& seen, bool hidden, const std::optional<TargetItem>& found) {
  // Tested before `hidden`, so a hidden row with no counterpart in the target is still added.
  if (!found) return RowFate::Add;
  if (!hidden) return RowFate::Merge;
  // One that a lock hides here already, as an earlier merge of the same
  // library leaves it, joins the new copies of its folders as it is.
  return TRY(hidden_by_a_lock(c, seen, found->id)) ? RowFate::LinkOnly : RowFate::LeaveAlone;
}

}  // namespace merge_rows

// Uses only the disk and the maps passed in, no database. The folder path is kept beside the flags
// so that checked_missing_flag can tell whether it has changed since.
MergeDiskChecks check_places_on_disk(std::span<const SourceItemRow> rows, const MergeState& state,
                                     const std::unordered_map<std::int64_t, std::string>& folder_paths) {
  MergeDiskChecks out;
  for (const SourceItemRow& row : rows) {
    auto place = merge_rows::place_row(row, state);
    if (!place) continue;
    auto folder = folder_paths.find(place->folder);
    if (folder == folder_paths.end()) continue;
    out.folder_paths.try_emplace(place->folder, folder->second);
    // The row's id must hold an integer, since std::get throws on any other type.
    out.missing.emplace(std::get<std::int64_t>(row[source_item::kId].v),
                        merge_rows::missing_under(folder->second, place->rel));
  }
  return out;
}

bool is_safe_relative_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t slash = path.find('/', pos);
    const std::string_view piece = path.substr(pos, slash == std::string_view::npos ? path.npos : slash - pos);
    // Whole components are compared, so "a..b/c" passes while "a/../b" does not. The test comes
    // before the end check so that a final ".." as in "a/.." is caught too.
    if (piece == "..") return false;
    if (slash == std::string_view::npos) return true;
    pos = slash + 1;
  }
}

}  // namespace marlun
