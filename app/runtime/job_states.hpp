#pragma once
// The states of background jobs that the shell's job commands reach: the cull
// cancel flags, the running conversion and the merges (managed before
// set-up), and the AI agent's waiting confirmation (managed by set-up). Other
// subsystems fill them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "ai/bridge.hpp"
#include "ai/plan.hpp"
#include "core/json/codec.hpp"
#include "core/json/value.hpp"

namespace marlun::app {

// Set by the cancel commands, cleared when the next run or download starts,
// polled by the job.
struct Cull {
  std::atomic<bool> cancel{false};       // the analysis run
  std::atomic<bool> pack_cancel{false};  // the model pack's download
  // Held by a run or a pack removal, and by a pack install or removal.
  std::atomic<bool> busy{false};
  std::atomic<bool> pack_busy{false};
};

// The running batch conversion's shared cancel flag; empty while none runs.
struct Conversion {
  std::mutex mutex;
  std::shared_ptr<std::atomic<bool>> cancel;
};

bool conversion_running(Conversion& conversion);
void clear_conversion(Conversion& conversion);

// One merge at a time in the application, and one copy into another library;
// the copies' temporary files are numbered by `copies`.
struct Merging {
  std::atomic<bool> merge_running{false};
  std::atomic<bool> copy_running{false};
  std::atomic<std::uint64_t> copies{0};
};

// The AI agent's edit request that waits for the user.
struct PendingAiRequest {
  std::uint64_t id = 0;
  ai::EditPlan preview;
  std::int64_t expires_at_ms = 0;
};
constexpr auto json_record(const PendingAiRequest*) {
  using R = PendingAiRequest;
  return json::record<R>("struct PendingAiRequest", json::field<&R::id>("id"), json::field<&R::preview>("preview"),
                         json::field<&R::expires_at_ms>("expiresAtMs"));
}

// Managed by set-up. The answer channel takes one boolean; it is used once.
// Dropping it unused wakes its waiter without an answer.
struct AiBridgeState {
  std::mutex mutex;
  std::optional<PendingAiRequest> pending;
  std::function<void(bool approve)> answer;
  // Set by the exit: a request that reaches the host after it is declined at once.
  bool ending = false;
  // The running bridge; none when its start failed, and after the exit.
  std::mutex bridge_mutex;
  std::shared_ptr<Workers> workers;  // what the bridge starts its request threads on; outlives it
  std::unique_ptr<ai::AiBridgeHandle> bridge;
};

std::optional<PendingAiRequest> copy_pending_ai_request(AiBridgeState& state);
// Delivers `approve` when the waiting request has this id; false (and
// nothing delivered) when none waits under it.
bool answer_pending_ai_request(AiBridgeState& state, std::uint64_t id, bool approve);
// At exit: the waiting request is taken out and declined, then the bridge is
// stopped, so the port refuses from then on.
void end_ai_bridge(AiBridgeState& state);

}  // namespace marlun::app
