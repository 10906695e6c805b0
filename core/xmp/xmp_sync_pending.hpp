#pragma once
// TEMPORARY: stands in for the settings and the sidecar writer until they are merged.
#include <cstdint>
#include <span>
#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
namespace marlun {
struct XmpWriteCounts {
  std::uint64_t written = 0;
  std::uint64_t failed = 0;
};
Result<XmpWriteCounts> write_item_xmp_sidecars(LibraryDb& db, std::span<const std::int64_t> ids);
}  // namespace marlun
