#pragma once
// The JSON replies of the library, folder, item, smart-folder, tag-group and
// virtual-folder commands: compact objects with every key present (absent
// values as null, empty lists as []), keys in a fixed order, written straight
// into one text buffer.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/colour/palette.hpp"        // PaletteColor
#include "core/database/backfill.hpp"     // ExifSummary
#include "core/database/folders.hpp"      // FolderRow
#include "core/database/items.hpp"        // ItemRow
#include "core/database/row_readers.hpp"  // TagGroupRow, VFolderRow
#include "core/hashes/quick_hash.hpp"     // DuplicateGroup
#include "core/json/writer.hpp"
#include "core/records/smart_node.hpp"

namespace marlun::records {

using marlun::DuplicateGroup;
using marlun::ExifSummary;
using marlun::FolderRow;
using marlun::ItemRow;
using marlun::PaletteColor;
using marlun::TagGroupRow;
using marlun::VFolderRow;

// One registered library as the front end lists it.
struct LibraryListEntry {
  std::string key;  // 16 lower-case hexadecimal digits
  std::string name;
  std::string path;
  bool current = false;
  friend bool operator==(const LibraryListEntry&, const LibraryListEntry&) = default;
};

struct SmartFolderRow {
  std::int64_t id = 0;
  std::optional<std::int64_t> parent_id;
  std::string name;
  bool is_group = false;
  std::optional<SmartNode> rules;  // none when missing or unreadable
  std::int64_t sort_order = 0;
  std::int64_t item_count = 0;
  friend bool operator==(const SmartFolderRow&, const SmartFolderRow&) = default;
};

struct DirTreeNode {
  std::string rel_path;
  std::string name;
  std::int64_t item_count = 0;
  std::vector<DirTreeNode> children;
  friend bool operator==(const DirTreeNode&, const DirTreeNode&) = default;
};

struct VFolderRef {
  std::int64_t id = 0;
  std::string name;
  friend bool operator==(const VFolderRef&, const VFolderRef&) = default;
};

// The reply of item_detail.
struct ItemDetail {
  ItemRow item;
  std::string note;
  std::string url;
  std::vector<std::string> tags;
  std::vector<VFolderRef> vfolders;
  std::vector<PaletteColor> palette;
  std::optional<std::int64_t> created_ms;
  std::optional<std::int64_t> viewed_at_ms;
  ExifSummary exif;
  std::optional<std::array<std::uint8_t, 3>> primary;
};

void write_library_list_entry(json::Writer& w, const LibraryListEntry& e);
void write_folder_row(json::Writer& w, const FolderRow& f);
void write_item_row(json::Writer& w, const ItemRow& r);
void write_smart_folder_row(json::Writer& w, const SmartFolderRow& s);
void write_tag_group_row(json::Writer& w, const TagGroupRow& g);
void write_vfolder_row(json::Writer& w, const VFolderRow& v);
void write_dir_tree_node(json::Writer& w, const DirTreeNode& n);
void write_duplicate_group(json::Writer& w, const DuplicateGroup& g);
void write_palette_color(json::Writer& w, const PaletteColor& c);
void write_exif_summary(json::Writer& w, const ExifSummary& e);
void write_item_detail(json::Writer& w, const ItemDetail& d);
// The `rules` of a smart-folder row: the tree, or null.
void serialize_smart_rules_field(json::Writer& w, const std::optional<SmartNode>& rules);

// One record as a bare object, appended to `out`.
void serialize_library_list_entry(const LibraryListEntry& e, std::string& out);
void serialize_folder_row(const FolderRow& f, std::string& out);
void serialize_item_row(const ItemRow& r, std::string& out);
void serialize_smart_folder_row(const SmartFolderRow& s, std::string& out);
void serialize_dir_tree_node(const DirTreeNode& n, std::string& out);

// A list reply: "[", the records separated by ",", "]".
template <class T, class Write>
std::string list_to_json(std::span<const T> rows, Write write, std::size_t bytes_per_row = 64) {
  json::Writer w(128 + rows.size() * bytes_per_row);
  w.begin_array();
  for (const auto& row : rows) write(w, row);
  w.end_array();
  return w.take();
}

// The hot list reply of list_items, search_items and query_items.
std::string item_rows_to_json(std::span<const ItemRow> rows);

// One record as a bare object.
template <class T, class Write>
std::string record_to_json(const T& row, Write write) {
  json::Writer w;
  write(w, row);
  return w.take();
}

}  // namespace marlun::records
