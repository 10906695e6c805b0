/*
 * Builds JSON text from rows in two steps: a json_record table per row type says which member goes
 * under which key, and list_to_json or record_to_json runs a write function over the rows and
 * returns the buffer. The small write_ functions connect the two, as each forwards to its type's
 * codec and can be passed by name. Tables for types of namespace marlun stand in that namespace,
 * those for the types defined here in marlun::records. Nested records such as the item inside
 * ItemDetail are reached through their own tables.
 */
#pragma once
// The JSON replies of the library, folder, item, comment, smart-folder,
// tag-group and virtual-folder commands: compact objects with every key present (absent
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
#include "core/database/row_readers.hpp"  // CommentRow, TagGroupRow, VFolderRow
#include "core/hashes/quick_hash.hpp"     // DuplicateGroup
#include "core/json/writer.hpp"
#include "core/records/smart_node.hpp"

namespace marlun::records {

using marlun::CommentRow;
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

// Groups and folders with rules share this row, and is_group tells them apart. An empty rules
// value alone does not mark a group, since it also stands for rules that could not be read.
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
  // Children are held by value, so a node owns its subtree and copying it copies everything below.
  // std::vector may be declared with the still incomplete DirTreeNode as its element type.
  std::vector<DirTreeNode> children;
  friend bool operator==(const DirTreeNode&, const DirTreeNode&) = default;
};

// Just the identity and name of a virtual folder, where the table of VFolderRow has eleven keys.
struct VFolderRef {
  std::int64_t id = 0;
  std::string name;
  friend bool operator==(const VFolderRef&, const VFolderRef&) = default;
};

// The reply of item_detail.
struct ItemDetail {
  // Stays an object of its own under the key "item"; its members are not spread into the reply.
  ItemRow item;
  std::string note;
  std::string url;
  std::vector<std::string> tags;
  std::vector<VFolderRef> vfolders;
  std::vector<PaletteColor> palette;
  std::optional<std::int64_t> created_ms;
  std::optional<std::int64_t> viewed_at_ms;
  ExifSummary exif;
  // Three byte components, or no value at all, so black as {0, 0, 0} differs from an absent
  // colour.
  std::optional<std::array<std::uint8_t, 3>> primary;
};

}  // namespace marlun::records

// Each record's one table: its keys, their order, reading and writing.
namespace marlun {

// Placed in marlun because argument-dependent lookup searches the namespace of the pointed-to
// type. The using declarations in marlun::records do not change which namespace that is.
constexpr auto json_record(const FolderRow*) {
  using F = FolderRow;
  return json::record<F>("struct FolderRow", json::field<&F::id>("id"), json::field<&F::path>("path"),
                         json::field<&F::name>("name"), json::field<&F::item_count>("itemCount"),
                         json::field<&F::kind>("kind"), json::field<&F::online>("online"),
                         json::field<&F::volume_kind>("volumeKind"), json::field<&F::volume_name>("volumeName"));
}

constexpr auto json_record(const ItemRow*) {
  using R = ItemRow;
  // Each field is bound by a pointer to member, so a member renamed or removed in ItemRow stops
  // the build here instead of silently changing the JSON. The order of the 19 fields is the order
  // of the keys in the reply.
  return json::record<R>("struct ItemRow", json::field<&R::id>("id"), json::field<&R::folder_id>("folderId"),
                         json::field<&R::path>("path"), json::field<&R::name>("name"), json::field<&R::ext>("ext"),
                         json::field<&R::size>("size"), json::field<&R::mtime_ms>("mtimeMs"),
                         json::field<&R::width>("width"), json::field<&R::height>("height"),
                         json::field<&R::rating>("rating"), json::field<&R::label>("label"),
                         json::field<&R::file_id>("fileId"), json::field<&R::missing>("missing"),
                         json::field<&R::title>("title"), json::field<&R::added_at_ms>("addedAtMs"),
                         json::field<&R::trashed>("trashed"), json::field<&R::duration_ms>("durationMs"),
                         json::field<&R::companion_of>("companionOf"), json::field<&R::quick_hash>("quickHash"));
}

constexpr auto json_record(const TagGroupRow*) {
  using G = TagGroupRow;
  return json::record<G>("struct TagGroupRow", json::field<&G::id>("id"), json::field<&G::name>("name"),
                         json::field<&G::color>("color"), json::field<&G::sort_order>("sortOrder"));
}

constexpr auto json_record(const VFolderRow*) {
  using V = VFolderRow;
  // parent_id is the link that makes the list a hierarchy; the rows themselves stay flat, unlike
  // DirTreeNode, which nests its children.
  return json::record<V>("struct VFolderRow", json::field<&V::id>("id"), json::field<&V::parent_id>("parentId"),
                         json::field<&V::name>("name"), json::field<&V::sort_order>("sortOrder"),
                         json::field<&V::item_count>("itemCount"), json::field<&V::color>("color"),
                         json::field<&V::icon>("icon"), json::field<&V::description>("description"),
                         json::field<&V::quick_access>("quickAccess"), json::field<&V::auto_tags>("autoTags"),
                         json::field<&V::show_subfolder_content>("showSubfolderContent"));
}

constexpr auto json_record(const DuplicateGroup*) {
  using D = DuplicateGroup;
  // The ids stay together in one array per hash, so a group is one object and not one row per
  // item.
  return json::record<D>("struct DuplicateGroup", json::field<&D::hash>("hash"), json::field<&D::item_ids>("itemIds"));
}

constexpr auto json_record(const PaletteColor*) {
  using P = PaletteColor;
  // rgb and ratio are separate keys: the colour is one value and its share another.
  return json::record<P>("struct PaletteColor", json::field<&P::rgb>("rgb"), json::field<&P::ratio>("ratio"));
}

constexpr auto json_record(const ExifSummary*) {
  using E = ExifSummary;
  return json::record<E>("struct ExifSummary", json::field<&E::camera>("camera"), json::field<&E::lens>("lens"),
                         json::field<&E::focal_mm>("focalMm"), json::field<&E::aperture>("aperture"),
                         json::field<&E::shutter>("shutter"), json::field<&E::iso>("iso"),
                         json::field<&E::taken_at>("takenAt"));
}

}  // namespace marlun

// A comment's region as the array [x, y, w, h].
template <>
struct marlun::json::Codec<marlun::CommentRegion> {
  // Needs an array of exactly the fixed length 4. An error from reading it is passed on unchanged.
  static Decoded<CommentRegion> read(const Value& v, const Source& s) {
    auto r = read_fixed<read_f32, 4>(v, s);
    if (!r) return std::unexpected(std::move(r.error()));
    // The elements go in by position, so CommentRegion must declare its members in the order x, y,
    // w, h. [0.1, 0.2, 0.3, 0.4] gives x 0.1 and h 0.4.
    return CommentRegion{(*r)[0], (*r)[1], (*r)[2], (*r)[3]};
  }
  // Names the members one by one in the order that read expects, so a written region reads back
  // into the same places.
  static void write(Writer& w, const CommentRegion& r) {
    Codec<std::array<float, 4>>::write(w, std::array<float, 4>{r.x, r.y, r.w, r.h});
  }
  // Borrows the type text of a four-float array, which matches the form that write produces.
  static std::string ts(TsTypes& t) { return Codec<std::array<float, 4>>::ts(t); }
};

namespace marlun {

constexpr auto json_record(const CommentRow*) {
  using C = CommentRow;
  // The member region appears under the key "rect". Its type has a codec of its own, which has to
  // be declared above this table.
  return json::record<C>("struct CommentRow", json::field<&C::id>("id"), json::field<&C::text>("text"),
                         json::field<&C::region>("rect"), json::field<&C::created_ms>("createdMs"));
}

}  // namespace marlun

namespace marlun::records {

constexpr auto json_record(const LibraryListEntry*) {
  using L = LibraryListEntry;
  return json::record<L>("struct LibraryListEntry", json::field<&L::key>("key"), json::field<&L::name>("name"),
                         json::field<&L::path>("path"), json::field<&L::current>("current"));
}

constexpr auto json_record(const SmartFolderRow*) {
  using S = SmartFolderRow;
  // rules is an optional SmartNode and goes through that type's own codec. The key stays in the
  // object even when there is no value.
  return json::record<S>("struct SmartFolderRow", json::field<&S::id>("id"), json::field<&S::parent_id>("parentId"),
                         json::field<&S::name>("name"), json::field<&S::is_group>("isGroup"),
                         json::field<&S::rules>("rules"), json::field<&S::sort_order>("sortOrder"),
                         json::field<&S::item_count>("itemCount"));
}

constexpr auto json_record(const DirTreeNode*) {
  using D = DirTreeNode;
  // The children field leads back to this same table, so writing recurses once per level of the
  // tree. It ends at nodes whose list is empty, which write "children":[].
  return json::record<D>("struct DirTreeNode", json::field<&D::rel_path>("relPath"), json::field<&D::name>("name"),
                         json::field<&D::item_count>("itemCount"), json::field<&D::children>("children"));
}

constexpr auto json_record(const VFolderRef*) {
  using V = VFolderRef;
  return json::record<V>("struct VFolderRef", json::field<&V::id>("id"), json::field<&V::name>("name"));
}

constexpr auto json_record(const ItemDetail*) {
  using D = ItemDetail;
  // Combines several tables: item, vfolders, palette and exif each hold records with tables of
  // their own. A key added to one of those therefore shows up in this reply too.
  return json::record<D>("struct ItemDetail", json::field<&D::item>("item"), json::field<&D::note>("note"),
                         json::field<&D::url>("url"), json::field<&D::tags>("tags"),
                         json::field<&D::vfolders>("vfolders"), json::field<&D::palette>("palette"),
                         json::field<&D::created_ms>("createdMs"), json::field<&D::viewed_at_ms>("viewedAtMs"),
                         json::field<&D::exif>("exif"), json::field<&D::primary>("primary"));
}

// Older spellings of the tables' writers.
inline void write_library_list_entry(json::Writer& w, const LibraryListEntry& e) {
  // Being plain functions that take a writer and a row, these can be passed as the Write argument
  // of list_to_json and record_to_json.
  json::Codec<LibraryListEntry>::write(w, e);
}
inline void write_folder_row(json::Writer& w, const FolderRow& f) { json::Codec<FolderRow>::write(w, f); }
inline void write_item_row(json::Writer& w, const ItemRow& r) { json::Codec<ItemRow>::write(w, r); }
inline void write_smart_folder_row(json::Writer& w, const SmartFolderRow& s) {
  json::Codec<SmartFolderRow>::write(w, s);
}
inline void write_tag_group_row(json::Writer& w, const TagGroupRow& g) { json::Codec<TagGroupRow>::write(w, g); }
inline void write_vfolder_row(json::Writer& w, const VFolderRow& v) { json::Codec<VFolderRow>::write(w, v); }
inline void write_dir_tree_node(json::Writer& w, const DirTreeNode& n) { json::Codec<DirTreeNode>::write(w, n); }
inline void write_duplicate_group(json::Writer& w, const DuplicateGroup& g) {
  json::Codec<DuplicateGroup>::write(w, g);
}
inline void write_palette_color(json::Writer& w, const PaletteColor& c) { json::Codec<PaletteColor>::write(w, c); }
inline void write_exif_summary(json::Writer& w, const ExifSummary& e) { json::Codec<ExifSummary>::write(w, e); }
inline void write_item_detail(json::Writer& w, const ItemDetail& d) { json::Codec<ItemDetail>::write(w, d); }

// A list reply: "[", the records separated by ",", "]".
template <class T, class Write>
std::string list_to_json(std::span<const T> rows, Write write, std::size_t bytes_per_row = 64) {
  // The size is an estimate for the buffer: 1000 rows at 320 bytes give 320128, and 10 rows at the
  // default 64 give 768. A poor estimate costs memory or regrowth but does not alter the text.
  json::Writer w(128 + rows.size() * bytes_per_row);
  w.begin_array();
  // write emits one complete value per row. With no rows the loop does nothing and the reply is
  // [].
  for (const auto& row : rows) write(w, row);
  w.end_array();
  // Taken after end_array, so the text handed out is a closed array.
  return w.take();
}

// The hot list reply of list_items, search_items and query_items.
std::string item_rows_to_json(std::span<const ItemRow> rows);

// One record as a bare object.
template <class T, class Write>
std::string record_to_json(const T& row, Write write) {
  // A single record gets a writer without a size estimate. The result is whatever write emits,
  // with no array around it.
  json::Writer w;
  write(w, row);
  return w.take();
}

}  // namespace marlun::records
