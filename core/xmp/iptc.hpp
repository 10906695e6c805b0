#pragma once
// The keyword import's per-item bookkeeping and its one step per item.
//
// Which items were read lives in `iptc_state`, a table kept beside the
// library's versioned schema and made by whatever needs it first: a library
// that never had the import switched on never gets it. A row is deleted only
// with its item.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"

namespace marlun {

// The actor of the import's tag events: not the user's "local", so that a
// sidecar sync does not take keywords read from the photo for the user's edits.
inline constexpr std::string_view kIptcEditActor = "iptc";
// Items per pass.
inline constexpr std::int64_t kIptcBatchLimit = 200;

// The create-if-missing statement, on the writer connection.
Status ensure_iptc_state_table(LibraryDb& db);

// Queues the ids that name items (in one transaction), so the next pass reads
// them again whenever they were added.
Status queue_iptc_items(LibraryDb& db, std::span<const std::int64_t> ids);

// The item read (or given up); nothing for an unknown id.
Status mark_iptc_item_done(LibraryDb& db, std::int64_t item_id);

struct PendingIptcItem {
  std::int64_t id = 0;
  std::filesystem::path path;
  friend bool operator==(const PendingIptcItem&, const PendingIptcItem&) = default;
};

// Items to read, by id: queued ones, and those never looked at that were added
// at or after `since_ms`; present, not trashed, in online folders. At most
// max(limit, 0).
Result<std::vector<PendingIptcItem>> list_pending_iptc_items(LibraryDb& db, std::int64_t since_ms, std::int64_t limit);

// Reads the file's keywords, tags the item with them (actor "iptc") and marks
// it done; gives the keywords kept. A failure to store leaves the item pending.
Result<std::vector<std::string>> import_item_iptc_keywords(LibraryDb& db, std::int64_t item_id,
                                                           const std::filesystem::path& file);

}  // namespace marlun
