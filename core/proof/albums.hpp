#pragma once
// The local proof store's albums and photos: an album made from chosen
// library items, the upload states of its photos and its own status at the
// proofing service, and the listings of albums and of an album's photos.
//
// No thread and no state of its own: reads go through the library's read
// pool, every write of several rows is one writer transaction, and file reads
// and hashing come before the writer is taken.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/database/proof_readers.hpp"
#include "core/database/sqlite.hpp"
#include "core/json/codec.hpp"
#include "core/json/value.hpp"

namespace marlun {

// Upload states of a proof photo and statuses of an album: exact, case-sensitive texts.
inline constexpr std::array<std::string_view, 7> kProofPhotoStates{"queued",      "encoding", "uploading", "ready",
                                                                   "zoom_queued", "done",     "failed"};
inline constexpr std::array<std::string_view, 5> kProofAlbumStatuses{"draft", "uploading", "published", "closed",
                                                                     "deleted"};
inline constexpr std::size_t kMaxAlbumTitleChars = 120;
inline constexpr std::size_t kMaxCoverIds = 3;

// One local album with its counters over its photos and its cover items. The
// access code is never here: it lives in the credential store.
struct ProofAlbum {
  std::int64_t id = 0;
  std::optional<std::string> remote_id;
  std::string server_url;
  std::string title;
  std::optional<std::string> slug;
  std::optional<std::string> url;
  json::Value settings;  // settings_json parsed; null when it does not parse
  std::string status;
  std::int64_t last_seq = 0;
  std::optional<std::int64_t> last_sync_ms;
  std::int64_t created_ms = 0;
  std::optional<std::int64_t> published_ms;
  std::int64_t photo_count = 0;
  std::int64_t ready_count = 0;         // "ready", "zoom_queued" or "done"
  std::int64_t failed_count = 0;        // "failed"
  std::int64_t zoom_done_count = 0;     // "done"
  std::int64_t zoom_failed_count = 0;   // "ready" with an error
  std::vector<std::int64_t> cover_ids;  // at most 3
  friend bool operator==(const ProofAlbum&, const ProofAlbum&) = default;
};

constexpr auto json_record(const ProofAlbum*) {
  using A = ProofAlbum;
  return json::record<A>(
      "struct ProofAlbum", json::field<&A::id>("id"), json::field<&A::remote_id>("remoteId"),
      json::field<&A::server_url>("serverUrl"), json::field<&A::title>("title"), json::field<&A::slug>("slug"),
      json::field<&A::url>("url"), json::field<&A::settings>("settings"), json::field<&A::status>("status"),
      json::field<&A::last_seq>("lastSeq"), json::field<&A::last_sync_ms>("lastSyncMs"),
      json::field<&A::created_ms>("createdMs"), json::field<&A::published_ms>("publishedMs"),
      json::field<&A::photo_count>("photoCount"), json::field<&A::ready_count>("readyCount"),
      json::field<&A::failed_count>("failedCount"), json::field<&A::zoom_done_count>("zoomDoneCount"),
      json::field<&A::zoom_failed_count>("zoomFailedCount"), json::field<&A::cover_ids>("coverIds"));
}

// "proof album <id>" and "proof photo <id>", the store's not-found errors.
CoreError proof_album_not_found(std::int64_t album_id);
CoreError proof_photo_not_found(std::int64_t photo_id);

// ---- Album creation ----

// Creates a "draft" album with one "queued" photo per planned picture (see
// planning.hpp) and the picture's companions as twins, in one writer transaction.
// Items that are missing, in the trash or hidden by a closed folder lock are
// left out as if they did not exist; an item without a stored quick hash gets
// one, computed before the writer is taken. The settings are stored without
// "album"."accessCode" and with "quarn"."hearts" true. The new album's id.
Result<std::int64_t> create_proof_album(LibraryDb& db, std::string_view server_url, std::string_view title,
                                        const json::Value& settings, std::span<const std::int64_t> item_ids);

// ---- Photo and album states ----

// One statement each; an unknown id is NotFound.
Status set_proof_photo_state(LibraryDb& db, std::int64_t photo_id, std::string_view state,
                             std::optional<std::string_view> error, std::optional<std::string_view> remote_id,
                             std::optional<std::string_view> variants_json);
Status mark_proof_photo_ready(LibraryDb& db, std::int64_t photo_id, std::string_view error);
Status set_album_remote(LibraryDb& db, std::int64_t album_id, std::string_view remote_id, std::string_view slug,
                        std::string_view url);
Status set_proof_album_status(LibraryDb& db, std::int64_t album_id, std::string_view status);
// The photos still to send: "queued", "encoding", "uploading" and "failed", in album order.
Result<std::vector<ProofPhoto>> list_pending_proof_photos(LibraryDb& db, std::int64_t album_id);
// Takes out of the album the photos still to send whose file is no still
// picture (a video chosen before albums left them out): no client is shown
// one, and none may hold the album back. Answers their file names.
Result<std::vector<std::string>> remove_unsendable_proof_photos(LibraryDb& db, std::int64_t album_id);

// ---- Album and photo listings ----

// One album by one statement on the given connection.
Result<ProofAlbum> read_proof_album_row(db::Connection& c, std::int64_t album_id);
// Any status, "deleted" included.
Result<ProofAlbum> load_proof_album(LibraryDb& db, std::int64_t album_id);
// Every album not "deleted", newest first (the higher id first within one millisecond).
Result<std::vector<ProofAlbum>> list_proof_albums(LibraryDb& db);
// The album's photos by sort order, then id, with their files and twins.
Result<std::vector<ProofPhoto>> list_proof_photos(LibraryDb& db, std::int64_t album_id);

// The cover ids of an album: the settings' "coverItemId" when it is a 64-bit
// id, then the comma-joined item ids of its first photos, without repeats, at most 3.
std::vector<std::int64_t> proof_cover_ids(const json::Value& settings, std::string_view joined_item_ids);

// Unix ms from the library's clock, 0 for a time before 1970.
std::int64_t proof_now_ms(const LibraryDb& db);

}  // namespace marlun
