#include "app/commands/xmp/xmp_service.hpp"

namespace marlun::app {

Result<XmpWriteCounts> XmpService::write_item_xmp_sidecars(LibraryDb& db, std::span<const std::int64_t> ids) {
  return marlun::write_item_xmp_sidecars(db, ids);
}

bool XmpService::iptc_pass_on() { return false; }

Status XmpService::mark_iptc_pending(LibraryDb& db, std::span<const std::int64_t> ids) {
  (void)db;
  (void)ids;
  return {};
}

void install_xmp_service(Services& services) {
  if (!services.xmp) services.xmp = std::make_shared<XmpService>();
}

}  // namespace marlun::app
