/*
 * Stores smart folders and their groups as rows of smart_folders and loads them back with parsed
 * rules and item counts. Inserts and updates trim the name and compile the rule tree before any
 * row changes, then write on the library's writer. Loading reads the rows in sibling order and
 * runs a count query for each folder that is not a group. The order among siblings lives in
 * sort_order: an insert appends at the end, a move renumbers the whole target list. A rule tree
 * can also be counted before it is stored, and then nothing is written.
 */
#include "core/query/smart_folders.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/base/diag.hpp"
#include "core/database/folder_locks.hpp"
#include "core/database/row_readers.hpp"
#include "core/query/query.hpp"
#include "core/text/text_util.hpp"

namespace marlun {

namespace {

// Upper bound on the parents a move follows upward, so a loop already stored in parent_id ends in
// an error instead of an endless walk.
constexpr std::int64_t kMaxMoveWalk = 10000;

CoreError folder_not_found(std::int64_t id) { return CoreError::not_found(fmt::format("smart folder {}", id)); }

Result<std::string> trimmed_name(const std::string& name) {
  std::string t(trim_unicode_white_space(name));
  if (t.empty()) return fail(CoreError::invalid_argument("name is empty"));
  return t;
}

// Callers tell three outcomes apart: nullopt when no row has the id, false for a folder that may
// hold rules, true for a group.
Result<std::optional<bool>> folder_is_group(db::Connection& c, std::int64_t id) {
  auto st = TRY(c.prepare_cached("SELECT is_group FROM smart_folders WHERE id=?"));
  TRY_VOID(st.bind_args(id));
  return st.query_optional([](db::Row r) { return r.flag(0); });
}

Result<std::vector<SmartFolderRow>> load_on(db::Connection& c, std::int64_t now_ms) {
  // parent_id IS NOT NULL is 0 for top-level rows and 1 for the rest, so the top level comes
  // first, then each parent's children together in sort_order, with the id settling ties.
  auto st =
      TRY(c.prepare_cached("SELECT id, parent_id, name, is_group, rules_json, sort_order FROM smart_folders\n"
                           "                      ORDER BY parent_id IS NOT NULL, parent_id, sort_order, id"));
  auto stored = TRY(collect_rows(st, next_smart_folder_row));
  std::vector<SmartFolderRow> rows;
  rows.reserve(stored.size());
  for (auto& s : stored) {
    SmartFolderRow row;
    row.id = s.id;
    row.parent_id = s.parent_id;
    row.name = std::move(s.name);
    row.is_group = s.is_group;
    row.sort_order = s.sort_order;
    if (!s.is_group) {
      ItemQuery q;
      q.scope.value = Scope::SmartFolder{s.id};
      auto count = count_query_items(c, q, now_ms);
      if (count) {
        row.item_count = *count;
      } else {
        // A folder whose count fails stays in the list with item_count not set here, so one bad
        // rule tree does not hide the other folders.
        diag::warn(fmt::format("smart folder {}: {}", s.id, count.error().display()));
      }
    }
    // Rules that do not parse are only logged; the row is still returned, with no rules filled in.
    if (s.rules_json) {
      auto tree = records::smart_node_from_json_text(*s.rules_json);
      if (tree)
        row.rules = std::move(*tree);
      else
        diag::warn(fmt::format("smart folder: broken rules_json: {}", tree.error().display()));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

Result<std::vector<SmartFolderRow>> load_smart_folders(LibraryDb& db) {
  return db.read([&](db::Connection& c) { return load_on(c, db.now_ms()); });
}

Result<std::int64_t> insert_smart_folder(db::Connection& c, std::optional<std::int64_t> parent_id,
                                         const std::string& name, bool is_group, const std::optional<SmartNode>& rules,
                                         std::int64_t now_ms) {
  const std::string clean = TRY(trimmed_name(name));
  if (is_group && rules) return fail(CoreError::invalid_argument("a group cannot have rules"));
  std::optional<std::string> rules_text;
  if (rules) rules_text = TRY(rules_to_json(*rules));
  if (parent_id) {
    auto group = TRY(folder_is_group(c, *parent_id));
    if (!group) return fail(folder_not_found(*parent_id));
    if (!*group) return fail(CoreError::invalid_argument("parent must be a group"));
  }
  // IS instead of = lets a null parent_id match the top level, where = NULL would match nothing.
  // Children with sort_order 0, 1 and 4 give 5; a parent without children gives 0 through
  // COALESCE.
  auto next = TRY(c.prepare_cached("SELECT COALESCE(MAX(sort_order)+1, 0) FROM smart_folders WHERE parent_id IS ?"));
  TRY_VOID(next.bind_args(parent_id));
  const std::int64_t order = TRY(next.query_row([](db::Row r) { return r.i64(0); }));
  auto ins = TRY(c.prepare_cached(
      "INSERT INTO smart_folders(parent_id,name,is_group,rules_json,sort_order,created_ms) VALUES(?,?,?,?,?,?)"));
  TRY(ins.execute(parent_id, clean, is_group, rules_text, order, now_ms));
  return c.last_insert_rowid();
}

Result<SmartFolderRow> insert_smart_folder(LibraryDb& db, std::optional<std::int64_t> parent_id,
                                           const std::string& name, bool is_group,
                                           const std::optional<SmartNode>& rules) {
  const std::int64_t new_id = TRY(db.write_transaction(
      [&](db::Connection& c) { return insert_smart_folder(c, parent_id, name, is_group, rules, db.now_ms()); }));
  // The new row is read back through a full load once the transaction is done, so the caller gets
  // it with its item count, just as it appears in the list.
  auto row = find_smart_folder_record(TRY(load_smart_folders(db)), new_id);
  if (!row) return fail(folder_not_found(new_id));
  return std::move(*row);
}

std::optional<SmartFolderRow> find_smart_folder_record(std::vector<SmartFolderRow> rows, std::int64_t id) {
  for (auto& row : rows)
    if (row.id == id) return std::move(row);
  return std::nullopt;
}

// An absent name or absent rules leave that column as it is, so rules can be replaced here but not
// removed. Both values are checked before the transaction opens; whether the id exists and is a
// group is checked inside it.
Status update_smart_folder_row(LibraryDb& db, std::int64_t id, const std::optional<std::string>& name,
                               const std::optional<SmartNode>& rules) {
  std::optional<std::string> clean;
  if (name) clean = TRY(trimmed_name(*name));
  std::optional<std::string> rules_text;
  if (rules) rules_text = TRY(rules_to_json(*rules));
  return db.write_transaction([&](db::Connection& c) -> Status {
    auto group = TRY(folder_is_group(c, id));
    if (!group) return fail(folder_not_found(id));
    if (*group && rules) return fail(CoreError::invalid_argument("a group cannot have rules"));
    if (clean) TRY(c.execute("UPDATE smart_folders SET name=? WHERE id=?", *clean, id));
    if (rules_text) TRY(c.execute("UPDATE smart_folders SET rules_json=? WHERE id=?", *rules_text, id));
    return {};
  });
}

// Runs as one transaction so that the cycle check, the new parent and the renumbering see the same
// tree. A null parent_id moves the folder to the top level, where no cycle can arise and the walk
// is skipped.
Status move_smart_folder_row(LibraryDb& db, std::int64_t id, std::optional<std::int64_t> parent_id,
                             std::int64_t index) {
  return db.write_transaction([&](db::Connection& c) -> Status {
    const bool exists = TRY(c.query_scalar<bool>("SELECT EXISTS(SELECT 1 FROM smart_folders WHERE id=?)", id));
    if (!exists) return fail(folder_not_found(id));
    if (parent_id) {
      auto up = TRY(c.prepare_cached("SELECT parent_id, is_group FROM smart_folders WHERE id=?"));
      std::int64_t current = *parent_id;
      std::int64_t steps = 0;
      for (;;) {
        // Meeting the moved folder on the way up means the target lies inside it. With 1 holding 2
        // and 2 holding 3, moving 1 into 3 visits 3, 2, 1 and is refused; moving 1 into 1 is
        // refused at once.
        if (current == id)
          return fail(CoreError::invalid_argument("cannot move a folder into itself or its descendant"));
        TRY_VOID(up.bind_args(current));
        struct Link {
          std::optional<std::int64_t> parent;
          bool is_group;
        };
        auto row = TRY(up.query_optional([](db::Row r) -> Result<Link> {
          return Link{TRY(r.opt_i64(0)), TRY(r.flag(1))};
        }));
        if (!row) return fail(folder_not_found(current));
        // Only the first step looks at the requested parent; the rows above it are followed just
        // for the cycle check.
        if (steps == 0 && !row->is_group) return fail(CoreError::invalid_argument("parent must be a group"));
        if (++steps > kMaxMoveWalk) return fail(CoreError::invalid_argument("smart folder tree is corrupt (cycle)"));
        if (!row->parent) break;
        current = *row->parent;
      }
    }
    auto siblings_st =
        TRY(c.prepare_cached("SELECT id FROM smart_folders WHERE parent_id IS ? AND id<>? ORDER BY sort_order, id"));
    TRY_VOID(siblings_st.bind_args(parent_id, id));
    auto siblings = TRY(collect_sibling_ids(siblings_st));
    // index counts positions among the siblings without the moved folder. With siblings 4, 7, 9,
    // index 1 puts folder 5 between 4 and 7, and index 10 is clamped to 3, the end. Every sibling
    // is then numbered 0 to 3, which also closes gaps.
    const auto at =
        static_cast<std::size_t>(std::clamp<std::int64_t>(index, 0, static_cast<std::int64_t>(siblings.size())));
    siblings.insert(siblings.begin() + static_cast<std::ptrdiff_t>(at), id);
    TRY(c.execute("UPDATE smart_folders SET parent_id=? WHERE id=?", parent_id, id));
    auto renumber = TRY(c.prepare("UPDATE smart_folders SET sort_order=? WHERE id=?"));
    for (std::size_t k = 0; k < siblings.size(); ++k) TRY(renumber.execute(static_cast<std::int64_t>(k), siblings[k]));
    return {};
  });
}

Status delete_smart_folder_row(LibraryDb& db, std::int64_t id) {
  return db.write([&](db::Connection& c) -> Status {
    const std::int64_t changed = TRY(c.execute("DELETE FROM smart_folders WHERE id=?", id));
    if (changed == 0) return fail(folder_not_found(id));
    return {};
  });
}

Result<std::int64_t> count_smart_rule_matches(LibraryDb& db, const SmartNode& rules) {
  // Compiling without a connection first refuses a bad tree before the read starts.
  TRY_VOID(compile_smart_rules(rules));
  return db.read([&](db::Connection& c) -> Result<std::int64_t> {
    SmartSqlContext ctx;
    ctx.conn = &c;
    ctx.now_ms = db.now_ms();
    // Placeholders in cond are matched by position to ctx.params. The lock condition is appended
    // after cond and brings no values, so ctx.params alone has to fill the whole statement.
    const std::string cond = TRY(smart_node_to_sql(ctx, rules, 1));
    // Hidden items stay uncounted here too, so a preview never reveals them.
    const bool locked = TRY(has_locked_folders(c));
    std::string sql = fmt::format(
        "SELECT COUNT(*) FROM items i WHERE i.missing=0 AND i.trashed_at_ms IS NULL\n"
        "                   AND i.companion_of IS NULL AND ({}){}",
        cond, locked ? fmt::format(" AND {}", LOCK_EXCLUSION_SQL) : std::string());
    auto st = TRY(c.prepare(sql));
    std::vector<db::Param> params(ctx.params.begin(), ctx.params.end());
    TRY_VOID(st.bind(params));
    return st.query_row([](db::Row r) { return r.i64(0); });
  });
}

}  // namespace marlun
