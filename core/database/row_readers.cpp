/*
 * Turns result rows into typed records, with one reader per query shape. Each next_*_row function
 * hands a mapping to next_mapped_row, which steps the statement and either returns the record or
 * fills the caller's error slot; the collect_* functions loop over such a reader until it returns
 * nothing. Columns are read by position, so a reader and the SELECT it serves must change
 * together. Readers set the error slot but do not clear it, so a caller's own loop should start
 * with an empty slot and test it afterwards.
 */
#include "core/database/row_readers.hpp"

#include <limits>

#include "core/database/json_util.hpp"
#include "core/paths/paths.hpp"

namespace marlun {

namespace {

// Out-of-range doubles become infinities instead of undefined behaviour.
float narrow_to_float(double d) {
  // Every float is exactly representable as a double, so this limit is exact. A value such as 1e39
  // becomes infinity, while NaN fails both comparisons and passes through the cast as NaN.
  constexpr double kMax = std::numeric_limits<float>::max();
  if (d > kMax) return std::numeric_limits<float>::infinity();
  if (d < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(d);
}

Result<IdText> read_id_text(const db::Row& r) {
  auto id = TRY(r.i64(0));
  return IdText{id, TRY(r.text(1))};
}

}  // namespace

std::optional<std::int64_t> next_id_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, [](const db::Row& r) { return r.i64(0); });
}

std::optional<std::string> next_text_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, [](const db::Row& r) { return r.text(0); });
}

// The outer optional tells whether there was a row, the inner one whether its column held text. A
// loop must test only the outer one, or a NULL value would look like the end of the rows.
std::optional<std::optional<std::string>> next_optional_text_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, [](const db::Row& r) { return r.opt_text(0); });
}

std::optional<IdText> next_id_text_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, read_id_text);
}

std::optional<IdText> next_item_vfolder_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, read_id_text);
}

std::optional<VFolderItemPair> next_vfolder_item_pair_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, [](const db::Row& r) -> Result<VFolderItemPair> {
    VFolderItemPair p;
    p.vfolder_id = TRY(r.i64(0));
    p.item_id = TRY(r.i64(1));
    return p;
  });
}

std::optional<VFolderSibling> next_vfolder_sibling_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, [](const db::Row& r) -> Result<VFolderSibling> {
    VFolderSibling s;
    s.id = TRY(r.i64(0));
    s.name = TRY(r.text(1));
    s.sort_order = TRY(r.i64(2));
    return s;
  });
}

std::optional<TagGroupRow> next_tag_group_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, [](const db::Row& r) -> Result<TagGroupRow> {
    TagGroupRow g;
    g.id = TRY(r.i64(0));
    g.name = TRY(r.text(1));
    g.color = TRY(r.opt_text(2));
    g.sort_order = TRY(r.i64(3));
    return g;
  });
}

std::optional<CommentRow> next_comment_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, [](const db::Row& r) -> Result<CommentRow> {
    auto x = TRY(r.opt_f64(2));
    auto y = TRY(r.opt_f64(3));
    auto w = TRY(r.opt_f64(4));
    auto h = TRY(r.opt_f64(5));
    CommentRow c;
    c.id = TRY(r.i64(0));
    c.text = TRY(r.text(1));
    c.created_ms = TRY(r.i64(6));
    // Tests that the four numbers are present, not that they are non-zero: 0, 0, 0.5, 0.5 gives a
    // region, while a NULL in any of the four columns leaves the comment without one.
    if (x && y && w && h)
      c.region = CommentRegion{narrow_to_float(*x), narrow_to_float(*y), narrow_to_float(*w), narrow_to_float(*h)};
    return c;
  });
}

std::optional<EventRecord> next_event_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, [](const db::Row& r) -> Result<EventRecord> {
    auto payload = TRY(r.text_view(1));
    EventRecord e;
    e.kind = TRY(r.text(0));
    auto parsed = core_json_value_from_str(payload);
    // Text that does not parse is replaced by a default value instead of failing the row, so one
    // bad payload does not stop the whole listing.
    e.payload = parsed ? std::move(*parsed) : json::Value();
    e.at_ms = TRY(r.i64(2));
    e.actor = TRY(r.text(3));
    return e;
  });
}

// auto_tags is passed on as stored text here, whereas next_vfolder_tree_row parses it into a list.
std::optional<VFolderChildRow> next_vfolder_child_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, [](const db::Row& r) -> Result<VFolderChildRow> {
    VFolderChildRow c;
    c.id = TRY(r.i64(0));
    c.name = TRY(r.text(1));
    c.sort_order = TRY(r.i64(2));
    c.description = TRY(r.text(3));
    c.color = TRY(r.opt_text(4));
    c.icon = TRY(r.opt_text(5));
    c.auto_tags = TRY(r.text(6));
    c.show_subfolder_content = TRY(r.flag(7));
    return c;
  });
}

// Expects eleven columns, 0 to 10, in exactly this order. parent_id, color and icon are read as
// optional values.
std::optional<VFolderRow> next_vfolder_tree_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, [](const db::Row& r) -> Result<VFolderRow> {
    VFolderRow v;
    v.id = TRY(r.i64(0));
    v.parent_id = TRY(r.opt_i64(1));
    v.name = TRY(r.text(2));
    v.sort_order = TRY(r.i64(3));
    v.item_count = TRY(r.i64(4));
    v.color = TRY(r.opt_text(5));
    v.icon = TRY(r.opt_text(6));
    v.description = TRY(r.text(7));
    v.quick_access = TRY(r.flag(8));
    v.auto_tags = parse_auto_tags(TRY(r.text_view(9)));
    v.show_subfolder_content = TRY(r.flag(10));
    return v;
  });
}

std::optional<SmartFolderDbRow> next_smart_folder_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, [](const db::Row& r) -> Result<SmartFolderDbRow> {
    SmartFolderDbRow s;
    s.id = TRY(r.i64(0));
    s.parent_id = TRY(r.opt_i64(1));
    s.name = TRY(r.text(2));
    s.is_group = TRY(r.flag(3));
    // The rules are not parsed here, so malformed rule text does not make the row fail.
    s.rules_json = TRY(r.opt_text(4));
    s.sort_order = TRY(r.i64(5));
    return s;
  });
}

std::optional<ScanItemRow> next_scan_item_row(db::Statement& st, RowError& error, bool ignore_device) {
  return next_mapped_row(st, error, [ignore_device](const db::Row& r) -> Result<ScanItemRow> {
    ScanItemRow s;
    const std::string_view key = TRY(r.text_view(0));
    // A stored key that is already plain is copied as it is; only the others go through
    // make_path_key.
    s.key = is_plain_path_key(key) ? std::string(key) : make_path_key(key);
    const std::string_view rel = TRY(r.text_view(1));
    // Compares with the final key, so s.key has to be set first. If both are "a/b.png", nothing
    // extra is stored and rel_path() returns the key; if rel is "A/b.png" beside that key, it is
    // kept separately.
    if (rel != s.key) s.other_rel_path = std::string(rel);
    s.id = TRY(r.i64(2));
    s.size = TRY(r.i64(3));
    s.mtime_ms = TRY(r.i64(4));
    // With ignore_device the column read is skipped altogether, so a bad value there cannot fail
    // the row. The inode is still read.
    s.dev = ignore_device ? 0 : TRY(r.i64(5));
    s.inode = TRY(r.i64(6));
    s.missing = TRY(r.flag(7));
    return s;
  });
}

std::optional<CompanionCandidate> next_companion_candidate_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, [](const db::Row& r) -> Result<CompanionCandidate> {
    CompanionCandidate c;
    c.id = TRY(r.i64(0));
    c.rel_path = TRY(r.text(1));
    c.ext = TRY(r.text(2));
    c.missing = TRY(r.i64(3));
    c.companion_of = TRY(r.opt_i64(4));
    return c;
  });
}

std::optional<ColumnInfo> next_column_info_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, [](const db::Row& r) -> Result<ColumnInfo> {
    auto name = TRY(r.text(0));
    return ColumnInfo{std::move(name), TRY(r.text(1))};
  });
}

// Unlike the row readers, this walks across one row and does not step the statement. Start column
// at 0: in a row of three columns, the fourth call finds column at 3 and returns nothing, leaving
// error untouched.
std::optional<db::SqlValue> next_column_value(const db::Row& row, int& column, RowError& error) {
  if (column >= row.column_count()) return std::nullopt;
  auto v = row.value(column);
  if (!v) {
    error = std::move(v).error();
    return std::nullopt;
  }
  // Moves on only after a successful read, so after a failure column still points at the value
  // that could not be read.
  ++column;
  return std::move(*v);
}

Result<std::vector<std::int64_t>> collect_sibling_ids(db::Statement& st) { return collect_rows(st, next_id_row); }

Result<std::vector<std::string>> collect_text_column(db::Statement& st) { return collect_rows(st, next_text_row); }

Result<std::vector<IdText>> collect_id_text_rows(db::Statement& st) { return collect_rows(st, next_id_text_row); }

Result<std::vector<IdText>> collect_item_vfolders(db::Statement& st) { return collect_rows(st, next_item_vfolder_row); }

Result<std::vector<VFolderItemPair>> collect_vfolder_item_pairs(db::Statement& st) {
  return collect_rows(st, next_vfolder_item_pair_row);
}

Result<std::vector<TagGroupRow>> collect_tag_group_rows(db::Statement& st) {
  return collect_rows(st, next_tag_group_row);
}

Result<std::vector<VFolderChildRow>> collect_vfolder_children(db::Statement& st) {
  return collect_rows(st, next_vfolder_child_row);
}

// A NULL rules column yields an empty optional in the list, not a skipped row, so the result has
// one element per row.
Result<std::vector<std::optional<std::string>>> collect_child_rules_json(db::Statement& st) {
  return collect_rows(st, next_optional_text_row);
}

// Inserts straight into a set instead of going through collect_rows, so no intermediate vector is
// built and repeated ids collapse into one.
Result<std::unordered_set<std::int64_t>> collect_id_set(db::Statement& st) {
  RowError error;
  std::unordered_set<std::int64_t> ids;
  while (auto id = next_mapped_row(st, error, [](const db::Row& r) { return r.i64(0); })) ids.insert(*id);
  // The reset comes before the error test so that the failing path resets the statement as well.
  // On an error the ids gathered so far are discarded.
  st.reset();
  if (error) return fail(std::move(*error));
  return ids;
}

}  // namespace marlun
