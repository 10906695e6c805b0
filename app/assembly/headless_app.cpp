/*
 * Runs the application without windows and turns request lines into calls and answers into reply
 * lines. call_line parses a line, makes the permission check when it acts for a plugin window, and
 * passes the request to call. That hands it to the application and runs the shell's loop until the
 * answer has been posted back to it. The shell is built before the application, which is given it
 * together with the services.
 */
#include "app/assembly/headless_app.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <typeinfo>

#include "app/commands/all.hpp"
#include "app/context/shell_options.hpp"
#include "core/base/base64.hpp"
#include "core/base/plugin_id.hpp"
#include "core/json/writer.hpp"
#include "platform/shell/windows.hpp"

namespace marlun::app {

namespace {

// Without windows, what is meant for the main window's page goes where the
// headless shell sends every page's events: its callback (marlun-invoke
// --events shows it).
class HeadlessWindows final : public platform::NoWindows {
 public:
  explicit HeadlessWindows(platform::shell::HeadlessShell& shell) : shell_(shell) {}
  std::expected<void, std::string> emit_to(std::string_view webview, std::string_view event,
                                           std::string_view payload_json) override {
    // Only "main" has a page here; other labels get the answer NoWindows gives.
    if (webview != "main") return NoWindows::emit_to(webview, event, payload_json);
    return shell_.emit(event, payload_json);
  }

 private:
  platform::shell::HeadlessShell& shell_;
};

Services with_headless_windows(Services services, platform::shell::HeadlessShell& shell) {
  // The exact type is compared, so a class derived from NoWindows, such as a test's own, is kept.
  // Only absent windows or the plain NoWindows are replaced.
  if (!services.windows || typeid(*services.windows) == typeid(platform::NoWindows))
    services.windows = std::make_shared<HeadlessWindows>(shell);
  return services;
}

}  // namespace

HeadlessApp::HeadlessApp(EventCallback on_event, MessageCallback on_message, Services services,
                         const CommandTable& commands)
    : shell_(std::move(on_event), std::move(on_message)),
      app_(shell_, with_headless_windows(std::move(services), shell_), commands, application_options()) {}

HeadlessApp::HeadlessApp(EventCallback on_event, MessageCallback on_message, const ServicesOf& services_of,
                         const CommandTable& commands)
    : HeadlessApp(
          [&] {
            // The threads must exist before the services, which are made with a reference to them.
            // They live on the heap, so that reference stays good while the owning pointer moves
            // through Made into the application.
            Made made{{}, application_options()};
            made.options.threads = std::make_unique<Threads>();
            made.services = services_of.make(*made.options.threads);
            return made;
          }(),
          std::move(on_event), std::move(on_message), commands) {}

HeadlessApp::HeadlessApp(Made made, EventCallback on_event, MessageCallback on_message, const CommandTable& commands)
    : shell_(std::move(on_event), std::move(on_message)),
      app_(shell_, with_headless_windows(std::move(made.services), shell_), commands, std::move(made.options)) {}

std::expected<void, std::string> HeadlessApp::start(const SetupOptions& options) {
  return start_application(app_, options);
}

Answer HeadlessApp::call(std::string name, json::Value args, std::string label) {
  // Shared with the answer in flight, which may outlive this frame when the
  // loop is ended early.
  auto result = std::make_shared<std::optional<Answer>>();
  // The answer is stored by a task on the shell's loop, the one run_until is running below, so
  // `result` needs no lock of its own.
  Responder responder(
      [this, result](Answer a) { shell_.post([result, a = std::move(a)]() mutable { *result = std::move(a); }); });
  app_.handle(Invocation{std::move(name), std::move(args), std::move(label), std::move(responder)});
  if (!shell_.run_until([&] { return result->has_value(); })) return reject("shell exited before the answer");
  return std::move(**result);
}

std::string HeadlessApp::call_line(std::string_view line) {
  auto parsed = json::parse_command_args(line);
  if (!parsed) return answer_line(reject(parsed.error().display()));
  const json::Value* cmd = parsed->find("cmd");
  if (cmd == nullptr || !cmd->is_string()) return answer_line(reject("request needs a string `cmd`"));
  // Missing or null `args` become {}, so a command without arguments can be sent as {"cmd":"x"};
  // an array, number or string is refused.
  json::Value args = json::Value(json::Object{});
  if (const json::Value* a = parsed->find("args"); a != nullptr && !a->is_null()) {
    if (!a->is_object()) return answer_line(reject("`args` must be an object"));
    args = *a;
  }
  if (checked_) {
    // A plugin page's calls reach the gate only on its own origin, which the
    // windowed shell counts as the application's.
    const platform::shell::CommandSite site{caller_, caller_, true};
    // Checked before call, so a refused command never reaches the dispatcher and its error becomes
    // the reply line.
    if (auto allowed = context::check_command(app_permissions(), cmd->as_string(), site); !allowed)
      return answer_line(reject(std::move(allowed).error()));
  }
  return answer_line(call(cmd->as_string(), std::move(args), caller_));
}

// For the id "com.example.tool" the caller becomes "plugin:com_example_tool". Nothing changes
// until the id has passed, so a refused one leaves the caller and its checking as they were.
bool HeadlessApp::call_as_plugin_window(std::string_view plugin_id) {
  if (!is_valid_plugin_id(plugin_id)) return false;
  std::string label = "plugin:" + std::string(plugin_id);
  std::replace(label.begin(), label.end(), '.', '_');
  caller_ = std::move(label);
  checked_ = true;
  return true;
}

std::string answer_line(const Answer& answer) {
  // A line holds text: bytes are shown as Base64 under a key of their own.
  if (answer && is_binary_answer(*answer))
    return "{\"bytes\":\"" + base64_encode(std::string_view(*answer).substr(1)) + "\"}";
  // A successful answer is already JSON text and goes in unquoted; an error is turned into JSON on
  // the next line.
  if (answer) return "{\"ok\":" + *answer + "}";
  return "{\"err\":" + json::to_text(answer.error()) + "}";
}

std::string event_line(std::string_view name, std::string_view payload_json) {
  std::string out = "{\"event\":";
  json::append_quoted(out, name);
  out += ",\"payload\":";
  // The payload is inserted as it stands, so it must be JSON already. An empty one becomes null to
  // keep the line valid: the name "a" with no payload gives {"event":"a","payload":null}.
  out += payload_json.empty() ? std::string_view("null") : payload_json;
  out += "}";
  return out;
}

}  // namespace marlun::app
