/*
 * Turns window and application events into clean-up and refresh work. A destroyed window is
 * handled by its label, a focused one may start a new look at the network folders, and the two
 * exit events run the exit notices and end the AI bridge. States are looked up when the event
 * arrives, and work whose state is absent is skipped.
 */
#include "app/runtime/window_events.hpp"

#include <mutex>

#include "app/runtime/application.hpp"
#include "app/runtime/job_states.hpp"
#include "app/runtime/side_states.hpp"

namespace marlun::app {

namespace {

// The hyphen matters: "pin-3" matches, while "pinterest" does not and keeps its own branch.
bool is_pin_label(std::string_view label) { return label.starts_with("pin-"); }

void on_destroyed(WindowEventContext& ctx, std::string_view label) {
  if (is_pin_label(label)) {
    if (Pins* pins = ctx.states.try_get<Pins>()) remove_pin_window(*pins, label);
  } else if (label == "main") {
    // Item and plugin windows stay open on their own.
    if (!ctx.ops.labels || !ctx.ops.destroy) return;
    // Listed once before the first destroy, so both loops walk the same labels whatever closing
    // does to the open windows.
    const std::vector<std::string> open = ctx.ops.labels();
    for (const std::string& other : open)
      if (is_pin_label(other)) ctx.ops.destroy(other);
    for (const std::string& other : open)
      if (other == "pinterest") ctx.ops.destroy(other);
  } else if (label == "pinterest") {
    if (Pinterest* panel = ctx.states.try_get<Pinterest>()) {
      std::lock_guard lock(panel->pictures_mutex);
      panel->pictures.clear();
    }
  }
}

void on_focused(WindowEventContext& ctx) {
  AppState* state = ctx.app.app_state();
  if (state == nullptr) return;
  const NetworkRewatch& rewatch = ctx.app.services().network_rewatch;
  state->last_network_rewatch.with([&](std::chrono::steady_clock::time_point& last) {
    const auto now = ctx.now();
    if (now - last < kNetworkRewatchInterval) return;
    // Set before the call and under the lock, so a second focus event waits, then finds a fresh
    // time and returns. The mutex is not recursive: the callback must not use last_network_rewatch
    // on this thread.
    last = now;
    SessionHandle session = state->session();
    if (rewatch) rewatch(ctx.app, session);
  });
}

}  // namespace

void on_window_event(WindowEventContext& ctx, std::string_view label, WindowEvent event) {
  switch (event) {
    case WindowEvent::Destroyed:
      on_destroyed(ctx, label);
      break;
    case WindowEvent::Focused:
      on_focused(ctx);
      break;
    case WindowEvent::FocusLost:
    case WindowEvent::Other:
      break;
  }
}

void on_run_event(Application& app, platform::shell::StateRegistry& states, RunEvent event) {
  (void)app;
  switch (event) {
    case RunEvent::ExitRequested:
      if (ExitNotices* notices = states.try_get<ExitNotices>()) notices->run();
      break;
    case RunEvent::Exit:
      if (AiBridgeState* ai = states.try_get<AiBridgeState>()) end_ai_bridge(*ai);
      break;
    case RunEvent::Other:
      break;
  }
}

}  // namespace marlun::app
