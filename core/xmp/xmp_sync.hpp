#pragma once
// Ratings, colour labels and keywords that other programs wrote into XMP
// (sidecars, or packets inside JPEG, TIFF and DNG files), brought into the
// library for one source folder. Changes are logged with the actor "xmp".
//
// items.xmp_mtime_ms is the sync's memory: the time of the XMP last taken
// into account. NULL means never synced, and the first sync only merges
// (positive rating, a label, added keywords); later syncs mirror the XMP.
// A local edit newer than both the last sync and the XMP keeps the library's
// values, and with writing on the sidecar is asked for in the same
// transaction and rewritten from the library after it. An edit whose sidecar
// the library has yet to write is never undone by a sidecar another program
// saved meanwhile: the values it changed stay, the others come in, and the
// sidecar is written with both.

#include <cstdint>
#include <optional>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/json/codec.hpp"

namespace marlun::platform {
class VolumeProvider;
}

namespace marlun {

inline constexpr std::size_t kXmpSyncGroup = 1000;  // items per write transaction

struct XmpSyncStats {
  std::uint64_t read = 0;       // items whose rating, label or tags changed
  std::uint64_t written = 0;    // sidecars rewritten after conflicts
  std::uint64_t conflicts = 0;  // items with local edits newer than their last sync
  std::uint64_t errors = 0;     // unreadable XMP plus failed rewrites
  std::uint64_t elapsed_ms = 0;
  friend bool operator==(const XmpSyncStats&, const XmpSyncStats&) = default;
};
constexpr auto json_record(const XmpSyncStats*) {
  using S = XmpSyncStats;
  return json::record<S>("struct XmpSyncStats", json::field<&S::read>("read"), json::field<&S::written>("written"),
                         json::field<&S::conflicts>("conflicts"), json::field<&S::errors>("errors"),
                         json::field<&S::elapsed_ms>("elapsedMs"));
}

// With an item id only that item of the folder is considered. Blocking; the
// caller decides about the scan lock (a folder rescan already holds it).
Result<XmpSyncStats> sync_folder_from_xmp(LibraryDb& db, const platform::VolumeProvider& volumes,
                                          std::int64_t folder_id, std::optional<std::int64_t> item_id = std::nullopt);

// The whole folder under the library's scan lock, so that it never overlaps
// a rescan or the removal of the folder.
Result<XmpSyncStats> sync_folder_from_xmp_locked(LibraryDb& db, const platform::VolumeProvider& volumes,
                                                 std::int64_t folder_id);

// One item, as a registration runs it; a failure is only logged.
void sync_item_from_xmp(LibraryDb& db, const platform::VolumeProvider& volumes, std::int64_t folder_id,
                        std::int64_t item_id);

}  // namespace marlun
