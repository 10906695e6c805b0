#pragma once
// Every studio endpoint of the proofing service, one blocking call each on
// the caller's thread. The checks of the caller's input come first and send
// nothing; every answer that carries an address passes the address rules
// before it is handed on, even after a 200.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/clients.hpp"
#include "cloud/proof/album.hpp"
#include "cloud/proof/answers.hpp"
#include "cloud/proof/bodies.hpp"
#include "cloud/proof/changes.hpp"
#include "cloud/proof/final_log.hpp"
#include "cloud/proof/final_state.hpp"
#include "cloud/proof/messages.hpp"
#include "cloud/proof/uploads.hpp"
#include "core/base/threads.hpp"

namespace marlun::proof {

using cloud::CloudError;
using cloud::CloudResult;
using cloud::ProofClient;

// Registration takes at most this many photos a request, confirmation this
// many ids (a longer list goes as several requests).
inline constexpr std::size_t kMaxPhotosPerRequest = 100;
inline constexpr std::size_t kMaxConfirmIds = 200;
inline constexpr std::size_t kMaxStarsPerRequest = 500;
inline constexpr std::size_t kMaxVariantBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxEvidenceBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxLogoBytes = 256 * 1024;

// ---- The typed requests the endpoints and the proof commands share ----

// `path` under the API base; the reply read as an album, its guest link not
// yet checked (the album calls do that).
CloudResult<Album> send_with_retry_album(const ProofClient& client, cloud::http::Method method, std::string_view path,
                                         const std::optional<json::Value>& body, bool retry_server_errors);
// Any one JSON value; a 204 is the empty-reply error.
CloudResult<json::Value> send_proof_request(const ProofClient& client, cloud::http::Method method,
                                            std::string_view path, const std::optional<json::Value>& body);

// ---- Albums ----

CloudResult<Album> proof_api_create_album(const ProofClient& client, const AlbumInput& input);
CloudResult<Album> proof_api_get_album(const ProofClient& client, std::string_view album_id);
CloudResult<Album> proof_api_update_album(const ProofClient& client, std::string_view album_id,
                                          const AlbumPatch& patch);
CloudResult<void> proof_api_delete_album(const ProofClient& client, std::string_view album_id);
// The album when its guest link lies on the paired server and ends in its slug.
CloudResult<Album> check_album_guest_link(const ProofClient& client, Album album);

// ---- Publishing and the change feed ----

CloudResult<Published> proof_api_publish_album(const ProofClient& client, std::string_view album_id, bool force);
// One page; none or an empty cursor asks from the start. A `timeout` bounds
// the whole call (the background poll's own, shorter than the client's).
CloudResult<Changes> proof_api_get_changes(const ProofClient& client, std::optional<std::string_view> cursor,
                                           std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// ---- Photos ----

CloudResult<PhotoSlotsList> proof_api_put_photos(const ProofClient& client, std::string_view album_id,
                                                 std::span<const PhotoInput> photos);
CloudResult<PhotoReadyList> proof_api_confirm_photos(const ProofClient& client, std::string_view album_id,
                                                     std::span<const std::string> photo_ids);

// ---- Uploads to tickets ----

// Byte increments, from several threads at once.
using ByteProgress = std::function<void(std::uint64_t)>;

struct TicketUpload {
  const Upload* ticket = nullptr;
  std::span<const std::uint8_t> bytes;
};

CloudResult<void> proof_api_upload_to_ticket(const ProofClient& client, const Upload& ticket,
                                             std::span<const std::uint8_t> bytes, const ByteProgress& progress,
                                             const std::atomic<bool>& cancel);
// One result per item, in item order, once every worker has ended; the
// workers run on threads of `workers`.
std::vector<CloudResult<void>> proof_run_upload_workers(const ProofClient& client, Workers& workers,
                                                        std::span<const TicketUpload> items,
                                                        const ByteProgress& progress, const std::atomic<bool>& cancel);

// ---- Results, messages and stars ----

CloudResult<Results> proof_api_get_results(const ProofClient& client, std::string_view album_id, std::int64_t since,
                                           std::optional<std::chrono::milliseconds> timeout = std::nullopt);
CloudResult<MessageList> proof_api_get_messages(const ProofClient& client, std::string_view album_id,
                                                std::optional<std::string_view> after,
                                                std::optional<std::chrono::milliseconds> timeout = std::nullopt);
CloudResult<Message> proof_api_post_message(const ProofClient& client, std::string_view album_id, std::string_view text,
                                            std::optional<std::string_view> photo_id,
                                            std::optional<std::chrono::milliseconds> timeout = std::nullopt);
CloudResult<void> proof_api_mark_messages_read(const ProofClient& client, std::string_view album_id,
                                               std::string_view up_to,
                                               std::optional<std::chrono::milliseconds> timeout = std::nullopt);
// (library item id, star count 0 to 5); the sum of the replies' "updated".
CloudResult<std::uint64_t> proof_api_patch_stars(const ProofClient& client, std::string_view album_id,
                                                 std::span<const std::pair<std::int64_t, std::int64_t>> items);

// ---- Packages and brand ----

CloudResult<PackageCatalog> proof_api_set_packages(const ProofClient& client, const PackageCatalog& catalog);
// The reads the commands make themselves: "GET", or "PUT" with a body.
CloudResult<PackageCatalog> send_with_retry_package_list(const ProofClient& client, cloud::http::Method method,
                                                         const std::optional<json::Value>& body);
CloudResult<Brand> proof_api_put_brand(const ProofClient& client, const BrandPatch& patch);
CloudResult<Brand> proof_api_put_brand_logo(const ProofClient& client, std::span<const std::uint8_t> logo);
// "/studio/brand" or "/studio/brand/logo".
CloudResult<Brand> send_with_retry_brand(const ProofClient& client, cloud::http::Method method, std::string_view path,
                                         const std::optional<json::Value>& body);

// ---- Finals ----

CloudResult<Delivery> proof_api_set_delivery(const ProofClient& client, std::string_view album_id,
                                             const DeliveryInput& input,
                                             std::optional<std::chrono::milliseconds> timeout = std::nullopt);
CloudResult<FinalSent> proof_api_send_final(const ProofClient& client, std::string_view album_id,
                                            std::optional<std::span<const std::string>> photo_ids,
                                            std::optional<std::string_view> message);
CloudResult<FinalSlotsList> proof_api_put_final_photos(const ProofClient& client, std::string_view album_id,
                                                       std::span<const FinalPhotoInput> photos);
CloudResult<FinalReadyList> proof_api_confirm_final_photos(const ProofClient& client, std::string_view album_id,
                                                           std::span<const std::string> photo_ids);
CloudResult<Reopened> proof_api_reopen_final(const ProofClient& client, std::string_view album_id,
                                             std::optional<std::string_view> message);
CloudResult<StudioFinal> proof_api_get_final(const ProofClient& client, std::string_view album_id,
                                             std::optional<std::chrono::milliseconds> timeout = std::nullopt);
CloudResult<FinalLog> proof_api_get_final_log(const ProofClient& client, std::string_view album_id, std::int64_t after,
                                              std::optional<std::chrono::milliseconds> timeout = std::nullopt);
// The JPEG the client was shown for that version.
CloudResult<std::vector<std::uint8_t>> proof_api_get_evidence(const ProofClient& client, std::string_view album_id,
                                                              std::string_view photo_id, std::int64_t version);

}  // namespace marlun::proof
