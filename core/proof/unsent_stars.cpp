#include "core/proof/unsent_stars.hpp"

#include <optional>
#include <set>
#include <string_view>

#include "core/database/settings.hpp"
#include "core/json/value.hpp"
#include "core/proof/item_listings.hpp"

namespace marlun {

namespace {

// Where earlier versions kept the item ids, as a JSON array.
constexpr std::string_view kUnsentItemsKey = "proof_stars_unsent";

// A damaged value keeps what can be read of it: ids are only ever a hint to look again.
std::set<std::int64_t> read_ids(const std::optional<std::string>& text) {
  std::set<std::int64_t> out;
  if (!text) return out;
  auto v = json::parse_value(*text);
  if (!v || !v->is_array()) return out;
  for (const json::Value& e : v->as_array())
    if (const std::optional<std::int64_t> id = e.to_i64()) out.insert(*id);
  return out;
}

Result<std::size_t> keep_in(db::Connection& c, std::span<const std::int64_t> item_ids) {
  const std::vector<ProofPublishedStars> rows = TRY(list_item_published_albums(c, item_ids));
  if (rows.empty()) return std::size_t{0};
  auto st = TRY(c.prepare_cached(
      "INSERT INTO proof_stars_unsent(server_url,remote_id,item_id,album_id,stars) VALUES(?,?,?,?,?) "
      "ON CONFLICT(server_url,remote_id,item_id) DO UPDATE SET album_id=excluded.album_id, stars=excluded.stars"));
  // A photo given by itself and by its twins in one change: the last given holds.
  for (const ProofPublishedStars& r : rows)
    TRY(st.execute(r.server_url, r.album_remote_id, r.item_id, r.album_id, r.stars));
  return rows.size();
}

}  // namespace

Result<std::size_t> keep_unsent_proof_stars(LibraryDb& db, std::span<const std::int64_t> item_ids) {
  if (item_ids.empty()) return std::size_t{0};
  // Most changes touch no published album: those take no write lock. The others
  // read again under it, so the stars kept are those of the latest change.
  if (TRY(list_item_published_albums(db, item_ids)).empty()) return std::size_t{0};
  return db.write_transaction([&](db::Connection& c) { return keep_in(c, item_ids); });
}

Result<std::vector<UnsentAlbumStars>> list_unsent_proof_stars(LibraryDb& db) {
  return db.read([&](db::Connection& c) -> Result<std::vector<UnsentAlbumStars>> {
    auto st =
        TRY(c.prepare_cached("SELECT server_url, remote_id, album_id, item_id, stars FROM proof_stars_unsent "
                             "ORDER BY server_url, remote_id, item_id"));
    TRY_VOID(st.bind_args());
    struct Kept {
      std::string server, remote;
      std::int64_t album = 0, item = 0, stars = 0;
    };
    const auto rows = TRY(st.collect([](db::Row r) -> Result<Kept> {
      return Kept{TRY(r.text(0)), TRY(r.text(1)), TRY(r.i64(2)), TRY(r.i64(3)), TRY(r.i64(4))};
    }));
    std::vector<UnsentAlbumStars> out;
    for (const Kept& r : rows) {
      if (out.empty() || out.back().server_url != r.server || out.back().remote_id != r.remote)
        out.push_back(UnsentAlbumStars{r.server, r.remote, r.album, {}});
      out.back().stars.emplace_back(r.item, r.stars);
    }
    return out;
  });
}

Status forget_answered_proof_stars(LibraryDb& db, std::string_view server_url, std::string_view remote_id,
                                   std::span<const std::pair<std::int64_t, std::int64_t>> stars) {
  if (stars.empty()) return {};
  return db.write_transaction([&](db::Connection& c) -> Status {
    auto st = TRY(c.prepare_cached(
        "DELETE FROM proof_stars_unsent WHERE server_url=? AND remote_id=? AND item_id=? AND stars=?"));
    for (const auto& [item, value] : stars) TRY(st.execute(server_url, remote_id, item, value));
    return {};
  });
}

Result<std::size_t> take_up_unsent_star_items(LibraryDb& db) {
  return db.write_transaction([&](db::Connection& c) -> Result<std::size_t> {
    const auto text = TRY(get_setting_text(c, kUnsentItemsKey));
    if (!text) return std::size_t{0};
    const std::set<std::int64_t> ids = read_ids(text);
    const std::vector<std::int64_t> list(ids.begin(), ids.end());
    const std::size_t kept = TRY(keep_in(c, list));
    TRY(c.execute("DELETE FROM settings WHERE key=?", kUnsentItemsKey));
    return kept;
  });
}

}  // namespace marlun
