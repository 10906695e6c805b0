#pragma once
// The proof finals' side of a Drive upload with `finals`: the album's files
// from the finals store, and the delivery link recorded on the proofing
// service once the upload has one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/runtime/drive_finals.hpp"
#include "cloud/proof/bodies.hpp"
#include "cloud/proof/messages.hpp"

namespace marlun::app {

struct Services;

inline constexpr std::string_view kDeliveryWarning = "proof: ghi link giao Drive: ";

// "final+originals" when the originals went too, else "final"; counts past
// what the service's integers hold are sent as their largest value.
proof::DeliveryInput drive_delivery_input(const std::string& link, bool with_originals, std::uint64_t files,
                                          std::uint64_t bytes);
// Why a stored delivery is not the one sent, none when it is.
std::optional<std::string> delivery_mismatch(const proof::DeliveryInput& sent, const proof::Delivery& stored);

class ProofDriveFinals final : public DriveFinals {
 public:
  std::expected<std::vector<DriveFile>, std::string> list_final_files_for_drive(LibrarySession& session,
                                                                                std::int64_t album_id,
                                                                                bool with_originals,
                                                                                std::int64_t now_ms) override;
  void record_drive_delivery(Application& app, LibrarySession& session, std::int64_t album_id, const std::string& link,
                             bool with_originals, std::uint64_t files, std::uint64_t bytes) override;
};

void install_drive_finals(Services& services);

}  // namespace marlun::app
