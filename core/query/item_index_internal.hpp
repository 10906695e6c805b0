#pragma once
// What the item index's sources share: reading the library into the columns
// (item_index_columns.cpp) and the small tables arranged for lookups
// (item_index_match.cpp). Only the index's own sources include it.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/sqlite.hpp"
#include "core/query/item_index.hpp"

namespace marlun {
namespace item_index_detail {

// The tag and virtual folder tables and the closed locks.
Result<ItemIndexTables> read_tables(db::Connection& c, std::uint64_t lock_version);
// Every items row with its tags, virtual folders and client marks.
Result<std::unique_ptr<ItemColumns>> read_columns(db::Connection& c);
// The given items' rows read anew.
Status refresh_rows(db::Connection& c, ItemColumns& cols, const std::vector<std::int64_t>& ids, bool keep_lists);

std::string ascii_lower(std::string_view s);

// The small tables arranged for lookups.
struct TableMaps {
  std::unordered_map<std::string, std::int64_t> tag_by_folded_name;  // NOCASE
  std::unordered_map<std::int64_t, const std::string*> tag_name;
  std::unordered_map<std::int64_t, const ItemIndexTables::VFolder*> vfolder;
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> children;  // by parent id

  explicit TableMaps(const ItemIndexTables& t) {
    for (const auto& tag : t.tags) {
      tag_by_folded_name.emplace(ascii_lower(tag.name), tag.id);
      tag_name.emplace(tag.id, &tag.name);
    }
    for (const auto& v : t.vfolders) {
      vfolder.emplace(v.id, &v);
      if (v.parent_id) children[*v.parent_id].push_back(v.id);
    }
  }

  std::optional<std::int64_t> tag_id(std::string_view name) const {
    auto it = tag_by_folded_name.find(ascii_lower(name));
    if (it == tag_by_folded_name.end()) return std::nullopt;
    return it->second;
  }

  // The given folders that exist and the sub-folders they show.
  std::unordered_set<std::int64_t> subtree(const std::vector<std::int64_t>& ids) const {
    std::unordered_set<std::int64_t> out;
    std::vector<std::int64_t> todo;
    for (auto id : ids)
      if (vfolder.contains(id) && out.insert(id).second) todo.push_back(id);
    while (!todo.empty()) {
      const std::int64_t d = todo.back();
      todo.pop_back();
      if (!vfolder.at(d)->show_subfolder_content) continue;
      auto ch = children.find(d);
      if (ch == children.end()) continue;
      for (auto c : ch->second)
        if (out.insert(c).second) todo.push_back(c);
    }
    return out;
  }

  // The folders whose closed locks hide their items, with every folder below them.
  std::unordered_set<std::int64_t> locked(const std::vector<std::int64_t>& seeds) const {
    std::unordered_set<std::int64_t> out;
    std::vector<std::int64_t> todo;
    for (auto id : seeds)
      if (out.insert(id).second) todo.push_back(id);
    while (!todo.empty()) {
      const std::int64_t d = todo.back();
      todo.pop_back();
      auto ch = children.find(d);
      if (ch == children.end()) continue;
      for (auto c : ch->second)
        if (out.insert(c).second) todo.push_back(c);
    }
    return out;
  }
};

bool any_member_of(std::span<const std::int32_t> list, const std::unordered_set<std::int64_t>& set);

}  // namespace item_index_detail

using item_index_detail::any_member_of;
using item_index_detail::read_columns;
using item_index_detail::read_tables;
using item_index_detail::refresh_rows;
using item_index_detail::TableMaps;

}  // namespace marlun
