/*
 * Stores tags, their links to items and their stars, and builds the tag lists with counts. Names
 * are trimmed and matched through tag_lookup_key: a write loads a map from lower-case name to tag
 * id, resolves its names there and then works with ids. A change to an item's tags follows one
 * order: links first, then the search row rebuilt from those links, then the event, all in the
 * caller's transaction. Rename and merge share the helpers that carry links, groups and the star
 * to the surviving tag before the old row is deleted. The lists come from the in-memory index when
 * it can answer and from SQL otherwise.
 */
#include "core/editing/tags.hpp"

#include <algorithm>

#include "core/database/row_readers.hpp"
#include "core/query/item_index.hpp"
#include "core/text/list_order.hpp"

#include <unordered_set>

#include <fmt/format.h>

#include "core/database/folder_locks.hpp"
#include "core/database/items.hpp"
#include "core/editing/edit.hpp"
#include "core/editing/event_payloads.hpp"
#include "core/editing/item_edits.hpp"
#include "core/text/text_util.hpp"

namespace marlun {

namespace {

CoreError empty_name() { return CoreError::invalid_argument("name is empty"); }
CoreError tag_not_found(std::string_view name) { return CoreError::not_found(fmt::format("tag {}", name)); }

// Deleting, renaming and merging need this list before they touch the tag, because it names the
// items whose search rows and events must follow. It has no filter: trashed and missing items are
// included.
Result<std::vector<std::int64_t>> items_of_tag(db::Connection& c, std::int64_t tag_id) {
  auto st = TRY(c.prepare_cached("SELECT item_id FROM item_tags WHERE tag_id=?"));
  TRY_VOID(st.bind_args(tag_id));
  return collect_rows(st, next_id_row);
}

// A plain insert that checks for no existing tag; callers look the name up in the map first.
Result<std::int64_t> insert_tag(db::Connection& c, std::string_view name) {
  auto st = TRY(c.prepare_cached("INSERT INTO tags(name) VALUES(?)"));
  TRY_VOID(st.execute(name));
  return c.last_insert_rowid();
}

Status delete_tag_row(db::Connection& c, std::int64_t tag_id) {
  auto st = TRY(c.prepare_cached("DELETE FROM tags WHERE id=?"));
  TRY_VOID(st.execute(tag_id));
  return {};
}

// The source's links move to the target (links the target has stay one).
Status move_tag_links(db::Connection& c, std::int64_t source_id, std::int64_t target_id) {
  // With the source on items 1 and 2 and the target on 2 and 3, item 1 gains a link to the target
  // and the one for item 2 is ignored. The source's own links are only read here, so this must run
  // before the source tag is deleted.
  auto st = TRY(c.prepare_cached(
      "INSERT OR IGNORE INTO item_tags(item_id,tag_id) SELECT item_id, ?1 FROM item_tags WHERE tag_id=?2"));
  TRY_VOID(st.execute(target_id, source_id));
  return {};
}

std::string tags_payload(std::vector<std::string> names) { return json::to_json(TagsChange{std::move(names)}); }

// " AND <condition>" that hides items of closed virtual-folder locks, or
// nothing when no lock is closed.
Result<std::string> hidden_items_clause(db::Connection& c) {
  // The clause starts with AND, so it must follow an existing WHERE condition in a query that
  // joins items as `i`.
  if (!TRY(has_locked_folders(c))) return std::string();
  return fmt::format(" AND {}", LOCK_EXCLUSION_SQL);
}

}  // namespace

// Trims, drops empty names and keeps the first spelling of those that match, in the given order: "
// Sea ", "sea", "", "Sky" gives "Sea", "Sky".
std::vector<std::string> normalize_tag_names(std::span<const std::string> names) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string& name : names) {
    std::string_view trimmed = trim_unicode_white_space(name);
    if (trimmed.empty()) continue;
    if (!seen.insert(tag_lookup_key(trimmed)).second) continue;
    out.emplace_back(trimmed);
  }
  return out;
}

// The one rule for when two names mean the same tag. Map keys and lookups must both go through it,
// or stored tags are not found and get created again.
std::string tag_lookup_key(std::string_view name) { return lowercase_text(name); }

Result<TagNameMap> load_tag_name_map(db::Connection& c) {
  auto st = TRY(c.prepare_cached("SELECT id, name FROM tags"));
  TagNameMap map;
  RowError error;
  // The loop ends both after the last row and on a failed read; `error`, tested below, tells the
  // two apart. Without that test a partial map would pass as complete, and tags missing from it
  // would be created again.
  while (auto row = next_mapped_row(st, error, [](const db::Row& r) -> Result<std::pair<std::int64_t, std::string>> {
           return std::pair{TRY(r.i64(0)), TRY(r.text(1))};
         })) {
    // Twins (names differing only in non-ASCII case) resolve to the oldest tag,
    // whatever order the rows come in.
    auto [it, inserted] = map.try_emplace(tag_lookup_key(row->second), row->first);
    // With "É" as tag 9 and "é" as tag 4, both have the key "é", and the entry ends as 4.
    if (!inserted && row->first < it->second) it->second = row->first;
  }
  // Ends the read on the cached statement before either return.
  st.reset();
  if (error) return fail(std::move(*error));
  return map;
}

Result<bool> item_exists(db::Connection& c, std::int64_t item_id) {
  auto st = TRY(c.prepare_cached("SELECT 1 FROM items WHERE id=?"));
  TRY_VOID(st.bind_args(item_id));
  auto row = TRY(st.query_optional([](db::Row r) { return r.i64(0); }));
  return row.has_value();
}

// For a single call. A caller that already holds a map uses the overload below and saves reading
// all the tags again.
Result<std::uint64_t> insert_item_tags(db::Connection& c, std::span<const std::int64_t> item_ids,
                                       std::span<const std::string> names, std::int64_t at_ms, std::string_view actor) {
  TagNameMap map = TRY(load_tag_name_map(c));
  return insert_item_tags(c, map, item_ids, names, at_ms, actor);
}

// Resolves the names to tags, creating what is missing, then links them to each existing item. It
// gives the number of items that gained at least one tag. Names should come trimmed, since a new
// tag is stored exactly as passed. Two spellings of one tag do no harm: the second resolves to the
// same id and its link is ignored.
Result<std::uint64_t> insert_item_tags(db::Connection& c, TagNameMap& map, std::span<const std::int64_t> item_ids,
                                       std::span<const std::string> names, std::int64_t at_ms, std::string_view actor,
                                       std::vector<std::int64_t>* changed_ids) {
  // Runs parallel to `names`: tag_ids[i] is the tag of names[i].
  std::vector<std::int64_t> tag_ids;
  tag_ids.reserve(names.size());
  for (const std::string& name : names) {
    std::string key = tag_lookup_key(name);
    auto it = map.find(key);
    // A new tag is entered in the caller's map, so later names and calls find it. If the
    // transaction is rolled back, the map holds ids that do not exist and must be thrown away.
    if (it == map.end()) it = map.emplace(std::move(key), TRY(insert_tag(c, name))).first;
    tag_ids.push_back(it->second);
  }
  auto link = TRY(c.prepare_cached("INSERT OR IGNORE INTO item_tags(item_id,tag_id) VALUES(?,?)"));
  std::uint64_t changed = 0;
  for (std::int64_t item : item_ids) {
    // A missing item is skipped, so it neither fails the batch nor counts as changed.
    if (!TRY(item_exists(c, item))) continue;
    std::vector<std::string> added;
    // An ignored link reports 0 rows, so `added` holds just the names that are new to this item.
    // If it has "Sea" and is given "Sea" and "Sky", the event lists "Sky" alone.
    for (std::size_t i = 0; i < names.size(); ++i)
      if (TRY(link.execute(item, tag_ids[i])) > 0) added.push_back(names[i]);
    if (added.empty()) continue;
    // Must follow the link inserts, because the rebuild reads the item's tags from the tables.
    TRY_VOID(refresh_item_search_row(c, item));
    TRY_VOID(append_item_event(c, item, "tags_added", tags_payload(std::move(added)), at_ms, actor));
    ++changed;
    // Ids are appended; what the caller's list already held stays.
    if (changed_ids) changed_ids->push_back(item);
  }
  return changed;
}

Result<bool> delete_item_tags(db::Connection& c, std::int64_t item_id, std::span<const std::string> names,
                              std::int64_t at_ms, std::string_view actor) {
  const TagNameMap map = TRY(load_tag_name_map(c));
  return delete_item_tags(c, map, item_id, names, at_ms, actor);
}

// Gives true when at least one link went. Unknown names are ignored, and if nothing was removed
// there is neither a rebuild nor an event. The event lists names as the caller spelled them:
// removing "sea" from an item tagged "Sea" records "sea".
Result<bool> delete_item_tags(db::Connection& c, const TagNameMap& map, std::int64_t item_id,
                              std::span<const std::string> names, std::int64_t at_ms, std::string_view actor) {
  auto unlink = TRY(c.prepare_cached("DELETE FROM item_tags WHERE item_id=? AND tag_id=?"));
  std::vector<std::string> removed;
  for (const std::string& name : names) {
    auto it = map.find(tag_lookup_key(name));
    if (it == map.end()) continue;
    if (TRY(unlink.execute(item_id, it->second)) > 0) removed.push_back(name);
  }
  if (removed.empty()) return false;
  TRY_VOID(refresh_item_search_row(c, item_id));
  TRY_VOID(append_item_event(c, item_id, "tags_removed", tags_payload(std::move(removed)), at_ms, actor));
  return true;
}

Result<std::uint64_t> add_tags_to_items(LibraryDb& db, std::span<const std::int64_t> item_ids,
                                        std::span<const std::string> names, SidecarAsk ask,
                                        std::vector<std::int64_t>* changed_ids) {
  const std::vector<std::string> clean = normalize_tag_names(names);
  // Nothing is left to add, so no transaction opens and no sidecars are requested either.
  if (clean.empty()) return std::uint64_t{0};
  return db.write_transaction([&](db::Connection& c) -> Result<std::uint64_t> {
    TagNameMap map = TRY(load_tag_name_map(c));
    const std::uint64_t changed =
        TRY(insert_item_tags(c, map, item_ids, clean, db.now_ms(), current_edit_actor(), changed_ids));
    if (ask == SidecarAsk::Yes) TRY_VOID(ask_for_sidecars(c, item_ids));
    return changed;
  });
}

Result<std::uint64_t> remove_tags_from_items(LibraryDb& db, std::span<const std::int64_t> item_ids,
                                             std::span<const std::string> names, SidecarAsk ask,
                                             std::vector<std::int64_t>* changed_ids) {
  const std::vector<std::string> clean = normalize_tag_names(names);
  if (clean.empty()) return std::uint64_t{0};
  return db.write_transaction([&](db::Connection& c) -> Result<std::uint64_t> {
    TagNameMap map = TRY(load_tag_name_map(c));
    // The names are resolved once, not again for each item. The pointers refer to strings in
    // `clean`, which outlives the transaction and is not changed during it.
    std::vector<std::pair<const std::string*, std::int64_t>> kept;
    for (const std::string& name : clean)
      if (auto it = map.find(tag_lookup_key(name)); it != map.end()) kept.emplace_back(&name, it->second);
    const std::int64_t at_ms = db.now_ms();
    auto unlink = TRY(c.prepare_cached("DELETE FROM item_tags WHERE item_id=? AND tag_id=?"));
    std::uint64_t changed = 0;
    for (std::int64_t item : item_ids) {
      // Collected per item, so the event names just what this item lost: removing "Sea" and "Sky"
      // from an item that has only "Sky" records "Sky".
      std::vector<std::string> removed;
      for (const auto& [name, tag_id] : kept)
        if (TRY(unlink.execute(item, tag_id)) > 0) removed.push_back(*name);
      // Items without any of these tags, and unknown ids, stop here: no rebuild, no event, not
      // counted.
      if (removed.empty()) continue;
      TRY_VOID(refresh_item_search_row(c, item));
      TRY_VOID(log_item_event(c, item, "tags_removed", tags_payload(std::move(removed)), at_ms));
      ++changed;
      if (changed_ids) changed_ids->push_back(item);
    }
    if (ask == SidecarAsk::Yes) TRY_VOID(ask_for_sidecars(c, item_ids));
    return changed;
  });
}

// Meant for many lookups in a row: the first call loads all tags, later ones answer from the
// cache. The cache does not notice tags that other code deletes or renames, so it should live no
// longer than one run of work, and must be dropped if that work is rolled back.
Result<std::int64_t> get_or_create_tag_id(TagIdCache& cache, db::Connection& c, std::string_view name) {
  if (!cache.loaded) {
    cache.ids = TRY(load_tag_name_map(c));
    // Set after the load has succeeded, so a failed load is tried again by the next call.
    cache.loaded = true;
  }
  std::string key = tag_lookup_key(name);
  if (auto it = cache.ids.find(key); it != cache.ids.end()) return it->second;
  // The map knows every tag by its full lower-case form, so the insert below
  // never makes a twin of a stored tag.
  auto ins = TRY(c.prepare_cached("INSERT OR IGNORE INTO tags(name) VALUES(?)"));
  // An insert that was ignored reports 0 rows and leaves last_insert_rowid at an earlier insert's
  // id. That is why the id is selected by name below.
  const bool created = TRY(ins.execute(name)) > 0;
  auto sel = TRY(c.prepare_cached("SELECT id FROM tags WHERE name=?"));
  TRY_VOID(sel.bind_args(name));
  const std::int64_t id = TRY(sel.query_row([](db::Row r) { return r.i64(0); }));
  // Counts tags really inserted, not names looked up.
  if (created) ++cache.created;
  cache.ids.emplace(std::move(key), id);
  return id;
}

// ---- The tags themselves ----

Result<std::vector<std::int64_t>> delete_tag_by_name(LibraryDb& db, std::string_view name, SidecarAsk ask) {
  const std::string trimmed(trim_unicode_white_space(name));
  return db.write_transaction([&](db::Connection& c) -> Result<std::vector<std::int64_t>> {
    TagNameMap map = TRY(load_tag_name_map(c));
    auto it = map.find(tag_lookup_key(trimmed));
    if (it == map.end()) return fail(tag_not_found(trimmed));
    // The list is taken before the tag row goes, and the search rows are rebuilt after it has
    // gone, so that the rebuild no longer finds the name.
    std::vector<std::int64_t> items = TRY(items_of_tag(c, it->second));
    TRY_VOID(delete_tag_row(c, it->second));
    const std::int64_t at_ms = db.now_ms();
    // One payload serves all the items, with the name as the caller typed it, trimmed.
    const std::string payload = tags_payload({trimmed});
    for (std::int64_t item : items) {
      TRY_VOID(refresh_item_search_row(c, item));
      TRY_VOID(log_item_event(c, item, "tags_removed", payload, at_ms));
    }
    if (ask == SidecarAsk::Yes) TRY_VOID(ask_for_sidecars(c, items));
    return items;
  });
}

// Both statements read the source's rows, so this must run before the source tag is deleted. A
// group that already has the target is ignored. The star can be gained but not lost: a starred
// source stars the target, and an unstarred one leaves the target as it is.
Status carry_tag_groups_and_star(db::Connection& c, std::int64_t source_id, std::int64_t target_id) {
  auto groups = TRY(c.prepare_cached(
      "INSERT OR IGNORE INTO tag_group_members(group_id,tag_id) SELECT group_id, ?1 FROM tag_group_members "
      "WHERE tag_id=?2"));
  TRY_VOID(groups.execute(target_id, source_id));
  auto star = TRY(c.prepare_cached(
      "UPDATE tags SET starred=1 WHERE id=?1 AND EXISTS (SELECT 1 FROM tags WHERE id=?2 AND starred=1)"));
  TRY_VOID(star.execute(target_id, source_id));
  return {};
}

// Renames the tag, or merges it into the one that already has the new name. An empty optional
// means that no tag is called `from`; an empty list means that the tag exists but no item has it.
// The names must come trimmed and `to` not empty.
Result<std::optional<std::vector<std::int64_t>>> apply_tag_rename(db::Connection& c, std::string_view from,
                                                                  std::string_view to, std::int64_t at_ms) {
  using Touched = std::optional<std::vector<std::int64_t>>;
  // Loaded on each call because an earlier rename in the same transaction may have changed names
  // or deleted a tag.
  TagNameMap map = TRY(load_tag_name_map(c));
  auto old = map.find(tag_lookup_key(from));
  if (old == map.end()) return Touched();
  const std::int64_t old_id = old->second;
  std::vector<std::int64_t> items = TRY(items_of_tag(c, old_id));
  sort_ids_unstable(items);
  auto target = map.find(tag_lookup_key(to));
  // "sea" to "Sea" has one key, so the target found is the tag itself. It takes the plain update;
  // the merge path below would end by deleting that same tag.
  if (target == map.end() || target->second == old_id) {
    auto st = TRY(c.prepare_cached("UPDATE tags SET name=? WHERE id=?"));
    TRY_VOID(st.execute(to, old_id));
  } else {
    // Links, groups and star must all be carried over before the delete, as each is read through
    // the source's id.
    TRY_VOID(move_tag_links(c, old_id, target->second));
    TRY_VOID(carry_tag_groups_and_star(c, old_id, target->second));
    TRY_VOID(delete_tag_row(c, old_id));
  }
  const std::string payload = json::to_json(TagRename{std::string(from), std::string(to)});
  // Items that already had the target tag as well are included: they lose the old name, so they
  // too need a rebuild and an event.
  for (std::int64_t item : items) {
    TRY_VOID(refresh_item_search_row(c, item));
    TRY_VOID(log_item_event(c, item, "tag_renamed", payload, at_ms));
  }
  return Touched(std::move(items));
}

Result<std::vector<std::int64_t>> rename_tag_by_name(LibraryDb& db, std::string_view from, std::string_view to,
                                                     SidecarAsk ask) {
  const std::string_view old_name = trim_unicode_white_space(from);
  const std::string_view new_name = trim_unicode_white_space(to);
  if (new_name.empty()) return fail(empty_name());
  return db.write_transaction([&](db::Connection& c) -> Result<std::vector<std::int64_t>> {
    auto items = TRY(apply_tag_rename(c, old_name, new_name, db.now_ms()));
    // Here an unknown tag is an error, while rename_tags_by_pairs passes over it.
    if (!items) return fail(tag_not_found(old_name));
    if (ask == SidecarAsk::Yes) TRY_VOID(ask_for_sidecars(c, *items));
    return std::move(*items);
  });
}

// Applies the pairs in order, each seeing the result of those before it. With "a" to "b" and then
// "b" to "a", where both tags exist, the first merges a into b and the second renames the result,
// so one tag "a" is left.
Result<TagRenamesDone> rename_tags_by_pairs(LibraryDb& db, std::span<const TagRenamePair> pairs, SidecarAsk ask) {
  std::vector<std::pair<std::string_view, std::string_view>> trimmed;
  trimmed.reserve(pairs.size());
  for (const auto& [from, to] : pairs) {
    trimmed.emplace_back(trim_unicode_white_space(from), trim_unicode_white_space(to));
    // All the pairs are checked before the transaction opens, so one empty new name refuses the
    // whole call with nothing written.
    if (trimmed.back().second.empty()) return fail(empty_name());
  }
  return db.write_transaction([&](db::Connection& c) -> Result<TagRenamesDone> {
    const std::int64_t at_ms = db.now_ms();
    TagRenamesDone done;
    for (const auto& [from, to] : trimmed) {
      // An identical pair would change nothing but still log an event for each item. A pair that
      // differs in case alone is not identical and is applied.
      if (from.empty() || from == to) continue;
      auto items = TRY(apply_tag_rename(c, from, to, at_ms));
      if (!items) continue;
      // Counts applied pairs, not items, so a tag without items counts too.
      ++done.renamed;
      done.items.insert(done.items.end(), items->begin(), items->end());
    }
    sort_ids_unstable(done.items);
    // std::unique removes neighbouring duplicates only, hence the sort before it. Pairs that
    // touched items 3, 7 and 3, 9 give 3, 3, 7, 9 and then 3, 7, 9, so each item is requested and
    // returned once.
    done.items.erase(std::unique(done.items.begin(), done.items.end()), done.items.end());
    if (ask == SidecarAsk::Yes) TRY_VOID(ask_for_sidecars(c, done.items));
    return done;
  });
}

// Moves all source tags into the target, creating it if needed. Sources that are not found are
// passed over as long as one is. An empty source list moves nothing, but the target is still
// created or given the new spelling. The result is the items that had a source tag, each once.
Result<std::vector<std::int64_t>> merge_tags_into_target(LibraryDb& db, std::span<const std::string> sources,
                                                         std::string_view target, SidecarAsk ask) {
  const std::string target_name(trim_unicode_white_space(target));
  if (target_name.empty()) return fail(empty_name());
  const std::vector<std::string> names = normalize_tag_names(sources);
  return db.write_transaction([&](db::Connection& c) -> Result<std::vector<std::int64_t>> {
    TagNameMap map = TRY(load_tag_name_map(c));
    std::vector<std::int64_t> source_ids;
    for (const std::string& name : names)
      if (auto it = map.find(tag_lookup_key(name)); it != map.end()) source_ids.push_back(it->second);
    // Sources that all went (deleted in another window) leave nothing to merge.
    if (!names.empty() && source_ids.empty()) return fail(tag_not_found(names.front()));
    // Looked up after the sources, so a call that fails because none of them exist does not create
    // a target.
    std::int64_t target_id = 0;
    if (auto it = map.find(tag_lookup_key(target_name)); it != map.end())
      target_id = it->second;
    else
      target_id = TRY(insert_tag(c, target_name));
    std::vector<std::int64_t> items;
    for (std::int64_t source_id : source_ids) {
      // The target may be named among its own sources. Without this skip the steps below would
      // delete it.
      if (source_id == target_id) continue;
      // Read while the links still belong to the source; the next steps move them and delete the
      // tag.
      const auto of_source = TRY(items_of_tag(c, source_id));
      items.insert(items.end(), of_source.begin(), of_source.end());
      TRY_VOID(move_tag_links(c, source_id, target_id));
      TRY_VOID(carry_tag_groups_and_star(c, source_id, target_id));
      TRY_VOID(delete_tag_row(c, source_id));
    }
    // NOCASE: a stored form that differs only in ASCII case stays.
    auto rename = TRY(c.prepare_cached("UPDATE tags SET name=? WHERE id=? AND name<>?"));
    TRY_VOID(rename.execute(target_name, target_id, target_name));
    const std::int64_t at_ms = db.now_ms();
    // Lists all the requested sources, including names that matched no tag.
    const std::string payload = json::to_json(TagMerge{names, target_name});
    // An item that had two of the sources is in the list twice. Sorting and removing duplicates
    // gives it one rebuild and one event.
    sort_ids_unstable(items);
    items.erase(std::unique(items.begin(), items.end()), items.end());
    for (std::int64_t item : items) {
      TRY_VOID(refresh_item_search_row(c, item));
      TRY_VOID(log_item_event(c, item, "tag_renamed", payload, at_ms));
    }
    if (ask == SidecarAsk::Yes) TRY_VOID(ask_for_sidecars(c, items));
    return items;
  });
}

// Names without a tag are skipped. The star is not part of an item's search row, so nothing is
// rebuilt, and no event is logged.
Status set_tags_starred(LibraryDb& db, std::span<const std::string> names, bool starred) {
  const std::vector<std::string> clean = normalize_tag_names(names);
  return db.write_transaction([&](db::Connection& c) -> Status {
    TagNameMap map = TRY(load_tag_name_map(c));
    auto st = TRY(c.prepare_cached("UPDATE tags SET starred=? WHERE id=?"));
    for (const std::string& name : clean)
      if (auto it = map.find(tag_lookup_key(name)); it != map.end()) TRY_VOID(st.execute(starred ? 1 : 0, it->second));
    return {};
  });
}

Result<std::vector<TagCount>> load_tag_counts(LibraryDb& db) {
  return db.read([](db::Connection& c) -> Result<std::vector<TagCount>> {
    const std::string hidden = TRY(hidden_items_clause(c));
    // The inner joins leave out a tag without any listed item; load_tag_infos returns such a tag
    // with the count 0. Grouping by id, not by name, keeps tags apart whose names compare equal.
    auto st = TRY(c.prepare_cached(fmt::format(
        "SELECT t.name, COUNT(*) FROM tags t JOIN item_tags it ON it.tag_id=t.id JOIN items i ON i.id=it.item_id "
        "WHERE i.missing=0 AND i.trashed_at_ms IS NULL AND i.companion_of IS NULL{} GROUP BY t.id "
        "ORDER BY t.name COLLATE NOCASE, t.id",
        hidden)));
    auto rows = TRY(collect_rows(st, next_text_count_row));
    std::vector<TagCount> out;
    out.reserve(rows.size());
    for (auto& [name, count] : rows) out.push_back(TagCount{std::move(name), count});
    return out;
  });
}

// Gives the same list from the index, without walking the link table. With no index, or when
// with_view gives nothing, the SQL version answers.
Result<std::vector<TagCount>> load_tag_counts(LibraryDb& db, ItemIndex* index) {
  if (index != nullptr) {
    auto from_index = index->with_view([](const ItemIndexView& view) {
      // The names are views into the index tables, valid while the view is held, so they are
      // copied into strings before the lambda returns.
      std::vector<std::pair<std::string_view, std::pair<std::int64_t, std::int64_t>>> named;
      const auto counts = view.tag_counts();
      const auto& tags = view.tables().tags;
      // Never moves back, so `counts` and `tags` must both be ordered by ascending id. For counts
      // of ids 2 and 5 and tags 1, 2, 3, 5 it stops at positions 1 and 3.
      std::size_t t = 0;
      for (const auto& [id, n] : counts) {
        while (t < tags.size() && tags[t].id != id) ++t;
        if (t < tags.size()) named.push_back({tags[t].name, {id, n}});
      }
      // The library's order: names as SQLite's NOCASE compares them (ASCII
      // letters folded), then ids.
      auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
      std::sort(named.begin(), named.end(), [&](const auto& a, const auto& b) {
        // Bytes are compared as unsigned, as SQLite does, so non-ASCII letters sort after the
        // ASCII ones.
        const auto lexical = std::lexicographical_compare(
            a.first.begin(), a.first.end(), b.first.begin(), b.first.end(),
            [&](char x, char y) { return static_cast<unsigned char>(fold(x)) < static_cast<unsigned char>(fold(y)); });
        const auto reverse = std::lexicographical_compare(
            b.first.begin(), b.first.end(), a.first.begin(), a.first.end(),
            [&](char x, char y) { return static_cast<unsigned char>(fold(x)) < static_cast<unsigned char>(fold(y)); });
        // Both are false when the folded names are equal, as for "Sea" and "sea"; the lower id
        // then comes first. This gives std::sort the strict order it needs.
        if (lexical != reverse) return lexical;
        return a.second.first < b.second.first;
      });
      std::vector<TagCount> out;
      out.reserve(named.size());
      for (const auto& [name, id_count] : named) out.push_back(TagCount{std::string(name), id_count.second});
      return out;
    });
    if (from_index) return std::move(*from_index);
  }
  return load_tag_counts(db);
}

namespace {

using TagGroupsOf = std::unordered_map<std::int64_t, std::vector<std::int64_t>>;

Result<TagGroupsOf> load_groups_of_tags(db::Connection& c) {
  TagGroupsOf groups;
  // Ordered by group, so each tag's list of group ids comes out ascending.
  auto st = TRY(c.prepare_cached("SELECT tag_id, group_id FROM tag_group_members ORDER BY group_id"));
  auto rows = TRY(st.collect([](db::Row r) -> Result<std::pair<std::int64_t, std::int64_t>> {
    return std::pair{TRY(r.i64(0)), TRY(r.i64(1))};
  }));
  for (const auto& [tag, group] : rows) groups[tag].push_back(group);
  return groups;
}

// A tag in no group keeps an empty list.
TagInfo tag_info_of(std::string name, std::int64_t count, bool starred, std::int64_t id, const TagGroupsOf& groups) {
  TagInfo info{std::move(name), count, starred, {}};
  if (auto it = groups.find(id); it != groups.end()) info.group_ids = it->second;
  return info;
}

}  // namespace

// Lists tags with their star and groups. The count is a subquery, not a join, so a tag without
// items stays in the list with 0.
Result<std::vector<TagInfo>> load_tag_infos(LibraryDb& db) {
  return db.read([](db::Connection& c) -> Result<std::vector<TagInfo>> {
    const TagGroupsOf groups = TRY(load_groups_of_tags(c));
    const std::string hidden = TRY(hidden_items_clause(c));
    // A tag that only hidden items carry would name what the lock hides.
    const std::string shown =
        hidden.empty() ? std::string()
                       : fmt::format(
                             " WHERE NOT EXISTS(SELECT 1 FROM item_tags it JOIN items i ON i.id=it.item_id WHERE "
                             "it.tag_id=t.id AND NOT ({0})) OR EXISTS(SELECT 1 FROM item_tags it JOIN items i ON "
                             "i.id=it.item_id WHERE it.tag_id=t.id AND {0})",
                             LOCK_EXCLUSION_SQL);
    // With a closed lock, `shown` keeps a tag that has no hidden item, which covers one without
    // any items, or that has at least one item outside the locks. One hidden and one open item
    // keep it, two hidden ones drop it. Trash and missing marks play no part in that choice, just
    // in the count, so a tag of trashed items alone is listed with 0.
    auto st = TRY(c.prepare_cached(fmt::format(
        "SELECT t.id, t.name, t.starred, (SELECT COUNT(*) FROM item_tags it JOIN items i ON i.id=it.item_id "
        "WHERE it.tag_id=t.id AND i.missing=0 AND i.trashed_at_ms IS NULL AND i.companion_of IS NULL{}) "
        "FROM tags t{} ORDER BY t.name COLLATE NOCASE, t.id",
        hidden, shown)));
    return st.collect([&](db::Row r) -> Result<TagInfo> {
      return tag_info_of(TRY(r.text(1)), TRY(r.i64(3)), TRY(r.flag(2)), TRY(r.i64(0)), groups);
    });
  });
}

Result<std::vector<TagInfo>> load_tag_infos(LibraryDb& db, ItemIndex* index) {
  if (index != nullptr) {
    // The counts are the costly part (every link of every tag); the tags themselves are few.
    auto uses = index->with_view([](const ItemIndexView& view) { return view.tag_uses(); });
    // Names, stars and groups still come from the database; the index supplies just the counts and
    // the hidden mark. If it has nothing to give, control falls through to the SQL version at the
    // end.
    if (uses) {
      return db.read([&](db::Connection& c) -> Result<std::vector<TagInfo>> {
        const TagGroupsOf groups = TRY(load_groups_of_tags(c));
        auto st =
            TRY(c.prepare_cached("SELECT t.id, t.name, t.starred FROM tags t ORDER BY t.name COLLATE NOCASE, t.id"));
        TRY_VOID(st.bind_args());
        std::vector<TagInfo> out;
        while (TRY(st.step())) {
          const db::Row r = st.row();
          const std::int64_t id = TRY(r.i64(0));
          // A tag that the index has no entry for keeps the default TagUse.
          ItemIndexView::TagUse use;
          if (auto it = uses->find(id); it != uses->end()) use = it->second;
          // Does the work of the `shown` condition in the SQL version: a tag found on hidden items
          // alone is left out, so its name is not revealed.
          if (use.hidden_only) continue;
          out.push_back(tag_info_of(TRY(r.text(1)), use.items, TRY(r.flag(2)), id, groups));
        }
        return out;
      });
    }
  }
  return load_tag_infos(db);
}

}  // namespace marlun
