#include "app/commands/scanning/folder_watcher.hpp"

namespace marlun::app {

Result<std::unique_ptr<WatcherHandle>> open_media_folder_watcher(const std::filesystem::path&, WatchChanges) {
  return std::unexpected(CoreError::watch("folder watching is not built yet"));
}

}  // namespace marlun::app
