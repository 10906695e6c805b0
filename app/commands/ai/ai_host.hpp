#pragma once
// The application's side of the AI agent bridge: each request is checked
// against the open library, shown in the main window and applied only when
// the user allows it before its deadline.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "ai/bridge.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/event.hpp"
#include "app/runtime/job_states.hpp"

namespace marlun::app {

// An allowed request once its edits are in the library: the request's id and
// how many items changed, for the window to say so.
struct AiEditDone {
  std::uint64_t id = 0;
  std::uint64_t changed = 0;
};
constexpr auto json_record(const AiEditDone*) {
  using D = AiEditDone;
  return json::record<D>("struct AiEditDone", json::field<&D::id>("id"), json::field<&D::changed>("changed"));
}

using AiEvents = EventList<EventDecl<"ai-confirm", PendingAiRequest, EventTo::MainWindow>,
                           EventDecl<"ai-confirm-closed", std::uint64_t, EventTo::MainWindow>,
                           EventDecl<"ai-edit-done", AiEditDone, EventTo::MainWindow>>;

class AppAiConfirmHost final : public ai::AiConfirmHost {
 public:
  // The clocks are the application's services', so tests set the time.
  AppAiConfirmHost(Application& app, AiBridgeState& state) : app_(app), state_(state) {}
  ai::BridgeReply confirm_ai_edit_request(const std::string& library, const ai::EditRequest& request,
                                          std::chrono::steady_clock::time_point deadline) override;

 private:
  Application& app_;
  AiBridgeState& state_;
  std::atomic<std::uint64_t> next_id_{0};
};

// Whether the bridge runs in this process, and its request deadline; set
// from the program's options before set-up. Under `test_settings`,
// MARLUN_AI_BRIDGE_DEADLINE_MS shortens the deadline.
struct AiBridgeStart {
  bool enabled = false;
  std::chrono::milliseconds request_time{50'000};
};
void manage_ai_bridge_settings(Application& app, bool servers, bool test_settings);

// Manages AiBridgeState and, when the settings allow it, starts the bridge
// in the data folder; a failed start is "[ai-bridge] {error}" on stderr and
// the program runs on without it.
void start_ai_bridge_service(Application& app);

}  // namespace marlun::app
