#pragma once
// The application's XMP services: the sidecar writer now; the sidecar
// read-back and the IPTC keyword pass are added to this class as they come.

#include <functional>

#include "app/commands/items/item_services.hpp"
#include "app/runtime/services.hpp"

namespace marlun::app {

class XmpService : public XmpServices {
 public:
  // `iptc_on` tells whether the keyword import is switched on; off without one.
  explicit XmpService(std::function<bool()> iptc_on = {}) : iptc_on_(std::move(iptc_on)) {}

  Result<XmpWriteCounts> write_item_xmp_sidecars(LibraryDb& db, std::span<const std::int64_t> ids) override;

  // The keyword import: re-analysed items are queued for its next pass.
  bool iptc_pass_on() override;
  Status mark_iptc_pending(LibraryDb& db, std::span<const std::int64_t> ids) override;

 private:
  std::function<bool()> iptc_on_;
};

// Puts an XmpService in place unless the caller already gave one.
void install_xmp_service(Services& services, std::function<bool()> iptc_on = {});

}  // namespace marlun::app
