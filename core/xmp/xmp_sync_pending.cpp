// TEMPORARY: see xmp_sync_pending.hpp.
#include "core/xmp/xmp_sync_pending.hpp"
#include "core/database/settings.hpp"
namespace marlun {
Result<XmpSettings> load_xmp_settings(LibraryDb& db) {
  return db.read([](db::Connection& c) -> Result<XmpSettings> {
    return XmpSettings{TRY(get_setting_flag(c, "xmp_read", true)), TRY(get_setting_flag(c, "xmp_write", false))};
  });
}
Result<XmpWriteCounts> write_item_xmp_sidecars(LibraryDb&, std::span<const std::int64_t> ids) {
  return XmpWriteCounts{0, ids.size()};
}
}  // namespace marlun
