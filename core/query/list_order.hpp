#pragma once
// The fixed orderings of lists sorted in memory, and the grouping of the files
// of one picture (raw, DNG, JPEG, HEIF, PNG, TIFF) into a primary with companions.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/text/name_order.hpp"

namespace marlun {

// Lower-cased order: full Unicode lower case (final sigma included), then bytes.
bool cmp_lowercase_name(std::string_view a, std::string_view b);

struct VFolderOrderEntry {
  std::int64_t id = 0;
  std::string name;
  std::int64_t sort_order = 0;
};
struct FoldedVFolderName {
  std::string folded;
  std::int64_t id = 0;
};
void sort_vfolders_by_order(std::vector<VFolderOrderEntry>& folders);
// Natural order of the folded names; descending reverses the sorted list whole.
void sort_vfolders_natural(std::vector<FoldedVFolderName>& names, bool asc);
// Both passes over the children of one parent: their ids in the new order.
std::vector<std::int64_t> vfolder_sort_result(std::vector<VFolderOrderEntry> folders, bool asc);

void sort_xmp_prefixes(std::vector<std::string>& prefixes);

// One edit of an XMP packet's text: bytes [start, end) become `text`.
struct XmpSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;
};
void sort_xmp_spans(std::vector<XmpSpan>& spans);
// Sorts, refuses overlaps ("xmp: overlapping edits") and ranges outside the
// text, and applies the edits from the last to the first.
Result<std::string> apply_xmp_spans(std::string text, std::vector<XmpSpan> spans);

void sort_ids_unstable(std::vector<std::int64_t>& ids);

struct FinalFolderEntry {
  std::int64_t folder_id = 0;
  std::string rel_path;
  std::string abs_path;
};
void sort_final_folders(std::vector<FinalFolderEntry>& folders);
void sort_string_list(std::vector<std::string>& texts);
void sort_final_records_case_insensitive(std::vector<FinalFileRecord>& records);

struct CompanionRow {
  std::string path;  // absolute
  std::string ext;
  std::int64_t id = 0;
  std::int64_t size = 0;
  std::int64_t mtime_ms = 0;
  friend bool operator==(const CompanionRow&, const CompanionRow&) = default;
};
struct CompanionGroup {
  CompanionRow primary;
  std::vector<CompanionRow> companions;
  friend bool operator==(const CompanionGroup&, const CompanionGroup&) = default;
};
// 0 raw, 1 dng, 2 jpeg, 3 heif, 4 anything else; the extension is matched exactly.
std::uint8_t companion_rank_of_ext(std::string_view ext);
void sort_companion_group_members(std::vector<CompanionRow>& rows);
void sort_companion_groups_by_path(std::vector<CompanionGroup>& groups);
std::vector<CompanionGroup> group_companion_files(std::vector<CompanionRow> rows);

// (photoId, display name) pairs of one round: sorted by photoId, the last pair
// of a repeated photoId kept.
std::vector<std::pair<std::string, std::string>> sort_round_photo_refs(
    std::vector<std::pair<std::string, std::string>> refs);
void sort_proof_names_case_insensitive(std::vector<std::string>& names);

}  // namespace marlun
