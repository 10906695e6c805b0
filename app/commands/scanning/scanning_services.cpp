/*
 * Fills the service slots that scanning provides and builds the callables that take sidecar
 * read-back into folder scans and single-file registration. Installing writes a slot only while it
 * is empty, so repeating it changes nothing.
 */
#include "app/commands/scanning/scanning_services.hpp"

#include <fmt/format.h>

#include "app/commands/items/item_services.hpp"
#include "app/commands/scanning/folder_watcher.hpp"
#include "app/commands/scanning/scan_job.hpp"
#include "app/runtime/application.hpp"
#include "core/base/diag.hpp"
#include "core/scan/bookmarks.hpp"
#include "core/scan/register_file.hpp"

namespace marlun::app {

XmpFolderSync xmp_folder_sync(std::shared_ptr<XmpServices> xmp, std::function<void(std::vector<XmpConflict>)> told) {
  if (!xmp) return {};
  // The closure shares ownership of the XMP service, so it stays usable after the caller's pointer
  // is gone.
  return [xmp = std::move(xmp), told = std::move(told)](LibraryDb& db, std::int64_t folder_id,
                                                        std::optional<std::int64_t> item) -> Status {
    // With an item given only that item is read back, and `told` is not called.
    if (item) return xmp->sync_item_from_xmp(db, folder_id, *item);
    XmpSyncStats stats = TRY(xmp->sync_folder_from_xmp(db, folder_id));
    // A failed folder sync has already returned through TRY, so conflicts are told only after a
    // sync that succeeded.
    if (told && !stats.conflicted.empty()) told(std::move(stats.conflicted));
    return {};
  };
}

void set_network_rewatch(Services& services) {
  if (services.network_rewatch) return;
  services.network_rewatch = [](Application& app, const SessionHandle& session) {
    // The job holds its own session handle but only a reference to the application, which must
    // outlive it.
    auto started =
        app.jobs().spawn("net-rewatch", [&app, session](std::stop_token) { rewatch_network_folders(app, session); });
    if (!started) diag::error("[scan]", fmt::format("spawn thread: {}", started.error()));
  };
}

RegisterFilePath file_registrar(const Services& services) {
  if (services.scanning.register_file_path) return services.scanning.register_file_path;
  return [sync = xmp_folder_sync(services.xmp)](LibraryDb& db, const std::filesystem::path& file) {
    return register_file_path(db, file, sync);
  };
}

void install_scanning(Services& services) {
  FolderScanHooks& hooks = services.scanning;
  if (!hooks.run_folder_scan) hooks.run_folder_scan = run_folder_scan;
  if (!hooks.open_folder_watcher) hooks.open_folder_watcher = open_media_folder_watcher;
  set_network_rewatch(services);
  if (services.bookmark_cover == nullptr) services.bookmark_cover = find_bookmark_cover;
}

}  // namespace marlun::app
