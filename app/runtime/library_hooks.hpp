#pragma once
// Entry points that scanning, folder watching and library maintenance give the
// application's services. Without them scans and watchers are not started, a
// dropped file cannot be registered and a merge is refused.

#include <cstdint>
#include <expected>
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

struct FolderScanHooks {
  // One complete scan of a folder, with its own events.
  std::function<void(Application&, const SessionHandle&, std::int64_t folder_id)> run_folder_scan;
  // A debounced recursive watcher; on_changes gets the media changes of each
  // batch (possibly none), on the watcher's thread, which the workers lend.
  std::function<Result<std::unique_ptr<WatcherHandle>>(Workers&, const std::filesystem::path&, WatchChanges on_changes)>
      open_folder_watcher;
  // Replaces the session's auto-import watcher; the error text is reported.
  std::function<std::expected<void, std::string>(Application&, const SessionHandle&)> start_auto_import_watcher;
  RegisterFilePath register_file_path;
};

// The merge's own records, as the library core reports them.
using marlun::MergeReport;
using marlun::OtherLibraryScope;

using MergeProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

struct LibraryMergeHooks {
  // Backs the receiving library up, then merges the other file into it.
  std::function<Result<MergeReport>(LibraryDb&, const std::filesystem::path& other, const MergeProgress&)>
      merge_library_into;
  // Copies the open library to temp_copy (in a private folder that the caller
  // removes), prunes it to the scope and merges it into the target.
  std::function<Result<MergeReport>(LibraryDb&, const std::filesystem::path& target, const OtherLibraryScope&,
                                    const std::filesystem::path& temp_copy)>
      copy_library_subset;
};

}  // namespace marlun::app
