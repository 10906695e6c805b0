/*
 * Turns library rows into the JSON values that plugins receive, and loads items in the reduced
 * form a plugin may see. Items take two steps: load_plugin_items filters and loads them into
 * PluginItem records, then items_to_json converts those; the other row types are converted
 * directly. The converters take their rows by value and move strings out of them, while small
 * local helpers give absent values, arrays and objects the same form throughout. Key names are
 * part of what plugins read, so renaming one changes the API.
 */
#include "plugin/api_results.hpp"

#include <cmath>
#include <utility>

#include "core/database/folder_locks.hpp"
#include "core/editing/item_detail.hpp"

namespace marlun::plugin {

namespace {

using json::Value;

// A default-constructed Value is null, which keeps the key in the object when there is nothing to
// report.
template <class T>
Value opt(const std::optional<T>& v) {
  return v ? Value(*v) : Value();
}

// Order and repeats are kept, and an empty vector gives an empty array, not null.
Value strings(std::vector<std::string> items) {
  json::Array out;
  out.reserve(items.size());
  for (std::string& s : items) out.emplace_back(std::move(s));
  return Value(std::move(out));
}

// Moves each row into the build function, so the caller's vector keeps its size but its rows are
// used up. Callers here pass their own by-value parameter, which nobody reads afterwards.
template <class Row, class Build>
Value list(std::vector<Row>& rows, Build build) {
  json::Array out;
  out.reserve(rows.size());
  for (Row& row : rows) out.push_back(build(std::move(row)));
  return Value(std::move(out));
}

// Naming the parameter type lets callers write nested braces with values of mixed types, each
// converted to Value on the way in.
Value member_object(std::initializer_list<std::pair<std::string_view, Value>> members) {
  return Value::object(members);
}

// JSON has no NaN or infinity, so those become null. Widening is exact and shows the float's real
// value: 0.1f comes out as about 0.10000000149, not 0.1.
Value widened(float f) { return std::isfinite(f) ? Value(static_cast<double>(f)) : Value(); }

}  // namespace

PluginItem plugin_item_from_detail(const records::ItemDetail& detail) {
  const ItemRow& r = detail.item;
  // The initialisers are matched by position to the fields of PluginItem. Neighbours of the same
  // type, such as size and mtime_ms, note and url, or missing and trashed, could be swapped
  // without a compile error, so a new field must go in at the same place in both.
  return PluginItem{r.id,       r.file_id,   r.quick_hash,  r.folder_id,   r.name,    r.ext,    r.size,
                    r.mtime_ms, r.width,     r.height,      r.rating,      r.label,   r.title,  detail.note,
                    detail.url, detail.tags, r.added_at_ms, r.duration_ms, r.missing, r.trashed};
}

std::expected<std::vector<PluginItem>, PluginCallError> load_plugin_items(LibraryDb& db,
                                                                          std::span<const std::int64_t> ids) {
  // Filtering comes before loading, so the details of an item hidden by a lock are never read
  // here.
  auto visible = filter_unlocked_item_ids(db, ids);
  if (!visible) return std::unexpected(plugin_error_from_core(visible.error()));
  std::vector<PluginItem> out;
  out.reserve(visible->size());
  for (std::int64_t id : *visible) {
    auto detail = load_item_detail(db, id);
    // One failed load fails the whole call, and the items built so far are dropped.
    if (!detail) return std::unexpected(plugin_error_from_core(detail.error()));
    // The outer test covers errors; this inner one covers an id with no item, which is skipped.
    // For visible ids 5, 9, 5 with no item 9, the result holds item 5 twice.
    if (*detail) out.push_back(plugin_item_from_detail(**detail));
  }
  return out;
}

// The lambda takes its item by value, so the moves empty that local item only. Optional fields go
// through opt and become null when absent, while note and url are plain strings and stay strings
// even when empty.
json::Value items_to_json(std::vector<PluginItem> items) {
  return list(items, [](PluginItem i) {
    return member_object({{"id", i.id},
                          {"fileId", std::move(i.file_id)},
                          {"hash", opt(i.hash)},
                          {"folderId", i.folder_id},
                          {"name", std::move(i.name)},
                          {"ext", std::move(i.ext)},
                          {"size", i.size},
                          {"mtimeMs", i.mtime_ms},
                          {"width", opt(i.width)},
                          {"height", opt(i.height)},
                          {"rating", i.rating},
                          {"label", opt(i.label)},
                          {"title", opt(i.title)},
                          {"note", std::move(i.note)},
                          {"url", std::move(i.url)},
                          {"tags", strings(std::move(i.tags))},
                          {"addedAtMs", i.added_at_ms},
                          {"durationMs", opt(i.duration_ms)},
                          {"missing", i.missing},
                          {"trashed", i.trashed}});
  });
}

json::Value folder_sources_to_json(std::vector<FolderRow> rows) {
  return list(rows, [](FolderRow f) {
    return member_object({{"id", f.id},
                          {"name", std::move(f.name)},
                          {"kind", std::move(f.kind)},
                          {"itemCount", f.item_count},
                          {"online", f.online}});
  });
}

// A null parentId stands for a folder that has no parent id. The row is this function's own copy,
// so its strings and tags can be moved out.
json::Value vfolder_to_json(VFolderRow v) {
  return member_object({{"id", v.id},
                        {"parentId", opt(v.parent_id)},
                        {"name", std::move(v.name)},
                        {"sortOrder", v.sort_order},
                        {"itemCount", v.item_count},
                        {"color", opt(v.color)},
                        {"icon", opt(v.icon)},
                        {"description", std::move(v.description)},
                        {"quickAccess", v.quick_access},
                        {"autoTags", strings(std::move(v.auto_tags))},
                        {"showSubfolderContent", v.show_subfolder_content}});
}

// Passes vfolder_to_json itself as the build function, so a folder in a list has the same keys as
// a single one.
json::Value vfolders_to_json(std::vector<VFolderRow> rows) { return list(rows, vfolder_to_json); }

json::Value vfolder_result_to_json(VFolderRow row) { return vfolder_to_json(std::move(row)); }

// Walks the rule tree depth first, keeping the children in order. The node is const, so strings
// are copied and the stored rules stay intact.
json::Value smart_node_to_json(const records::SmartNode& node) {
  if (const auto* group = std::get_if<records::SmartNode::Group>(&node.value)) {
    json::Array children;
    children.reserve(group->children.size());
    // The plugin:: qualifier switches off argument-dependent lookup, so a function of the same
    // name in the records namespace, where SmartNode lives, cannot compete. A group without
    // children gives an empty array.
    for (const records::SmartNode& child : group->children) children.push_back(plugin::smart_node_to_json(child));
    return member_object({{"kind", "group"},
                          {"mode", group->mode == records::GroupMode::any ? "any" : "all"},
                          {"children", Value(std::move(children))},
                          {"negate", group->negate}});
  }
  // Reached only when the node is no group. std::get throws if the variant holds something other
  // than a Rule, so a new kind of node needs its own branch before this line.
  const auto& rule = std::get<records::SmartNode::Rule>(node.value);
  return member_object({{"kind", "rule"}, {"field", rule.field}, {"op", rule.op}, {"value", rule.value}});
}

json::Value smart_folders_to_json(std::vector<records::SmartFolderRow> rows) {
  return list(rows, [](records::SmartFolderRow s) {
    // rules is null when the row carries none; otherwise it holds the whole nested tree from
    // smart_node_to_json.
    return member_object({{"id", s.id},
                          {"parentId", opt(s.parent_id)},
                          {"name", std::move(s.name)},
                          {"isGroup", s.is_group},
                          {"rules", s.rules ? plugin::smart_node_to_json(*s.rules) : Value()},
                          {"sortOrder", s.sort_order},
                          {"itemCount", s.item_count}});
  });
}

json::Value tags_to_json(std::vector<TagInfo> rows) {
  return list(rows, [](TagInfo t) {
    // Built by hand because the ids are integers and the strings helper takes only strings. A tag
    // in no group gets an empty array.
    json::Array groups;
    groups.reserve(t.group_ids.size());
    for (std::int64_t id : t.group_ids) groups.emplace_back(id);
    return member_object({{"name", std::move(t.name)},
                          {"count", t.count},
                          {"starred", t.starred},
                          {"groupIds", Value(std::move(groups))}});
  });
}

json::Value tag_groups_to_json(std::vector<TagGroupRow> rows) {
  return list(rows, [](TagGroupRow g) {
    return member_object(
        {{"id", g.id}, {"name", std::move(g.name)}, {"color", opt(g.color)}, {"sortOrder", g.sort_order}});
  });
}

json::Value comments_to_json(std::vector<CommentRow> rows) {
  return list(rows, [](CommentRow c) {
    // Stays null for a comment without a region. With one, it is always four entries in the order
    // x, y, w, h, and a single bad number becomes null in its place without dropping the others.
    Value rect;
    if (c.region)
      rect = Value::array({widened(c.region->x), widened(c.region->y), widened(c.region->w), widened(c.region->h)});
    return member_object(
        {{"id", c.id}, {"text", std::move(c.text)}, {"rect", std::move(rect)}, {"createdMs", c.created_ms}});
  });
}

// Rows keep the order in which they are handed in; nothing is sorted here.
json::Value events_to_json(std::vector<EventRecord> rows) {
  return list(rows, [](EventRecord e) {
    return member_object({{"kind", std::move(e.kind)},
                          {"payload", std::move(e.payload)},
                          {"atMs", e.at_ms},
                          {"actor", std::move(e.actor)}});
  });
}

json::Value storage_keys_to_json(std::vector<std::string> keys) { return strings(std::move(keys)); }

// The text becomes one JSON string value; it is not parsed, even if it looks like JSON.
json::Value text_result_to_json(std::string text) { return Value(std::move(text)); }

}  // namespace marlun::plugin
