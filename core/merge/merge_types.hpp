#pragma once
// What a library merge builds and what it keeps while it runs: the report,
// the scope of a copy into another library, one source item row and the maps
// that tie source ids to target ids.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/database/proof_readers.hpp"
#include "core/database/sqlite.hpp"
#include "core/editing/item_edits.hpp"
#include "core/editing/tags.hpp"

namespace marlun {

struct MergeReport {
  std::vector<std::int64_t> source_folders;  // folders the merge created, in creation order
  std::vector<std::string> errors;           // one line per skipped row
  std::uint64_t items_added = 0;
  std::uint64_t items_merged = 0;
  std::uint64_t vfolders = 0;
  std::uint64_t smart_folders = 0;
  std::uint64_t tags = 0;
  // Values brought within what the commands accept (cut, cleared or left out)
  // on rows that were merged all the same.
  std::uint64_t corrected = 0;
  friend bool operator==(const MergeReport&, const MergeReport&) = default;
};

// How a merge ended: its report, whole, or of what it had written when
// `failed` ended it.
struct MergeOutcome {
  MergeReport report;
  std::optional<CoreError> failed;
};

struct OtherLibraryScope {
  enum class Kind { VFolder, TagGroups, Items };
  Kind kind = Kind::Items;
  std::int64_t id = 0;            // VFolder
  std::vector<std::int64_t> ids;  // TagGroups, Items
  friend bool operator==(const OtherLibraryScope&, const OtherLibraryScope&) = default;
};

// The item columns a merge carries, in the order of a source item row after
// its id, folder id and companion link.
inline constexpr std::array<std::string_view, 37> kSourceItemColumns = {
    "rel_path",      "name",         "ext",        "size",     "mtime_ms",      "dev",          "inode",
    "file_id",       "quick_hash",   "width",      "height",   "rating",        "label",        "missing",
    "added_at_ms",   "title",        "note",       "url",      "trashed_at_ms", "viewed_at_ms", "palette_json",
    "import_id",     "import_mtime", "created_ms", "path_key", "duration_ms",   "camera",       "read_failures",
    "media_checked", "xmp_mtime_ms", "lens",       "focal_mm", "aperture",      "shutter",      "iso",
    "taken_at",      "exif_checked"};

// Positions inside a source item row.
namespace source_item {
inline constexpr std::size_t kId = 0, kFolderId = 1, kCompanionOf = 2, kFirstColumn = 3;
inline constexpr std::size_t kRelPath = 3, kName = 4, kFileSize = 6, kPixelWidth = 12, kPixelHeight = 13, kRating = 14,
                             kLabel = 15, kMissing = 16, kTitle = 18, kNote = 19, kUrl = 20, kImportId = 24,
                             kPathKey = 27, kDurationMs = 28;
inline constexpr std::size_t kWidth = kFirstColumn + kSourceItemColumns.size();
}  // namespace source_item

using SourceItemRow = std::vector<db::SqlValue>;

inline constexpr std::size_t kMergePageSize = 500;

// Where a source folder's items go: the target folder and the relative path
// that is put in front of theirs (empty, or ending in "/").
struct MergeFolderTarget {
  std::int64_t id = 0;
  std::string prefix;
  friend bool operator==(const MergeFolderTarget&, const MergeFolderTarget&) = default;
};

// Tag names and comments of a page's items, by source item id.
using MergeItemTags = std::unordered_map<std::int64_t, std::vector<std::string>>;
using MergeItemComments = std::unordered_map<std::int64_t, std::vector<MergeCommentRow>>;

// What is on disk at the places of a page's rows, looked at beside the
// writer instead of under its lock, where a slow disk would hold up every
// other write: source item id -> 1 when nothing is there, each under the
// path its target folder had when it was looked at.
struct MergeDiskChecks {
  std::unordered_map<std::int64_t, std::string> folder_paths;  // target folder id -> path
  std::unordered_map<std::int64_t, std::int64_t> missing;
};

// A closed lock of a source virtual folder.
struct MergeLockRow {
  std::string hash;
  std::string hint;
};

// The writer's count of changed rows and the file's data version: both stay
// as they are while no one else writes to the library.
using WriterMark = std::pair<std::int64_t, std::int64_t>;

// The places of the items this merge added to folders that it created.
// While nothing but the merge writes to the library, such a folder holds
// those items alone, and a row placed there at none of them is new without
// a lookup. Complete while every page since the folders were noted empty
// was taken in bulk, which notes its places.
struct MergeOwnFolders {
  std::unordered_set<std::int64_t> folders;
  std::unordered_set<std::uint64_t> places;  // hashes of (folder, path key) and of (folder, relative path)
  bool complete = false;
};

// Search rows of the pages' new items, folded and held back to go into the
// search index many pages at a time, which costs the index much less than
// a page's rows in each transaction. The first page that holds rows notes
// in its transaction that rows are owed from `from` on, so that a merge cut
// short leaves them to the next open. Rows are held only while nothing but
// the merge writes: another write between pages drops them, to be built
// from what the items hold then.
struct MergeHeldSearchRows {
  std::vector<std::pair<std::int64_t, FoldedSearchRow>> rows;
  std::unordered_set<std::int64_t> ids;
  std::optional<std::int64_t> from;  // noted by this merge
  bool off = false;                  // none held any more
};

// Owned by one merge and lent to its steps.
struct MergeState {
  TagIdCache tags;
  std::unordered_map<std::int64_t, MergeFolderTarget> folders;
  std::unordered_map<std::int64_t, std::int64_t> items;           // source item id -> target item id
  std::vector<std::pair<std::int64_t, std::int64_t>> companions;  // (target item without a primary, source primary id)
  std::unordered_map<std::int64_t, std::int64_t> vfolders;        // source -> target virtual folder
  std::optional<WriterMark> mark;  // after the merge's last page; none once another write may have come between
  MergeOwnFolders own;
  MergeHeldSearchRows held;
  MergeReport report;
};

}  // namespace marlun
