#include "app/commands/scanning/folder_watcher.hpp"

#include <utility>

#include "platform/os/folder_watch.hpp"

namespace marlun::app {

namespace {

// Owns only the platform watcher, whose handler holds the root and the
// receiver of the changes: nothing of a library session, so dropping the
// handle at a library switch leaves no thread tied to the old library.
class MediaFolderWatcher final : public WatcherHandle {
 public:
  explicit MediaFolderWatcher(std::unique_ptr<platform::FolderWatch> watch) : watch_(std::move(watch)) {}

 private:
  std::unique_ptr<platform::FolderWatch> watch_;
};

}  // namespace

Result<std::unique_ptr<WatcherHandle>> open_media_folder_watcher(Workers& workers, const std::filesystem::path& root,
                                                                 WatchChanges on_changes) {
  auto watch =
      platform::open_folder_watch(workers, root, platform::kWatchDebounce,
                                  [root, on_changes = std::move(on_changes)](const platform::WatchBatch& batch) {
                                    if (on_changes) on_changes(handle_watch_events(root, batch));
                                  });
  if (!watch) return std::unexpected(CoreError::watch(watch.error()));
  return std::make_unique<MediaFolderWatcher>(std::move(*watch));
}

}  // namespace marlun::app
