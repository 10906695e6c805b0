#include "core/records/library_rows.hpp"

namespace marlun::records {

void write_library_list_entry(json::Writer& w, const LibraryListEntry& e) {
  w.begin_object();
  w.field("key", e.key);
  w.field("name", e.name);
  w.field("path", e.path);
  w.field("current", e.current);
  w.end_object();
}

void write_folder_row(json::Writer& w, const FolderRow& f) {
  w.begin_object();
  w.field("id", f.id);
  w.field("path", f.path);
  w.field("name", f.name);
  w.field("itemCount", f.item_count);
  w.field("kind", f.kind);
  w.field("online", f.online);
  w.field("volumeKind", f.volume_kind);
  w.field("volumeName", f.volume_name);
  w.end_object();
}

void write_item_row(json::Writer& w, const ItemRow& r) {
  w.begin_object();
  w.field("id", r.id);
  w.field("folderId", r.folder_id);
  w.field("path", r.path);
  w.field("name", r.name);
  w.field("ext", r.ext);
  w.field("size", r.size);
  w.field("mtimeMs", r.mtime_ms);
  w.field("width", r.width);
  w.field("height", r.height);
  w.field("rating", r.rating);
  w.field("label", r.label);
  w.field("fileId", r.file_id);
  w.field("missing", r.missing);
  w.field("title", r.title);
  w.field("addedAtMs", r.added_at_ms);
  w.field("trashed", r.trashed);
  w.field("durationMs", r.duration_ms);
  w.field("companionOf", r.companion_of);
  w.field("quickHash", r.quick_hash);
  w.end_object();
}

void serialize_smart_rules_field(json::Writer& w, const std::optional<SmartNode>& rules) {
  if (rules)
    write_smart_node(w, *rules);
  else
    w.null();
}

void write_smart_folder_row(json::Writer& w, const SmartFolderRow& s) {
  w.begin_object();
  w.field("id", s.id);
  w.field("parentId", s.parent_id);
  w.field("name", s.name);
  w.field("isGroup", s.is_group);
  w.key("rules");
  serialize_smart_rules_field(w, s.rules);
  w.field("sortOrder", s.sort_order);
  w.field("itemCount", s.item_count);
  w.end_object();
}

void write_tag_group_row(json::Writer& w, const TagGroupRow& g) {
  w.begin_object();
  w.field("id", g.id);
  w.field("name", g.name);
  w.field("color", g.color);
  w.field("sortOrder", g.sort_order);
  w.end_object();
}

void write_vfolder_row(json::Writer& w, const VFolderRow& v) {
  w.begin_object();
  w.field("id", v.id);
  w.field("parentId", v.parent_id);
  w.field("name", v.name);
  w.field("sortOrder", v.sort_order);
  w.field("itemCount", v.item_count);
  w.field("color", v.color);
  w.field("icon", v.icon);
  w.field("description", v.description);
  w.field("quickAccess", v.quick_access);
  w.field("autoTags", v.auto_tags);
  w.field("showSubfolderContent", v.show_subfolder_content);
  w.end_object();
}

void write_dir_tree_node(json::Writer& w, const DirTreeNode& n) {
  w.begin_object();
  w.field("relPath", n.rel_path);
  w.field("name", n.name);
  w.field("itemCount", n.item_count);
  w.key("children");
  w.begin_array();
  for (const auto& child : n.children) write_dir_tree_node(w, child);
  w.end_array();
  w.end_object();
}

void write_duplicate_group(json::Writer& w, const DuplicateGroup& g) {
  w.begin_object();
  w.field("hash", g.hash);
  w.field("itemIds", g.item_ids);
  w.end_object();
}

namespace {

void write_rgb(json::Writer& w, const std::array<std::uint8_t, 3>& rgb) {
  w.begin_array();
  for (std::uint8_t c : rgb) w.value(c);
  w.end_array();
}

}  // namespace

void write_palette_color(json::Writer& w, const PaletteColor& c) {
  w.begin_object();
  w.key("rgb");
  write_rgb(w, c.rgb);
  w.field("ratio", c.ratio);
  w.end_object();
}

void write_exif_summary(json::Writer& w, const ExifSummary& e) {
  w.begin_object();
  w.field("camera", e.camera);
  w.field("lens", e.lens);
  w.field("focalMm", e.focal_mm);
  w.field("aperture", e.aperture);
  w.field("shutter", e.shutter);
  w.field("iso", e.iso);
  w.field("takenAt", e.taken_at);
  w.end_object();
}

void write_item_detail(json::Writer& w, const ItemDetail& d) {
  w.begin_object();
  w.key("item");
  write_item_row(w, d.item);
  w.field("note", d.note);
  w.field("url", d.url);
  w.field("tags", d.tags);
  w.key("vfolders");
  w.begin_array();
  for (const auto& v : d.vfolders) {
    w.begin_object();
    w.field("id", v.id);
    w.field("name", v.name);
    w.end_object();
  }
  w.end_array();
  w.key("palette");
  w.begin_array();
  for (const auto& c : d.palette) write_palette_color(w, c);
  w.end_array();
  w.field("createdMs", d.created_ms);
  w.field("viewedAtMs", d.viewed_at_ms);
  w.key("exif");
  write_exif_summary(w, d.exif);
  w.key("primary");
  if (d.primary)
    write_rgb(w, *d.primary);
  else
    w.null();
  w.end_object();
}

void serialize_library_list_entry(const LibraryListEntry& e, std::string& out) {
  json::Writer w(std::move(out));
  write_library_list_entry(w, e);
  out = w.take();
}

void serialize_folder_row(const FolderRow& f, std::string& out) {
  json::Writer w(std::move(out));
  write_folder_row(w, f);
  out = w.take();
}

void serialize_item_row(const ItemRow& r, std::string& out) {
  json::Writer w(std::move(out));
  write_item_row(w, r);
  out = w.take();
}

void serialize_smart_folder_row(const SmartFolderRow& s, std::string& out) {
  json::Writer w(std::move(out));
  write_smart_folder_row(w, s);
  out = w.take();
}

void serialize_dir_tree_node(const DirTreeNode& n, std::string& out) {
  json::Writer w(std::move(out));
  write_dir_tree_node(w, n);
  out = w.take();
}

std::string item_rows_to_json(std::span<const ItemRow> rows) {
  // A typical row is about 300 bytes; reserving for it spares the regrowth.
  return list_to_json(rows, write_item_row, 320);
}

}  // namespace marlun::records
