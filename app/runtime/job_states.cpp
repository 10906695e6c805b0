/*
 * Each function works on its state under that state's mutex, while the answer callback and the
 * bridge are first moved out and then used with no lock held, so either may call back in here.
 */
#include "app/runtime/job_states.hpp"

#include <utility>

namespace marlun::app {

bool conversion_running(Conversion& conversion) {
  std::lock_guard lock(conversion.mutex);
  return conversion.cancel != nullptr;
}

void clear_conversion(Conversion& conversion) {
  std::lock_guard lock(conversion.mutex);
  conversion.cancel.reset();
}

std::optional<PendingAiRequest> copy_pending_ai_request(AiBridgeState& state) {
  std::lock_guard lock(state.mutex);
  return state.pending;
}

bool answer_pending_ai_request(AiBridgeState& state, std::uint64_t id, bool approve) {
  std::function<void(bool)> answer;
  {
    std::lock_guard lock(state.mutex);
    if (!state.pending || state.pending->id != id || !state.answer) return false;
    // The request itself stays in `pending`; the emptied `answer` is what makes a second call for
    // the same id return false.
    answer = std::exchange(state.answer, nullptr);
  }
  answer(approve);
  return true;
}

void end_ai_bridge(AiBridgeState& state) {
  std::function<void(bool)> answer;
  {
    std::lock_guard lock(state.mutex);
    // Set under the same lock that takes the answer, so no request can slip in between.
    state.ending = true;
    state.pending.reset();
    answer = std::exchange(state.answer, nullptr);
  }
  if (answer) answer(false);
  std::unique_ptr<ai::AiBridgeHandle> bridge;
  {
    std::lock_guard lock(state.bridge_mutex);
    bridge = std::move(state.bridge);
  }
  bridge.reset();
}

}  // namespace marlun::app
