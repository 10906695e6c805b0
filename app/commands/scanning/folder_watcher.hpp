#pragma once
// A source folder's or the auto-import folder's watcher: the platform's
// debounced batches, filtered to the changes that may concern media files.

#include <filesystem>
#include <memory>

#include "app/runtime/library_hooks.hpp"

namespace marlun::app {

// Its thread, "folder-watch", is one of `workers` (the application's threads).
Result<std::unique_ptr<WatcherHandle>> open_media_folder_watcher(Workers& workers, const std::filesystem::path& root,
                                                                 WatchChanges on_changes);

}  // namespace marlun::app
