#pragma once
// Process-wide slots that the window and job commands read and that other
// subsystems fill: the cull cancel flags, the running conversion, and the AI
// agent's waiting confirmation.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/json/value.hpp"
#include "core/json/writer.hpp"

namespace marlun::app {

// Set by the cancel commands, cleared when the next run or download starts,
// polled by the job.
std::atomic<bool>& cull_cancel_flag();
std::atomic<bool>& pack_cancel_flag();

// The running batch conversion's shared cancel flag; empty while none runs.
struct ConvertJobSlot {
  std::mutex mutex;
  std::shared_ptr<std::atomic<bool>> cancel;
};
ConvertJobSlot& convert_job_slot();
void clear_convert_job();

// The AI agent's edit request that waits for the user.
struct PendingAiRequest {
  std::uint64_t id = 0;
  json::Value preview;  // op, library, count, names, tags, rating, label, folder
  std::int64_t expires_at_ms = 0;
};

// {"id":…,"preview":…,"expiresAtMs":…}
void serialize_ai_confirm_request(json::Writer& w, const PendingAiRequest& request);

// Managed by set-up. The answer channel takes one boolean; it is used once.
struct AiBridgeState {
  std::mutex mutex;
  std::optional<PendingAiRequest> pending;
  std::function<void(bool approve)> answer;
};

std::optional<PendingAiRequest> copy_pending_ai_request(AiBridgeState& state);
// Delivers `approve` when the waiting request has this id; else nothing.
void answer_pending_ai_request(AiBridgeState& state, std::uint64_t id, bool approve);

}  // namespace marlun::app
