#pragma once
// What a Drive delivery of an album's finals takes from the store: the files
// to upload (the finished files, and on request the originals of the photos
// they belong to), and the album's id on the proofing service.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/proof/albums.hpp"

namespace marlun {

// Every original of a delivery lands in this one Drive sub-folder.
inline constexpr std::string_view kDriveOriginalsFolder = "Ảnh gốc";

struct DriveUploadFile {
  std::string path;
  std::string name;
  std::string folder;  // a sub-folder path under the upload's folder; "" for the folder itself
  std::uint64_t size = 0;
  friend bool operator==(const DriveUploadFile&, const DriveUploadFile&) = default;
};

// The finished files that are not settling, unreadable or another album's, in the scan's
// order, keeping their sub-folders; then, with originals, each finished
// photo's own item and its twins by ascending id, leaving out missing or
// unreadable items. Sizes come from the library, 0 when unknown. A failed
// scan or photo listing fails the whole list.
Result<std::vector<DriveUploadFile>> list_final_files_for_drive(LibraryDb& db, std::int64_t album_id,
                                                                bool with_originals, std::int64_t now_ms);

struct RemoteAlbum {
  ProofAlbum album;
  std::string remote_id;
};

// The album and its id on the service; "proof-not-created" for one never
// created there, else the library error's display text.
std::expected<RemoteAlbum, std::string> require_remote_album(LibraryDb& db, std::int64_t album_id);

}  // namespace marlun
