/*
 * Writes everything but the item rows of a merge into the target, and translates source ids to
 * target ids through the maps in MergeState. The folder step fills state.folders and the virtual
 * folder step fills state.vfolders; companion links and members also need state.items, so they
 * come after the items. Smart folders come after virtual folders, because their rules are
 * rewritten through that map. A row that cannot be taken usually adds a line to the report and the
 * step goes on, while an error passed up by TRY ends the step.
 */
#include "core/merge/merge_steps.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/database/migrate.hpp"
#include "core/json/writer.hpp"
#include "core/merge/item_rows.hpp"
#include "core/merge/merge_checks.hpp"
#include "core/paths/paths.hpp"

namespace marlun {

namespace {

// A source folder path a merge may take: absolute, without ".." or a NUL
// byte, where the system would end it.
bool is_safe_folder_path(std::string_view path) {
  if (!path.starts_with('/') || path.find('\0') != std::string_view::npos) return false;
  // Only a whole component counts: "/a/../b" is refused, "/a/..b" is taken.
  for (std::string_view piece : path_components(path))
    if (piece == "..") return false;
  return true;
}

// The components of path after those of folder, each followed by "/".
std::string folder_prefix(std::string_view path, std::string_view folder) {
  // For path "/a/b/c/d" and folder "/a/b" this gives "c/d/", which can be put straight in front of
  // a relative item path. Equal paths give an empty string.
  const auto inner = path_components(path);
  const std::size_t skip = path_components(folder).size();
  std::string out;
  for (std::size_t i = skip; i < inner.size(); ++i) {
    out += inner[i];
    out += '/';
  }
  return out;
}

struct Candidate {
  std::int64_t id;
  std::string path;
};

// The first free place after the top-level rows: 5 when the highest sort_order is 4, and 0 for a
// table without any, where MAX gives NULL. The table name goes into the SQL as text, since a name
// cannot be bound, so pass only constants.
Result<std::int64_t> next_root_order(db::Connection& c, std::string_view table) {
  return c.query_scalar<std::int64_t>(
      fmt::format("SELECT COALESCE(MAX(sort_order)+1,0) FROM {} WHERE parent_id IS NULL", table));
}

}  // namespace

// All tags are written in one transaction. A refused name or a tag that cannot be made costs only
// its own line in the report, but a failing star update ends the whole step.
Status merge_source_tags(LibraryDb& target, std::span<const TagStarredRow> rows, MergeState& state) {
  return target.write_transaction([&](db::Connection& c) -> Status {
    for (const TagStarredRow& row : rows) {
      if (auto refused = name_refusal(row.name)) {
        state.report.errors.push_back(fmt::format("tag {}: {}", shown_name(row.name), refused->display()));
        continue;
      }
      auto id = get_or_create_tag_id(state.tags, c, row.name);
      if (!id) {
        state.report.errors.push_back(fmt::format("tag {}: {}", row.name, id.error().display()));
        continue;
      }
      // Stars are only added: a tag starred in the target stays so when the source has it
      // unstarred.
      if (row.starred) TRY(c.execute("UPDATE tags SET starred=1 WHERE id=?", *id));
    }
    return {};
  });
}

// Gives each source folder a place in the target: the same folder, a spot inside an existing one,
// or a new row. The result in state.folders is a target folder id plus a prefix for the item
// paths. A folder that gets no place has no entry there.
Status merge_source_folders(LibraryDb& target, std::span<const MergeFolderRow> rows,
                            const std::optional<std::string>& legacy_import, MergeState& state) {
  return target.write_transaction([&](db::Connection& c) -> Status {
    auto st = TRY(c.prepare("SELECT id, path FROM folders"));
    auto candidates = TRY(st.collect([](db::Row r) -> Result<Candidate> {
      return Candidate{TRY(r.i64(0)), TRY(r.text(1))};
    }));
    std::vector<std::int64_t> created;
    for (const MergeFolderRow& row : rows) {
      if (!is_safe_folder_path(row.path)) {
        state.report.errors.push_back(fmt::format("folder {}: unsafe path, skipped", shown_name(row.path)));
        continue;
      }
      // An equal path is looked for before a containing one, so that its items keep their relative
      // paths, with an empty prefix.
      auto same = std::ranges::find_if(candidates, [&](const Candidate& k) { return paths_equal(k.path, row.path); });
      if (same != candidates.end()) {
        state.folders[row.id] = MergeFolderTarget{same->id, ""};
        continue;
      }
      // A source folder "/p/q" under a target folder "/p" gets no row of its own; its items go to
      // "/p" with the prefix "q/".
      auto outer =
          std::ranges::find_if(candidates, [&](const Candidate& k) { return path_lies_inside(row.path, k.path); });
      if (outer != candidates.end()) {
        state.folders[row.id] = MergeFolderTarget{outer->id, folder_prefix(row.path, outer->path)};
        continue;
      }
      // Adding a folder around an existing one would cover the same files twice, so the outer one
      // is reported and skipped.
      auto inner =
          std::ranges::find_if(candidates, [&](const Candidate& k) { return path_lies_inside(k.path, row.path); });
      if (inner != candidates.end()) {
        state.report.errors.push_back(
            fmt::format("folder {}: contains {} already in this library, skipped", row.path, inner->path));
        continue;
      }
      const std::string_view kind = is_import_kind_or(row.kind, legacy_import) ? "import" : "dir";
      TRY(c.execute(
          "INSERT INTO folders(path,name,added_at_ms,kind,volume_key,volume_kind,volume_name) VALUES(?,?,?,?,?,?,?)",
          row.path, row.name, std::max<std::int64_t>(target.now_ms(), 0), kind, row.volume_key, row.volume_kind,
          row.volume_name));
      const std::int64_t id = c.last_insert_rowid();
      created.push_back(id);
      // Later rows are compared with the new folder as well. If the source lists "/p" and then
      // "/p/q", the second is placed inside the first; in the reverse order "/p" is skipped, as it
      // contains "/p/q".
      candidates.push_back(Candidate{id, row.path});
      state.folders[row.id] = MergeFolderTarget{id, ""};
    }
    // Listed only once the step is committed: a rolled-back folder is none.
    state.report.source_folders.insert(state.report.source_folders.end(), created.begin(), created.end());
    return {};
  });
}

// Sets the companion links once items are mapped, since a primary may sit on a later page than its
// companion. In state.companions the item is already a target id, while the primary is still a
// source id and goes through state.items.
Status link_merged_companions(LibraryDb& target, MergeState& state) {
  return target.write_transaction([&](db::Connection& c) -> Status {
    // Runs in the same transaction and before the first update, so an error here leaves no link
    // written.
    TRY_VOID(merge_rows::check_merge_folders(c, state));
    // The NULL test keeps a link that the target item already has.
    auto st = TRY(c.prepare("UPDATE items SET companion_of=? WHERE id=? AND companion_of IS NULL"));
    for (const auto& [item, primary] : state.companions) {
      auto it = state.items.find(primary);
      // Two source items can end up as one target item, and the link would then point at itself. A
      // primary that was not merged leaves the item without a link.
      if (it == state.items.end() || it->second == item) continue;
      TRY(st.execute(it->second, item));
    }
    return {};
  });
}

// The mark a copy of a source's virtual folder carries: the source's own
// import id, or one made of the folder's id and creation time there. The same
// library merged again, or a killed merge run again, finds its copies by it.
std::string vfolder_merge_mark(const MergeVFolderRow& row) {
  if (row.import_id) return *row.import_id;
  // A folder with id 12 created at 5000 gets "merge:5000:12".
  return fmt::format("merge:{}:{}", row.created_ms, row.id);
}

// Copies the virtual folders and records each one's target id in state.vfolders. It works on the
// caller's connection and opens only savepoints, so the caller decides what is committed together.
// Parents must come before their children in the rows, because a child finds its parent through
// that map.
Status merge_vfolder_rows(db::Connection& c, const MergeVFolderInput& in, MergeState& state) {
  // Read once before any insert, so all top-level copies are shifted by the same amount and keep
  // their order among themselves.
  const std::int64_t next_root = TRY(next_root_order(c, "vfolders"));
  auto marked = TRY(c.prepare("SELECT id FROM vfolders WHERE import_id=? ORDER BY id LIMIT 1"));
  // This step's own copies: two source folders of one mark make two folders.
  std::unordered_set<std::int64_t> made;
  for (const MergeVFolderRow& row : in.rows) {
    auto line = [&](const CoreError& e) {
      state.report.errors.push_back(fmt::format("virtual folder {}: {}", shown_name(row.name), e.display()));
    };
    if (auto refused = name_refusal(row.name)) {
      line(*refused);
      continue;
    }
    const std::string mark = vfolder_merge_mark(row);
    auto earlier = [&]() -> Result<std::optional<std::int64_t>> {
      TRY_VOID(marked.bind_args(mark));
      return marked.query_optional([](db::Row r) -> Result<std::int64_t> { return r.i64(0); });
    }();
    if (!earlier) {
      line(earlier.error());
      continue;
    }
    // A copy made in this same step does not count as an earlier merge, so a second source folder
    // with the same mark goes on to get a row of its own.
    if (*earlier && !made.contains(**earlier)) {
      // Merged before: its members join the copy already here, wherever the user put it.
      state.vfolders[row.id] = **earlier;
      continue;
    }
    std::string description = row.description;
    const bool cut = cut_to_free_text(description);
    // The folder and its lock are two inserts that must stand or fall together: if the lock fails,
    // the folder goes too, and is not left open without it. The savepoint also keeps one bad
    // folder from undoing the others.
    if (auto sp = c.execute_batch("SAVEPOINT merge_one"); !sp) {
      line(sp.error());
      continue;
    }
    auto inserted = [&]() -> Result<std::int64_t> {
      // Import ids are unique among the folders: a second of this step goes without.
      std::optional<std::string> import_id;
      if (!*earlier) import_id = mark;
      std::optional<std::int64_t> parent;
      std::int64_t order = row.sort_order;
      if (row.parent_id) {
        auto p = state.vfolders.find(*row.parent_id);
        // The parent was refused or failed earlier, so its whole subtree is left out, with one
        // line for each folder, and does not surface at the top level.
        if (p == state.vfolders.end()) return fail(CoreError::invalid_argument("parent was not copied"));
        parent = p->second;
      } else {
        // With next_root 5, a source order of 2 becomes 7, and a negative one counts as 0 and
        // becomes 5. Children keep their own number, which only ranks them under their parent.
        order = std::max<std::int64_t>(row.sort_order, 0) + next_root;
      }
      TRY(c.execute(
          "INSERT INTO vfolders(parent_id,name,sort_order,description,import_id,created_ms,color,icon,auto_tags,"
          "show_subfolder_content) VALUES(?,?,?,?,?,?,?,?,?,?)",
          parent, row.name, order, description, import_id, row.created_ms, row.color, row.icon, row.auto_tags,
          row.show_subfolder_content));
      const std::int64_t id = c.last_insert_rowid();
      // What a lock hides in the source stays hidden here: the lock comes closed.
      if (auto lock = in.locks.find(row.id); lock != in.locks.end())
        TRY(c.execute("INSERT INTO vfolder_locks(vfolder_id,hash,hint,unlocked) VALUES(?,?,?,0)", id, lock->second.hash,
                      lock->second.hint));
      return id;
    }();
    if (!inserted) {
      (void)c.execute_batch("ROLLBACK TO merge_one; RELEASE merge_one");
      line(inserted.error());
      continue;
    }
    if (auto released = c.execute_batch("RELEASE merge_one"); !released) {
      line(released.error());
      continue;
    }
    // Recorded only after the release, so children and members are never attached to a folder that
    // was rolled back. The same goes for the counts below.
    state.vfolders[row.id] = *inserted;
    made.insert(*inserted);
    ++state.report.vfolders;
    if (cut) ++state.report.corrected;
  }
  return {};
}

// Needs state.vfolders and state.items filled. A membership whose folder or item was not merged is
// dropped without a line in the report.
Status merge_vfolder_members(db::Connection& c, const MergeVFolderInput& in, MergeState& state) {
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  pairs.reserve(in.members.size());
  for (const auto& [vfolder, item] : in.members) {
    auto v = state.vfolders.find(vfolder);
    auto i = state.items.find(item);
    if (v == state.vfolders.end() || i == state.items.end()) continue;
    pairs.emplace_back(v->second, i->second);
  }
  // In the table's key order: each new folder's members go in at its end.
  std::ranges::sort(pairs);
  std::vector<db::Param> values;
  values.reserve(pairs.size() * 2);
  // Laid out flat, folder then item, for the two columns named in the insert.
  for (const auto& [vfolder, item] : pairs) {
    values.emplace_back(vfolder);
    values.emplace_back(item);
  }
  // OR IGNORE covers memberships already in the target from an earlier merge, and pairs that
  // became equal because two source items map to one target item.
  TRY(db::insert_rows(c, "INSERT OR IGNORE INTO vfolder_items(vfolder_id,item_id)", 2, values, 100));
  return {};
}

// Rewrites the virtual folder ids inside a smart folder's rule tree in place and gives the number
// of rules whose folder has no copy. Groups are walked recursively; anything that is not a
// "folders" rule with "is" or "isNot" stays as it was and counts 0.
std::uint64_t remap_smart_rule_folders(json::Value& rule, const std::unordered_map<std::int64_t, std::int64_t>& map) {
  if (!rule.is_object()) return 0;
  const json::Value* kind = rule.find("kind");
  if (!kind || !kind->is_string()) return 0;
  auto& members = rule.as_object();
  auto member = [&](std::string_view key) -> json::Value* {
    for (auto& m : members)
      if (m.key == key) return &m.value;
    return nullptr;
  };
  if (kind->as_string() == "group") {
    json::Value* children = member("children");
    if (!children || !children->is_array()) return 0;
    std::uint64_t n = 0;
    for (json::Value& child : children->as_array()) n += remap_smart_rule_folders(child, map);
    return n;
  }
  if (kind->as_string() != "rule") return 0;
  const json::Value* field = rule.find("field");
  const json::Value* op = rule.find("op");
  if (!field || !field->is_string() || field->as_string() != "folders") return 0;
  if (!op || !op->is_string() || (op->as_string() != "is" && op->as_string() != "isNot")) return 0;
  json::Value* value = member("value");
  // The upper bound keeps the cast to a signed id from wrapping. A value of another kind, such as
  // a text or a negative number, is treated as a folder that was not copied.
  if (value && value->kind() == json::Value::Kind::UInt &&
      value->as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    if (auto it = map.find(static_cast<std::int64_t>(value->as_uint())); it != map.end()) {
      *value = json::Value(it->second);
      return 0;
    }
  }
  // The source's number must not stay, since in the target it could belong to an unrelated folder.
  // The rule itself is kept with -1, so the rest of the tree keeps its shape.
  if (value)
    *value = json::Value(std::int64_t{-1});
  else
    members.push_back(json::Member{"value", json::Value(std::int64_t{-1})});
  // Members stay in key order, as the compact text writes them.
  json::Value sorted(std::move(members));
  rule = std::move(sorted);
  return 1;
}

// Copies smart folders in one transaction, with parents before children as for virtual folders.
// The id map is local, because only the parent lookup in this loop uses it.
Status merge_source_smart_folders(LibraryDb& target, std::span<const MergeSmartFolderRow> rows, MergeState& state) {
  return target.write_transaction([&](db::Connection& c) -> Status {
    const std::int64_t next_root = TRY(next_root_order(c, "smart_folders"));
    std::unordered_map<std::int64_t, std::int64_t> smart_ids;
    for (const MergeSmartFolderRow& row : rows) {
      if (auto refused = name_refusal(row.name)) {
        state.report.errors.push_back(fmt::format("smart folder {}: {}", shown_name(row.name), refused->display()));
        continue;
      }
      std::optional<std::string> rules = row.rules_json;
      if (rules) {
        // Rules that do not parse are stored with their text unchanged; those that do are written
        // back in compact form even when no id changed.
        if (auto parsed = json::parse_value(*rules)) {
          const std::uint64_t lost = remap_smart_rule_folders(*parsed, state.vfolders);
          rules = json::to_text(*parsed);
          if (lost > 0)
            state.report.errors.push_back(fmt::format(
                "smart folder {}: {} rule(s) pointed at a virtual folder that was not copied", row.name, lost));
        }
      }
      auto inserted = [&]() -> Result<std::int64_t> {
        std::optional<std::int64_t> parent;
        std::int64_t order = row.sort_order;
        if (row.parent_id) {
          auto p = smart_ids.find(*row.parent_id);
          if (p == smart_ids.end()) return fail(CoreError::invalid_argument("parent was not copied"));
          parent = p->second;
        } else {
          order = std::max<std::int64_t>(row.sort_order, 0) + next_root;
        }
        TRY(c.execute(
            "INSERT INTO smart_folders(parent_id,name,is_group,rules_json,sort_order,created_ms) VALUES(?,?,?,?,?,?)",
            parent, row.name, row.is_group, rules, order, row.created_ms));
        return c.last_insert_rowid();
      }();
      if (!inserted) {
        // A child of a row that failed fails here as well, as its parent never entered smart_ids.
        state.report.errors.push_back(fmt::format("smart folder {}: {}", row.name, inserted.error().display()));
        continue;
      }
      smart_ids[row.id] = *inserted;
      ++state.report.smart_folders;
    }
    return {};
  });
}

// Joins source groups to target groups of the same name or adds new ones, then links the member
// tags by name. The groups come first, because each link needs its target id from group_ids.
Status merge_source_tag_groups(LibraryDb& target, std::span<const TagGroupRow> groups,
                               std::span<const std::pair<std::int64_t, std::string>> members, MergeState& state) {
  return target.write_transaction([&](db::Connection& c) -> Status {
    std::unordered_map<std::int64_t, std::int64_t> group_ids;
    for (const TagGroupRow& g : groups) {
      if (auto refused = name_refusal(g.name)) {
        state.report.errors.push_back(fmt::format("tag group {}: {}", shown_name(g.name), refused->display()));
        continue;
      }
      auto mapped = [&]() -> Result<std::int64_t> {
        // SQLite's built-in lower() folds only ASCII letters, so "Art" matches "art", while names
        // that differ in the case of an accented letter stay two groups.
        auto find = TRY(c.prepare_cached("SELECT id FROM tag_groups WHERE lower(name)=lower(?) LIMIT 1"));
        TRY_VOID(find.bind_args(g.name));
        auto found = TRY(find.query_optional([](db::Row r) { return r.i64(0); }));
        if (found) {
          // A colour set in the target wins; the source's fills in only where there is none.
          TRY(c.execute("UPDATE tag_groups SET color=? WHERE id=? AND color IS NULL", g.color, *found));
          return *found;
        }
        // Read again for each group, so every new one lands after the one before: into an empty
        // table, source orders 0, 1 and 2 become 0, 2 and 5.
        const std::int64_t next =
            TRY(c.query_scalar<std::int64_t>("SELECT COALESCE(MAX(sort_order)+1,0) FROM tag_groups"));
        TRY(c.execute("INSERT INTO tag_groups(name,color,sort_order) VALUES(?,?,?)", g.name, g.color,
                      next + std::max<std::int64_t>(g.sort_order, 0)));
        return c.last_insert_rowid();
      }();
      if (!mapped) {
        state.report.errors.push_back(fmt::format("tag group {}: {}", g.name, mapped.error().display()));
        continue;
      }
      group_ids[g.id] = *mapped;
    }
    auto link = TRY(c.prepare("INSERT OR IGNORE INTO tag_group_members(group_id,tag_id) VALUES(?,?)"));
    for (const auto& [group, name] : members) {
      auto g = group_ids.find(group);
      // Members of a group that was not mapped, and names the commands refuse, are passed over
      // without a report line.
      if (g == group_ids.end() || name_refusal(name)) continue;
      // A member tag that the target does not have yet is created here, so the link does not
      // depend on the tag having come in with an earlier step.
      auto tag = get_or_create_tag_id(state.tags, c, name);
      if (!tag) {
        state.report.errors.push_back(fmt::format("tag {}: {}", name, tag.error().display()));
        continue;
      }
      TRY(link.execute(g->second, *tag));
    }
    return {};
  });
}

}  // namespace marlun
