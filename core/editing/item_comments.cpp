/*
 * Reads and writes the comments table. Inserting and updating check the text and region first,
 * then open a transaction; deleting has no input to check. Inside its transaction each writer
 * finds the item concerned, changes the comment row, refreshes the item's search row and appends
 * an event under the calling thread's actor. An error at any step leaves the callback at once, so
 * the later steps do not run.
 */
#include "core/editing/item_comments.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/editing/edit.hpp"
#include "core/editing/event_payloads.hpp"
#include "core/editing/item_edits.hpp"
#include "core/text/text_util.hpp"
#include "core/text/utf8.hpp"

namespace marlun {

namespace {

// The result is a view of the trimmed text, not a copy, so the caller's buffer must stay alive
// until the write is done.
Result<std::string_view> checked_comment(std::string_view text, const std::optional<CommentRegion>& region) {
  auto trimmed = trim_unicode_white_space(text);
  if (trimmed.empty()) return fail(CoreError::invalid_argument("comment is empty"));
  // Counted after trimming, and the limit itself is allowed: 10000 characters between spaces pass,
  // 10001 do not.
  if (utf8::char_count(trimmed) > COMMENT_MAX_CHARS)
    return fail(CoreError::invalid_argument(fmt::format("comment longer than {} characters", COMMENT_MAX_CHARS)));
  if (region &&
      !(std::isfinite(region->x) && std::isfinite(region->y) && std::isfinite(region->w) && std::isfinite(region->h)))
    return fail(CoreError::invalid_argument("comment region has a non-finite number"));
  return trimmed;
}

// Without a region each of the four coordinates comes out empty, so they are stored or cleared
// together.
std::optional<double> part(const std::optional<CommentRegion>& r, float CommentRegion::*m) {
  if (!r) return std::nullopt;
  return static_cast<double>((*r).*m);
}

// Deletion passes no text, and the payload then leaves the "text" key out: id 7 gives just
// {"id":7}.
std::string id_text_payload(std::int64_t id, std::optional<std::string_view> text) {
  return json::to_json(CommentChange{id, text ? std::optional<std::string>(*text) : std::nullopt}, 64);
}

// The item of a comment, optionally among local comments only.
Result<std::optional<std::int64_t>> comment_item(db::Connection& c, std::int64_t comment_id, bool local_only) {
  auto st = TRY(c.prepare_cached(local_only ? "SELECT item_id FROM comments WHERE id=? AND source='local'"
                                            : "SELECT item_id FROM comments WHERE id=?"));
  TRY_VOID(st.bind_args(comment_id));
  return st.query_optional([](db::Row r) { return r.i64(0); });
}

CoreError comment_not_found(std::int64_t id) { return CoreError::not_found(fmt::format("comment {}", id)); }

}  // namespace

Result<std::vector<CommentRow>> load_item_comments(LibraryDb& db, std::int64_t item_id, bool local_only) {
  return db.read([&](db::Connection& c) -> Result<std::vector<CommentRow>> {
    // When ?2 is 0 the source test holds for every row; when it is 1 only local comments remain.
    // Ordering by id as well keeps comments of the same millisecond in a fixed order.
    auto st = TRY(c.prepare_cached(
        "SELECT id, text, x, y, w, h, created_ms FROM comments WHERE item_id=?1 AND (?2=0 OR source='local') "
        "ORDER BY created_ms, id"));
    TRY_VOID(st.bind_args(item_id, local_only ? 1 : 0));
    return collect_rows(st, next_comment_row);
  });
}

Result<std::int64_t> insert_comment(LibraryDb& db, std::int64_t item_id, std::string_view text,
                                    std::optional<CommentRegion> region) {
  auto body = TRY(checked_comment(text, region));
  return db.write_transaction([&](db::Connection& c) -> Result<std::int64_t> {
    auto exists = TRY(c.prepare_cached("SELECT 1 FROM items WHERE id=?"));
    TRY_VOID(exists.bind_args(item_id));
    // TRY passes on a database error; the optional left over tells whether the item exists.
    if (!TRY(exists.query_optional([](db::Row r) { return r.i64(0); })))
      return fail(CoreError::not_found(fmt::format("item {}", item_id)));
    // Read once, so the comment's created_ms and its event carry the same time.
    const std::int64_t at_ms = db.now_ms();
    auto ins = TRY(
        c.prepare_cached("INSERT INTO comments(item_id,text,x,y,w,h,created_ms,source) VALUES(?,?,?,?,?,?,?,'local')"));
    TRY_VOID(ins.execute(item_id, body, part(region, &CommentRegion::x), part(region, &CommentRegion::y),
                         part(region, &CommentRegion::w), part(region, &CommentRegion::h), at_ms));
    // Must be taken straight after the insert: it reports the connection's latest inserted row,
    // and another insert on c would replace it.
    const std::int64_t id = c.last_insert_rowid();
    TRY_VOID(refresh_item_search_row(c, item_id));
    TRY_VOID(append_item_event(c, item_id, "comment_added", id_text_payload(id, body), at_ms, current_edit_actor()));
    return id;
  });
}

Status update_item_comment(LibraryDb& db, std::int64_t comment_id, std::string_view text,
                           std::optional<CommentRegion> region) {
  auto body = TRY(checked_comment(text, region));
  return db.write_transaction([&](db::Connection& c) -> Status {
    // A comment from another source is reported as not found, just like an unknown id.
    auto item = TRY(comment_item(c, comment_id, true));
    if (!item) return fail(comment_not_found(comment_id));
    // Filters by id alone, relying on the lookup above, in the same transaction, to have ruled out
    // comments that are not local.
    auto up = TRY(c.prepare_cached("UPDATE comments SET text=?, x=?, y=?, w=?, h=? WHERE id=?"));
    TRY_VOID(up.execute(body, part(region, &CommentRegion::x), part(region, &CommentRegion::y),
                        part(region, &CommentRegion::w), part(region, &CommentRegion::h), comment_id));
    TRY_VOID(refresh_item_search_row(c, *item));
    return append_item_event(c, *item, "comment_updated", id_text_payload(comment_id, body), db.now_ms(),
                             current_edit_actor());
  });
}

Status delete_item_comment(LibraryDb& db, std::int64_t comment_id) {
  return db.write_transaction([&](db::Connection& c) -> Status {
    // The item id has to be read before the delete, because the comment row is what holds it and
    // both the search row and the event need it.
    auto item = TRY(comment_item(c, comment_id, false));
    if (!item) return fail(comment_not_found(comment_id));
    auto del = TRY(c.prepare_cached("DELETE FROM comments WHERE id=?"));
    TRY_VOID(del.execute(comment_id));
    TRY_VOID(refresh_item_search_row(c, *item));
    return append_item_event(c, *item, "comment_deleted", id_text_payload(comment_id, std::nullopt), db.now_ms(),
                             current_edit_actor());
  });
}

}  // namespace marlun
