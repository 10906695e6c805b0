#pragma once
// Read-only listings of the local proof store: an item's client notes and
// regions and the stars shown to clients.

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/database/proof_readers.hpp"

namespace marlun {

// The item's live client regions from both region tables (not removed, their
// comment still there), by the round they first came in, then remote id.
Result<std::vector<ItemProofRegion>> list_item_proof_regions(LibraryDb& db, std::int64_t item_id);
// The texts of the item's proofing comments without a box, by time, then id.
Result<std::vector<std::string>> list_item_proof_notes(LibraryDb& db, std::int64_t item_id);
// Every item with at least one proofing comment, box or not, ascending.
Result<std::vector<std::int64_t>> list_items_with_proof_notes(LibraryDb& db);

struct ProofItemStars {
  std::int64_t item_id = 0;
  std::int64_t stars = 0;  // 1..5
  friend bool operator==(const ProofItemStars&, const ProofItemStars&) = default;
};
struct ProofPublishedStars {
  std::string server_url;  // the album's own server: its remote id names it there alone
  std::string album_remote_id;
  std::int64_t album_id = 0;
  std::int64_t item_id = 0;   // the photo's item
  std::int64_t stars = 0;     // the given item's rating, 0..5
  std::int64_t given_id = 0;  // the item asked about: the photo's item or a twin
  friend bool operator==(const ProofPublishedStars&, const ProofPublishedStars&) = default;
};

// Per photo item of the album: its own stars, else its twins' best; items without stars left out.
Result<std::vector<ProofItemStars>> album_item_ratings(LibraryDb& db, std::int64_t album_id);
// For each given item in order: the published or closed albums that show it,
// as a photo's item or twin.
Result<std::vector<ProofPublishedStars>> list_item_published_albums(LibraryDb& db,
                                                                    std::span<const std::int64_t> item_ids);
// The same inside the caller's transaction.
Result<std::vector<ProofPublishedStars>> list_item_published_albums(db::Connection& c,
                                                                    std::span<const std::int64_t> item_ids);

}  // namespace marlun
