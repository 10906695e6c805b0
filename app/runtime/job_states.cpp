#include "app/runtime/job_states.hpp"

#include <utility>

namespace marlun::app {

std::atomic<bool>& cull_cancel_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::atomic<bool>& pack_cancel_flag() {
  static std::atomic<bool> flag{false};
  return flag;
}

ConvertJobSlot& convert_job_slot() {
  static ConvertJobSlot slot;
  return slot;
}

void clear_convert_job() {
  ConvertJobSlot& slot = convert_job_slot();
  std::lock_guard lock(slot.mutex);
  slot.cancel.reset();
}

void serialize_ai_confirm_request(json::Writer& w, const PendingAiRequest& request) {
  w.begin_object();
  w.field("id", request.id);
  w.field("preview", request.preview);
  w.field("expiresAtMs", request.expires_at_ms);
  w.end_object();
}

std::optional<PendingAiRequest> copy_pending_ai_request(AiBridgeState& state) {
  std::lock_guard lock(state.mutex);
  return state.pending;
}

void answer_pending_ai_request(AiBridgeState& state, std::uint64_t id, bool approve) {
  std::function<void(bool)> answer;
  {
    std::lock_guard lock(state.mutex);
    if (!state.pending || state.pending->id != id || !state.answer) return;
    answer = std::exchange(state.answer, nullptr);
  }
  answer(approve);
}

}  // namespace marlun::app
