/*
 * Builds the upload list for a Drive delivery from a fresh scan of the album, and looks up the
 * album's id on the proofing service. The scanned files go first, and the photo ids gathered from
 * them decide which originals are appended after them. Sizes come from the library's item rows,
 * not from the disk.
 */
#include "core/proof/finals_delivery.hpp"

#include <algorithm>
#include <set>

#include "core/database/items.hpp"
#include "core/proof/finals.hpp"
#include "core/text/list_order.hpp"

namespace marlun {

namespace {

// A negative size would wrap to a huge unsigned number, so -1 becomes 0.
std::uint64_t listed_size(std::int64_t size) { return static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0)); }

}  // namespace

Result<std::vector<DriveUploadFile>> list_final_files_for_drive(LibraryDb& db, std::int64_t album_id,
                                                                bool with_originals, std::int64_t now_ms) {
  const FinalScan scan = TRY(scan_album_finals(db, album_id, kFinishedFolderName, now_ms));
  std::vector<DriveUploadFile> out;
  std::set<std::int64_t> finished_photos;
  for (const FinalFile& f : scan.files) {
    if (f.status == FinalStatus::Settling || f.status == FinalStatus::Unreadable || f.status == FinalStatus::Foreign)
      continue;
    // A finished file whose item cannot be read still goes, only its size unknown.
    auto row = get_item_row(db, f.item_id);
    const std::uint64_t size = row && *row ? listed_size((*row)->size) : 0;
    out.push_back(DriveUploadFile{f.path, f.name, f.rel_dir, size});
    // A set, so two finished files of one photo bring its originals in once. An extra without a
    // photo id is uploaded but adds no original.
    if (f.photo_id) finished_photos.insert(*f.photo_id);
  }
  if (!with_originals) return out;

  const std::vector<ProofPhoto> photos = TRY(list_proof_photos(db, album_id));
  for (const ProofPhoto& photo : photos) {
    if (!finished_photos.contains(photo.id)) continue;
    std::vector<std::int64_t> twins = photo.twin_item_ids;
    // Only the twins are sorted: the photo's own item stays first even when its id is higher.
    sort_ids_unstable(twins);
    std::vector<std::int64_t> items;
    if (photo.item_id) items.push_back(*photo.item_id);
    items.insert(items.end(), twins.begin(), twins.end());
    for (std::int64_t id : items) {
      auto row = get_item_row(db, id);
      // Stricter than for finished files, because here the path and name themselves come from the
      // row.
      if (!row || !*row || (*row)->missing) continue;
      out.push_back(
          DriveUploadFile{(*row)->path, (*row)->name, std::string(kDriveOriginalsFolder), listed_size((*row)->size)});
    }
  }
  return out;
}

std::expected<RemoteAlbum, std::string> require_remote_album(LibraryDb& db, std::int64_t album_id) {
  auto album = load_proof_album(db, album_id);
  if (!album) return std::unexpected(album.error().display());
  if (!album->remote_id || album->remote_id->empty()) return std::unexpected(std::string("proof-not-created"));
  // Copied before the album is moved into the result, since the id lives inside the album.
  std::string remote = *album->remote_id;
  return RemoteAlbum{std::move(*album), std::move(remote)};
}

}  // namespace marlun
