#pragma once
// The back end under the headless shell: set-up, the gate and the dispatcher,
// and calls by name with JSON arguments, answered on the shell's main loop.

#include <memory>
#include <string>
#include <string_view>

#include "app/runtime/dispatch.hpp"
#include "app/runtime/setup.hpp"
#include "app/runtime/shell_app.hpp"
#include "core/json/value.hpp"
#include "platform/shell/headless.hpp"

namespace marlun::app {

class HeadlessApp {
 public:
  using EventCallback = platform::shell::HeadlessShell::EventCallback;
  using MessageCallback = platform::shell::HeadlessShell::MessageCallback;

  enum class Bodies { Builtin, TestOnly };

  // With Bodies::TestOnly the registry starts empty, for tests that add
  // bodies of their own.
  explicit HeadlessApp(EventCallback on_event = {}, MessageCallback on_message = {}, Bodies bodies = Bodies::Builtin);
  ~HeadlessApp();
  HeadlessApp(const HeadlessApp&) = delete;
  HeadlessApp& operator=(const HeadlessApp&) = delete;

  // Command bodies are added here before start().
  CommandRegistry& commands() { return registry_; }

  // Runs set-up once; its error is fatal for the caller.
  std::expected<void, std::string> start(const SetupOptions& options = {});

  // One call through gate and dispatcher, as the page in `label` would make
  // it; runs the main loop until the answer arrives.
  Answer call(std::string name, json::Value args, std::string label = "main");

  // One request line {"cmd": "...", "args": {...}} to its reply line
  // {"ok": ...} or {"err": ...}. A malformed line is answered with an "err".
  std::string call_line(std::string_view line);

  platform::shell::HeadlessShell& shell() { return shell_; }
  ShellApp& app() { return app_; }

 private:
  platform::shell::HeadlessShell shell_;
  ShellApp app_;
  Bodies bodies_;
  CommandRegistry registry_;
  // Declared after the registry: their threads end before it goes.
  std::unique_ptr<ThreadPool> tasks_;
  std::unique_ptr<ThreadPool> blocking_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

std::string answer_line(const Answer& answer);
// {"event": name, "payload": payload}
std::string event_line(std::string_view name, std::string_view payload_json);

}  // namespace marlun::app
