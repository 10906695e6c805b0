#include "app/commands/proof/drive_delivery.hpp"

#include <fmt/format.h>

#include <limits>

#include "app/commands/proof/proof_state.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/services.hpp"
#include "app/runtime/state.hpp"
#include "cloud/proof/client/api.hpp"
#include "cloud/proof/client/request.hpp"
#include "core/base/diag.hpp"
#include "core/proof/finals_delivery.hpp"

namespace marlun::app {

namespace {

std::int64_t service_count(std::uint64_t n) {
  constexpr auto top = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(n, top));
}

void warn_delivery(std::int64_t album_id, std::string_view error) {
  diag::warn(fmt::format("marlun_quarn_lib::proof::final_review: {}{} album={}", kDeliveryWarning, error, album_id));
}

}  // namespace

proof::DeliveryInput drive_delivery_input(const std::string& link, bool with_originals, std::uint64_t files,
                                          std::uint64_t bytes) {
  return proof::DeliveryInput{link, with_originals ? "final+originals" : "final", service_count(files),
                              service_count(bytes)};
}

std::optional<std::string> delivery_mismatch(const proof::DeliveryInput& sent, const proof::Delivery& stored) {
  if (stored.url == sent.url && stored.scope == sent.scope && stored.files == sent.files && stored.bytes == sent.bytes)
    return std::nullopt;
  return proof::proof_contract_error("delivery stored differs from the one sent").display();
}

std::expected<std::vector<DriveFile>, std::string> ProofDriveFinals::list_final_files_for_drive(LibrarySession& session,
                                                                                                std::int64_t album_id,
                                                                                                bool with_originals,
                                                                                                std::int64_t now_ms) {
  auto listed = marlun::list_final_files_for_drive(session.db(), album_id, with_originals, now_ms);
  if (!listed) return std::unexpected(listed.error().display());
  std::vector<DriveFile> out;
  out.reserve(listed->size());
  for (DriveUploadFile& f : *listed)
    out.push_back(DriveFile{std::move(f.path), std::move(f.name), std::move(f.folder), f.size});
  return out;
}

void ProofDriveFinals::record_drive_delivery(Application& app, LibrarySession& session, std::int64_t album_id,
                                             const std::string& link, bool with_originals, std::uint64_t files,
                                             std::uint64_t bytes) {
  auto paired = require_proof_pairing(app);
  if (!paired) return warn_delivery(album_id, paired.error());
  auto remote = require_remote_album(session.db(), album_id);
  if (!remote) return warn_delivery(album_id, remote.error());
  // The album's id means another album on another server: the link must not land there.
  if (auto other = check_album_server(paired->pairing, remote->album.server_url))
    return warn_delivery(album_id, *other);
  const proof::DeliveryInput input = drive_delivery_input(link, with_originals, files, bytes);
  auto stored = proof::proof_api_set_delivery(*paired->client, remote->remote_id, input);
  if (!stored) return warn_delivery(album_id, stored.error().display());
  if (auto mismatch = delivery_mismatch(input, *stored)) warn_delivery(album_id, *mismatch);
}

void install_drive_finals(Services& services) {
  if (!services.drive_finals) services.drive_finals = std::make_shared<ProofDriveFinals>();
}

}  // namespace marlun::app
