#pragma once
// What the application's services hold for scanning (app/commands/scanning/)
// and library maintenance: the steps tests replace, and the merge, which
// install_merging gives. Without a scan body no scan runs, without a folder
// watcher no source folder is watched, and without the merge it is refused.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/runtime/state.hpp"
#include "core/base/error.hpp"
#include "core/base/threads.hpp"
#include "core/database/items.hpp"
#include "core/database/library_db.hpp"
#include "core/merge/merge_types.hpp"
#include "core/scan/watch_filter.hpp"

namespace marlun::app {

class Application;

using WatchChanges = std::function<void(std::vector<WatchChange>)>;

// Adds or refreshes the item of one file inside a source folder.
using RegisterFilePath = std::function<Result<ItemRow>(LibraryDb&, const std::filesystem::path&)>;

// Scanning calls its own steps directly but for these, which tests replace:
// a test's application scans and watches nothing unless it gives them (or
// calls install_scanning, as the assembly does), counts scans, feeds a
// watcher's batches by hand or registers files without reading them.
struct FolderScanHooks {
  // One complete scan of a folder, with its own events.
  std::function<void(Application&, const SessionHandle&, std::int64_t folder_id)> run_folder_scan;
  // A debounced recursive watcher; on_changes gets the media changes of each
  // batch (possibly none), on the watcher's thread, which the workers lend.
  // The auto-import watcher falls back on scanning's own.
  std::function<Result<std::unique_ptr<WatcherHandle>>(Workers&, const std::filesystem::path&, WatchChanges on_changes)>
      open_folder_watcher;
  // Empty: scanning's own registration (file_registrar).
  RegisterFilePath register_file_path;
};

// The merge's own records, as the library core reports them.
using marlun::MergeOutcome;
using marlun::MergeReport;
using marlun::OtherLibraryScope;

using MergeProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

struct LibraryMergeHooks {
  // Backs the receiving library up, then merges the other file into it; a
  // merge that fails reports what it wrote before.
  std::function<MergeOutcome(LibraryDb&, const std::filesystem::path& other, const MergeProgress&)> merge_library_into;
  // Copies the open library to temp_copy (in a private folder that the caller
  // removes), prunes it to the scope and merges it into the target.
  std::function<Result<MergeReport>(LibraryDb&, const std::filesystem::path& target, const OtherLibraryScope&,
                                    const std::filesystem::path& temp_copy)>
      copy_library_subset;
};

}  // namespace marlun::app
