#pragma once
// An application for tests: the real application object over a headless
// shell, with the services a test gives it (fakes), its events recorded, and
// calls made through the real dispatcher and answered before call() returns.

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/all.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/events.hpp"
#include "app/runtime/side_states.hpp"
#include "app/runtime/state.hpp"
#include "core/database/library_db.hpp"
#include "core/json/writer.hpp"
#include "platform/shell/headless.hpp"
#include "tests/support/json_cases.hpp"

namespace marlun::testing {

class TestApp {
 public:
  // The states start() manages before set-up are there from the outset.
  explicit TestApp(app::Services services = {}, const app::CommandTable& commands = app::app_commands())
      : app(shell, std::move(services), commands, options(sink)) {
    app::manage_early_states(app.states());
  }

  // Registers an AppState around the session, as set-up does, and opens the
  // command channel.
  void register_state(app::SessionHandle session, std::filesystem::path data_dir = {}) {
    app::AppStateParts parts;
    parts.data_dir = std::move(data_dir);
    parts.library = std::move(session);
    app.states().manage(std::make_shared<app::AppState>(std::move(parts)));
    open();
  }
  // Opens the command channel without an AppState.
  void open() {
    if (!opened_) app.open_channel();
    opened_ = true;
  }

  // One call through the gate and the dispatcher, as the page `label` makes it:
  // "ok <json>" or "err <json>".
  std::string call(std::string_view name, std::string_view args_json = "{}", std::string label = "main") {
    open();
    auto answer = std::make_shared<std::promise<app::Answer>>();
    auto got = answer->get_future();
    app.handle(app::Invocation{std::string(name), parse_json(args_json), std::move(label),
                               app::Responder([answer](app::Answer a) { answer->set_value(std::move(a)); })});
    app::Answer a = got.get();
    return a ? "ok " + *a : "err " + json::to_text(a.error());
  }

  // The same, running the main loop meanwhile, for a command that waits on
  // work it posted there (a plugin's window methods).
  std::string call_on_loop(std::string_view name, std::string_view args_json = "{}", std::string label = "main") {
    open();
    auto answer = std::make_shared<std::optional<app::Answer>>();
    app.handle(app::Invocation{std::string(name), parse_json(args_json), std::move(label),
                               app::Responder([this, answer](app::Answer a) {
                                 shell.post([answer, a = std::move(a)]() mutable { *answer = std::move(a); });
                               })});
    shell.run_until([&] { return answer->has_value(); });
    const app::Answer& a = **answer;
    return a ? "ok " + *a : "err " + json::to_text(a.error());
  }

  std::vector<app::RecordingEventSink::Event> events() const { return sink->events(); }
  app::AppState* state() { return app.app_state(); }
  // Stands for its application wherever one is asked for.
  operator app::Application&() { return app; }

  std::shared_ptr<app::RecordingEventSink> sink = std::make_shared<app::RecordingEventSink>();
  platform::shell::HeadlessShell shell;
  app::Application app;

 private:
  static app::Application::Options options(std::shared_ptr<app::RecordingEventSink> sink) {
    app::Application::Options o;
    o.events = std::move(sink);
    return o;
  }
  bool opened_ = false;
};

// A session over an open library, with a key of its own.
inline app::SessionHandle test_session(std::shared_ptr<LibraryDb> db, std::string key = "00000000000000aa") {
  auto path = db->path();
  return app::open_library_session(std::move(db), "Test", std::move(path), std::move(key));
}

}  // namespace marlun::testing
