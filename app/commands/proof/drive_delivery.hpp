#pragma once
// The proof finals' side of a Drive upload with `finals`: the album's files
// from the finals store, and the delivery link recorded on the proofing
// service once the upload has one. A delivery the service did not record is
// kept in the library and sent again, never its files: at the next cycle
// while the service cannot take it (no answer, 408, 429, a 5xx), and for any
// other refusal at the next opening of the library, the next pairing or the
// user's "Send again".

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/commands/proof/proof_command_records.hpp"
#include "app/runtime/command.hpp"
#include "app/runtime/drive_finals.hpp"
#include "app/runtime/state.hpp"
#include "cloud/proof/bodies.hpp"
#include "cloud/proof/messages.hpp"
#include "core/proof/unsent_delivery.hpp"

namespace marlun::app {

struct Services;

inline constexpr std::string_view kDeliveryWarning = "proof: ghi link giao Drive: ";
inline constexpr std::chrono::seconds kDeliveryCycle{30};

// "final+originals" when the originals went too, else "final"; counts past
// what the service's integers hold are sent as their largest value.
proof::DeliveryInput drive_delivery_input(const std::string& link, bool with_originals, std::uint64_t files,
                                          std::uint64_t bytes);
// Why a stored delivery is not the one sent, none when it is.
std::optional<std::string> delivery_mismatch(const proof::DeliveryInput& sent, const proof::Delivery& stored);

// What one try of a kept delivery came to.
enum class DeliveryFate {
  Sent,      // the service recorded it, or the album is gone from it
  TryAgain,  // the service could not take it now: the next cycle sends it again
  Keep,      // refused for a reason waiting does not mend: the next opening, pairing or "Send again"
  Stopped,   // the application ends: kept for the next opening
};

struct DeliveryTry {
  DeliveryFate fate = DeliveryFate::Sent;
  std::string error;  // why it did not go; empty when it went
};

class ProofDriveFinals final : public DriveFinals {
 public:
  using Sleep = std::function<bool(std::stop_token, std::chrono::milliseconds)>;
  explicit ProofDriveFinals(Sleep sleep = {}, std::chrono::milliseconds cycle = kDeliveryCycle);

  std::expected<std::vector<DriveFile>, std::string> list_final_files_for_drive(LibrarySession& session,
                                                                                std::int64_t album_id,
                                                                                bool with_originals,
                                                                                std::int64_t now_ms) override;
  bool record_drive_delivery(Application& app, const SessionHandle& session, std::int64_t album_id,
                             const std::string& link, bool with_originals, std::uint64_t files,
                             std::uint64_t bytes) override;
  void resume_unsent_deliveries(Application& app, const SessionHandle& session) override;

  // The album's kept delivery sent now, within the poll's time; the next
  // cycle takes it up when the service could not.
  DeliveryTry send_kept_delivery(Application& app, const SessionHandle& session, const UnsentDelivery& kept);

  bool cycle_running() const;

 private:
  // The library waits for the next cycle; the thread starts unless it runs. The mutex is held.
  void wake_locked(Application& app, const SessionHandle& session);
  void cycle(Application& app, std::stop_token stop);

  Sleep sleep_;
  std::chrono::milliseconds cycle_;
  mutable std::mutex mutex_;
  // One try at a time, each of the record as the library holds it then: an
  // upload's own try and a cycle never send one delivery twice.
  std::mutex send_mutex_;
  std::map<const LibrarySession*, SessionHandle> waiting_;
  bool running_ = false;
  bool now_ = false;  // the next pass goes without waiting for a cycle
};

void install_drive_finals(Services& services);

// The open library's deliveries the service has not recorded, and "Send again".
CommandResult<std::vector<UnsentDeliveryView>> proof_unsent_deliveries(CallContext& ctx, const NoArgs& args);
CommandResult<DeliverySentReply> proof_send_delivery(CallContext& ctx, const ProofAlbumIdArgs& args);

extern const CommandGroup kProofDeliveryCommands;

}  // namespace marlun::app
