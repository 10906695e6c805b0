#pragma once
// The final delivery: an album's new and changed finished files rendered in
// batches of 25 on "proof-final-N" threads, registered, uploaded and
// confirmed with the proofing service, then sent to the client as one round
// and recorded in the finals store. One delivery at a time; it has no cancel,
// but it stops between batches when the application closes.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/finals/finals_records.hpp"
#include "app/commands/proof/publish_job.hpp"
#include "app/commands/proof/round_records.hpp"
#include "app/runtime/command.hpp"
#include "cloud/clients.hpp"
#include "cloud/proof/final_state.hpp"
#include "core/base/threads.hpp"
#include "core/proof/albums.hpp"
#include "core/proof/finals.hpp"
#include "core/proof/finals_delivery.hpp"

namespace marlun::app {

inline constexpr std::size_t kFinalBatch = 25;

// Everything one delivery needs, captured when it starts.
struct FinalJobEnv {
  std::shared_ptr<cloud::ProofClient> client;
  LibraryDb* db = nullptr;
  std::int64_t album_id = 0;
  Workers* workers = nullptr;  // render threads and uploads
  std::size_t cpus = 0;
  ProofRenderer renderer;
  std::function<void(const FinalProgress&)> progress;
  std::function<bool()> closing;  // checked between batches
  std::function<std::int64_t()> now_ms;
};

std::expected<FinalSendResult, std::string> run_proof_final_job(const FinalJobEnv& env);

// The client's verdicts copied into the store and, in the final phase, the
// album's "Cần chỉnh" folder made; only the fetch can fail, within
// `timeout` with its tries when one is given.
struct AppliedReview {
  proof::StudioFinal final;
  bool changed = false;
};
cloud::CloudResult<AppliedReview> apply_final_review_states(
    LibraryDb& db, const cloud::ProofClient& client, std::int64_t album_id, const std::string& remote_id,
    std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// The job's text of a failed service call: "proof-final-not-ready", or
// "proof-final-approved" for the 409 conflict that says so.
std::string check_final_send(const cloud::CloudError& error);

// The files the service already holds as sent (same item, same hash as its
// latest version): recorded, never rendered or sent again.
struct HeldSplit {
  std::vector<std::pair<FinalFile, std::size_t>> to_send;  // with their positions in the scan
  std::vector<FinalFile> held;
};
HeldSplit split_held_finals(std::vector<std::pair<FinalFile, std::size_t>> taken,
                            const std::optional<proof::StudioFinal>& service);

CommandResult<FinalSendResult> proof_final_send(CallContext& ctx, const FinalAlbumArgs& args);

}  // namespace marlun::app
