#pragma once
// The steps of a merge besides the item pages, each in its own transaction on
// the target's writer connection: tags, source folders, companion links,
// virtual folders with their members, smart folders and tag groups. A bad row
// becomes a line of the report; a failure that would leave a step half done
// rolls the step back and ends the merge.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/database/proof_readers.hpp"
#include "core/database/row_readers.hpp"
#include "core/json/value.hpp"
#include "core/merge/merge_types.hpp"

namespace marlun {

Status merge_source_tags(LibraryDb& target, std::span<const TagStarredRow> rows, MergeState& state);

// legacy_import: the stem of an older import-id column of the source's items,
// whose value as a folder kind means "import".
Status merge_source_folders(LibraryDb& target, std::span<const MergeFolderRow> rows,
                            const std::optional<std::string>& legacy_import, MergeState& state);

Status link_merged_companions(LibraryDb& target, MergeState& state);

// Source virtual folders in parent-first order; locks by source folder id
// arrive closed on the folders they sit on.
struct MergeVFolderInput {
  std::span<const MergeVFolderRow> rows;
  std::span<const VFolderItemPair> members;  // source ids
  const std::unordered_map<std::int64_t, MergeLockRow>& locks;
};
// Inside the caller's transaction.
Status merge_vfolder_rows(db::Connection& c, const MergeVFolderInput& in, MergeState& state);
Status merge_vfolder_members(db::Connection& c, const MergeVFolderInput& in, MergeState& state);

Status merge_source_smart_folders(LibraryDb& target, std::span<const MergeSmartFolderRow> rows, MergeState& state);

Status merge_source_tag_groups(LibraryDb& target, std::span<const TagGroupRow> groups,
                               std::span<const std::pair<std::int64_t, std::string>> members, MergeState& state);

// Points every "folders is/isNot" rule at the mapped virtual folder, or at -1
// when there is none; the count of those left without a mapping.
std::uint64_t remap_smart_rule_folders(json::Value& rule, const std::unordered_map<std::int64_t, std::int64_t>& map);

}  // namespace marlun
