/*
 * Keeps tag groups and their memberships in tag_groups and tag_group_members. Names and colours
 * are checked before the writer is entered, and an update or delete that changes no row is
 * reported as not found. The membership calls work by tag name: names are normalised, then
 * resolved through the same lower-case map that item tagging uses, so both agree on which tag a
 * name means.
 */
#include "core/editing/tag_groups.hpp"

#include <fmt/format.h>

#include "core/editing/tags.hpp"
#include "core/query/colour_match.hpp"
#include "core/query/smart_rules.hpp"
#include "core/text/text_util.hpp"

namespace marlun {

namespace {

// The result is a view into the caller's text, which must outlive it: "  Trips " gives "Trips"
// without a copy.
Result<std::string_view> group_name(std::string_view name) {
  std::string_view trimmed = trim_unicode_white_space(name);
  if (trimmed.empty()) return fail(CoreError::invalid_argument("name is empty"));
  return trimmed;
}

// SQLite counts a matched row even when the new value equals the old one, so 0 stands for an
// unknown id and setting the same name again succeeds.
Status changed_or_missing(std::int64_t changed, std::int64_t id) {
  if (changed == 0) return fail(CoreError::not_found(fmt::format("tag group {}", id)));
  return {};
}

}  // namespace

Result<std::vector<TagGroupRow>> load_tag_groups(LibraryDb& db) {
  return db.read([](db::Connection& c) -> Result<std::vector<TagGroupRow>> {
    auto st = TRY(c.prepare_cached("SELECT id, name, color, sort_order FROM tag_groups ORDER BY sort_order, id"));
    return collect_tag_group_rows(st);
  });
}

Result<TagGroupRow> insert_tag_group(LibraryDb& db, std::string_view name, const std::optional<std::string>& color) {
  const std::string_view trimmed = TRY(group_name(name));
  TRY_VOID(validate_color_name(color));
  return db.write_transaction([&](db::Connection& c) -> Result<TagGroupRow> {
    // MAX over no rows is NULL, and NULL+1 stays NULL, so the first group gets 0; after positions
    // 0, 1 and 4 the next is 5. Sharing the transaction with the insert keeps another writer from
    // taking the same position in between.
    auto next = TRY(c.prepare_cached("SELECT COALESCE(MAX(sort_order)+1, 0) FROM tag_groups"));
    const std::int64_t order = TRY(next.query_row([](db::Row r) { return r.i64(0); }));
    auto ins = TRY(c.prepare_cached("INSERT INTO tag_groups(name,color,sort_order) VALUES(?,?,?)"));
    TRY_VOID(ins.execute(trimmed, color, order));
    // The rowid has to be read before anything else is inserted on this connection. The row is put
    // together from the values just bound, not read back.
    return TagGroupRow{c.last_insert_rowid(), std::string(trimmed), color, order};
  });
}

Status set_tag_group_name(LibraryDb& db, std::int64_t id, std::string_view name) {
  const std::string_view trimmed = TRY(group_name(name));
  return db.write([&](db::Connection& c) -> Status {
    auto st = TRY(c.prepare_cached("UPDATE tag_groups SET name=? WHERE id=?"));
    return changed_or_missing(TRY(st.execute(trimmed, id)), id);
  });
}

Status update_tag_group_color(LibraryDb& db, std::int64_t id, const std::optional<std::string>& color) {
  TRY_VOID(validate_color_name(color));
  return db.write([&](db::Connection& c) -> Status {
    auto st = TRY(c.prepare_cached("UPDATE tag_groups SET color=? WHERE id=?"));
    return changed_or_missing(TRY(st.execute(color, id)), id);
  });
}

Status remove_tag_group(LibraryDb& db, std::int64_t id) {
  return db.write([&](db::Connection& c) -> Status {
    auto st = TRY(c.prepare_cached("DELETE FROM tag_groups WHERE id=?"));
    return changed_or_missing(TRY(st.execute(id)), id);
  });
}

Status add_tag_group_members(LibraryDb& db, std::int64_t id, std::span<const std::string> names) {
  const std::vector<std::string> clean = normalize_tag_names(names);
  return db.write_transaction([&](db::Connection& c) -> Status {
    // Checked before the loop, so an unknown group fails before a tag is created for it.
    TRY_VOID(ensure_tag_group_exists(c, id));
    TagNameMap map = TRY(load_tag_name_map(c));
    auto create = TRY(c.prepare_cached("INSERT INTO tags(name) VALUES(?)"));
    auto join = TRY(c.prepare_cached("INSERT OR IGNORE INTO tag_group_members(group_id,tag_id) VALUES(?,?)"));
    for (const std::string& name : clean) {
      std::string key = tag_lookup_key(name);
      auto it = map.find(key);
      if (it == map.end()) {
        TRY_VOID(create.execute(name));
        // The key was needed for the lookup and can be moved now. The new id goes into the map so
        // that `it` points at a usable entry in both cases.
        it = map.emplace(std::move(key), c.last_insert_rowid()).first;
      }
      // A tag already in the group is ignored, so adding it again is no error.
      TRY_VOID(join.execute(id, it->second));
    }
    return {};
  });
}

Status remove_tag_group_members(LibraryDb& db, std::int64_t id, std::span<const std::string> names) {
  const std::vector<std::string> clean = normalize_tag_names(names);
  return db.write_transaction([&](db::Connection& c) -> Status {
    TRY_VOID(ensure_tag_group_exists(c, id));
    TagNameMap map = TRY(load_tag_name_map(c));
    auto leave = TRY(c.prepare_cached("DELETE FROM tag_group_members WHERE group_id=? AND tag_id=?"));
    // Names without a tag are passed over. The tag itself stays, even if this was its last group.
    for (const std::string& name : clean)
      if (auto it = map.find(tag_lookup_key(name)); it != map.end()) TRY_VOID(leave.execute(id, it->second));
    return {};
  });
}

}  // namespace marlun
