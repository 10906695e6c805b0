#pragma once
// The application's XMP services: the sidecar writer now; the sidecar
// read-back and the IPTC keyword pass are added to this class as they come.

#include <memory>

#include "app/commands/items/item_services.hpp"
#include "app/runtime/services.hpp"

namespace marlun::app {

class XmpService : public XmpServices {
 public:
  // The volumes decide whether a folder is reachable before its sidecars are
  // read; none means the disks of this system.
  explicit XmpService(std::shared_ptr<const platform::VolumeProvider> volumes = {});

  Result<XmpWriteCounts> write_item_xmp_sidecars(LibraryDb& db, std::span<const std::int64_t> ids) override;

  // The IPTC keyword pass: none runs yet, so nothing is marked for it.
  bool iptc_pass_on() override;
  Status mark_iptc_pending(LibraryDb& db, std::span<const std::int64_t> ids) override;

  // The read-back after a folder's rescan (its caller holds the scan lock)
  // and after one file's registration, whose failure is only logged.
  Status sync_folder_from_xmp(LibraryDb& db, std::int64_t folder_id) override;
  Status sync_item_from_xmp(LibraryDb& db, std::int64_t folder_id, std::int64_t item_id) override;

 private:
  std::shared_ptr<const platform::VolumeProvider> volumes_;
};

// Puts an XmpService in place unless the caller already gave one.
void install_xmp_service(Services& services);

}  // namespace marlun::app
