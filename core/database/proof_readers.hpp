#pragma once
// Row readers and collectors of the proof store, proof finals and library
// merge queries, under the same rules as core/database/row_readers.hpp.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/row_readers.hpp"
#include "core/database/sqlite.hpp"
#include "core/json/value.hpp"

namespace marlun {

// What was applied from the client to one proof photo or twin: the seven
// applied-state columns, always selected as one run in this order.
struct ProofAppliedState {
  std::optional<std::int64_t> base_rating;
  std::optional<std::int64_t> applied_rating;
  bool applied_picked = false;
  std::optional<std::string> applied_label;
  std::vector<std::string> applied_tags;  // empty when the stored text is not an array of strings
  std::optional<std::int64_t> note_comment_id;
  std::string applied_note;
  friend bool operator==(const ProofAppliedState&, const ProofAppliedState&) = default;
};

// A proof photo as matched against a client round.
struct ProofPhotoRow {
  std::int64_t id = 0;
  std::optional<std::int64_t> item_id;
  std::optional<std::string> remote_id;
  std::string quick_hash;
  std::string file_name;
  ProofAppliedState applied;
  friend bool operator==(const ProofPhotoRow&, const ProofPhotoRow&) = default;
};

// A proof photo with the library file behind it.
struct ProofPhoto {
  std::int64_t id = 0;
  std::int64_t album_id = 0;
  std::optional<std::int64_t> item_id;
  std::optional<std::string> path;  // folder path joined with rel_path; none without item or folder
  bool missing = false;
  std::optional<std::string> remote_id;
  std::string quick_hash;
  std::string file_name;
  std::int64_t sort_order = 0;
  std::string state;
  std::optional<std::string> error;
  std::int64_t attempts = 0;
  std::optional<std::string> variants_json;
  std::vector<std::int64_t> twin_item_ids;    // filled by the listing
  std::optional<std::string> twin_jpeg_path;  // filled by the listing
  friend bool operator==(const ProofPhoto&, const ProofPhoto&) = default;
};

// A stored client round; the listing derives the rest from snapshot_json.
struct ProofRoundRow {
  std::int64_t seq = 0;
  std::optional<std::string> client_name;
  std::string general_note;
  std::int64_t picked_count = 0;
  std::int64_t submitted_ms = 0;
  std::int64_t fetched_ms = 0;
  std::optional<std::int64_t> applied_ms;
  std::string snapshot_json;
  friend bool operator==(const ProofRoundRow&, const ProofRoundRow&) = default;
};

// A live client region of an item.
struct ItemProofRegion {
  std::string remote_id;
  std::optional<std::int64_t> comment_id;
  double x = 0, y = 0, w = 0, h = 0;
  std::string shape;
  std::string note;
  std::optional<std::string> author;
  friend bool operator==(const ItemProofRegion&, const ItemProofRegion&) = default;
};

struct ProofAlbumSettingsRow {
  std::int64_t id = 0;
  std::string title;
  std::string settings_json;
  friend bool operator==(const ProofAlbumSettingsRow&, const ProofAlbumSettingsRow&) = default;
};

struct ProofPhotoItemRow {
  std::int64_t id = 0;
  std::optional<std::int64_t> item_id;
  std::optional<std::string> remote_id;
  friend bool operator==(const ProofPhotoItemRow&, const ProofPhotoItemRow&) = default;
};

struct LinkedProofPhotoRow {
  std::int64_t id = 0;
  std::int64_t item_id = 0;
  std::optional<std::string> remote_id;
  friend bool operator==(const LinkedProofPhotoRow&, const LinkedProofPhotoRow&) = default;
};

struct RegionCommentRow {
  std::string remote_id;
  std::optional<std::int64_t> comment_id;
  friend bool operator==(const RegionCommentRow&, const RegionCommentRow&) = default;
};

// An item of an album's finished folder that may match a delivered file.
struct FinalCandidateRow {
  std::int64_t id = 0;
  std::string rel_path;
  std::string name;
  std::int64_t size = 0;
  std::int64_t mtime_ms = 0;
  std::optional<std::string> quick_hash;
  friend bool operator==(const FinalCandidateRow&, const FinalCandidateRow&) = default;
};

// The file of a proof photo or of one of its twins (item_id is the photo's).
struct ProofPhotoFileRow {
  std::int64_t photo_id = 0;
  std::optional<std::int64_t> item_id;
  std::int64_t folder_id = 0;
  std::string folder_path;
  std::string rel_path;
  std::string name;
  friend bool operator==(const ProofPhotoFileRow&, const ProofPhotoFileRow&) = default;
};

struct TagStarredRow {
  std::string name;
  bool starred = false;
  friend bool operator==(const TagStarredRow&, const TagStarredRow&) = default;
};

struct MergeFolderRow {
  std::int64_t id = 0;
  std::string path;
  std::string name;
  std::string kind;
  std::optional<std::string> volume_key;
  std::string volume_kind;
  std::optional<std::string> volume_name;
  friend bool operator==(const MergeFolderRow&, const MergeFolderRow&) = default;
};

struct MergeCommentRow {
  std::string text;
  std::optional<double> x, y, w, h;
  std::int64_t created_ms = 0;
  friend bool operator==(const MergeCommentRow&, const MergeCommentRow&) = default;
};

struct MergeVFolderRow {
  std::int64_t id = 0;
  std::optional<std::int64_t> parent_id;
  std::string name;
  std::int64_t sort_order = 0;
  std::string description;
  std::optional<std::string> import_id;
  std::int64_t created_ms = 0;
  std::optional<std::string> color;
  std::optional<std::string> icon;
  std::string auto_tags;
  std::int64_t show_subfolder_content = 0;  // kept as stored
  friend bool operator==(const MergeVFolderRow&, const MergeVFolderRow&) = default;
};

struct MergeSmartFolderRow {
  std::int64_t id = 0;
  std::optional<std::int64_t> parent_id;
  std::string name;
  std::int64_t is_group = 0;  // kept as stored
  std::optional<std::string> rules_json;
  std::int64_t sort_order = 0;
  std::int64_t created_ms = 0;
  friend bool operator==(const MergeSmartFolderRow&, const MergeSmartFolderRow&) = default;
};

using ValueRow = std::vector<db::SqlValue>;

// (photo id, file name) of a photo entry of a client round: "photoId" must be a string;
// the name is the cleaned non-empty "fileName", else the photo id.
std::optional<std::pair<std::string, std::string>> find_photo_ref_fields(const json::Value& value);

// Reads the applied-state block that starts at column k of the current row.
Result<ProofAppliedState> read_applied_state(const db::Row& row, int k);

// Local proof store.
std::optional<ProofPhotoRow> next_proof_photo_match_row(db::Statement& st, RowError& error);
std::optional<ProofPhoto> next_proof_photo_row(db::Statement& st, RowError& error);
std::optional<ProofRoundRow> next_proof_round_row(db::Statement& st, RowError& error);
std::optional<ItemProofRegion> next_proof_region_row(db::Statement& st, RowError& error);
std::optional<ProofAlbumSettingsRow> next_proof_album_settings_row(db::Statement& st, RowError& error);
std::optional<ProofPhotoItemRow> next_proof_photo_item_row(db::Statement& st, RowError& error);
std::optional<LinkedProofPhotoRow> next_linked_proof_photo_row(db::Statement& st, RowError& error);
std::optional<RegionCommentRow> next_region_comment_row(db::Statement& st, RowError& error);

// Proof finals.
std::optional<FinalCandidateRow> next_final_candidate_row(db::Statement& st, RowError& error);
std::optional<ProofPhotoFileRow> next_proof_photo_file_row(db::Statement& st, RowError& error);

// Library merge (over the other library's database).
std::optional<TagStarredRow> next_tag_starred_row(db::Statement& st, RowError& error);
std::optional<MergeFolderRow> next_merge_folder_row(db::Statement& st, RowError& error);
std::optional<MergeCommentRow> next_comment_region_row(db::Statement& st, RowError& error);
std::optional<MergeVFolderRow> next_merge_vfolder_row(db::Statement& st, RowError& error);
std::optional<MergeSmartFolderRow> next_merge_smart_folder_row(db::Statement& st, RowError& error);
std::optional<ValueRow> next_value_list_row(db::Statement& st, RowError& error);

Result<std::vector<std::int64_t>> collect_album_item_ids(db::Statement& st);
Result<std::vector<TagStarredRow>> collect_tag_starred_rows(db::Statement& st);
Result<std::vector<MergeFolderRow>> collect_merge_folder_rows(db::Statement& st);
Result<std::vector<ValueRow>> collect_generic_value_rows(db::Statement& st);
Result<std::vector<MergeCommentRow>> collect_comment_rows(db::Statement& st);
Result<std::vector<MergeVFolderRow>> collect_merge_vfolder_rows(db::Statement& st);
Result<std::vector<MergeSmartFolderRow>> collect_merge_smart_folder_rows(db::Statement& st);

}  // namespace marlun
