#pragma once
// The library's rating, colour label and tags of items, written into their
// XMP sidecars. Everything else in a sidecar is kept; sidecars that already
// hold the library's values are left untouched; and the time of each written
// sidecar is stored in `xmp_mtime_ms`, so the read-back does not take the
// library's own writes for outside edits.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/xmp/sidecar_file.hpp"
#include "core/xmp/xmp_read_back.hpp"

namespace marlun {

// A source folder some of whose sidecars wait for a later try (a full or
// read-only disk), with the first failure's reason.
struct XmpFolderWait {
  std::int64_t folder_id = 0;
  std::string folder;  // its path
  std::string reason;
  friend bool operator==(const XmpFolderWait&, const XmpFolderWait&) = default;
};

struct XmpWriteCounts {
  std::uint64_t written = 0;             // sidecar files replaced or created
  std::uint64_t failed = 0;              // sidecars given up: unreadable, not editable, not writable, changed meanwhile
  std::vector<XmpFolderWait> waiting;    // one per folder, in the order met
  std::uint64_t read_back = 0;           // sidecars another program saved, read back before they were written
  std::vector<XmpConflict> conflicts{};  // values those saves changed that the library had changed too
  friend bool operator==(const XmpWriteCounts&, const XmpWriteCounts&) = default;
};

// Holds the library's sidecar write lock for the whole call. A sidecar that
// another program saved since the library last wrote or read it is read
// back first (with reading switched on), as the sync would read it, so its
// changes are not written over. Items that are
// unknown, missing, in an offline folder or one of kind "import", or whose
// relative path leaves their folder, are skipped without counting. A problem
// with one sidecar is counted in `failed` and warned about; only database
// errors fail the call (sidecars already written stay). The caller has
// already looked at the library's write switch.
Result<XmpWriteCounts> write_item_xmp_sidecars(LibraryDb& db, std::span<const std::int64_t> ids,
                                               const SidecarFileSeams& seams = {});

// The write switch, then the writer: 0 without ids or with writing off.
// Failures of single sidecars are not passed on.
Result<std::uint64_t> write_xmp_if_enabled(LibraryDb& db, std::span<const std::int64_t> ids);

}  // namespace marlun
