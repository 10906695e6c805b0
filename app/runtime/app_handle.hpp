#pragma once
// What the application layer needs of the running application: its managed
// state and the way to its pages. The shell implements it; tests use a fake.

namespace marlun::app {

class AppState;
class EventSink;

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // The managed AppState; null until set-up has registered it (and for the
  // whole run when set-up failed). Once set it lives until the process ends.
  virtual AppState* app_state() = 0;
  // Delivers events to every open page and then to the back-end listeners.
  virtual EventSink& event_sink() = 0;
};

}  // namespace marlun::app
