/*
 * Forwards the XMP service interface to the core sidecar and sync functions and to the queue of
 * the IPTC pass. Its state is the volume provider, which both read-backs use, and the callback
 * behind the import switch.
 */
#include "app/commands/xmp/xmp_service.hpp"

#include <utility>

#include "app/commands/xmp/iptc_pass.hpp"
#include "core/xmp/xmp_sync.hpp"
#include "platform/os/volumes.hpp"

namespace marlun::app {

XmpService::XmpService(std::shared_ptr<const platform::VolumeProvider> volumes, std::function<bool()> iptc_on)
    : volumes_(volumes ? std::move(volumes) : platform::linux_volume_provider()), iptc_on_(std::move(iptc_on)) {}

Result<XmpWriteCounts> XmpService::write_item_xmp_sidecars(LibraryDb& db, std::span<const std::int64_t> ids) {
  return marlun::write_item_xmp_sidecars(db, ids);
}

// The callback is asked on every call and nothing is cached here. It is tested first because
// calling an empty std::function throws.
bool XmpService::iptc_pass_on() { return iptc_on_ && iptc_on_(); }

Status XmpService::mark_iptc_pending(LibraryDb& db, std::span<const std::int64_t> ids) {
  return queue_iptc_reanalysis(db, ids);
}

Result<XmpSyncStats> XmpService::sync_folder_from_xmp(LibraryDb& db, std::int64_t folder_id) {
  return marlun::sync_folder_from_xmp(db, *volumes_, folder_id);
}

Status XmpService::sync_item_from_xmp(LibraryDb& db, std::int64_t folder_id, std::int64_t item_id) {
  marlun::sync_item_from_xmp(db, *volumes_, folder_id, item_id);
  return {};
}

void install_xmp_service(Services& services, std::function<bool()> iptc_on) {
  if (!services.xmp) services.xmp = std::make_shared<XmpService>(services.volumes, std::move(iptc_on));
}

}  // namespace marlun::app
