#include "platform/os/folder_watch.hpp"

namespace marlun::platform {

std::expected<std::unique_ptr<FolderWatch>, std::string> open_folder_watch(const std::filesystem::path&,
                                                                           std::chrono::milliseconds, WatchHandler) {
  return std::unexpected(std::string("folder watching is not built yet"));
}

}  // namespace marlun::platform
