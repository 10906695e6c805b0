#pragma once
// The back end under the headless shell: set-up, the gate and the dispatcher,
// and calls by name with JSON arguments, answered on the shell's main loop.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/assembly/assembly.hpp"
#include "app/commands/all.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/dispatch.hpp"
#include "app/runtime/setup.hpp"
#include "core/json/value.hpp"
#include "platform/shell/headless.hpp"

namespace marlun::app {

class HeadlessApp {
 public:
  using EventCallback = platform::shell::HeadlessShell::EventCallback;
  using MessageCallback = platform::shell::HeadlessShell::MessageCallback;

  // Services made with the application's threads, as desktop_services is.
  struct ServicesOf {
    explicit ServicesOf(std::function<Services(Workers&)> make) : make(std::move(make)) {}
    std::function<Services(Workers&)> make;
  };

  // Tests may give a command table of their own.
  explicit HeadlessApp(EventCallback on_event = {}, MessageCallback on_message = {}, Services services = {},
                       const CommandTable& commands = app_commands());
  HeadlessApp(EventCallback on_event, MessageCallback on_message, const ServicesOf& services_of,
              const CommandTable& commands = app_commands());
  HeadlessApp(const HeadlessApp&) = delete;
  HeadlessApp& operator=(const HeadlessApp&) = delete;

  // Runs set-up once; its error is fatal for the caller.
  std::expected<void, std::string> start(const SetupOptions& options = {});

  // One call through gate and dispatcher, as the page in `label` would make
  // it; runs the main loop until the answer arrives.
  Answer call(std::string name, json::Value args, std::string label = "main");

  // One request line {"cmd": "...", "args": {...}} to its reply line
  // {"ok": ...} or {"err": ...}. A malformed line is answered with an "err".
  std::string call_line(std::string_view line);
  // Every later line as the plugin's window makes it ("plugin:" and the id
  // with "." as "_"), through the permission check the windowed shell makes
  // of its pages; false for a text that is no plugin id.
  bool call_as_plugin_window(std::string_view plugin_id);

  platform::shell::HeadlessShell& shell() { return shell_; }
  Application& app() { return app_; }

 private:
  struct Made {
    Services services;
    Application::Options options;
  };
  HeadlessApp(Made made, EventCallback on_event, MessageCallback on_message, const CommandTable& commands);

  platform::shell::HeadlessShell shell_;
  std::string caller_ = "main";
  bool checked_ = false;
  Application app_;
};

std::string answer_line(const Answer& answer);
// {"event": name, "payload": payload}
std::string event_line(std::string_view name, std::string_view payload_json);

}  // namespace marlun::app
