/*
 * Validates and stores ratings and labels, and logs each write with its old and new value. The
 * value is checked before a transaction opens; inside it the old value is read, the row updated,
 * the event added and last, if asked, the sidecars requested. The single-item setters fail on a
 * missing item and write even when the value stays the same, while the batch setters skip both
 * cases. The batch forms prepare their three statements once and rebind them for each item.
 */
#include "core/editing/ratings.hpp"

#include <array>

#include <fmt/format.h>

#include "core/database/folder_locks.hpp"
#include "core/editing/edit.hpp"
#include "core/editing/event_payloads.hpp"
#include "core/editing/item_edits.hpp"
#include "core/json/strict.hpp"

namespace marlun {

namespace {

constexpr std::string_view kReadRating = "SELECT rating FROM items WHERE id=?";
constexpr std::string_view kWriteRating = "UPDATE items SET rating=? WHERE id=?";
constexpr std::string_view kReadLabel = "SELECT label FROM items WHERE id=?";
constexpr std::string_view kWriteLabel = "UPDATE items SET label=? WHERE id=?";

// The accepted labels, in exact lower-case spelling. "Red" and an empty text are refused; a label
// is cleared with nullopt.
constexpr std::array<std::string_view, 8> kLabels = {"red",  "orange", "yellow", "green",
                                                     "aqua", "blue",   "purple", "pink"};

// The type is unsigned, so just the upper bound can fail here: 5 passes, 6 is an invalid argument.
Status check_rating(std::uint8_t rating) {
  if (!is_valid_rating(rating)) return fail(CoreError::invalid_argument(fmt::format("rating {} not in 0..=5", rating)));
  return {};
}

// No label passes, because it means clearing.
Status check_label(const std::optional<std::string_view>& label) {
  if (label && !is_known_label(*label))
    return fail(CoreError::invalid_argument("unknown label " + json::debug_quoted(*label)));
  return {};
}

std::string rating_payload(std::int64_t from, std::int64_t to) { return json::to_json(RatingChange{from, to}, 32); }

std::string label_payload(const std::optional<std::string>& from, const std::optional<std::string_view>& to) {
  return json::to_json(TextChange{from, to ? std::optional<std::string>(*to) : std::nullopt}, 48);
}

// Takes a statement prepared from kInsertEvent and binds in its column order, so a batch can reuse
// one statement for all its records.
Status insert_event(db::Statement& insert, std::int64_t item_id, std::string_view kind, const std::string& payload,
                    std::int64_t at_ms) {
  const std::string actor = current_edit_actor();
  TRY_VOID(insert.execute(item_id, kind, payload, at_ms, actor));
  return {};
}

// An empty result means that the item does not exist. Binding afresh on each call lets a loop
// reuse the statement.
Result<std::optional<std::int64_t>> read_old_rating(db::Statement& read, std::int64_t item_id) {
  TRY_VOID(read.bind_args(item_id));
  return read.query_optional([](db::Row r) { return r.i64(0); });
}

// Outer optional: the item exists; inner: its label.
Result<std::optional<std::optional<std::string>>> read_old_label(db::Statement& read, std::int64_t item_id) {
  TRY_VOID(read.bind_args(item_id));
  return read.query_optional([](db::Row r) { return r.opt_text(0); });
}

}  // namespace

// Takes a wide integer so that a value can be tested before it is narrowed: 256 is refused here,
// but would already be 0 as a uint8_t.
bool is_valid_rating(std::int64_t rating) { return rating >= 0 && rating <= 5; }

bool is_known_label(std::string_view label) {
  for (auto l : kLabels)
    if (l == label) return true;
  return false;
}

Status set_item_rating(LibraryDb& db, std::int64_t item_id, std::uint8_t rating, SidecarAsk ask) {
  // Refuses a bad value before the writer is taken.
  TRY_VOID(check_rating(rating));
  return db.write_transaction([&](db::Connection& c) -> Status {
    TRY_VOID(refuse_hidden_item(c, item_id));
    auto read = TRY(c.prepare_cached(kReadRating));
    auto old = TRY(read_old_rating(read, item_id));
    // This check has to come before the update, which would change 0 rows for a missing item
    // without reporting an error.
    if (!old) return fail(CoreError::not_found(fmt::format("item {}", item_id)));
    auto update = TRY(c.prepare_cached(kWriteRating));
    TRY_VOID(update.execute(std::int64_t{rating}, item_id));
    auto insert = TRY(c.prepare_cached(kInsertEvent));
    // Logged without comparing: setting 3 on an item rated 3 adds a record from 3 to 3.
    // set_items_rating leaves such an item out.
    TRY_VOID(insert_event(insert, item_id, "rating", rating_payload(*old, rating), db.now_ms()));
    // Part of the transaction, so a failure here also undoes the rating and its event.
    if (ask == SidecarAsk::Yes) TRY_VOID(ask_for_sidecars(c, std::span(&item_id, 1)));
    return {};
  });
}

Result<std::uint64_t> set_items_rating(LibraryDb& db, std::span<const std::int64_t> item_ids, std::uint8_t rating,
                                       SidecarAsk ask) {
  TRY_VOID(check_rating(rating));
  return db.write_transaction([&](db::Connection& c) -> Result<std::uint64_t> {
    auto read = TRY(c.prepare_cached(kReadRating));
    auto update = TRY(c.prepare_cached(kWriteRating));
    auto insert = TRY(c.prepare_cached(kInsertEvent));
    const std::vector<std::int64_t> visible = TRY(visible_item_ids(c, item_ids));
    // One time for all records of the batch.
    const std::int64_t at_ms = db.now_ms();
    std::uint64_t changed = 0;
    for (std::int64_t id : visible) {
      auto old = TRY(read_old_rating(read, id));
      // For a new rating of 4 and items rated 4 and 2 plus an unknown id, the first and last are
      // skipped and the result is 1.
      if (!old || *old == rating) continue;
      TRY_VOID(update.execute(std::int64_t{rating}, id));
      TRY_VOID(insert_event(insert, id, "rating", rating_payload(*old, rating), at_ms));
      ++changed;
    }
    // The request covers the list as it was passed in, so it is made even when `changed` is 0.
    if (ask == SidecarAsk::Yes) TRY_VOID(ask_for_sidecars(c, item_ids));
    return changed;
  });
}

Status set_item_label(LibraryDb& db, std::int64_t item_id, std::optional<std::string_view> label, SidecarAsk ask) {
  TRY_VOID(check_label(label));
  return db.write_transaction([&](db::Connection& c) -> Status {
    TRY_VOID(refuse_hidden_item(c, item_id));
    auto read = TRY(c.prepare_cached(kReadLabel));
    auto old = TRY(read_old_label(read, item_id));
    if (!old) return fail(CoreError::not_found(fmt::format("item {}", item_id)));
    auto update = TRY(c.prepare_cached(kWriteLabel));
    // An empty optional is bound as NULL, which clears the label.
    TRY_VOID(update.execute(label, item_id));
    auto insert = TRY(c.prepare_cached(kInsertEvent));
    TRY_VOID(insert_event(insert, item_id, "label", label_payload(*old, label), db.now_ms()));
    if (ask == SidecarAsk::Yes) TRY_VOID(ask_for_sidecars(c, std::span(&item_id, 1)));
    return {};
  });
}

Result<std::uint64_t> set_items_label(LibraryDb& db, std::span<const std::int64_t> item_ids,
                                      std::optional<std::string_view> label, SidecarAsk ask) {
  TRY_VOID(check_label(label));
  return db.write_transaction([&](db::Connection& c) -> Result<std::uint64_t> {
    auto read = TRY(c.prepare_cached(kReadLabel));
    auto update = TRY(c.prepare_cached(kWriteLabel));
    auto insert = TRY(c.prepare_cached(kInsertEvent));
    const std::vector<std::int64_t> visible = TRY(visible_item_ids(c, item_ids));
    const std::int64_t at_ms = db.now_ms();
    std::uint64_t changed = 0;
    for (std::int64_t id : visible) {
      auto old = TRY(read_old_label(read, id));
      if (!old) continue;
      const auto& before = *old;
      // Unchanged means that both are absent or both hold the same text. Comparing has_value first
      // keeps the dereferences valid; "red" to none differs at that first test and is written.
      if (before.has_value() == label.has_value() && (!label || *before == *label)) continue;
      TRY_VOID(update.execute(label, id));
      TRY_VOID(insert_event(insert, id, "label", label_payload(before, label), at_ms));
      ++changed;
    }
    if (ask == SidecarAsk::Yes) TRY_VOID(ask_for_sidecars(c, item_ids));
    return changed;
  });
}

Result<std::int64_t> get_item_rating(db::Connection& c, std::int64_t item_id) {
  auto read = TRY(c.prepare_cached(kReadRating));
  TRY_VOID(read.bind_args(item_id));
  // query_row, unlike the query_optional used above, turns a missing row into an error.
  return read.query_row([](db::Row r) { return r.i64(0); });
}

}  // namespace marlun
