/*
 * Keeps the tree of virtual folders: creating, renaming, editing, moving, sorting, copying and
 * deleting folders, and adding items to them or taking them out. Each changing call does its work
 * inside one write on the library, and returns its first error at once. The lock test in
 * vfolder_lock_applies is shared by the edits, directly or through check_unguarded, and each
 * caller chooses which part of the tree it covers. Siblings are ordered by sort_order and then id,
 * so code that moves or copies a folder must keep those numbers right. The tree is read with item
 * counts taken from SQL or from the item index.
 */
#include "core/editing/vfolders.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "core/database/folder_locks.hpp"
#include "core/database/json_util.hpp"
#include "core/database/quick_access.hpp"
#include "core/editing/edit.hpp"
#include "core/editing/event_payloads.hpp"
#include "core/editing/item_edits.hpp"
#include "core/editing/tags.hpp"
#include "core/query/colour_match.hpp"
#include "core/query/item_index.hpp"
#include "core/text/list_order.hpp"
#include "core/text/text_util.hpp"

namespace marlun {

namespace {

// Ends the climb for automatic tags without an error: the folder and at most 1000 ancestors are
// read, and the tags found so far are used. This also stops the climb on a parent loop.
constexpr int kMaxAutoTagSteps = 1000;
// Ends the climb in place_vfolder with an error instead, since a move must not go on when the
// chain of parents never reaches the top.
constexpr int kMaxCycleSteps = 10000;

CoreError vfolder_not_found(std::int64_t id) { return CoreError::not_found(fmt::format("vfolder {}", id)); }
CoreError folder_locked() { return CoreError::invalid_argument(std::string(kFolderLockedText)); }

// The result is a view into the caller's text, not a copy, so that text must outlive it. A name of
// white space alone is refused.
Result<std::string_view> folder_name(std::string_view name) {
  std::string_view trimmed = trim_unicode_white_space(name);
  if (trimmed.empty()) return fail(CoreError::invalid_argument("name is empty"));
  return trimmed;
}

Result<bool> vfolder_exists(db::Connection& c, std::int64_t id) {
  auto st = TRY(c.prepare_cached("SELECT EXISTS(SELECT 1 FROM vfolders WHERE id=?)"));
  TRY_VOID(st.bind_args(id));
  return st.query_row([](db::Row r) { return r.flag(0); });
}

// Refuses when a closed lock on the folder or an ancestor guards it.
Status check_unguarded(db::Connection& c, std::int64_t id) {
  // Locks below the folder are not looked at, so a folder with a closed lock only on a child can
  // still be renamed, edited or moved. An id with no folder and no lock row passes, so callers
  // test existence themselves.
  if (TRY(vfolder_lock_applies(c, id, true, false))) return fail(folder_locked());
  return {};
}

// Accepts 1 to 64 bytes of ASCII letters, digits, hyphen and underscore. The explicit ranges keep
// the test independent of the locale and refuse every byte of a non-ASCII character.
bool is_icon_name(std::string_view icon) {
  if (icon.empty() || icon.size() > 64) return false;
  return std::all_of(icon.begin(), icon.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_';
  });
}

// The tags an addition gives: the folder's own, then each ancestor's, nearest first.
Result<std::vector<std::string>> collect_auto_tags(db::Connection& c, std::int64_t id) {
  auto st = TRY(c.prepare_cached("SELECT parent_id, auto_tags FROM vfolders WHERE id=?"));
  std::vector<std::string> names;
  std::optional<std::int64_t> current = id;
  for (int steps = 0; current && steps <= kMaxAutoTagSteps; ++steps) {
    TRY_VOID(st.bind_args(*current));
    auto row = TRY(st.query_optional([](db::Row r) -> Result<std::pair<std::optional<std::int64_t>, std::string>> {
      return std::pair{TRY(r.opt_i64(0)), TRY(r.text(1))};
    }));
    if (!row) break;
    for (std::string& name : parse_auto_tags(row->second)) names.push_back(std::move(name));
    current = row->first;
  }
  // Normalising keeps the first form of a repeated name, so the nearest folder decides the
  // spelling: Cat on the folder with cat and Pet on its parent gives Cat, Pet.
  return normalize_tag_names(names);
}

// Numbers the given folders 0, 1, 2 and so on in list order. The list must hold every child of one
// parent, or those left out keep old numbers that may clash with the new ones.
Status set_sibling_orders(db::Connection& c, std::span<const std::int64_t> ids) {
  auto st = TRY(c.prepare_cached("UPDATE vfolders SET sort_order=? WHERE id=?"));
  for (std::size_t i = 0; i < ids.size(); ++i) TRY_VOID(st.execute(static_cast<std::int64_t>(i), ids[i]));
  return {};
}

// Writes only the vfolders row: items, locks and quick access entries are not carried over. The
// new id is read straight after the insert, before another insert on this connection can replace
// it.
Result<std::int64_t> insert_copy(db::Connection& c, std::optional<std::int64_t> parent_id, const VFolderChildRow& from,
                                 std::int64_t sort_order, std::int64_t created_ms) {
  auto st =
      TRY(c.prepare_cached("INSERT INTO vfolders(parent_id,name,sort_order,description,created_ms,color,icon,auto_tags,"
                           "show_subfolder_content) VALUES(?,?,?,?,?,?,?,?,?)"));
  TRY_VOID(st.execute(parent_id, from.name, sort_order, from.description, created_ms, from.color, from.icon,
                      from.auto_tags, from.show_subfolder_content ? 1 : 0));
  return c.last_insert_rowid();
}

}  // namespace

// True when a closed lock bears on the folder. Ancestors always count; the flags add the folder
// itself and everything below it. For B in A > B > C, a lock on A always applies, one on B only
// with own_lock, and one on C only with descendant_locks. UNION drops rows already seen, so both
// recursions end even if the parents form a loop.
Result<bool> vfolder_lock_applies(db::Connection& c, std::int64_t id, bool own_lock, bool descendant_locks) {
  std::string sql =
      "WITH RECURSIVE up(id, parent) AS (SELECT id, parent_id FROM vfolders WHERE id=?1 UNION SELECT v.id, v.parent_id "
      "FROM vfolders v JOIN up ON v.id=up.parent), down(id) AS (SELECT ?1 UNION SELECT v.id FROM vfolders v JOIN down "
      "ON v.parent_id=down.id) SELECT EXISTS(SELECT 1 FROM vfolder_locks l WHERE NOT vfolder_lock_open(l.vfolder_id, "
      "l.hash) AND "
      "(0 OR l.vfolder_id "
      "IN (SELECT id FROM up WHERE id<>?1)";
  if (own_lock) sql += " OR l.vfolder_id=?1";
  if (descendant_locks) sql += " OR l.vfolder_id IN (SELECT id FROM down WHERE id<>?1)";
  sql += "))";
  auto st = TRY(c.prepare_cached(sql));
  TRY_VOID(st.bind_args(id));
  return st.query_row([](db::Row r) { return r.flag(0); });
}

Result<VFolderRow> insert_vfolder(LibraryDb& db, std::optional<std::int64_t> parent_id, std::string_view name) {
  const std::string_view trimmed = TRY(folder_name(name));
  return db.write_transaction([&](db::Connection& c) -> Result<VFolderRow> {
    if (parent_id && !TRY(vfolder_exists(c, *parent_id))) return fail(vfolder_not_found(*parent_id));
    if (parent_id) TRY_VOID(check_unguarded(c, *parent_id));
    // IS matches a null parent as well, where = would match nothing, so top-level folders are
    // numbered like any others. The new folder goes last: existing orders 0, 1, 5 give 6, and the
    // first child gets 0.
    auto next = TRY(c.prepare_cached("SELECT COALESCE(MAX(sort_order)+1, 0) FROM vfolders WHERE parent_id IS ?"));
    TRY_VOID(next.bind_args(parent_id));
    const std::int64_t order = TRY(next.query_row([](db::Row r) { return r.i64(0); }));
    auto ins = TRY(c.prepare_cached("INSERT INTO vfolders(parent_id,name,sort_order,created_ms) VALUES(?,?,?,?)"));
    TRY_VOID(ins.execute(parent_id, trimmed, order, db.now_ms()));
    // Built by hand rather than read back, so the fields the insert leaves out must agree here
    // with the defaults of their columns.
    VFolderRow row;
    row.id = c.last_insert_rowid();
    row.parent_id = parent_id;
    row.name = std::string(trimmed);
    row.sort_order = order;
    row.show_subfolder_content = true;
    return row;
  });
}

Status set_vfolder_name(LibraryDb& db, std::int64_t id, std::string_view name) {
  const std::string_view trimmed = TRY(folder_name(name));
  return db.write([&](db::Connection& c) -> Status {
    TRY_VOID(check_unguarded(c, id));
    auto st = TRY(c.prepare_cached("UPDATE vfolders SET name=? WHERE id=?"));
    // No row changed means no such folder, so the update doubles as the existence test.
    if (TRY(st.execute(trimmed, id)) == 0) return fail(vfolder_not_found(id));
    return {};
  });
}

// Only the properties the caller gave are written. For the icon, given without a value clears it,
// while not given leaves it as it is. Values are checked and tags normalised before the
// transaction starts, so bad input is refused without touching the library.
Status update_vfolder_props(LibraryDb& db, std::int64_t id, const VFolderProps& props) {
  if (props.color.given) TRY_VOID(validate_color_name(props.color.value));
  if (props.icon.given && props.icon.value && !is_icon_name(*props.icon.value))
    return fail(CoreError::invalid_argument("bad icon name " + *props.icon.value));
  std::optional<std::string> auto_tags;
  if (props.auto_tags) auto_tags = json::to_json(normalize_tag_names(*props.auto_tags));
  return db.write_transaction([&](db::Connection& c) -> Status {
    if (!TRY(vfolder_exists(c, id))) return fail(vfolder_not_found(id));
    TRY_VOID(check_unguarded(c, id));
    if (props.color.given) TRY(c.execute("UPDATE vfolders SET color=? WHERE id=?", props.color.value, id));
    if (props.icon.given) TRY(c.execute("UPDATE vfolders SET icon=? WHERE id=?", props.icon.value, id));
    if (props.description) TRY(c.execute("UPDATE vfolders SET description=? WHERE id=?", *props.description, id));
    if (props.quick_access) {
      const std::int64_t ids[] = {id};
      TRY_VOID(set_quick_access_entry(c, "vfolder", ids, *props.quick_access));
    }
    if (auto_tags) TRY(c.execute("UPDATE vfolders SET auto_tags=? WHERE id=?", *auto_tags, id));
    if (props.show_subfolder_content)
      TRY(c.execute("UPDATE vfolders SET show_subfolder_content=? WHERE id=?", *props.show_subfolder_content ? 1 : 0,
                    id));
    return {};
  });
}

Status remove_vfolder(LibraryDb& db, std::int64_t id) {
  return db.write([&](db::Connection& c) -> Status {
    // Stricter than a rename: a closed lock anywhere below the folder also refuses, even one on a
    // grandchild.
    if (TRY(vfolder_lock_applies(c, id, true, true))) return fail(folder_locked());
    auto st = TRY(c.prepare_cached("DELETE FROM vfolders WHERE id=?"));
    if (TRY(st.execute(id)) == 0) return fail(vfolder_not_found(id));
    return {};
  });
}

Result<std::uint64_t> set_vfolder_membership(LibraryDb& db, std::int64_t id, std::span<const std::int64_t> item_ids,
                                             bool add, SidecarAsk ask) {
  return db.write_transaction([&](db::Connection& c) -> Result<std::uint64_t> {
    auto name_st = TRY(c.prepare_cached("SELECT name FROM vfolders WHERE id=?"));
    TRY_VOID(name_st.bind_args(id));
    auto name = TRY(name_st.query_optional([](db::Row r) { return r.text(0); }));
    if (!name) return fail(vfolder_not_found(id));
    TRY_VOID(check_unguarded(c, id));
    std::vector<std::string> auto_tags;
    // Read once before the loop, as the tags depend on the folder and not on the item. Removal
    // leaves them empty, and tags given by an earlier addition stay on the item.
    if (add) auto_tags = TRY(collect_auto_tags(c, id));
    const std::int64_t at_ms = db.now_ms();
    const std::string payload = json::to_json(VFolderMembershipChange{*name, id});
    // Both statements take the folder first and the item second, so one execute call serves
    // either. Selecting from items makes an unknown item id add no row.
    auto change = TRY(c.prepare_cached(
        add ? "INSERT OR IGNORE INTO vfolder_items(vfolder_id,item_id) SELECT ?1, id FROM items WHERE id=?2"
            : "DELETE FROM vfolder_items WHERE vfolder_id=? AND item_id=?"));
    std::uint64_t changed = 0;
    for (std::int64_t item : item_ids) {
      // An item already in the folder, unknown, or absent on removal gets no event and no tags and
      // is not counted. Adding 5, 5, 9 when 9 is already a member gives 1.
      if (TRY(change.execute(id, item)) == 0) continue;
      TRY_VOID(log_item_event(c, item, add ? "vfolder_added" : "vfolder_removed", payload, at_ms));
      if (add && !auto_tags.empty()) {
        const std::int64_t one[] = {item};
        TRY(insert_item_tags(c, one, auto_tags, at_ms, current_edit_actor()));
      }
      ++changed;
    }
    // Asks for every item passed in, changed or not, inside the same transaction as the changes.
    if (ask == SidecarAsk::Yes) TRY_VOID(ask_for_sidecars(c, item_ids));
    return changed;
  });
}

namespace {

// The tree's rows, their item counts by SQL or, with `count_items` false, 0.
Result<std::vector<VFolderRow>> read_vfolder_tree(db::Connection& c, bool count_items) {
  const bool locked = TRY(has_locked_folders(c));
  // Pairs each folder with itself and with the ancestors its items count towards; a climb goes on
  // only into a parent that shows subfolder content. In A > B > C where A shows it and B does not,
  // items in B count for A, but items in C count for C alone. DISTINCT counts an item once when it
  // sits in several of these folders.
  const std::string counted =
      count_items
          ? fmt::format(
                "WITH RECURSIVE anc(desc_id, anc_id) AS ( SELECT id, id FROM vfolders UNION SELECT a.desc_id, "
                "v.parent_id FROM anc a JOIN vfolders v ON v.id=a.anc_id JOIN vfolders p ON p.id=v.parent_id AND "
                "p.show_subfolder_content=1 WHERE v.parent_id IS NOT NULL), cnt AS ( SELECT anc.anc_id AS id, "
                "COUNT(DISTINCT vi.item_id) AS n FROM anc JOIN vfolder_items vi ON vi.vfolder_id=anc.desc_id JOIN "
                "items i ON i.id=vi.item_id AND i.missing=0 AND i.trashed_at_ms IS NULL AND i.companion_of IS "
                "NULL{} GROUP BY anc.anc_id) ",
                locked ? fmt::format(" AND {}", LOCK_EXCLUSION_SQL) : std::string())
          : std::string();
  // The lock filter tests the parent, not the folder, so a folder in the locked set is still
  // listed when its parent is not in it. Without counting, a literal 0 takes the count's place so
  // that the column positions the row reader relies on stay the same.
  auto st = TRY(c.prepare_cached(fmt::format(
      "{}SELECT v.id, v.parent_id, v.name, v.sort_order, {}, v.color, v.icon, v.description, EXISTS(SELECT 1 FROM "
      "quick_access q WHERE q.kind='vfolder' AND q.target_id=v.id), v.auto_tags, v.show_subfolder_content FROM "
      "vfolders v{}{} ORDER BY v.parent_id IS NOT NULL, v.parent_id, v.sort_order, v.id",
      counted, count_items ? "COALESCE(cnt.n,0)" : "0", count_items ? " LEFT JOIN cnt ON cnt.id=v.id" : "",
      locked ? fmt::format(" WHERE v.parent_id IS NULL OR v.parent_id NOT IN ({})", LOCKED_VFOLDERS_SQL)
             : std::string())));
  return collect_rows(st, next_vfolder_tree_row);
}

}  // namespace

Result<std::vector<VFolderRow>> load_vfolder_tree(LibraryDb& db) {
  return db.read([](db::Connection& c) { return read_vfolder_tree(c, true); });
}

Result<std::vector<VFolderRow>> load_vfolder_tree(LibraryDb& db, ItemIndex* index) {
  if (index != nullptr) {
    auto counts = index->with_view([](const ItemIndexView& view) { return view.vfolder_counts(); });
    if (counts) {
      std::vector<VFolderRow> rows = TRY(db.read([](db::Connection& c) { return read_vfolder_tree(c, false); }));
      // A folder the index has no entry for keeps the 0 it was read with.
      for (VFolderRow& row : rows)
        if (auto it = counts->find(row.id); it != counts->end()) row.item_count = it->second;
      return rows;
    }
  }
  return load_vfolder_tree(db);
}

Status place_vfolder(LibraryDb& db, std::int64_t id, std::optional<std::int64_t> parent_id, std::int64_t index) {
  return db.write_transaction([&](db::Connection& c) -> Status {
    if (!TRY(vfolder_exists(c, id))) return fail(vfolder_not_found(id));
    TRY_VOID(check_unguarded(c, id));
    auto up = TRY(c.prepare_cached("SELECT parent_id FROM vfolders WHERE id=?"));
    std::optional<std::int64_t> current = parent_id;
    // Climbs from the new parent to the top. Meeting the moved folder on the way means the move
    // would close a loop; a move to the top level has nothing to climb.
    for (int steps = 0; current;) {
      if (*current == id)
        return fail(CoreError::invalid_argument("cannot move a folder into itself or its descendant"));
      TRY_VOID(up.bind_args(*current));
      auto row = TRY(up.query_optional([](db::Row r) { return r.opt_i64(0); }));
      if (!row) return fail(vfolder_not_found(*current));
      current = *row;
      if (++steps > kMaxCycleSteps) return fail(CoreError::invalid_argument("virtual folder tree is corrupt (cycle)"));
    }
    if (parent_id) TRY_VOID(check_unguarded(c, *parent_id));
    auto siblings_st =
        TRY(c.prepare_cached("SELECT id FROM vfolders WHERE parent_id IS ? AND id<>? ORDER BY sort_order, id"));
    TRY_VOID(siblings_st.bind_args(parent_id, id));
    std::vector<std::int64_t> siblings = TRY(collect_sibling_ids(siblings_st));
    // The index counts positions with the moved folder taken out: moving A to 1 among A, B, C
    // gives B, A, C. Negative values go first and values past the end go last.
    const std::int64_t at = std::clamp<std::int64_t>(index, 0, static_cast<std::int64_t>(siblings.size()));
    siblings.insert(siblings.begin() + at, id);
    TRY(c.execute("UPDATE vfolders SET parent_id=? WHERE id=?", parent_id, id));
    // Renumbers the new siblings only; the children of the old parent keep their numbers, which
    // may leave a gap there.
    return set_sibling_orders(c, siblings);
  });
}

Status sort_vfolder_children(LibraryDb& db, std::optional<std::int64_t> parent_id, bool recursive, bool asc) {
  return db.write_transaction([&](db::Connection& c) -> Status {
    if (parent_id && !TRY(vfolder_exists(c, *parent_id))) return fail(vfolder_not_found(*parent_id));
    auto children_st = TRY(c.prepare_cached("SELECT id, name, sort_order FROM vfolders WHERE parent_id IS ?"));
    std::vector<std::optional<std::int64_t>> stack{parent_id};
    std::unordered_set<std::int64_t> queued;
    while (!stack.empty()) {
      const std::optional<std::int64_t> parent = stack.back();
      stack.pop_back();
      TRY_VOID(children_st.bind_args(parent));
      // All rows are read before any is rewritten, since the updates change the same table. Each
      // level is numbered on its own, so the order in which the stack yields parents does not
      // matter.
      auto children = TRY(collect_rows(children_st, next_vfolder_sibling_row));
      const std::vector<std::int64_t> order = vfolder_sort_result(std::move(children), asc);
      TRY_VOID(set_sibling_orders(c, order));
      if (!recursive) continue;
      for (std::int64_t child : order)
        if (queued.insert(child).second) stack.push_back(child);
    }
    return {};
  });
}

Result<VFolderRow> duplicate_vfolder_tree(LibraryDb& db, std::int64_t id) {
  return db.write_transaction([&](db::Connection& c) -> Result<VFolderRow> {
    // The copies get no lock rows here, so a closed lock on the folder, above it or below it
    // refuses the whole copy.
    if (TRY(vfolder_lock_applies(c, id, true, true))) return fail(folder_locked());
    auto src_st = TRY(c.prepare_cached(
        "SELECT parent_id, name, sort_order, description, color, icon, auto_tags, show_subfolder_content FROM vfolders "
        "WHERE id=?"));
    TRY_VOID(src_st.bind_args(id));
    struct Source {
      std::optional<std::int64_t> parent_id;
      VFolderChildRow row;
    };
    auto source = TRY(src_st.query_optional([id](db::Row r) -> Result<Source> {
      Source s;
      s.parent_id = TRY(r.opt_i64(0));
      s.row = VFolderChildRow{id,
                              TRY(r.text(1)),
                              TRY(r.i64(2)),
                              TRY(r.text(3)),
                              TRY(r.opt_text(4)),
                              TRY(r.opt_text(5)),
                              TRY(r.text(6)),
                              TRY(r.flag(7))};
      return s;
    }));
    if (!source) return fail(vfolder_not_found(id));
    const std::int64_t now = db.now_ms();
    TRY(c.execute(
        "UPDATE vfolders SET sort_order=sort_order+1 WHERE parent_id IS ?1 AND (sort_order>?2 OR (sort_order=?2 AND "
        "id>?3))",
        source->parent_id, source->row.sort_order, id));
    const std::int64_t top = TRY(insert_copy(c, source->parent_id, source->row, source->row.sort_order + 1, now));
    auto children_st = TRY(c.prepare_cached(
        "SELECT id, name, sort_order, description, color, icon, auto_tags, show_subfolder_content FROM vfolders WHERE "
        "parent_id=? ORDER BY sort_order, id"));
    // Pairs of a source folder and its copy, whose children are still to be copied. A parent's
    // copy is inserted before its children because they need its new id.
    std::vector<std::pair<std::int64_t, std::int64_t>> stack{{id, top}};
    std::unordered_set<std::int64_t> copied{id};
    while (!stack.empty()) {
      const auto [from, to] = stack.back();
      stack.pop_back();
      TRY_VOID(children_st.bind_args(from));
      const std::vector<VFolderChildRow> children = TRY(collect_vfolder_children(children_st));
      for (const VFolderChildRow& child : children) {
        if (!copied.insert(child.id).second) continue;
        // Children keep their sort_order, as the whole group moves under a new parent together.
        stack.emplace_back(child.id, TRY(insert_copy(c, to, child, child.sort_order, now)));
      }
    }
    // Describes the top copy only. No memberships are copied, so the item count is left at its
    // default.
    VFolderRow row;
    row.id = top;
    row.parent_id = source->parent_id;
    row.name = source->row.name;
    row.sort_order = source->row.sort_order + 1;
    row.color = source->row.color;
    row.icon = source->row.icon;
    row.description = source->row.description;
    row.auto_tags = parse_auto_tags(source->row.auto_tags);
    row.show_subfolder_content = source->row.show_subfolder_content;
    return row;
  });
}

}  // namespace marlun
