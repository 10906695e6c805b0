#pragma once
// Ratings, colour labels and keywords that other programs wrote into XMP
// (sidecars, or packets inside JPEG, TIFF and DNG files), brought into the
// library for one source folder. Changes are logged with the actor "xmp".
//
// items.xmp_mtime_ms and items.xmp_stamp are the sync's memory of each
// sidecar: its time and stamp when last taken in. A sidecar is read again
// when either differs; its text's hash then tells whether it really changed.
// NULL means never synced, and the first sync only merges (positive rating,
// a label, added keywords). After that, what the last read took in
// (xmp_taken) is the ground each later read is judged against: the values
// the sidecar changed since come in, the library's own later edits of other
// values stay, a value changed on both sides is a conflict that the
// library's edit wins and the stats list, and keywords come and go one by
// one. With writing on, a sidecar behind the library is asked for in the
// same transaction and rewritten from the library after it.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/json/codec.hpp"
#include "core/xmp/xmp_read_back.hpp"

namespace marlun::platform {
class VolumeProvider;
}

namespace marlun {

inline constexpr std::size_t kXmpSyncGroup = 1000;  // items per write transaction

struct XmpSyncStats {
  std::uint64_t read = 0;       // items whose rating, label or tags changed
  std::uint64_t written = 0;    // sidecars rewritten from the library
  std::uint64_t conflicts = 0;  // items with a value changed both here and elsewhere
  std::uint64_t errors = 0;     // unreadable XMP plus failed rewrites
  std::uint64_t elapsed_ms = 0;
  // Each value of those items, the photo and the value kept (at most
  // kXmpConflictsListed in a reply; `conflicts` counts them all).
  std::vector<XmpConflict> conflicted{};
  friend bool operator==(const XmpSyncStats&, const XmpSyncStats&) = default;
};
constexpr auto json_record(const XmpSyncStats*) {
  using S = XmpSyncStats;
  return json::record<S>("struct XmpSyncStats", json::field<&S::read>("read"), json::field<&S::written>("written"),
                         json::field<&S::conflicts>("conflicts"), json::field<&S::errors>("errors"),
                         json::field<&S::elapsed_ms>("elapsedMs"), json::field<&S::conflicted>("conflicted"));
}

// A sync's reply and its event list at most this many conflicts.
inline constexpr std::size_t kXmpConflictsListed = 100;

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
