#pragma once
// The read side of the library's items: the item record, pages, counts,
// searches and lookups, and the row readers shared with the item query.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/database/row_readers.hpp"
#include "core/database/sqlite.hpp"

namespace marlun {

// One item as the library lists it. Field order is the order of its JSON keys.
struct ItemRow {
  std::int64_t id = 0;
  std::int64_t folder_id = 0;
  std::string path;  // folder path joined with the relative path
  std::string name;
  std::string ext;
  std::int64_t size = 0;
  std::int64_t mtime_ms = 0;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::int64_t rating = 0;
  std::optional<std::string> label;
  std::string file_id;
  bool missing = false;
  std::optional<std::string> title;
  std::int64_t added_at_ms = 0;
  bool trashed = false;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::int64_t> companion_of;
  std::optional<std::string> quick_hash;
  friend bool operator==(const ItemRow&, const ItemRow&) = default;
};

// Select list of item rows; statements alias items as i and folders as f.
inline constexpr std::string_view ITEM_ROW_COLUMNS =
    "i.id, i.folder_id, f.path, i.rel_path, i.name, i.ext, i.size, i.mtime_ms, i.width, i.height, i.rating, "
    "i.label, i.file_id, i.missing, i.title, i.added_at_ms, (i.trashed_at_ms IS NOT NULL), i.duration_ms, "
    "i.companion_of, i.quick_hash";

// A source folder's path joined with an item's relative path ("/" between
// them unless the folder path already ends with one).
std::string join_item_path(std::string_view folder_path, std::string_view rel_path);

// Any item by id, visible or not.
Result<std::optional<ItemRow>> get_item_row(LibraryDb& db, std::int64_t id);
// Present items of the folder (or of all folders), outside the trash, not
// companions, and not hidden by a closed lock.
Result<std::int64_t> count_visible_items(LibraryDb& db, std::optional<std::int64_t> folder_id);
// Bytes of all items whose file is present (trash and companions included).
Result<std::uint64_t> total_item_bytes(LibraryDb& db);
Result<std::vector<std::string>> list_lens_names(LibraryDb& db);
Result<std::vector<std::string>> list_camera_names(LibraryDb& db);
// Tags attached to at least one item, whatever the item's state.
Result<std::int64_t> count_used_tags(db::Connection& c);
// The item that stands for an absolute file path; a present item wins over a
// missing one, then the lowest id.
Result<std::optional<std::int64_t>> find_item_by_file_path(LibraryDb& db, const std::filesystem::path& file);

// Source folders as (id, path), in the order of the folder list: added_at_ms, then id.
Result<std::vector<std::pair<std::int64_t, std::string>>> list_folder_paths(LibraryDb& db);

// Row readers (core/database/row_readers.hpp has the conventions) over ITEM_ROW_COLUMNS,
// and over (text, count) rows.
Result<ItemRow> map_item_row(const db::Row& row);
std::optional<ItemRow> next_item_row(db::Statement& st, RowError& error);
Result<std::vector<ItemRow>> collect_item_rows(db::Statement& st);
std::optional<std::pair<std::string, std::int64_t>> next_text_count_row(db::Statement& st, RowError& error);

}  // namespace marlun
