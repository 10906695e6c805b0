#pragma once
// The application's XMP services: the sidecar writer, the sidecar read-back
// and the switch and queue of the IPTC keyword pass.

#include <functional>
#include <memory>

#include "app/commands/items/item_services.hpp"
#include "app/runtime/services.hpp"

namespace marlun::app {

class XmpService : public XmpServices {
 public:
  // The volumes decide whether a folder is reachable before its sidecars are
  // read; none means the disks of this system. `iptc_on` tells whether the
  // keyword import is switched on; off without one.
  explicit XmpService(std::shared_ptr<const platform::VolumeProvider> volumes = {}, std::function<bool()> iptc_on = {});

  Result<XmpWriteCounts> write_item_xmp_sidecars(LibraryDb& db, std::span<const std::int64_t> ids) override;

  // The keyword import: re-analysed items are queued for its next pass.
  bool iptc_pass_on() override;
  Status mark_iptc_pending(LibraryDb& db, std::span<const std::int64_t> ids) override;

  // The read-back after a folder's rescan (its caller holds the scan lock)
  // and after one file's registration, whose failure is only logged.
  Result<XmpSyncStats> sync_folder_from_xmp(LibraryDb& db, std::int64_t folder_id) override;
  Status sync_item_from_xmp(LibraryDb& db, std::int64_t folder_id, std::int64_t item_id) override;

 private:
  std::shared_ptr<const platform::VolumeProvider> volumes_;
  std::function<bool()> iptc_on_;
};

// Puts an XmpService in place unless the caller already gave one.
void install_xmp_service(Services& services, std::function<bool()> iptc_on = {});

}  // namespace marlun::app
