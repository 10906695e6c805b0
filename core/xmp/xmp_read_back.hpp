#pragma once
// One item's XMP record taken into the library, by the rules the sidecar
// sync and the sidecar writer share: what the record changes, what a local
// edit newer than the last sync keeps, and what an edit the library has yet
// to write into the sidecar keeps whatever the other program saved.

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/editing/tags.hpp"
#include "core/xmp/xmp_reader.hpp"
#include "core/xmp/xmp_scan.hpp"

namespace marlun {

// The newest library edit of each value of an item whose sidecar the library
// has yet to write.
struct UnwrittenEdits {
  std::optional<std::int64_t> rating, label, tags;
  // Taken after the newest edit that the sidecar's text is known to hold;
  // otherwise they are the edits since the item's last sync by their times.
  bool since_write = false;
};

// The folder's items that wait for their sidecar, with those edits: any
// actor's but the read-back's own, since what the read-back took in came
// from a sidecar already.
Result<std::unordered_map<std::int64_t, UnwrittenEdits>> load_unwritten_edits(LibraryDb& db, std::int64_t folder_id);

// The library's tags, read once per transaction and only when a change needs them.
struct ReadBackTags {
  std::optional<TagNameMap> map;
  Result<TagNameMap*> get(db::Connection& c);
};

struct ReadBackOutcome {
  bool read = false;        // the record changed the item's rating, label or tags
  bool conflict = false;    // a library edit met the record
  bool write_back = false;  // the sidecar is behind the library and is written again
  bool stamp = true;        // the record's time becomes the item's last sync
};

// Inside the caller's write transaction on `c`: the record's changes
// applied to the item as the actor "xmp". `local_edit` is the item's newest
// local edit, `unwritten` its edits still to be written, if any.
Result<ReadBackOutcome> read_back_record(LibraryDb& db, db::Connection& c, ReadBackTags& tags, const XmpScanItem& item,
                                         const XmpRecord& record, std::int64_t record_ms,
                                         std::optional<std::int64_t> local_edit, const UnwrittenEdits* unwritten);

// Whether the record differs from what the item holds now: the library's
// own text that the library has changed since is behind it.
Result<bool> record_differs(db::Connection& c, const XmpScanItem& item, const XmpRecord& record);

}  // namespace marlun
