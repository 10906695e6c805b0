#pragma once
// Which directory entries a folder scan descends into or turns into items, and
// the folder lookups that scans and single-file registration share.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/folders.hpp"

namespace marlun {

// Fixed per walk from the source folder's kind.
struct ScanSwitches {
  bool skip_thumbnail_pngs = false;  // "import" folders
  bool links_only = false;           // "bookmarks" folders
};
ScanSwitches scan_switches_for_kind(std::string_view folder_kind);

// One result of a directory walk, as the listing gives it (links not followed).
struct WalkEntry {
  bool is_error = false;  // a walk error: the rest is unset
  std::string_view name;  // the file name's bytes
  bool is_dir = false;
  bool is_symlink = false;
};

// Works on the name and type alone, so it can run before any metadata is read.
bool is_scannable_entry(const ScanSwitches& switches, const WalkEntry& entry);

// The folder whose path holds file_path at a component boundary; the longest
// such path, the last of equally long ones.
std::optional<FolderKindRecord> find_folder_containing_path(std::vector<FolderKindRecord> folders,
                                                            std::string_view file_path);

// True as soon as one known item (map value with a `missing` member) is still present.
template <class KnownItems>
bool any_item_not_missing(const KnownItems& known) {
  for (const auto& [key, row] : known)
    if (row.missing != 1) return true;
  return false;
}

// A directory listing searched for subfolders by folded name. Closed when its
// end is reached; every later call answers none.
class FinalDirEntries {
 public:
  static Result<FinalDirEntries> open(const std::filesystem::path& dir);
  // The next subfolder (not a link to one) whose name is valid UTF-8 and
  // matches target by same_folded_path.
  std::optional<std::string> next(std::string_view target);

 private:
  explicit FinalDirEntries(std::filesystem::directory_iterator it) : it_(std::move(it)) {}
  std::optional<std::filesystem::directory_iterator> it_;
};

inline std::optional<std::string> next_final_dir_entry(FinalDirEntries& listing, std::string_view target) {
  return listing.next(target);
}

}  // namespace marlun
