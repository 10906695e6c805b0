/*
 * Writes single columns of an item row and keeps two stores in step with it: the full-text row in
 * items_fts and the events log. The title, note and url setters share one path inside a write
 * transaction: lock check, read of the old value, comparison, update, rebuild of the search row
 * from the tables, then the event. The order matters, because the rebuild reads back what the
 * update has just stored and the event needs the value from before it. The trash, palette, colour
 * and viewed-time writers leave the search row alone, since it holds none of those values.
 */
#include "core/editing/item_edits.hpp"

#include <fmt/format.h>

#include "core/database/folder_locks.hpp"
#include "core/database/row_readers.hpp"
#include "core/editing/edit.hpp"
#include "core/editing/event_payloads.hpp"
#include "core/records/library_rows.hpp"
#include "core/text/text_util.hpp"

namespace marlun {

namespace {

CoreError item_not_found(std::int64_t id) { return CoreError::not_found(fmt::format("item {}", id)); }

// An absent side stays null in the payload, so a title that was never set can be told from an
// empty text. The view is copied because TextChange holds owned strings.
std::string text_change_payload(const std::optional<std::string>& from, const std::optional<std::string_view>& to) {
  return json::to_json(TextChange{from, to ? std::optional<std::string>(*to) : std::nullopt}, 64);
}

// Folds the fields, then adds the row. It removes nothing, so the caller must have deleted the old
// row or know that there is none.
Status insert_search_row(db::Connection& c, std::int64_t item_id, const ItemSearchFields& f) {
  return add_folded_search_row(c, item_id, fold_item_search_row(f));
}

// The search row's rowid is the item id. Deleting a row that does not exist counts as success,
// which lets a rebuild start here without a check.
Status delete_search_row(db::Connection& c, std::int64_t item_id) {
  auto del = TRY(c.prepare_cached("DELETE FROM items_fts WHERE rowid=?"));
  TRY_VOID(del.execute(item_id));
  return {};
}

}  // namespace

// The arguments are bound in the column order of kInsertEvent; change the two together.
Status append_item_event(db::Connection& c, std::int64_t item_id, std::string_view kind, std::string_view payload_json,
                         std::int64_t at_ms, std::string_view actor) {
  auto st = TRY(c.prepare_cached(kInsertEvent));
  TRY_VOID(st.execute(item_id, kind, payload_json, at_ms, actor));
  return {};
}

// Looks up the actor on each call. A loop over many items can read it once and call
// append_item_event, as set_items_trashed does.
Status log_item_event(db::Connection& c, std::int64_t item_id, std::string_view kind, std::string_view payload_json,
                      std::int64_t at_ms) {
  return append_item_event(c, item_id, kind, payload_json, at_ms, current_edit_actor());
}

Result<std::vector<EventRecord>> load_item_events(LibraryDb& db, std::int64_t item_id, std::int64_t limit) {
  return db.read([&](db::Connection& c) -> Result<std::vector<EventRecord>> {
    auto st = TRY(c.prepare_cached(
        "SELECT kind, payload_json, at_ms, actor FROM events WHERE item_id=? ORDER BY at_ms DESC, id DESC LIMIT ?"));
    // SQLite takes a negative LIMIT as no limit at all, so -1 passed through would return the
    // whole log. Clamping to 0 makes it return nothing.
    TRY_VOID(st.bind_args(item_id, limit < 1 ? std::int64_t{0} : limit));
    return collect_rows(st, next_event_row);
  });
}

// Reads the values back through the given connection, so it has to run after the caller's changes
// to the item, its tags or its comments, and inside the same transaction to see them.
Status refresh_item_search_row(db::Connection& c, std::int64_t item_id) {
  TRY_VOID(delete_search_row(c, item_id));
  auto sel = TRY(c.prepare_cached("SELECT name, title, note, url FROM items WHERE id=?"));
  TRY_VOID(sel.bind_args(item_id));
  struct Fields {
    std::string name, title, note, url;
  };
  auto fields = TRY(sel.query_optional([](db::Row r) -> Result<Fields> {
    Fields f;
    f.name = TRY(r.text(0));
    // The title is the one nullable column of the four; NULL is indexed as an empty text.
    f.title = TRY(r.opt_text(1)).value_or("");
    f.note = TRY(r.text(2));
    f.url = TRY(r.text(3));
    return f;
  }));
  // The delete above has already run, so stopping here is what leaves a vanished item without a
  // search row.
  if (!fields) return {};
  auto tags_st = TRY(c.prepare_cached(
      "SELECT t.name FROM item_tags it JOIN tags t ON t.id=it.tag_id WHERE it.item_id=? ORDER BY t.id"));
  TRY_VOID(tags_st.bind_args(item_id));
  const auto tags = TRY(collect_text_column(tags_st));
  auto comments_st = TRY(c.prepare_cached("SELECT text FROM comments WHERE item_id=? ORDER BY id"));
  TRY_VOID(comments_st.bind_args(item_id));
  const auto comments = TRY(collect_text_column(comments_st));
  return insert_search_row(c, item_id, {fields->name, fields->title, fields->note, fields->url, tags, comments});
}

// The old row goes first, so the insert never meets one with the same rowid.
Status write_item_search_row(db::Connection& c, std::int64_t item_id, const ItemSearchFields& fields) {
  TRY_VOID(delete_search_row(c, item_id));
  return insert_search_row(c, item_id, fields);
}

Status add_item_search_row(db::Connection& c, std::int64_t item_id, const ItemSearchFields& fields) {
  return insert_search_row(c, item_id, fields);
}

Status set_item_title(LibraryDb& db, std::int64_t item_id, std::optional<std::string_view> title) {
  // Stays empty both for a null title and for one of white space alone, and is then bound as NULL:
  // "  Sea " becomes "Sea", "   " becomes NULL. It is a view into the caller's text, used until
  // the transaction returns.
  std::optional<std::string_view> next;
  if (title) {
    auto trimmed = trim_unicode_white_space(*title);
    if (!trimmed.empty()) next = trimmed;
  }
  return db.write_transaction([&](db::Connection& c) -> Status {
    TRY_VOID(refuse_hidden_item(c, item_id));
    auto read = TRY(c.prepare_cached("SELECT title FROM items WHERE id=?"));
    TRY_VOID(read.bind_args(item_id));
    auto stored = TRY(read.query_optional([](db::Row r) { return r.opt_text(0); }));
    // Two levels of optional: the outer one is empty when no row has this id, the inner one when
    // the row exists but its title is NULL.
    if (!stored) return fail(item_not_found(item_id));
    const std::optional<std::string>& old = *stored;
    // Comparing has_value first keeps both dereferences valid. NULL to NULL and "Sea" to "Sea"
    // stop here without a write or an event; NULL to "Sea" goes on.
    if (old.has_value() == next.has_value() && (!old || *old == *next)) return {};
    auto update = TRY(c.prepare_cached("UPDATE items SET title=? WHERE id=?"));
    TRY_VOID(update.execute(next, item_id));
    TRY_VOID(refresh_item_search_row(c, item_id));
    return append_item_event(c, item_id, "title", text_change_payload(old, next), db.now_ms(), current_edit_actor());
  });
}

std::string_view item_text_column(ItemTextField field) { return field == ItemTextField::Note ? "note" : "url"; }

Status set_item_text_field(LibraryDb& db, std::int64_t item_id, ItemTextField field, std::string_view text) {
  const bool note = field == ItemTextField::Note;
  return db.write_transaction([&](db::Connection& c) -> Status {
    TRY_VOID(refuse_hidden_item(c, item_id));
    // A column name cannot be a bound parameter, so the choice is between two fixed statements.
    auto read = TRY(c.prepare_cached(note ? "SELECT note FROM items WHERE id=?" : "SELECT url FROM items WHERE id=?"));
    TRY_VOID(read.bind_args(item_id));
    // Read as plain text, not as an optional: a cleared note or url is an empty string, never
    // NULL.
    auto stored = TRY(read.query_optional([](db::Row r) { return r.text(0); }));
    if (!stored) return fail(item_not_found(item_id));
    if (*stored == text) return {};
    auto update =
        TRY(c.prepare_cached(note ? "UPDATE items SET note=? WHERE id=?" : "UPDATE items SET url=? WHERE id=?"));
    TRY_VOID(update.execute(text, item_id));
    TRY_VOID(refresh_item_search_row(c, item_id));
    // The column name doubles as the event kind, "note" or "url".
    return append_item_event(c, item_id, item_text_column(field),
                             text_change_payload(*stored, std::optional<std::string_view>(text)), db.now_ms(),
                             current_edit_actor());
  });
}

Status touch_item_viewed(LibraryDb& db, std::int64_t item_id) {
  return db.write([&](db::Connection& c) -> Status {
    TRY_VOID(refuse_hidden_item(c, item_id));
    auto update = TRY(c.prepare_cached("UPDATE items SET viewed_at_ms=? WHERE id=?"));
    auto changed = TRY(update.execute(db.now_ms(), item_id));
    // SQLite counts a matched row even if its value stays the same, so 0 means that no row has
    // this id.
    if (changed == 0) return fail(item_not_found(item_id));
    return {};
  });
}

Result<std::uint64_t> set_items_trashed(LibraryDb& db, std::span<const std::int64_t> item_ids, bool trash) {
  return db.write_transaction([&](db::Connection& c) -> Result<std::uint64_t> {
    // Time and actor are read once, so all records of one call carry the same values.
    const std::int64_t at_ms = db.now_ms();
    const std::string actor = current_edit_actor();
    // Both texts take the same two values, time and id. Restoring has no use for the time, so its
    // condition on ?1, which is never NULL here, is there to let one execute call serve both. The
    // test on trashed_at_ms makes an item already in the wanted state change 0 rows, so it is
    // neither logged nor counted, and an id given twice counts once.
    auto st = TRY(c.prepare_cached(
        trash ? "UPDATE items SET trashed_at_ms=? WHERE id=? AND trashed_at_ms IS NULL"
              : "UPDATE items SET trashed_at_ms=NULL WHERE id=?2 AND trashed_at_ms IS NOT NULL AND ?1 IS NOT NULL"));
    // Hidden items drop out of the list here instead of failing the whole call, unlike in the
    // single-item setters.
    const std::vector<std::int64_t> visible = TRY(visible_item_ids(c, item_ids));
    std::uint64_t changed = 0;
    for (std::int64_t id : visible) {
      if (TRY(st.execute(at_ms, id)) == 0) continue;
      TRY_VOID(append_item_event(c, id, trash ? "trash" : "restore", "{}", at_ms, actor));
      ++changed;
    }
    return changed;
  });
}

std::string palette_to_json(std::span<const PaletteColor> palette) {
  return json::to_json(std::vector<PaletteColor>(palette.begin(), palette.end()), 32 + palette.size() * 40);
}

Status save_item_palette(LibraryDb& db, std::int64_t item_id, std::span<const PaletteColor> palette) {
  // Built before the writer is entered, so serialising does not hold it up.
  const std::string text = palette_to_json(palette);
  return db.write([&](db::Connection& c) -> Status {
    TRY_VOID(refuse_hidden_item(c, item_id));
    auto update = TRY(c.prepare_cached("UPDATE items SET palette_json=? WHERE id=?"));
    if (TRY(update.execute(text, item_id)) == 0) return fail(item_not_found(item_id));
    return {};
  });
}

Status set_primary_rgb(LibraryDb& db, std::int64_t item_id, std::optional<Rgb8> rgb) {
  std::optional<std::string> stored;
  // {255, 0, 16} is stored as "[255,0,16]", the form parse_primary_rgb reads. Without a colour
  // `stored` stays empty and the column becomes NULL.
  if (rgb) stored = fmt::format("[{},{},{}]", (*rgb)[0], (*rgb)[1], (*rgb)[2]);
  // The payload carries just the new colour, so the old value is not read first.
  const std::string payload = json::to_json(PrimaryColorChange{rgb}, 32);
  return db.write_transaction([&](db::Connection& c) -> Status {
    TRY_VOID(refuse_hidden_item(c, item_id));
    auto update = TRY(c.prepare_cached("UPDATE items SET primary_rgb=? WHERE id=?"));
    if (TRY(update.execute(stored, item_id)) == 0) return fail(item_not_found(item_id));
    return append_item_event(c, item_id, "primary_color", payload, db.now_ms(), current_edit_actor());
  });
}

}  // namespace marlun
