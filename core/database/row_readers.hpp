#pragma once
// Row readers and collectors of the catalogue, scan, folder and maintenance
// queries. A row reader steps its statement once and maps the row; at the end
// of the rows, or on the first failure (left in the caller's error slot), it
// gives nothing. A collector drives a reader to the end and gives every record
// or the first error, never a partial list, and resets the statement.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/sqlite.hpp"
#include "core/json/value.hpp"
#include "core/text/list_order.hpp"

namespace marlun {

// The error slot of a loop that drives a row reader.
using RowError = std::optional<CoreError>;

// One step of a walk: advances st by one row and maps it with map(db::Row) ->
// Result<T>. Nothing at the end of the rows or on failure (then error is set).
template <class Map>
auto next_mapped_row(db::Statement& st, RowError& error, Map&& map)
    -> std::optional<typename std::invoke_result_t<Map&, db::Row>::value_type> {
  using T = typename std::invoke_result_t<Map&, db::Row>::value_type;
  auto has = st.step();
  if (!has) {
    error = std::move(has).error();
    return std::nullopt;
  }
  if (!*has) return std::nullopt;
  auto rec = map(st.row());
  if (!rec) {
    error = std::move(rec).error();
    return std::nullopt;
  }
  return std::optional<T>(std::move(*rec));
}

// Drives next(st, error) over the whole statement: all records in row order,
// or the first error. The statement is reset either way.
template <class Reader>
auto collect_rows(db::Statement& st, Reader&& next)
    -> Result<std::vector<typename std::invoke_result_t<Reader&, db::Statement&, RowError&>::value_type>> {
  using T = typename std::invoke_result_t<Reader&, db::Statement&, RowError&>::value_type;
  RowError error;
  std::vector<T> out;
  while (auto rec = next(st, error)) out.push_back(std::move(*rec));
  st.reset();
  if (error) return fail(std::move(*error));
  return out;
}

// ---- Records ----

using IdText = std::pair<std::int64_t, std::string>;
// (name, declared type) of one column of pragma_table_info.
using ColumnInfo = std::pair<std::string, std::string>;

struct VFolderItemPair {
  std::int64_t vfolder_id = 0;
  std::int64_t item_id = 0;
  friend bool operator==(const VFolderItemPair&, const VFolderItemPair&) = default;
};

// (id, name, sort_order) of a virtual folder among its siblings, as the
// folder sort takes them.
using VFolderSibling = VFolderOrderEntry;

struct TagGroupRow {
  std::int64_t id = 0;
  std::string name;
  std::optional<std::string> color;
  std::int64_t sort_order = 0;
  friend bool operator==(const TagGroupRow&, const TagGroupRow&) = default;
};

// A comment's box as fractions of the image's width and height.
struct CommentRegion {
  float x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const CommentRegion&, const CommentRegion&) = default;
};

struct CommentRow {
  std::int64_t id = 0;
  std::string text;
  std::optional<CommentRegion> region;
  std::int64_t created_ms = 0;
  friend bool operator==(const CommentRow&, const CommentRow&) = default;
};

struct EventRecord {
  std::string kind;
  json::Value payload;  // null when the stored text is not JSON
  std::int64_t at_ms = 0;
  std::string actor;
  friend bool operator==(const EventRecord&, const EventRecord&) = default;
};

struct VFolderChildRow {
  std::int64_t id = 0;
  std::string name;
  std::int64_t sort_order = 0;
  std::string description;
  std::optional<std::string> color;
  std::optional<std::string> icon;
  std::string auto_tags;  // the stored JSON text
  bool show_subfolder_content = false;
  friend bool operator==(const VFolderChildRow&, const VFolderChildRow&) = default;
};

struct VFolderRow {
  std::int64_t id = 0;
  std::optional<std::int64_t> parent_id;
  std::string name;
  std::int64_t sort_order = 0;
  std::int64_t item_count = 0;
  std::optional<std::string> color;
  std::optional<std::string> icon;
  std::string description;
  bool quick_access = false;
  std::vector<std::string> auto_tags;
  bool show_subfolder_content = false;
  friend bool operator==(const VFolderRow&, const VFolderRow&) = default;
};

// One stored smart folder, rules still as text.
struct SmartFolderDbRow {
  std::int64_t id = 0;
  std::optional<std::int64_t> parent_id;
  std::string name;
  bool is_group = false;
  std::optional<std::string> rules_json;
  std::int64_t sort_order = 0;
  friend bool operator==(const SmartFolderDbRow&, const SmartFolderDbRow&) = default;
};

// A known item of a folder during a rescan.
struct ScanItemRow {
  std::string key;  // make_path_key of COALESCE(path_key, rel_path)
  // rel_path where it is spelled otherwise than the key: a rescan holds every
  // row of its folder at once, and most paths are their own keys.
  std::optional<std::string> other_rel_path;
  std::int64_t id = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ms = 0;
  std::int64_t dev = 0;  // 0 when the device is ignored
  std::int64_t inode = 0;
  bool missing = false;
  std::string_view rel_path() const { return other_rel_path ? *other_rel_path : key; }
  friend bool operator==(const ScanItemRow&, const ScanItemRow&) = default;
};

struct CompanionCandidate {
  std::int64_t id = 0;
  std::string rel_path;
  std::string ext;
  std::int64_t missing = 0;  // the stored number, not a flag
  std::optional<std::int64_t> companion_of;
  friend bool operator==(const CompanionCandidate&, const CompanionCandidate&) = default;
};

// ---- Row readers ----

std::optional<std::int64_t> next_id_row(db::Statement& st, RowError& error);
std::optional<std::string> next_text_row(db::Statement& st, RowError& error);
std::optional<std::optional<std::string>> next_optional_text_row(db::Statement& st, RowError& error);
std::optional<IdText> next_id_text_row(db::Statement& st, RowError& error);
std::optional<IdText> next_item_vfolder_row(db::Statement& st, RowError& error);
std::optional<VFolderItemPair> next_vfolder_item_pair_row(db::Statement& st, RowError& error);
std::optional<VFolderSibling> next_vfolder_sibling_row(db::Statement& st, RowError& error);
std::optional<TagGroupRow> next_tag_group_row(db::Statement& st, RowError& error);
std::optional<CommentRow> next_comment_row(db::Statement& st, RowError& error);
std::optional<EventRecord> next_event_row(db::Statement& st, RowError& error);
std::optional<VFolderChildRow> next_vfolder_child_row(db::Statement& st, RowError& error);
std::optional<VFolderRow> next_vfolder_tree_row(db::Statement& st, RowError& error);
std::optional<SmartFolderDbRow> next_smart_folder_row(db::Statement& st, RowError& error);
// With ignore_device set (network folders) dev is 0 and column 5 is not read.
std::optional<ScanItemRow> next_scan_item_row(db::Statement& st, RowError& error, bool ignore_device);
std::optional<CompanionCandidate> next_companion_candidate_row(db::Statement& st, RowError& error);
std::optional<ColumnInfo> next_column_info_row(db::Statement& st, RowError& error);

// Column step over one row: the value at `column` as stored (text checked as
// UTF-8, blobs copied), and column moves on; nothing past the last column or on
// failure (then error is set).
std::optional<db::SqlValue> next_column_value(const db::Row& row, int& column, RowError& error);

// ---- Collectors ----

Result<std::vector<std::int64_t>> collect_sibling_ids(db::Statement& st);
Result<std::vector<std::string>> collect_text_column(db::Statement& st);
Result<std::vector<IdText>> collect_id_text_rows(db::Statement& st);
Result<std::vector<IdText>> collect_item_vfolders(db::Statement& st);
Result<std::vector<VFolderItemPair>> collect_vfolder_item_pairs(db::Statement& st);
Result<std::vector<TagGroupRow>> collect_tag_group_rows(db::Statement& st);
Result<std::vector<VFolderChildRow>> collect_vfolder_children(db::Statement& st);
Result<std::vector<std::optional<std::string>>> collect_child_rules_json(db::Statement& st);
Result<std::unordered_set<std::int64_t>> collect_id_set(db::Statement& st);

}  // namespace marlun
