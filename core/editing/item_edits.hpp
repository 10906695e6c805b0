#pragma once
// Single-field edits of items (title, note, link, viewed time, trash mark,
// palette, primary colour), the event-log append they share, and the upkeep
// of an item's full-text search row. The edits treat an item that a closed
// lock hides as a missing one.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/colour/palette.hpp"
#include "core/database/library_db.hpp"
#include "core/database/row_readers.hpp"
#include "core/database/search_rows.hpp"
#include "core/database/sqlite.hpp"

namespace marlun {

// The statement of one event-log record, for writers that prepare it once for many.
inline constexpr std::string_view kInsertEvent =
    "INSERT INTO events(item_id,kind,payload_json,at_ms,actor) VALUES(?,?,?,?,?)";

// One event-log record on the caller's connection (normally inside its transaction).
Status append_item_event(db::Connection& c, std::int64_t item_id, std::string_view kind, std::string_view payload_json,
                         std::int64_t at_ms, std::string_view actor);

// The same with the calling thread's actor.
Status log_item_event(db::Connection& c, std::int64_t item_id, std::string_view kind, std::string_view payload_json,
                      std::int64_t at_ms);

// The item's newest records first (equal times: the later record first); a
// limit below 1 gives none. A payload that is not JSON reads as null.
Result<std::vector<EventRecord>> load_item_events(LibraryDb& db, std::int64_t item_id, std::int64_t limit);

// Rebuilds the item's search row from its name, title, note, tags, link and
// every comment. An item without a row loses its search row.
Status refresh_item_search_row(db::Connection& c, std::int64_t item_id);

// The same row from fields the caller already holds (ItemSearchFields), for
// a caller that has just written them.
Status write_item_search_row(db::Connection& c, std::int64_t item_id, const ItemSearchFields& fields);
// The same for an item known to have no search row.
Status add_item_search_row(db::Connection& c, std::int64_t item_id, const ItemSearchFields& fields);

// White space trimmed; an empty title clears it. Equal titles write nothing.
Status set_item_title(LibraryDb& db, std::int64_t item_id, std::optional<std::string_view> title);

// The only two free-text columns of an item; the column name never comes from a caller.
enum class ItemTextField { Note, Url };
std::string_view item_text_column(ItemTextField field);
// Stores the text as given; an unchanged text writes nothing.
Status set_item_text_field(LibraryDb& db, std::int64_t item_id, ItemTextField field, std::string_view text);

// Sets viewed_at_ms to now; NotFound when no row changed. No event record.
Status touch_item_viewed(LibraryDb& db, std::int64_t item_id);

// Puts items into (trash) or takes them out of the library trash, in one
// transaction; the number of items changed. Files are never touched.
Result<std::uint64_t> set_items_trashed(LibraryDb& db, std::span<const std::int64_t> item_ids, bool trash);

// Stores the palette as JSON ("[]" when empty); no event record. NotFound for
// an unknown item.
Status save_item_palette(LibraryDb& db, std::int64_t item_id, std::span<const PaletteColor> palette);
std::string palette_to_json(std::span<const PaletteColor> palette);

using Rgb8 = std::array<std::uint8_t, 3>;
// "[r,g,b]" or NULL, with a "primary_color" event record every time.
Status set_primary_rgb(LibraryDb& db, std::int64_t item_id, std::optional<Rgb8> rgb);

}  // namespace marlun
