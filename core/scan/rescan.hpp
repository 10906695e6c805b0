#pragma once
// Bringing one source folder of the library into step with the disk: a
// parallel walk, a comparison with the folder's items by path key and file
// identity, and batched writes. Items are never deleted, only marked missing,
// so ratings, tags and edits survive a disk that was not there.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/threads.hpp"
#include "core/database/library_db.hpp"
#include "core/scan/scan_filter.hpp"

namespace marlun::platform {
class VolumeProvider;
}

namespace marlun {

inline constexpr std::size_t kScanWriteBatch = 2000;
inline constexpr std::uint64_t kScanProgressEvery = 500;

// One file the walk found.
struct ScanEntry {
  std::string rel_path;  // below the folder root, valid UTF-8
  std::string name;
  std::string ext;  // lower-cased, without the dot; "" when none
  std::uint64_t size = 0;
  std::int64_t mtime_ms = 0;
  std::uint64_t dev = 0;    // 0 when not read
  std::uint64_t inode = 0;  // 0 when not read
  std::int64_t created_ms = 0;
  friend bool operator==(const ScanEntry&, const ScanEntry&) = default;
};

struct ScanStats {
  std::uint64_t files_seen = 0;
  std::uint64_t added = 0;
  std::uint64_t updated = 0;
  std::uint64_t removed = 0;
  std::uint64_t elapsed_ms = 0;
  friend bool operator==(const ScanStats&, const ScanStats&) = default;
};

// The walk's switches, fixed per folder before it starts.
struct ScanWalkOptions {
  bool skip_thumbnail_files = false;  // "import" folders
  bool bookmarks_only = false;        // "bookmarks" folders
  bool read_file_index = true;        // off on network folders
};

struct WalkResult {
  std::vector<ScanEntry> entries;       // in walk order
  std::vector<std::string> unreadable;  // relative paths whose items must not be marked missing
  // The first of those that went unread for a passing want of the system's
  // (no descriptor or memory to spare), with its error.
  std::optional<std::error_code> want;
};

// Called on the walking thread with the number of files collected so far.
using ScanProgress = std::function<void(std::uint64_t files)>;
// The sidecar read-back after a scan (item none) or a registration (one item).
// Empty when XMP sidecars are not handled: the step is skipped.
using XmpFolderSync = std::function<Status(LibraryDb&, std::int64_t folder_id, std::optional<std::int64_t> item_id)>;
// Tests make a directory unreadable through it (they run as root, so
// permissions cannot); returning an error makes the listing of dir fail.
using WalkFaultHook = std::function<std::optional<std::error_code>(const std::filesystem::path& dir)>;

// The parallel walk of one folder tree, entries filtered and identities read.
WalkResult walk_scan_folder(const std::filesystem::path& root, const ScanWalkOptions& options,
                            const ScanProgress& on_progress, const WalkFaultHook& fault = {});

// Holds the library's scan lock (folder_work_lock) for its whole run. The
// folder's items are read on one of `workers` while the tree is walked.
// on_writing is called after each batch of writes with the files collected,
// so that a job's progress goes on through the writes as through the walk.
Result<ScanStats> rescan_library_folder(Workers& workers, LibraryDb& db, const platform::VolumeProvider& volumes,
                                        std::int64_t folder_id, const ScanProgress& on_progress,
                                        const XmpFolderSync& xmp_sync = {}, const WalkFaultHook& fault = {},
                                        const ScanProgress& on_writing = {});

// A scan that adds many items against the library's size leaves the list
// indexes and the new items' search rows for later; this makes them. The
// post-scan passes call it first; a scan cut short is finished by the next
// open of the library.
Status finish_deferred_scan_writes(LibraryDb& db);

// "<dev>:<inode>", or "" when inode is 0.
std::string file_id_text(std::uint64_t dev, std::uint64_t inode);

}  // namespace marlun
