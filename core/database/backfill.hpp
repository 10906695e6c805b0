#pragma once
// Facts measured after an item entered the library (dimensions, media probe,
// EXIF), the flags that mark an item as done, and the batches still waiting.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/database/row_readers.hpp"
#include "core/database/sqlite.hpp"

namespace marlun {

// The EXIF facts of one file.
struct ExifSummary {
  std::optional<std::string> camera{};
  std::optional<std::string> lens{};
  std::optional<double> focal_mm{};
  std::optional<double> aperture{};
  std::optional<std::string> shutter{};  // exposure time as text
  std::optional<std::int64_t> iso{};
  std::optional<std::string> taken_at{};  // capture time as text
};

// What media probing finds in one file.
struct MediaFacts {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::string> camera;
};

// An item still waiting for a pass, with the absolute path of its file.
struct PendingItem {
  std::int64_t id = 0;
  std::filesystem::path path;
  friend bool operator==(const PendingItem&, const PendingItem&) = default;
};

// Each store is one autocommit statement on the writer; an unknown id fails
// with NotFound "item <id>". Text facts are trimmed; blank ones count as absent.
Status set_item_dimensions(LibraryDb& db, std::int64_t item_id, std::uint32_t width, std::uint32_t height);
// Found facts replace stored ones, absent ones keep them; sets media_checked.
Status update_item_media_info(LibraryDb& db, std::int64_t item_id, const MediaFacts& facts);
// Replaces every EXIF column (absent clears it) but fills the camera only when
// none is stored; sets exif_checked.
Status update_item_exif(LibraryDb& db, std::int64_t item_id, const ExifSummary& exif);
Status mark_item_media_checked(LibraryDb& db, std::int64_t item_id);
Status mark_item_exif_checked(LibraryDb& db, std::int64_t item_id);

// The same stores on a connection the caller holds, for a batch of them in
// one transaction (store_backfill_batch).
Status set_item_dimensions(db::Connection& c, std::int64_t item_id, std::uint32_t width, std::uint32_t height);
Status update_item_media_info(db::Connection& c, std::int64_t item_id, const MediaFacts& facts);
Status update_item_exif(db::Connection& c, std::int64_t item_id, const ExifSummary& exif);
Status mark_item_media_checked(db::Connection& c, std::int64_t item_id);
Status mark_item_exif_checked(db::Connection& c, std::int64_t item_id);

// A pass's stores for one batch in one writer transaction: one commit for the
// batch, not one per item. store(c, i) writes item i; a NotFound item (gone
// since the batch was listed) is passed over. The first other failure ends
// the batch and is given back, what was stored before it committed. Asked
// before each item, keep_going false ends the batch as it stands. Gives the
// number of items stored.
Result<std::size_t> store_backfill_batch(LibraryDb& db, std::size_t count, const std::function<bool()>& keep_going,
                                         const std::function<Status(db::Connection&, std::size_t)>& store);

// Waiting items that are present, not trashed, and in online folders; items
// on network volumes last, then by id. A negative limit counts as 0.
Result<std::vector<PendingItem>> list_items_needing_media_check(LibraryDb& db, std::int64_t limit);
Result<std::vector<PendingItem>> list_items_needing_exif(LibraryDb& db, std::int64_t limit);

// Row reader of "i.id, f.path, i.rel_path".
std::optional<PendingItem> next_pending_item_row(db::Statement& st, RowError& error);

}  // namespace marlun
