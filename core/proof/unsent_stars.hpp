#pragma once
// The studio's stars that the proofing service has not yet answered for,
// kept in the library they belong to from the moment the job that follows a
// rating change has read them until the album's own server has answered for
// them. A run cut short loses only the changes whose job had not read them
// yet; a pairing with another server meanwhile loses none. Each album's
// stars are kept under its server and its id there, since remote ids are
// each server's own.

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"

namespace marlun {

// One album's kept stars, as (photo item, stars) in ascending item id.
struct UnsentAlbumStars {
  std::string server_url;
  std::string remote_id;
  std::int64_t album_id = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> stars;
  friend bool operator==(const UnsentAlbumStars&, const UnsentAlbumStars&) = default;
};

// The current stars of the given items, for every published or closed album
// that shows them (as a photo's item or a twin), kept in one transaction; a
// later value for the same album and photo replaces the earlier one. The
// number of album photos given stars.
Result<std::size_t> keep_unsent_proof_stars(LibraryDb& db, std::span<const std::int64_t> item_ids);
// Every album's kept stars, by server, then remote id.
Result<std::vector<UnsentAlbumStars>> list_unsent_proof_stars(LibraryDb& db);
// The album's server answered for these stars: each goes unless a later
// change gave the photo other stars meanwhile.
Status forget_answered_proof_stars(LibraryDb& db, std::string_view server_url, std::string_view remote_id,
                                   std::span<const std::pair<std::int64_t, std::int64_t>> stars);
// Earlier versions kept only the ids of the items whose stars were not sent:
// their albums' stars are kept as above and the old record goes, in one
// transaction. The number of album photos given stars.
Result<std::size_t> take_up_unsent_star_items(LibraryDb& db);

}  // namespace marlun
