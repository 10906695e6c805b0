#pragma once
// The JSON the plugin API hands back for library rows. Every key is always
// present (null where a value is unknown), and objects keep their keys in
// byte order, as every JSON value this program builds.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/database/folders.hpp"
#include "core/database/library_db.hpp"
#include "core/database/row_readers.hpp"
#include "core/editing/tags.hpp"
#include "core/json/value.hpp"
#include "core/records/library_rows.hpp"
#include "core/records/smart_node.hpp"
#include "plugin/plugin_error.hpp"

namespace marlun::plugin {

// An item as a plugin sees it: no file path (files.path has its own
// permission) and no companion link.
struct PluginItem {
  std::int64_t id = 0;
  std::string file_id;
  std::optional<std::string> hash;
  std::int64_t folder_id = 0;
  std::string name;
  std::string ext;
  std::int64_t size = 0;
  std::int64_t mtime_ms = 0;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::int64_t rating = 0;
  std::optional<std::string> label;
  std::optional<std::string> title;
  std::string note;
  std::string url;
  std::vector<std::string> tags;
  std::int64_t added_at_ms = 0;
  std::optional<std::int64_t> duration_ms;
  bool missing = false;
  bool trashed = false;
  friend bool operator==(const PluginItem&, const PluginItem&) = default;
};

PluginItem plugin_item_from_detail(const records::ItemDetail& detail);
// The items of `ids` in their order, repeats kept; ids without an item, or
// hidden by a locked virtual folder, are left out without an error.
std::expected<std::vector<PluginItem>, PluginCallError> load_plugin_items(LibraryDb& db,
                                                                          std::span<const std::int64_t> ids);

json::Value items_to_json(std::vector<PluginItem> items);
json::Value folder_sources_to_json(std::vector<FolderRow> rows);
json::Value vfolder_to_json(VFolderRow row);
json::Value vfolders_to_json(std::vector<VFolderRow> rows);
json::Value vfolder_result_to_json(VFolderRow row);
json::Value smart_node_to_json(const records::SmartNode& node);
json::Value smart_folders_to_json(std::vector<records::SmartFolderRow> rows);
json::Value tags_to_json(std::vector<TagInfo> rows);
json::Value tag_groups_to_json(std::vector<TagGroupRow> rows);
// Regions are 32-bit floats widened to 64 bits; one that is not finite is null.
json::Value comments_to_json(std::vector<CommentRow> rows);
json::Value events_to_json(std::vector<EventRecord> rows);
json::Value storage_keys_to_json(std::vector<std::string> keys);
json::Value text_result_to_json(std::string text);

}  // namespace marlun::plugin
