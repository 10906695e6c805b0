#pragma once
// The fixed orderings of lists sorted in memory, and the grouping of the files
// of one picture (raw, DNG, JPEG, HEIF, PNG, TIFF) into a primary with companions.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text/name_order.hpp"
#include "core/text/text_util.hpp"

namespace marlun {

// Lower-cased order: full Unicode lower case (final sigma included), then bytes.
bool cmp_lowercase_name(std::string_view a, std::string_view b);

struct VFolderOrderEntry {
  std::int64_t id = 0;
  std::string name;
  std::int64_t sort_order = 0;
  friend bool operator==(const VFolderOrderEntry&, const VFolderOrderEntry&) = default;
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

// One edit of an XMP packet's text: bytes [start, end) become `replacement`;
// start == end inserts.
struct XmpEdit {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string replacement;
};
// By start, then end; edits of one range keep the order they were made in.
void sort_xmp_spans(std::vector<XmpEdit>& edits);

void sort_ids_unstable(std::vector<std::int64_t>& ids);

// A finished-photos folder of a proof album: the source folder holding it,
// its path inside that folder ("/"-separated, never empty) and its own path.
struct FinalFolderEntry {
  std::int64_t folder_id = 0;
  std::string rel_path;
  std::string path;
  friend bool operator==(const FinalFolderEntry&, const FinalFolderEntry&) = default;
};
void sort_final_folders(std::vector<FinalFolderEntry>& folders);
void sort_string_list(std::vector<std::string>& texts);

struct FinalFileRecordView {
  std::string_view file_name;
  std::string_view rel_dir;
};
// Sub-folder, then file name, both in lower-cased order; equal records keep
// their order. `record_of(element)` gives the element's two keys, so the scan
// sorts its own file records without copying them: each key is lower-cased
// once, not at every comparison.
template <class T, class RecordOf>
void sort_final_records_case_insensitive(std::vector<T>& records, RecordOf record_of) {
  std::vector<std::pair<std::string, std::string>> keys;
  keys.reserve(records.size());
  for (const T& r : records) {
    const FinalFileRecordView v = record_of(r);
    keys.emplace_back(lowercase_text(v.rel_dir), lowercase_text(v.file_name));
  }
  std::vector<std::size_t> order(records.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<T> sorted;
  sorted.reserve(records.size());
  for (std::size_t i : order) sorted.push_back(std::move(records[i]));
  records = std::move(sorted);
}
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
