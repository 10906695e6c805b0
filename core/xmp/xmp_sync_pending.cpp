// TEMPORARY: see xmp_sync_pending.hpp.
#include "core/xmp/xmp_sync_pending.hpp"
namespace marlun {
Result<XmpWriteCounts> write_item_xmp_sidecars(LibraryDb&, std::span<const std::int64_t> ids) {
  return XmpWriteCounts{0, ids.size()};
}
}  // namespace marlun
