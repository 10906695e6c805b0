/*
 * Turns rows of prepared statements into plain structs for the proof store, the finals scan and
 * the library merge. Columns are read by position, so the SELECT behind a statement has to list
 * them in the order its reader expects; names are not checked. Each next_ function hands
 * next_mapped_row a mapper in which TRY stops at the first column that can't be read, so a
 * half-filled struct is not returned, and failures travel through the RowError argument. The
 * collect_ functions run such a reader through collect_rows and give back one vector or one error.
 */
#include "core/database/proof_readers.hpp"

#include "core/database/json_util.hpp"
#include "core/text/text_util.hpp"

namespace marlun {

namespace {

// The folder path and a relative path with one "/" between them (none added
// when the folder path ends in one); the same rule as the hash candidates.
std::string join_photo_path(std::string_view folder, std::string_view rel_path) {
  std::string out(folder);
  // "/photos" and "a/b.jpg" give "/photos/a/b.jpg", while the root "/" and "b.jpg" give "/b.jpg",
  // not "//b.jpg". An empty folder does not end in a slash, so it gets one too.
  if (!out.ends_with('/')) out += '/';
  out += rel_path;
  return out;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> find_photo_ref_fields(const json::Value& value) {
  const json::Value* id = value.find("photoId");
  // A photo entry without a string id can't be matched to anything, so it yields no pair at all,
  // whereas a missing name is only replaced.
  if (id == nullptr || !id->is_string()) return std::nullopt;
  const std::string& photo_id = id->as_string();
  const json::Value* name = value.find("fileName");
  if (name != nullptr && name->is_string() && !name->as_string().empty())
    return std::pair(photo_id, sanitize_client_text(name->as_string(), false));
  // Reached when "fileName" is absent, not a string or empty: an entry with just photoId "p7"
  // gives ("p7", "p7"), so the caller has a name to show or match in every case.
  return std::pair(photo_id, photo_id);
}

// Takes columns k to k + 6, which lets one block sit at different offsets in different queries.
// Adding a column here shifts whatever a query selects after the block.
Result<ProofAppliedState> read_applied_state(const db::Row& row, int k) {
  ProofAppliedState s;
  s.base_rating = TRY(row.opt_i64(k));
  s.applied_rating = TRY(row.opt_i64(k + 1));
  s.applied_picked = TRY(row.flag(k + 2));
  s.applied_label = TRY(row.opt_text(k + 3));
  // Parsed while the row is still current, so the stored text is read through a view and only the
  // resulting tags are kept.
  s.applied_tags = parse_auto_tags(TRY(row.text_view(k + 4)));
  s.note_comment_id = TRY(row.opt_i64(k + 5));
  s.applied_note = TRY(row.text(k + 6));
  return s;
}

std::optional<ProofPhotoRow> next_proof_photo_match_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, [](const db::Row& r) -> Result<ProofPhotoRow> {
    ProofPhotoRow p;
    p.id = TRY(r.i64(0));
    p.item_id = TRY(r.opt_i64(1));
    p.remote_id = TRY(r.opt_text(2));
    p.quick_hash = TRY(r.text(3));
    p.file_name = TRY(r.text(4));
    // The block starts right after the five columns above, so this query has to supply columns 0
    // to 11.
    p.applied = TRY(read_applied_state(r, 5));
    return p;
  });
}

std::optional<ProofPhoto> next_proof_photo_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, [](const db::Row& r) -> Result<ProofPhoto> {
    ProofPhoto p;
    p.id = TRY(r.i64(0));
    p.album_id = TRY(r.i64(1));
    p.item_id = TRY(r.opt_i64(2));
    auto folder = TRY(r.opt_text(3));
    auto rel_path = TRY(r.opt_text(4));
    // Both parts are null when the query finds no item or folder for the photo. With only one of
    // them a path would point at the wrong place, so it stays unset.
    if (folder && rel_path) p.path = join_photo_path(*folder, *rel_path);
    p.missing = TRY(r.flag(5));
    p.remote_id = TRY(r.opt_text(6));
    p.quick_hash = TRY(r.text(7));
    p.file_name = TRY(r.text(8));
    p.sort_order = TRY(r.i64(9));
    p.state = TRY(r.text(10));
    p.error = TRY(r.opt_text(11));
    p.attempts = TRY(r.i64(12));
    p.variants_json = TRY(r.opt_text(13));
    return p;
  });
}

std::optional<ProofRoundRow> next_proof_round_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, [](const db::Row& r) -> Result<ProofRoundRow> {
    ProofRoundRow p;
    p.seq = TRY(r.i64(0));
    p.client_name = TRY(r.opt_text(1));
    p.general_note = TRY(r.text(2));
    p.picked_count = TRY(r.i64(3));
    p.submitted_ms = TRY(r.i64(4));
    p.fetched_ms = TRY(r.i64(5));
    p.applied_ms = TRY(r.opt_i64(6));
    // Carried as raw text: JSON that doesn't parse is not noticed here but where the snapshot is
    // used.
    p.snapshot_json = TRY(r.text(7));
    return p;
  });
}

// The four coordinates are plain doubles, as a region has to have a place and a size; only its
// link to a local comment and its author may be null.
std::optional<ItemProofRegion> next_proof_region_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, [](const db::Row& r) -> Result<ItemProofRegion> {
    ItemProofRegion g;
    g.remote_id = TRY(r.text(0));
    g.comment_id = TRY(r.opt_i64(1));
    g.x = TRY(r.f64(2));
    g.y = TRY(r.f64(3));
    g.w = TRY(r.f64(4));
    g.h = TRY(r.f64(5));
    g.shape = TRY(r.text(6));
    g.note = TRY(r.text(7));
    g.author = TRY(r.opt_text(8));
    return g;
  });
}

std::optional<ProofAlbumSettingsRow> next_proof_album_settings_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, [](const db::Row& r) -> Result<ProofAlbumSettingsRow> {
    ProofAlbumSettingsRow a;
    a.id = TRY(r.i64(0));
    a.title = TRY(r.text(1));
    a.settings_json = TRY(r.text(2));
    return a;
  });
}

std::optional<ProofPhotoItemRow> next_proof_photo_item_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, [](const db::Row& r) -> Result<ProofPhotoItemRow> {
    ProofPhotoItemRow p;
    p.id = TRY(r.i64(0));
    p.item_id = TRY(r.opt_i64(1));
    p.remote_id = TRY(r.opt_text(2));
    return p;
  });
}

std::optional<LinkedProofPhotoRow> next_linked_proof_photo_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, [](const db::Row& r) -> Result<LinkedProofPhotoRow> {
    LinkedProofPhotoRow p;
    p.id = TRY(r.i64(0));
    // Same columns as next_proof_photo_item_row, but the item is mandatory, so the query has to
    // leave out photos that have no item.
    p.item_id = TRY(r.i64(1));
    p.remote_id = TRY(r.opt_text(2));
    return p;
  });
}

std::optional<RegionCommentRow> next_region_comment_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, [](const db::Row& r) -> Result<RegionCommentRow> {
    RegionCommentRow c;
    c.remote_id = TRY(r.text(0));
    c.comment_id = TRY(r.opt_i64(1));
    return c;
  });
}

std::optional<FinalCandidateRow> next_final_candidate_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, [](const db::Row& r) -> Result<FinalCandidateRow> {
    FinalCandidateRow f;
    f.id = TRY(r.i64(0));
    f.rel_path = TRY(r.text(1));
    f.name = TRY(r.text(2));
    f.size = TRY(r.i64(3));
    f.mtime_ms = TRY(r.i64(4));
    // May be null, so a candidate can arrive without a hash and whoever compares hashes has to
    // handle that.
    f.quick_hash = TRY(r.opt_text(5));
    return f;
  });
}

std::optional<ProofPhotoFileRow> next_proof_photo_file_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, [](const db::Row& r) -> Result<ProofPhotoFileRow> {
    ProofPhotoFileRow f;
    f.photo_id = TRY(r.i64(0));
    // Columns 2 to 5 describe the file itself, which can be a twin's, so this id need not belong
    // to that file.
    f.item_id = TRY(r.opt_i64(1));
    f.folder_id = TRY(r.i64(2));
    f.folder_path = TRY(r.text(3));
    f.rel_path = TRY(r.text(4));
    f.name = TRY(r.text(5));
    return f;
  });
}

std::optional<TagStarredRow> next_tag_starred_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, [](const db::Row& r) -> Result<TagStarredRow> {
    TagStarredRow t;
    t.name = TRY(r.text(0));
    t.starred = TRY(r.flag(1));
    return t;
  });
}

std::optional<MergeFolderRow> next_merge_folder_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, [](const db::Row& r) -> Result<MergeFolderRow> {
    MergeFolderRow f;
    f.id = TRY(r.i64(0));
    f.path = TRY(r.text(1));
    f.name = TRY(r.text(2));
    f.kind = TRY(r.text(3));
    f.volume_key = TRY(r.opt_text(4));
    f.volume_kind = TRY(r.text(5));
    f.volume_name = TRY(r.opt_text(6));
    return f;
  });
}

std::optional<MergeCommentRow> next_comment_region_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, [](const db::Row& r) -> Result<MergeCommentRow> {
    MergeCommentRow c;
    c.text = TRY(r.text(0));
    // Each coordinate is optional by itself, since a comment need not mark a region. The reader
    // does not check that all four are set together.
    c.x = TRY(r.opt_f64(1));
    c.y = TRY(r.opt_f64(2));
    c.w = TRY(r.opt_f64(3));
    c.h = TRY(r.opt_f64(4));
    c.created_ms = TRY(r.i64(5));
    return c;
  });
}

std::optional<MergeVFolderRow> next_merge_vfolder_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, [](const db::Row& r) -> Result<MergeVFolderRow> {
    MergeVFolderRow v;
    // This id and parent_id are keys of the database being read; they need mapping before they can
    // refer to rows of another library.
    v.id = TRY(r.i64(0));
    v.parent_id = TRY(r.opt_i64(1));
    v.name = TRY(r.text(2));
    v.sort_order = TRY(r.i64(3));
    v.description = TRY(r.text(4));
    v.import_id = TRY(r.opt_text(5));
    v.created_ms = TRY(r.i64(6));
    v.color = TRY(r.opt_text(7));
    v.icon = TRY(r.opt_text(8));
    // Kept as the stored text, unlike applied_tags above, so a merge can pass it on without
    // parsing and rewriting it.
    v.auto_tags = TRY(r.text(9));
    // Read as an integer instead of a flag, so a stored value such as 2 survives unchanged.
    v.show_subfolder_content = TRY(r.i64(10));
    return v;
  });
}

std::optional<MergeSmartFolderRow> next_merge_smart_folder_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, [](const db::Row& r) -> Result<MergeSmartFolderRow> {
    MergeSmartFolderRow s;
    s.id = TRY(r.i64(0));
    s.parent_id = TRY(r.opt_i64(1));
    s.name = TRY(r.text(2));
    s.is_group = TRY(r.i64(3));
    s.rules_json = TRY(r.opt_text(4));
    s.sort_order = TRY(r.i64(5));
    s.created_ms = TRY(r.i64(6));
    return s;
  });
}

// Fits a query of any width: the vector gets one value per column, in SELECT order, so the caller
// has to know which position means what.
std::optional<ValueRow> next_value_list_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, [](const db::Row& r) -> Result<ValueRow> {
    ValueRow values;
    values.reserve(static_cast<std::size_t>(r.column_count()));
    RowError column_error;
    int column = 0;
    while (auto v = next_column_value(r, column, column_error)) values.push_back(std::move(*v));
    // The loop ends both after the last column and on a failed read. Without this test a row cut
    // short at column 2 of 5 would pass as a complete row of two values.
    if (column_error) return fail(std::move(*column_error));
    return values;
  });
}

Result<std::vector<std::int64_t>> collect_album_item_ids(db::Statement& st) { return collect_rows(st, next_id_row); }

Result<std::vector<TagStarredRow>> collect_tag_starred_rows(db::Statement& st) {
  return collect_rows(st, next_tag_starred_row);
}

Result<std::vector<MergeFolderRow>> collect_merge_folder_rows(db::Statement& st) {
  return collect_rows(st, next_merge_folder_row);
}

// Holds the whole result in memory, one vector per row.
Result<std::vector<ValueRow>> collect_generic_value_rows(db::Statement& st) {
  return collect_rows(st, next_value_list_row);
}

Result<std::vector<MergeCommentRow>> collect_comment_rows(db::Statement& st) {
  return collect_rows(st, next_comment_region_row);
}

Result<std::vector<MergeVFolderRow>> collect_merge_vfolder_rows(db::Statement& st) {
  return collect_rows(st, next_merge_vfolder_row);
}

Result<std::vector<MergeSmartFolderRow>> collect_merge_smart_folder_rows(db::Statement& st) {
  return collect_rows(st, next_merge_smart_folder_row);
}

}  // namespace marlun
