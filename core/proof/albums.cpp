/*
 * Creates proof albums from chosen library items, moves albums and photos through their states and
 * reads them back for listing. Creation plans and reads first, hashes files in parallel outside
 * any transaction, and only then inserts the album, its photos and their twins in one write
 * transaction. State changes are single updates whose count of changed rows tells a missing id
 * from success. Photo listings take a second query that attaches the twins by photo id, and the
 * pending list is filtered from the full one.
 */
#include "core/proof/albums.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include "core/base/diag.hpp"
#include "core/base/media_extensions.hpp"
#include "core/database/folder_locks.hpp"
#include "core/database/items.hpp"
#include "core/database/row_readers.hpp"
#include "core/hashes/quick_hash.hpp"
#include "core/json/writer.hpp"
#include "core/proof/planning.hpp"
#include "core/text/text_util.hpp"
#include "core/text/utf8.hpp"

namespace marlun {

namespace {

// JSON quoting escapes quotes and control characters, so an odd state name stays readable in an
// error message.
std::string quoted(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  return out;
}

bool is_one_of(std::string_view text, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), text) != names.end();
}

// What step 4 of the creation reads of a chosen picture's primary.
struct PrimaryFacts {
  std::int64_t id = 0;
  std::string path;
  bool missing = false;
  bool trashed = false;
  // Empty when the item has no stored hash, in which case the creation computes one from the file.
  std::optional<std::string> quick_hash;
};

Result<std::unordered_map<std::int64_t, PrimaryFacts>> read_primaries(db::Connection& c,
                                                                      const std::vector<std::int64_t>& ids) {
  // The ids travel as one JSON array that json_each unfolds into rows, so the same cached
  // statement serves a list of any length.
  auto st = TRY(c.prepare_cached(
      "SELECT i.id, f.path, i.rel_path, i.missing<>0, i.trashed_at_ms IS NOT NULL, i.quick_hash\n"
      "  FROM items i JOIN folders f ON f.id=i.folder_id WHERE i.id IN (SELECT value FROM json_each(?1))"));
  TRY_VOID(st.bind_args(join_ids_json(ids)));
  auto rows = TRY(st.collect([](db::Row r) -> Result<PrimaryFacts> {
    PrimaryFacts f;
    f.id = TRY(r.i64(0));
    f.path = join_item_path(TRY(r.text_view(1)), TRY(r.text_view(2)));
    f.missing = TRY(r.flag(3));
    f.trashed = TRY(r.flag(4));
    f.quick_hash = TRY(r.opt_text(5));
    return f;
  }));
  // An id without an item or folder row simply has no entry here, which the caller treats as an
  // item that does not exist.
  std::unordered_map<std::int64_t, PrimaryFacts> out;
  out.reserve(rows.size());
  for (auto& f : rows) {
    // The key is copied out before f is handed over to be moved from.
    const std::int64_t id = f.id;
    out.insert_or_assign(id, std::move(f));
  }
  return out;
}

// The settings as stored: no access code, "hearts" set where "quarn" is an object.
std::string prepared_settings_text(const json::Value& settings) {
  json::Value doc = settings;
  // This must come before the edits below, because the binary search for "hearts" needs the
  // members in name order.
  doc.normalize();
  if (doc.is_object()) {
    for (json::Member& m : doc.as_object()) {
      if (m.key == "album" && m.value.is_object()) {
        auto& members = m.value.as_object();
        std::erase_if(members, [](const json::Member& a) { return a.key == "accessCode"; });
      } else if (m.key == "quarn" && m.value.is_object()) {
        auto& members = m.value.as_object();
        auto it = std::lower_bound(members.begin(), members.end(), std::string_view("hearts"),
                                   [](const json::Member& a, std::string_view k) { return a.key < k; });
        if (it != members.end() && it->key == "hearts")
          it->value = json::Value(true);
        else
          members.insert(it, json::Member{"hearts", json::Value(true)});
      }
    }
  }
  return json::to_text(doc);
}

// The column positions are a contract with read_proof_album_row, and the NULL keeps the later ones
// in place. The counts overlap: a 'done' photo is in both the ready and the zoom-done count, and a
// 'ready' photo with an error is in both the ready and the zoom-failed count. The innermost SELECT
// sorts and limits the cover items before group_concat joins them.
constexpr std::string_view kAlbumRowSql =
    "SELECT a.id, a.remote_id, a.server_url, a.title, a.slug, a.url, NULL, a.settings_json, a.status, a.last_seq,\n"
    "       a.last_sync_ms, a.created_ms, a.published_ms,\n"
    "       (SELECT COUNT(*) FROM proof_photos p WHERE p.album_id=a.id),\n"
    "       (SELECT COUNT(*) FROM proof_photos p WHERE p.album_id=a.id AND p.state IN "
    "('ready','zoom_queued','done')),\n"
    "       (SELECT COUNT(*) FROM proof_photos p WHERE p.album_id=a.id AND p.state='failed'),\n"
    "       (SELECT COUNT(*) FROM proof_photos p WHERE p.album_id=a.id AND p.state='done'),\n"
    "       (SELECT COUNT(*) FROM proof_photos p WHERE p.album_id=a.id AND p.state='ready' AND p.error IS NOT NULL),\n"
    "       (SELECT group_concat(item_id) FROM (SELECT p.item_id FROM proof_photos p\n"
    "         WHERE p.album_id=a.id AND p.item_id IS NOT NULL ORDER BY p.sort_order, p.id LIMIT 4))\n"
    "  FROM proof_albums a WHERE a.id=?";

// The left joins keep a photo whose item row is gone; its path columns are then null and its
// missing flag reads 1.
constexpr std::string_view kPhotoListSql =
    "SELECT p.id, p.album_id, p.item_id, f.path, i.rel_path, CASE WHEN i.id IS NULL THEN 1 ELSE i.missing END,\n"
    "       p.remote_id, p.quick_hash, p.file_name, p.sort_order, p.state, p.error, p.attempts, p.variants_json\n"
    "  FROM proof_photos p LEFT JOIN items i ON i.id=p.item_id LEFT JOIN folders f ON f.id=i.folder_id\n"
    " WHERE p.album_id=? ORDER BY p.sort_order, p.id";

// Inner joins leave out a twin whose item row is gone. The order by item id decides which JPEG
// photos_on picks.
constexpr std::string_view kTwinListSql =
    "SELECT t.photo_id, t.item_id, f.path, i.rel_path, i.ext, i.missing\n"
    "  FROM proof_photo_twins t JOIN proof_photos p ON p.id=t.photo_id\n"
    "  JOIN items i ON i.id=t.item_id JOIN folders f ON f.id=i.folder_id\n"
    " WHERE p.album_id=? ORDER BY t.photo_id, t.item_id";

std::optional<std::int64_t> read_decimal_id(std::string_view piece) {
  piece = trim_unicode_white_space(piece);
  // from_chars takes a minus sign but no plus, so one plus is removed by hand and a second one is
  // refused below. Thus " +12 " gives 12, while "", "++5", "12a" and a number too large for 64
  // bits give none.
  if (piece.starts_with('+')) piece.remove_prefix(1);
  std::int64_t v = 0;
  if (piece.empty() || piece.front() == '+') return std::nullopt;
  auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return v;
}

Result<std::vector<ProofPhoto>> photos_on(db::Connection& c, std::int64_t album_id) {
  std::vector<ProofPhoto> photos;
  {
    auto st = TRY(c.prepare_cached(kPhotoListSql));
    TRY_VOID(st.bind_args(album_id));
    photos = TRY(collect_rows(st, next_proof_photo_row));
  }
  // Maps each photo id to its position in the vector. The positions hold because the vector
  // neither grows nor is reordered from here on.
  std::unordered_map<std::int64_t, std::size_t> by_id;
  by_id.reserve(photos.size());
  for (std::size_t k = 0; k < photos.size(); ++k) by_id.emplace(photos[k].id, k);
  auto st = TRY(c.prepare_cached(kTwinListSql));
  TRY_VOID(st.bind_args(album_id));
  for (;;) {
    auto has = st.step();
    if (!has) {
      // The cached statement is stepped by hand, so every way out of the loop resets it; otherwise
      // its next user would find it halfway through a result.
      st.reset();
      return fail(std::move(has).error());
    }
    if (!*has) break;
    const db::Row r = st.row();
    // TRY returns from the function it stands in. Inside this lambda it ends only the reading of
    // one row, which leaves the code below the chance to reset the statement.
    auto read = [&]() -> Status {
      const std::int64_t photo_id = TRY(r.i64(0));
      const std::int64_t item_id = TRY(r.i64(1));
      const std::string_view folder = TRY(r.text_view(2));
      const std::string_view rel_path = TRY(r.text_view(3));
      const std::string ext = lowercase_text(TRY(r.text_view(4)));
      const bool missing = TRY(r.flag(5));
      auto it = by_id.find(photo_id);
      if (it == by_id.end()) return {};
      ProofPhoto& photo = photos[it->second];
      photo.twin_item_ids.push_back(item_id);
      // Every twin's id is listed, even that of a missing file, but the path comes from the first
      // JPEG that is present. With twins 4 (missing) and 9, both JPEG, the ids are 4 and 9 and the
      // path is that of 9.
      if (!missing && !photo.twin_jpeg_path && (ext == "jpeg" || ext == "jpg" || ext == "jpe"))
        photo.twin_jpeg_path = join_item_path(folder, rel_path);
      return {};
    };
    if (auto ok = read(); !ok) {
      st.reset();
      return fail(std::move(ok).error());
    }
  }
  st.reset();
  return photos;
}

}  // namespace

CoreError proof_album_not_found(std::int64_t album_id) {
  return CoreError::not_found(fmt::format("proof album {}", album_id));
}
CoreError proof_photo_not_found(std::int64_t photo_id) {
  return CoreError::not_found(fmt::format("proof photo {}", photo_id));
}

// A negative clock reading becomes 0, so the times written with it are never below zero.
std::int64_t proof_now_ms(const LibraryDb& db) { return std::max<std::int64_t>(0, db.now_ms()); }

// ---- Album creation ----

Result<std::int64_t> create_proof_album(LibraryDb& db, std::string_view server_url, std::string_view title,
                                        const json::Value& settings, std::span<const std::int64_t> item_ids) {
  const std::string_view trimmed = trim_unicode_white_space(title);
  // The length is counted after trimming and in characters, not bytes: a title of only spaces is
  // refused, and an accented letter does not use up extra room for its longer encoding.
  const std::size_t chars = utf8::char_count(trimmed);
  if (chars == 0 || chars > kMaxAlbumTitleChars)
    return fail(CoreError::invalid_argument("album title must be 1\u2013120 characters"));

  const std::vector<PlannedPhoto> plan = TRY(plan_proof_photos(db, item_ids));
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> twins;
  std::vector<std::int64_t> primaries;
  std::vector<std::int64_t> every_id;
  primaries.reserve(plan.size());
  for (const PlannedPhoto& photo : plan) {
    // Clients see pictures only: a video, a sound or a font is left out.
    if (!is_picture_extension(photo.primary.ext)) continue;
    primaries.push_back(photo.primary.id);
    // Primaries and companions share this list so that one query finds the locked ones among both.
    every_id.push_back(photo.primary.id);
    auto& companions = twins[photo.primary.id];
    // Should a primary appear twice in the plan, its last companion list counts; the insert loop
    // takes the photo itself only once.
    companions.clear();
    for (const PlannedFile& t : photo.companions) {
      companions.push_back(t.id);
      every_id.push_back(t.id);
    }
  }

  // Step 4, outside any transaction: what the items are, then their hashes.
  struct Read {
    std::unordered_map<std::int64_t, PrimaryFacts> facts;
    std::unordered_set<std::int64_t> locked;
  };
  // The read ends before the files are hashed, so no connection is held during the slow file work.
  Read read = TRY(db.read([&](db::Connection& c) -> Result<Read> {
    Read r;
    r.facts = TRY(read_primaries(c, primaries));
    r.locked = TRY(find_locked_item_ids(c, every_id));
    return r;
  }));
  // Holds only photos that may be sent and have a hash; the insert loop uses membership in this
  // map as its filter.
  std::unordered_map<std::int64_t, std::string> hashes;
  struct ToHash {
    std::int64_t id;
    std::filesystem::path path;
    // Filled by the parallel loop for every element before any result is looked at.
    std::optional<Result<std::string>> result;
  };
  std::vector<ToHash> to_hash;
  std::unordered_set<std::int64_t> computed;  // ids whose hash is computed here
  for (const std::int64_t id : primaries) {
    auto it = read.facts.find(id);
    // Missing, trashed and hidden items are passed over like items that do not exist.
    if (it == read.facts.end() || it->second.missing || it->second.trashed || read.locked.contains(id)) continue;
    if (hashes.contains(id)) continue;
    // A stored hash is used without opening the file. Otherwise the insertion into computed also
    // keeps a repeated id from being hashed twice.
    if (it->second.quick_hash) {
      hashes.emplace(id, *it->second.quick_hash);
    } else if (computed.insert(id).second) {
      to_hash.push_back(ToHash{id, std::filesystem::path(it->second.path), std::nullopt});
    }
  }
  // Each iteration writes only its own element and the vector does not grow meanwhile, so no lock
  // is needed. The shared map is filled afterwards, on one thread.
  tbb::parallel_for(std::size_t{0}, to_hash.size(),
                    [&](std::size_t k) { to_hash[k].result = compute_quick_hash(to_hash[k].path); });
  for (ToHash& h : to_hash) {
    // The star opens the optional and the test then asks the Result inside it. A file that cannot
    // be hashed costs only its own photo, not the album.
    if (*h.result) {
      hashes.emplace(h.id, std::move(**h.result));
    } else {
      diag::warn(
          fmt::format("proof: quick hash failed, photo skipped item={} error={}", h.id, h.result->error().display()));
    }
  }
  // Tested before the transaction begins, so a selection with nothing left to send creates no
  // empty album.
  if (hashes.empty()) return fail(CoreError::invalid_argument("no photo to send"));
  for (auto& [id, companions] : twins)
    std::erase_if(companions, [&](std::int64_t t) { return read.locked.contains(t); });

  // Serialised ahead of the transaction, which keeps this work out of the time the writer is held.
  const std::string settings_text = prepared_settings_text(settings);

  return db.write_transaction([&](db::Connection& c) -> Result<std::int64_t> {
    const std::int64_t now = proof_now_ms(db);
    auto album =
        TRY(c.prepare_cached("INSERT INTO proof_albums(server_url,title,access_code,settings_json,status,created_ms) "
                             "VALUES(?,?,NULL,?, 'draft', ?)"));
    TRY(album.execute(server_url, trimmed, settings_text, now));
    // Must be read before the photo inserts, which change the last inserted row id.
    const std::int64_t album_id = c.last_insert_rowid();
    // The NULL condition protects a hash that was stored for the item between the read above and
    // this transaction.
    auto hash_st = TRY(c.prepare_cached("UPDATE items SET quick_hash=? WHERE id=? AND quick_hash IS NULL"));
    // The item's name and rating ("SELECT name, rating FROM items WHERE id=?")
    // are read by the insert itself: one statement a photo less under the writer.
    auto photo_st = TRY(c.prepare_cached(
        "INSERT INTO proof_photos(album_id,item_id,quick_hash,file_name,sort_order,state,base_rating,updated_ms) "
        "SELECT ?, id, ?, name, ?, 'queued', rating, ? FROM items WHERE id=?"));
    // A companion already recorded for the photo is ignored, and one whose item row is gone
    // selects nothing. Neither stops the creation, unlike a primary that has gone.
    auto twin_st = TRY(c.prepare_cached(
        "INSERT OR IGNORE INTO proof_photo_twins(photo_id,item_id,base_rating) SELECT ?, id, rating FROM items "
        "WHERE id=?"));
    std::int64_t position = 0;
    std::unordered_set<std::int64_t> done;
    // Walking the primaries, not the hash map, keeps the planned order. The position rises only
    // after an insert, so the numbers have no gaps: if the second of three photos could not be
    // hashed, the first and third get 0 and 1.
    for (const std::int64_t id : primaries) {
      auto hash = hashes.find(id);
      if (hash == hashes.end() || !done.insert(id).second) continue;
      // A stored hash stays as it is; only one computed here is written.
      if (computed.contains(id)) TRY(hash_st.execute(hash->second, id));
      // The count is 0 when the SELECT finds no item. Failing then undoes the album row and the
      // photos already inserted along with it.
      const std::int64_t inserted = TRY(photo_st.execute(album_id, hash->second, position, now, id));
      // The item went between the reads and the transaction.
      if (inserted == 0) return fail(db::layer_error("Query returned no rows"));
      // Taken before the twin inserts below, which can change the last inserted row id.
      const std::int64_t photo_id = c.last_insert_rowid();
      if (auto t = twins.find(id); t != twins.end())
        for (const std::int64_t companion : t->second) TRY(twin_st.execute(photo_id, companion));
      ++position;
    }
    return album_id;
  });
}

// ---- Photo and album states ----

Status set_proof_photo_state(LibraryDb& db, std::int64_t photo_id, std::string_view state,
                             std::optional<std::string_view> error, std::optional<std::string_view> remote_id,
                             std::optional<std::string_view> variants_json) {
  if (!is_one_of(state, kProofPhotoStates))
    return fail(CoreError::invalid_argument("unknown photo state " + quoted(state)));
  const bool failed = state == "failed";
  // An error text is kept only with 'failed'; any other state clears the earlier one. To store
  // 'ready' together with an error, callers need mark_proof_photo_ready.
  const std::optional<std::string_view> stored_error = failed ? error : std::nullopt;
  const std::int64_t step = failed ? 1 : 0;
  const std::int64_t now = proof_now_ms(db);
  const std::int64_t changed = TRY(db.write([&](db::Connection& c) -> Result<std::int64_t> {
    // A null remote id or variants text leaves the stored one as it is, so a caller can change the
    // state alone. Attempts counts failures only: queued, failed, queued, failed adds 2.
    auto st = TRY(c.prepare_cached(
        "UPDATE proof_photos SET state=?1, error=?2, attempts=attempts+?3, remote_id=COALESCE(?4, remote_id),\n"
        "       variants_json=COALESCE(?5, variants_json), updated_ms=?6 WHERE id=?7"));
    return st.execute(state, stored_error, step, remote_id, variants_json, now, photo_id);
  }));
  // SQLite counts matched rows even when their values stay the same, so 0 can only mean that the
  // id has no row.
  if (changed == 0) return fail(proof_photo_not_found(photo_id));
  return {};
}

// A 'ready' photo that carries an error is what the album row counts as zoom_failed_count.
// Attempts, the remote id and the variants stay untouched.
Status mark_proof_photo_ready(LibraryDb& db, std::int64_t photo_id, std::string_view error) {
  const std::int64_t now = proof_now_ms(db);
  const std::int64_t changed = TRY(db.write([&](db::Connection& c) -> Result<std::int64_t> {
    auto st = TRY(c.prepare_cached("UPDATE proof_photos SET state='ready', error=?1, updated_ms=?2 WHERE id=?3"));
    return st.execute(error, now, photo_id);
  }));
  if (changed == 0) return fail(proof_photo_not_found(photo_id));
  return {};
}

Status set_album_remote(LibraryDb& db, std::int64_t album_id, std::string_view remote_id, std::string_view slug,
                        std::string_view url) {
  const std::int64_t changed = TRY(db.write([&](db::Connection& c) -> Result<std::int64_t> {
    // Only a draft moves on to 'uploading'. An album in any other status keeps it, so storing the
    // remote details again does not set a published album back.
    auto st = TRY(c.prepare_cached(
        "UPDATE proof_albums SET remote_id=?, slug=?, url=?, status=CASE WHEN status='draft' THEN 'uploading' ELSE "
        "status END WHERE id=?"));
    return st.execute(remote_id, slug, url, album_id);
  }));
  if (changed == 0) return fail(proof_album_not_found(album_id));
  return {};
}

Status set_proof_album_status(LibraryDb& db, std::int64_t album_id, std::string_view status) {
  if (!is_one_of(status, kProofAlbumStatuses))
    return fail(CoreError::invalid_argument("unknown album status " + quoted(status)));
  const std::int64_t now = proof_now_ms(db);
  const std::int64_t changed = TRY(db.write([&](db::Connection& c) -> Result<std::int64_t> {
    // The first publishing time is kept: publishing at 100 and again at 200 leaves 100. The
    // deletion time is different and is renewed with each change to 'deleted'.
    auto st = TRY(c.prepare_cached(
        "UPDATE proof_albums SET status=?1,\n"
        "       published_ms=CASE WHEN ?1='published' AND published_ms IS NULL THEN ?2 ELSE published_ms END,\n"
        "       remote_deleted_ms=CASE WHEN ?1='deleted' THEN ?2 ELSE remote_deleted_ms END WHERE id=?3"));
    return st.execute(status, now, album_id);
  }));
  if (changed == 0) return fail(proof_album_not_found(album_id));
  return {};
}

Result<std::vector<ProofPhoto>> list_pending_proof_photos(LibraryDb& db, std::int64_t album_id) {
  std::vector<ProofPhoto> photos = TRY(list_proof_photos(db, album_id));
  // Failed photos count as pending, so they come up again for another try. The same four states
  // are written out in the SQL of remove_unsendable_proof_photos; a new pending state has to go
  // into both.
  std::erase_if(photos, [](const ProofPhoto& p) {
    return !(p.state == "queued" || p.state == "encoding" || p.state == "uploading" || p.state == "failed");
  });
  return photos;
}

Result<std::vector<std::string>> remove_unsendable_proof_photos(LibraryDb& db, std::int64_t album_id) {
  return db.write_transaction([&](db::Connection& c) -> Result<std::vector<std::string>> {
    // The inner join passes over photos whose item row is gone, since there is no extension left
    // to judge them by.
    auto st = TRY(c.prepare(
        "SELECT p.id, p.file_name, i.ext FROM proof_photos p JOIN items i ON i.id=p.item_id "
        "WHERE p.album_id=? AND p.state IN ('queued','encoding','uploading','failed') ORDER BY p.sort_order, p.id"));
    TRY_VOID(st.bind_args(album_id));
    // The matches are gathered and the SELECT is reset before the first DELETE, so the query never
    // runs over a table that is changing beneath it.
    std::vector<std::pair<std::int64_t, std::string>> out;
    while (TRY(st.step())) {
      const db::Row r = st.row();
      if (!is_picture_extension(TRY(r.text_view(2)))) out.emplace_back(TRY(r.i64(0)), TRY(r.text(1)));
    }
    st.reset();
    auto remove = TRY(c.prepare("DELETE FROM proof_photos WHERE id=?"));
    std::vector<std::string> names;
    for (auto& [id, name] : out) {
      TRY(remove.execute(id));
      names.push_back(std::move(name));
    }
    // The names come back in the album's sort order, as the SELECT delivered them.
    return names;
  });
}

// ---- Album and photo listings ----

std::vector<std::int64_t> proof_cover_ids(const json::Value& settings, std::string_view joined_item_ids) {
  // The chosen cover leads and the joined ids follow without repeats, up to kMaxCoverIds: cover 7
  // with "3,7,9" gives 7, 3, 9 where the limit allows three.
  std::vector<std::int64_t> ids;
  if (const json::Value* cover = settings.find("coverItemId"))
    if (auto id = cover->to_i64()) ids.push_back(*id);
  std::string_view rest = joined_item_ids;
  while (ids.size() < kMaxCoverIds && !rest.empty()) {
    const auto comma = rest.find(',');
    // Without a comma the count is npos, so substr takes the whole remainder as the last piece.
    const std::string_view piece = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    // A piece that is not a number is skipped and takes up no place among the covers.
    if (auto id = read_decimal_id(piece); id && std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(*id);
  }
  if (ids.size() > kMaxCoverIds) ids.resize(kMaxCoverIds);
  return ids;
}

// Works on the connection it is given, so that list_proof_albums can call it for each album inside
// its own read.
Result<ProofAlbum> read_proof_album_row(db::Connection& c, std::int64_t album_id) {
  auto st = TRY(c.prepare_cached(kAlbumRowSql));
  TRY_VOID(st.bind_args(album_id));
  auto row = TRY(st.query_optional([](db::Row r) -> Result<ProofAlbum> {
    ProofAlbum a;
    a.id = TRY(r.i64(0));
    a.remote_id = TRY(r.opt_text(1));
    a.server_url = TRY(r.text(2));
    a.title = TRY(r.text(3));
    a.slug = TRY(r.opt_text(4));
    a.url = TRY(r.opt_text(5));
    // Column 6 stands where the access code was: the database never holds it.
    auto parsed = json::parse_value(TRY(r.text_view(7)));
    // Settings that do not parse leave the default value and no error, so the album can still be
    // loaded and listed.
    if (parsed) a.settings = std::move(*parsed);
    a.status = TRY(r.text(8));
    a.last_seq = TRY(r.i64(9));
    a.last_sync_ms = TRY(r.opt_i64(10));
    a.created_ms = TRY(r.i64(11));
    a.published_ms = TRY(r.opt_i64(12));
    a.photo_count = TRY(r.i64(13));
    a.ready_count = TRY(r.i64(14));
    a.failed_count = TRY(r.i64(15));
    a.zoom_done_count = TRY(r.i64(16));
    a.zoom_failed_count = TRY(r.i64(17));
    const auto joined = TRY(r.opt_text(18));
    // group_concat gives NULL when no photo has an item id; the covers then come from the settings
    // alone.
    a.cover_ids = proof_cover_ids(a.settings, joined ? std::string_view(*joined) : std::string_view());
    return a;
  }));
  if (!row) return fail(proof_album_not_found(album_id));
  return std::move(*row);
}

Result<ProofAlbum> load_proof_album(LibraryDb& db, std::int64_t album_id) {
  return db.read([&](db::Connection& c) { return read_proof_album_row(c, album_id); });
}

Result<std::vector<ProofAlbum>> list_proof_albums(LibraryDb& db) {
  return db.read([&](db::Connection& c) -> Result<std::vector<ProofAlbum>> {
    auto st =
        TRY(c.prepare_cached("SELECT id FROM proof_albums WHERE status<>'deleted' ORDER BY created_ms DESC, id DESC"));
    TRY_VOID(st.bind_args());
    // The ids are gathered in full before the albums are read one by one on the same connection.
    // Newest albums come first, and the higher id wins between equal creation times.
    const auto ids = TRY(collect_rows(st, next_id_row));
    std::vector<ProofAlbum> albums;
    albums.reserve(ids.size());
    for (const std::int64_t id : ids) albums.push_back(TRY(read_proof_album_row(c, id)));
    return albums;
  });
}

Result<std::vector<ProofPhoto>> list_proof_photos(LibraryDb& db, std::int64_t album_id) {
  // The album itself is not looked up, so an unknown id gives an empty list and not a not-found
  // error.
  return db.read([&](db::Connection& c) { return photos_on(c, album_id); });
}

}  // namespace marlun
