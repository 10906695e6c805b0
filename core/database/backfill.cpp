/*
 * Stores measured facts on item rows and lists the items whose checked flags are still 0. Each
 * store exists twice: the form taking a Connection runs the UPDATE, and the form taking the
 * LibraryDb wraps it in a write of its own. A pass lists pending items, measures them, and can
 * store the results through store_backfill_batch, which calls the Connection forms inside one
 * transaction. Setting a checked flag is what takes an item off its list.
 */
#include "core/database/backfill.hpp"

#include <algorithm>
#include <string_view>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

#include "core/database/folders.hpp"
#include "core/database/items.hpp"

namespace marlun {

namespace {

// Trimmed of Unicode white space; nothing when blank.
std::optional<std::string_view> clean_fact_text(const std::optional<std::string>& text) {
  // The result is a view into `text`, so the string must outlive it. For " ab " begin stops at 1
  // and end at 3, which leaves "ab".
  if (!text) return std::nullopt;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text->data());
  const auto n = static_cast<std::int32_t>(text->size());
  std::int32_t begin = 0;
  while (begin < n) {
    std::int32_t next = begin;
    UChar32 c;
    // Steps by whole code points, since white space such as U+3000 takes three bytes. Malformed
    // bytes decode as U+FFFD, which is not white space, so they end the trimming and are kept.
    U8_NEXT_OR_FFFD(s, next, n, c);
    if (!u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = n;
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c;
    // Bounded by begin, so the backward walk cannot enter what the forward walk has already cut
    // off.
    U8_PREV_OR_FFFD(s, begin, prev, c);
    if (!u_isUWhiteSpace(c)) break;
    end = prev;
  }
  if (begin == end) return std::nullopt;
  return std::string_view(*text).substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// Runs one UPDATE; no changed row means no such item.
template <class... A>
Status update_item(db::Connection& c, std::int64_t item_id, std::string_view sql, const A&... args) {
  auto st = TRY(c.prepare_cached(sql));
  // SQLite counts a matched row as changed even when its values stay the same, so storing equal
  // facts again is not mistaken for a missing item.
  const std::int64_t changed = TRY(st.execute(args...));
  if (changed == 0) return fail(CoreError::not_found(fmt::format("item {}", item_id)));
  return {};
}

Result<std::vector<PendingItem>> list_pending_items(LibraryDb& db, std::string_view flag_condition,
                                                    std::int64_t limit) {
  std::vector<std::int64_t> offline;
  for (const auto& [id, path] : TRY(list_folder_paths(db)))
    if (!is_folder_online(db, id)) offline.push_back(id);

  std::string placeholders;
  // Three offline folders give "?,?,?". With none the list stays empty, and SQLite accepts NOT IN
  // () as true for every row.
  for (std::size_t k = 0; k < offline.size(); ++k) placeholders += k ? ",?" : "?";
  // flag_condition becomes part of the SQL as it stands, so it must be fixed text like the
  // literals passed at the end of the file. The comparison with 'network' yields 0 or 1, which
  // sorts network items last.
  const std::string sql = fmt::format(
      "SELECT i.id, f.path, i.rel_path FROM items i JOIN folders f ON f.id=i.folder_id\n"
      "                  WHERE {} AND i.missing=0 AND i.trashed_at_ms IS NULL\n"
      "                    AND f.id NOT IN ({})\n"
      "                  ORDER BY (f.volume_kind='network'), i.id LIMIT ?",
      flag_condition, placeholders);

  std::vector<db::Param> params(offline.begin(), offline.end());
  // The limit is bound last because its placeholder follows those of the folders. SQLite reads a
  // negative LIMIT as no limit at all, so -1 is raised to 0 here.
  params.emplace_back(std::max<std::int64_t>(limit, 0));

  return db.read([&](db::Connection& c) -> Result<std::vector<PendingItem>> {
    auto st = TRY(c.prepare(sql));
    TRY_VOID(st.bind(params));
    return collect_rows(st, next_pending_item_row);
  });
}

}  // namespace

std::optional<PendingItem> next_pending_item_row(db::Statement& st, RowError& error) {
  // Columns are read by position, so a query using this reader must select id, folder path and
  // relative path in that order. The text views serve only to build the path, which owns its text.
  return next_mapped_row(st, error, [](const db::Row& row) -> Result<PendingItem> {
    const std::string_view folder = TRY(row.text_view(1));
    const std::string_view rel = TRY(row.text_view(2));
    PendingItem p;
    p.id = TRY(row.i64(0));
    p.path = join_item_path(folder, rel);
    return p;
  });
}

Status set_item_dimensions(db::Connection& c, std::int64_t item_id, std::uint32_t width, std::uint32_t height) {
  return update_item(c, item_id, "UPDATE items SET width=?, height=? WHERE id=?", width, height, item_id);
}

Status update_item_media_info(db::Connection& c, std::int64_t item_id, const MediaFacts& facts) {
  // An absent fact is bound as NULL and COALESCE falls back to the column: a stored width of 800
  // stays 800 when the probe found none.
  return update_item(c, item_id,
                     "UPDATE items SET width=COALESCE(?1,width), height=COALESCE(?2,height),\n"
                     "                        duration_ms=COALESCE(?3,duration_ms), camera=COALESCE(?4,camera), "
                     "media_checked=1\n"
                     "                  WHERE id=?5",
                     facts.width, facts.height, facts.duration_ms, clean_fact_text(facts.camera), item_id);
}

Status update_item_exif(db::Connection& c, std::int64_t item_id, const ExifSummary& exif) {
  // The camera's COALESCE runs the other way round from update_item_media_info: here the stored
  // value wins over the new one. The other columns are assigned directly, so an absent fact clears
  // them.
  return update_item(c, item_id,
                     "UPDATE items SET lens=?1, focal_mm=?2, aperture=?3, shutter=?4, iso=?5, taken_at=?6,\n"
                     "                        camera=COALESCE(camera, ?7), exif_checked=1 WHERE id=?8",
                     clean_fact_text(exif.lens), exif.focal_mm, exif.aperture, clean_fact_text(exif.shutter), exif.iso,
                     clean_fact_text(exif.taken_at), clean_fact_text(exif.camera), item_id);
}

Status mark_item_media_checked(db::Connection& c, std::int64_t item_id) {
  return update_item(c, item_id, "UPDATE items SET media_checked=1 WHERE id=?", item_id);
}

Status mark_item_exif_checked(db::Connection& c, std::int64_t item_id) {
  return update_item(c, item_id, "UPDATE items SET exif_checked=1 WHERE id=?", item_id);
}

Status set_item_dimensions(LibraryDb& db, std::int64_t item_id, std::uint32_t width, std::uint32_t height) {
  // The argument type picks the overload: with a Connection this calls the store above and does
  // not recurse.
  return db.write([&](db::Connection& c) { return set_item_dimensions(c, item_id, width, height); });
}

Status update_item_media_info(LibraryDb& db, std::int64_t item_id, const MediaFacts& facts) {
  return db.write([&](db::Connection& c) { return update_item_media_info(c, item_id, facts); });
}

Status update_item_exif(LibraryDb& db, std::int64_t item_id, const ExifSummary& exif) {
  return db.write([&](db::Connection& c) { return update_item_exif(c, item_id, exif); });
}

Status mark_item_media_checked(LibraryDb& db, std::int64_t item_id) {
  return db.write([&](db::Connection& c) { return mark_item_media_checked(c, item_id); });
}

Status mark_item_exif_checked(LibraryDb& db, std::int64_t item_id) {
  return db.write([&](db::Connection& c) { return mark_item_exif_checked(c, item_id); });
}

Result<std::size_t> store_backfill_batch(LibraryDb& db, std::size_t count, const std::function<bool()>& keep_going,
                                         const std::function<Status(db::Connection&, std::size_t)>& store) {
  // Held outside the lambda so that a failed store can still return the count and let the earlier
  // items commit, instead of failing the transaction.
  std::optional<CoreError> failed;
  auto committed = db.write_transaction([&](db::Connection& c) -> Result<std::size_t> {
    std::size_t stored = 0;
    // With five items, where item 1 is NotFound and item 3 fails otherwise, items 0 and 2 are
    // stored, item 4 is not tried, and the caller gets item 3's error.
    for (std::size_t i = 0; i < count && keep_going(); ++i) {
      Status written = store(c, i);
      if (written) {
        ++stored;
      } else if (!written.error().is(CoreError::Kind::NotFound)) {
        // What came before it stays; a failure that ended the transaction itself
        // fails the commit, and the cause is what the caller hears.
        failed = std::move(written).error();
        break;
      }
    }
    return stored;
  });
  // Checked before the commit's own result, so the first cause wins; the number of items stored is
  // not reported then.
  if (failed) return fail(std::move(*failed));
  return committed;
}

// Storing dimensions alone leaves an item on this list. A pass that finds nothing in a file has to
// call mark_item_media_checked, or the same item is listed again.
Result<std::vector<PendingItem>> list_items_needing_media_check(LibraryDb& db, std::int64_t limit) {
  return list_pending_items(db, "i.media_checked=0", limit);
}

Result<std::vector<PendingItem>> list_items_needing_exif(LibraryDb& db, std::int64_t limit) {
  return list_pending_items(db, "i.exif_checked=0", limit);
}

}  // namespace marlun
