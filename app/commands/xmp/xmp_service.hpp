#pragma once
// The application's XMP services: the sidecar writer now; the sidecar
// read-back and the IPTC keyword pass are added to this class as they come.

#include "app/commands/items/item_services.hpp"
#include "app/runtime/services.hpp"

namespace marlun::app {

class XmpService : public XmpServices {
 public:
  Result<XmpWriteCounts> write_item_xmp_sidecars(LibraryDb& db, std::span<const std::int64_t> ids) override;

  // The IPTC keyword pass: none runs yet, so nothing is marked for it.
  bool iptc_pass_on() override;
  Status mark_iptc_pending(LibraryDb& db, std::span<const std::int64_t> ids) override;
};

// Puts an XmpService in place unless the caller already gave one.
void install_xmp_service(Services& services);

}  // namespace marlun::app
