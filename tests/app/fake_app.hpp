#pragma once
// An application handle for tests: an AppState that can be set or left out,
// and a sink that records every event.

#include <memory>
#include <string>

#include "app/runtime/app_handle.hpp"
#include "app/runtime/events.hpp"
#include "app/runtime/state.hpp"
#include "core/database/library_db.hpp"

namespace marlun::testing {

struct FakeApp : app::AppHandle {
  std::unique_ptr<app::AppState> state;
  app::RecordingEventSink sink;

  app::AppState* app_state() override { return state.get(); }
  app::EventSink& event_sink() override { return sink; }

  // Registers an AppState around the session, as set-up does.
  void register_state(app::SessionHandle session) {
    app::AppStateParts parts;
    parts.library = std::move(session);
    state = std::make_unique<app::AppState>(std::move(parts));
  }
};

inline app::SessionHandle session_on(std::shared_ptr<LibraryDb> db, std::string key = "00000000000000aa") {
  auto path = db->path();
  return app::open_library_session(std::move(db), "Test", std::move(path), std::move(key));
}

}  // namespace marlun::testing
