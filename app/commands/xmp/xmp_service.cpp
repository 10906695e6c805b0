#include "app/commands/xmp/xmp_service.hpp"

#include "app/commands/xmp/iptc_pass.hpp"

namespace marlun::app {

Result<XmpWriteCounts> XmpService::write_item_xmp_sidecars(LibraryDb& db, std::span<const std::int64_t> ids) {
  return marlun::write_item_xmp_sidecars(db, ids);
}

bool XmpService::iptc_pass_on() { return iptc_on_ && iptc_on_(); }

Status XmpService::mark_iptc_pending(LibraryDb& db, std::span<const std::int64_t> ids) {
  return queue_iptc_reanalysis(db, ids);
}

void install_xmp_service(Services& services, std::function<bool()> iptc_on) {
  if (!services.xmp) services.xmp = std::make_shared<XmpService>(std::move(iptc_on));
}

}  // namespace marlun::app
