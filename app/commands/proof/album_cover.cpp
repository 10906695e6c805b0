/*
 * Finds the online photo that stands for an album's chosen cover item and hands its remote id to a
 * callback, reading the item from the settings document and the photos from the library.
 */
#include "app/commands/proof/album_cover.hpp"

#include <algorithm>

#include "core/proof/albums.hpp"

namespace marlun::app {

std::optional<std::string> choose_cover_photo(const json::Value& settings, std::span<const ProofPhoto> photos) {
  if (!settings.is_object()) return std::nullopt;
  const json::Value* cover = settings.find("coverItemId");
  if (cover == nullptr || (cover->kind() != json::Value::Kind::Int && cover->kind() != json::Value::Kind::UInt))
    return std::nullopt;
  const std::optional<std::int64_t> item = cover->to_i64();
  if (!item) return std::nullopt;
  // A photo of the item that is not online is passed over: with cover 7, a later "ready" photo
  // that lists 7 among its twins decides.
  for (const ProofPhoto& p : photos) {
    const bool of_item = p.item_id == *item || std::ranges::find(p.twin_item_ids, *item) != p.twin_item_ids.end();
    const bool online = p.state == "ready" || p.state == "zoom_queued" || p.state == "done";
    if (of_item && online) return p.remote_id;
  }
  return std::nullopt;
}

void apply_album_cover(LibraryDb& db, const json::Value& settings, std::int64_t album_id,
                       const std::function<void(const std::string& remote_photo_id)>& send) {
  // Without the key the photo list is not read; a null cover gets past here and is turned down by
  // choose_cover_photo.
  if (!settings.is_object() || settings.find("coverItemId") == nullptr) return;
  auto photos = list_proof_photos(db, album_id);
  if (!photos) return;
  if (auto remote = choose_cover_photo(settings, *photos)) send(*remote);
}

}  // namespace marlun::app
