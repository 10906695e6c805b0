/*
 * Keeps two records in the database: hashes of the sidecar texts the library wrote, and the queue
 * of items waiting for a sidecar. A write is known first by its "writing" hash, which later either
 * becomes the text on disk or is forgotten. The functions taking a connection run inside the
 * caller's transaction; those taking the library open their own.
 */
#include "core/xmp/sidecar_journal.hpp"

#include <xxhash.h>

#include <cstring>

#include "core/database/sidecar_asks.hpp"

namespace marlun {

namespace {

constexpr std::size_t kIdsPerTransaction = 1000;

}  // namespace

std::int64_t sidecar_text_hash(std::string_view text) {
  const std::uint64_t h = XXH3_64bits(text.data(), text.size());
  std::int64_t out;
  // Copies the bits unchanged, so a hash with its top bit set is stored as a negative number: all
  // ones becomes -1.
  std::memcpy(&out, &h, sizeof out);
  return out;
}

Result<OwnSidecarWrites> load_own_sidecar_writes(db::Connection& c, std::int64_t item_id) {
  auto st = TRY(c.prepare_cached("SELECT on_disk, writing, writing_says FROM xmp_written WHERE item_id=?"));
  TRY_VOID(st.bind_args(item_id));
  auto row = TRY(st.query_optional([](db::Row r) -> Result<OwnSidecarWrites> {
    return OwnSidecarWrites{OwnSidecarTexts{TRY(r.opt_i64(0)), TRY(r.opt_i64(1))}, TRY(r.opt_text(2))};
  }));
  // An item without a row gets empty hashes, which match no text.
  return row.value_or(OwnSidecarWrites{});
}

Status forget_unconfirmed_write(db::Connection& c, std::int64_t item_id) {
  // The hash in on_disk stays, so that text is still recognised as the library's own.
  auto st = TRY(c.prepare_cached(
      "UPDATE xmp_written SET writing=NULL, writing_says=NULL WHERE item_id=? AND writing IS NOT NULL"));
  TRY(st.execute(item_id));
  return {};
}

Status note_own_sidecar_in_place(db::Connection& c, std::int64_t item_id, std::int64_t hash) {
  auto st = TRY(c.prepare_cached("UPDATE xmp_written SET on_disk=?, writing=NULL WHERE item_id=?"));
  TRY(st.execute(hash, item_id));
  return {};
}

Status mark_xmp_pending(LibraryDb& db, std::span<const std::int64_t> ids) {
  for (std::size_t from = 0; from < ids.size(); from += kIdsPerTransaction) {
    // 2500 ids go in as 1000, 1000 and 500. When a chunk fails, the chunks before it stay
    // committed.
    const auto chunk = ids.subspan(from, std::min(kIdsPerTransaction, ids.size() - from));
    TRY_VOID(db.write_transaction([&](db::Connection& c) { return note_sidecars_waiting(c, chunk); }));
  }
  return {};
}

Result<std::vector<std::int64_t>> list_xmp_pending(LibraryDb& db) {
  return db.read([](db::Connection& c) -> Result<std::vector<std::int64_t>> {
    auto st = TRY(c.prepare("SELECT item_id FROM xmp_pending ORDER BY seq"));
    return st.collect([](const db::Row& r) { return r.i64(0); });
  });
}

Result<std::vector<std::pair<std::int64_t, std::string>>> list_xmp_pending_folders(LibraryDb& db) {
  return db.read([](db::Connection& c) -> Result<std::vector<std::pair<std::int64_t, std::string>>> {
    // DISTINCT gives a folder once, however many of its items wait.
    auto st =
        TRY(c.prepare("SELECT DISTINCT f.id, f.path FROM xmp_pending p JOIN items i ON i.id = p.item_id "
                      "JOIN folders f ON f.id = i.folder_id ORDER BY f.id"));
    return st.collect([](const db::Row& r) -> Result<std::pair<std::int64_t, std::string>> {
      return std::pair{TRY(r.i64(0)), TRY(r.text(1))};
    });
  });
}

}  // namespace marlun
