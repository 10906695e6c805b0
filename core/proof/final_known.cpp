/*
 * Keeps each album's last final-review text in proof_final_known and counts the sent files held in
 * proof_finals. store_known_final compares in a read first and writes only a changed text, so
 * read_ms marks the last change and not the last look.
 */
#include "core/proof/final_known.hpp"

#include <algorithm>
#include <optional>

namespace marlun {

Status store_known_final(LibraryDb& db, std::int64_t album_id, std::string_view state_json) {
  const auto stored = TRY(db.read([&](db::Connection& c) -> Result<std::optional<std::string>> {
    auto st = TRY(c.prepare_cached("SELECT state_json FROM proof_final_known WHERE album_id=?"));
    TRY_VOID(st.bind_args(album_id));
    return st.query_optional([](db::Row r) { return r.text(0); });
  }));
  // Every read of the board passes here: an unchanged state costs no write.
  if (stored && *stored == state_json) return {};
  // A clock set before 1970 is stored as 0, never as a negative time.
  const std::int64_t now = std::max<std::int64_t>(0, db.now_ms());
  TRY(db.write([&](db::Connection& c) {
    // Selecting the id from proof_albums makes an unknown album insert nothing and still succeed,
    // so no row appears for an album that is gone.
    return c.execute(
        "INSERT INTO proof_final_known(album_id,state_json,read_ms) SELECT id,?2,?3 FROM proof_albums WHERE id=?1 "
        "ON CONFLICT(album_id) DO UPDATE SET state_json=excluded.state_json, read_ms=excluded.read_ms",
        album_id, state_json, now);
  }));
  return {};
}

Result<std::map<std::int64_t, std::string>> load_known_finals(LibraryDb& db) {
  return db.read([](db::Connection& c) -> Result<std::map<std::int64_t, std::string>> {
    auto st = TRY(c.prepare("SELECT album_id, state_json FROM proof_final_known"));
    std::map<std::int64_t, std::string> out;
    while (TRY(st.step())) {
      const db::Row r = st.row();
      out.emplace(TRY(r.i64(0)), TRY(r.text(1)));
    }
    return out;
  });
}

Result<std::map<std::int64_t, SentFinalCounts>> count_sent_finals(LibraryDb& db) {
  return db.read([](db::Connection& c) -> Result<std::map<std::int64_t, SentFinalCounts>> {
    // A comparison is 1 or 0 in SQLite, so each sum counts matching rows: verdicts ok, ok and none
    // give total 3, ok 2 and none 1. An album whose rows all lack a sent_hash gets no entry.
    auto st =
        TRY(c.prepare("SELECT album_id, count(*), sum(client_state='ok'), sum(client_state='changes'), "
                      "sum(client_state='updated'), sum(client_state='none') FROM proof_finals "
                      "WHERE sent_hash IS NOT NULL GROUP BY album_id"));
    std::map<std::int64_t, SentFinalCounts> out;
    while (TRY(st.step())) {
      const db::Row r = st.row();
      out.emplace(TRY(r.i64(0)),
                  SentFinalCounts{TRY(r.i64(1)), TRY(r.i64(2)), TRY(r.i64(3)), TRY(r.i64(4)), TRY(r.i64(5))});
    }
    return out;
  });
}

}  // namespace marlun
