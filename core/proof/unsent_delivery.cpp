/*
 * Keeps at most one unsent delivery per album in proof_delivery_unsent. A new delivery overwrites
 * the album's row, while forgetting it or noting an error needs both the album id and the url to
 * match, so a late answer about a replaced link leaves the newer row alone. The two reads share
 * one column list and one row reader.
 */
#include "core/proof/unsent_delivery.hpp"

namespace marlun {

namespace {

// Columns are read by position into an aggregate, so the order of kColumns, the indexes here and
// the member order of UnsentDelivery must change together.
Result<UnsentDelivery> read_delivery(db::Row r) {
  return UnsentDelivery{TRY(r.i64(0)), TRY(r.text(1)), TRY(r.text(2)), TRY(r.i64(3)),
                        TRY(r.i64(4)), TRY(r.i64(5)),  TRY(r.text(6))};
}

constexpr std::string_view kColumns = "album_id, url, scope, files, bytes, kept_ms, error";

}  // namespace

Status keep_unsent_delivery(LibraryDb& db, const UnsentDelivery& d) {
  return db.write_transaction([&](db::Connection& c) -> Status {
    // The conflict branch replaces the error too, so the message of an earlier link does not stay
    // beside the new one.
    TRY(c.execute(
        "INSERT INTO proof_delivery_unsent(album_id,url,scope,files,bytes,kept_ms,error) VALUES(?,?,?,?,?,?,?) "
        "ON CONFLICT(album_id) DO UPDATE SET url=excluded.url, scope=excluded.scope, files=excluded.files, "
        "bytes=excluded.bytes, kept_ms=excluded.kept_ms, error=excluded.error",
        d.album_id, d.url, d.scope, d.files, d.bytes, d.kept_ms, d.error));
    return {};
  });
}

Result<std::vector<UnsentDelivery>> list_unsent_deliveries(LibraryDb& db) {
  return db.read([&](db::Connection& c) -> Result<std::vector<UnsentDelivery>> {
    auto st = TRY(
        c.prepare(std::string("SELECT ") + std::string(kColumns) + " FROM proof_delivery_unsent ORDER BY album_id"));
    return st.collect(read_delivery);
  });
}

Result<std::optional<UnsentDelivery>> find_unsent_delivery(LibraryDb& db, std::int64_t album_id) {
  return db.read([&](db::Connection& c) -> Result<std::optional<UnsentDelivery>> {
    auto st =
        TRY(c.prepare(std::string("SELECT ") + std::string(kColumns) + " FROM proof_delivery_unsent WHERE album_id=?"));
    TRY_VOID(st.bind_args(album_id));
    return st.query_optional(read_delivery);
  });
}

Status forget_sent_delivery(LibraryDb& db, std::int64_t album_id, std::string_view url) {
  return db.write_transaction([&](db::Connection& c) -> Status {
    // If album 7 held link A and a later upload stored link B, forgetting A matches no row and B
    // stays.
    TRY(c.execute("DELETE FROM proof_delivery_unsent WHERE album_id=? AND url=?", album_id, std::string(url)));
    return {};
  });
}

Status note_unsent_delivery_error(LibraryDb& db, std::int64_t album_id, std::string_view url, std::string_view error) {
  return db.write_transaction([&](db::Connection& c) -> Status {
    // A plain UPDATE cannot bring back a row already forgotten, and kept_ms stays as it was when
    // the delivery was stored.
    TRY(c.execute("UPDATE proof_delivery_unsent SET error=? WHERE album_id=? AND url=?", std::string(error), album_id,
                  std::string(url)));
    return {};
  });
}

}  // namespace marlun
