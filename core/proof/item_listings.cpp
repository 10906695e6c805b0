/*
 * Read-only queries that join library items with their proofing data: regions, notes, star ratings
 * and the published albums they appear in. Each function binds its ids to one SQL statement and
 * collects the rows inside a database read. An item may stand in an album as a photo or as a
 * photo's twin, and the longer queries below take account of both.
 */
#include "core/proof/item_listings.hpp"

#include <algorithm>

#include "core/database/row_readers.hpp"

namespace marlun {

namespace {

// Regions drawn on the item as a photo and as a twin, in one list. The inner joins drop a region
// whose comment row is gone. ORDER BY uses column positions, first_seq and then remote_id, so both
// halves must keep the same columns in the same order.
constexpr std::string_view kRegionsSql =
    "SELECT r.remote_id, r.comment_id, r.x, r.y, r.w, r.h, r.shape, r.note, r.author, r.first_seq\n"
    "FROM proof_regions r JOIN comments c ON c.id=r.comment_id\n"
    "WHERE r.item_id=?1 AND r.removed=0\n"
    "UNION ALL\n"
    "SELECT r.remote_id, r.comment_id, r.x, r.y, r.w, r.h, r.shape, r.note, r.author, r.first_seq\n"
    "FROM proof_twin_regions r JOIN comments c ON c.id=r.comment_id\n"
    "WHERE r.item_id=?1 AND r.removed=0\n"
    "ORDER BY 10, 1";

// NULLIF turns a rating of 0 into NULL, so the best twin counts only when the photo's own item has
// no stars: own 0 with twins 3 and 4 gives 4, but own 2 with a twin 5 stays 2. The outer MAX
// leaves one row per item even if several photos of the album share it.
constexpr std::string_view kAlbumRatingsSql =
    "SELECT pp.item_id, MAX(COALESCE(NULLIF(i.rating, 0), (SELECT MAX(ti.rating) FROM proof_photo_twins t JOIN items "
    "ti ON ti.id = t.item_id WHERE t.photo_id = pp.id), 0)) FROM proof_photos pp JOIN items i ON i.id = pp.item_id "
    "WHERE pp.album_id = ? GROUP BY pp.item_id";

// The rating is that of the item asked for, while pp.item_id is the photo's own item, so for a
// twin the two belong to different items. DISTINCT folds the equal rows that arise when an item
// matches one photo in more than one way.
constexpr std::string_view kPublishedAlbumsSql =
    "SELECT DISTINCT pa.server_url, pa.remote_id, pa.id, pp.item_id, i.rating FROM items i JOIN proof_photos pp ON "
    "pp.item_id = i.id OR "
    "pp.id IN (SELECT t.photo_id FROM proof_photo_twins t WHERE t.item_id = i.id) JOIN proof_albums pa ON pa.id = "
    "pp.album_id WHERE i.id = ? AND pa.status IN ('published','closed') AND pa.remote_id IS NOT NULL AND pp.item_id "
    "IS NOT NULL";

}  // namespace

Result<std::vector<ItemProofRegion>> list_item_proof_regions(LibraryDb& db, std::int64_t item_id) {
  return db.read([&](db::Connection& c) -> Result<std::vector<ItemProofRegion>> {
    auto st = TRY(c.prepare(kRegionsSql));
    TRY_VOID(st.bind_args(item_id));
    return collect_rows(st, next_proof_region_row);
  });
}

Result<std::vector<std::string>> list_item_proof_notes(LibraryDb& db, std::int64_t item_id) {
  return db.read([&](db::Connection& c) -> Result<std::vector<std::string>> {
    // Comments with an x value are left out here. The id settles the order of notes made in the
    // same millisecond.
    auto st = TRY(c.prepare_cached(
        "SELECT text FROM comments WHERE item_id=? AND source='proof' AND x IS NULL ORDER BY created_ms, id"));
    TRY_VOID(st.bind_args(item_id));
    return collect_rows(st, next_text_row);
  });
}

Result<std::vector<std::int64_t>> list_items_with_proof_notes(LibraryDb& db) {
  return db.read([&](db::Connection& c) -> Result<std::vector<std::int64_t>> {
    // There is no test on x here, so an item can be listed although list_item_proof_notes finds
    // nothing for it.
    auto st = TRY(c.prepare_cached("SELECT DISTINCT item_id FROM comments WHERE source='proof' ORDER BY item_id"));
    TRY_VOID(st.bind_args());
    return collect_rows(st, next_id_row);
  });
}

Result<std::vector<ProofItemStars>> album_item_ratings(LibraryDb& db, std::int64_t album_id) {
  return db.read([&](db::Connection& c) -> Result<std::vector<ProofItemStars>> {
    auto st = TRY(c.prepare(kAlbumRatingsSql));
    TRY_VOID(st.bind_args(album_id));
    struct Raw {
      std::int64_t item_id;
      std::optional<std::int64_t> stars;
    };
    const auto rows = TRY(st.collect([](db::Row r) -> Result<Raw> { return Raw{TRY(r.i64(0)), TRY(r.opt_i64(1))}; }));
    std::vector<ProofItemStars> out;
    // Items without stars are left out rather than reported as 0, and a stored 7 is reported as 5.
    for (const Raw& r : rows)
      if (r.stars && *r.stars > 0) out.push_back(ProofItemStars{r.item_id, std::min<std::int64_t>(*r.stars, 5)});
    return out;
  });
}

// For callers that already hold a connection. The statement is prepared once and bound again for
// each id, so rows follow the order of item_ids, and an id given twice yields its rows twice.
// Unlike album_item_ratings, a rating of 0 is kept. The first failing id fails the whole list.
Result<std::vector<ProofPublishedStars>> list_item_published_albums(db::Connection& c,
                                                                    std::span<const std::int64_t> item_ids) {
  std::vector<ProofPublishedStars> out;
  if (item_ids.empty()) return out;
  auto st = TRY(c.prepare_cached(kPublishedAlbumsSql));
  for (const std::int64_t id : item_ids) {
    TRY_VOID(st.bind_args(id));
    auto rows = TRY(st.collect([id](db::Row r) -> Result<ProofPublishedStars> {
      return ProofPublishedStars{TRY(r.text(0)),
                                 TRY(r.text(1)),
                                 TRY(r.i64(2)),
                                 TRY(r.i64(3)),
                                 std::clamp<std::int64_t>(TRY(r.i64(4)), 0, 5),
                                 id};
    }));
    std::move(rows.begin(), rows.end(), std::back_inserter(out));
  }
  return out;
}

Result<std::vector<ProofPublishedStars>> list_item_published_albums(LibraryDb& db,
                                                                    std::span<const std::int64_t> item_ids) {
  // An empty list is answered without starting a database read.
  if (item_ids.empty()) return std::vector<ProofPublishedStars>();
  return db.read([&](db::Connection& c) { return list_item_published_albums(c, item_ids); });
}

}  // namespace marlun
