/*
 * Runs the back end without windows and turns calls by name into answers. Set-up comes first, then
 * the commands, the two thread pools and the dispatcher, whose presence marks the application as
 * started. A call is handed to the dispatcher, its answer is posted back to the shell's main loop,
 * and the caller runs that loop until it arrives. The line functions wrap the same path in JSON
 * text.
 */
#include "app/runtime/headless_app.hpp"

#include <optional>
#include <stdexcept>

#include "app/commands/all.hpp"
#include "app/runtime/folder_starters.hpp"
#include "app/runtime/side_states.hpp"
#include "core/json/writer.hpp"

namespace marlun::app {

namespace {

constexpr std::size_t kTaskThreads = 2;
constexpr std::size_t kBlockingThreads = 4;

}  // namespace

HeadlessApp::HeadlessApp(EventCallback on_event, MessageCallback on_message, Bodies bodies)
    : shell_(std::move(on_event), std::move(on_message)), app_(shell_), bodies_(bodies) {}

HeadlessApp::~HeadlessApp() {
  // Set-up's background work (opening the library, volume checks) refers to
  // this application; let it end first.
  (void)wait_for_detached_threads(std::chrono::seconds(10));
  // Calls still in flight answer into the shell, which outlives the pools.
  dispatcher_.reset();
  // The dispatcher was built on references to both pools, so it is gone before either of them.
  blocking_.reset();
  tasks_.reset();
}

std::expected<void, std::string> HeadlessApp::start(const SetupOptions& options) {
  if (dispatcher_) throw std::logic_error("the headless application starts once");
  manage_early_states(shell_.states());
  auto ready =
      shell_.start([this, &options](platform::shell::Shell& shell) { return setup_app(shell, options, &app_); });
  if (!ready) return ready;
  if (bodies_ == Bodies::Builtin) register_commands(registry_, app_);
  tasks_ = std::make_unique<ThreadPool>(kTaskThreads);
  blocking_ = std::make_unique<ThreadPool>(kBlockingThreads);
  // Created last: a set-up that fails returns earlier and leaves this null, so call() still
  // throws.
  dispatcher_ = std::make_unique<Dispatcher>(registry_, make_dispatch_env(shell_), *tasks_, *blocking_);
  return {};
}

Answer HeadlessApp::call(std::string name, json::Value args, std::string label) {
  if (!dispatcher_) throw std::logic_error("call before start");
  // Shared with the answer in flight, which may outlive this frame when the
  // loop is ended early.
  auto result = std::make_shared<std::optional<Answer>>();
  Responder responder(
      [this, result](Answer a) { shell_.post([result, a = std::move(a)]() mutable { *result = std::move(a); }); });
  dispatcher_->handle(Invocation{std::move(name), std::move(args), std::move(label), std::move(responder)});
  if (!shell_.run_until([&] { return result->has_value(); })) return reject("shell exited before the answer");
  return std::move(**result);
}

std::string HeadlessApp::call_line(std::string_view line) {
  auto parsed = json::parse_value(line);
  if (!parsed) return answer_line(reject(parsed.error().display()));
  const json::Value* cmd = parsed->find("cmd");
  if (cmd == nullptr || !cmd->is_string()) return answer_line(reject("request needs a string `cmd`"));
  json::Value args = json::Value(json::Object{});
  // Absent or null `args` become an empty object, so {"cmd":"x"} and {"cmd":"x","args":null} make
  // the same call; a list or a number is refused.
  if (const json::Value* a = parsed->find("args"); a != nullptr && !a->is_null()) {
    if (!a->is_object()) return answer_line(reject("`args` must be an object"));
    args = *a;
  }
  return answer_line(call(cmd->as_string(), std::move(args)));
}

std::string answer_line(const Answer& answer) {
  // A successful answer is already JSON text and goes in unquoted, so 42 gives {"ok":42}. The
  // error is a JSON value and still has to be written out.
  if (answer) return "{\"ok\":" + *answer + "}";
  return "{\"err\":" + json::to_text(answer.error()) + "}";
}

std::string event_line(std::string_view name, std::string_view payload_json) {
  std::string out = "{\"event\":";
  json::append_quoted(out, name);
  out += ",\"payload\":";
  // The payload is inserted as it stands, so it must be valid JSON; an empty one becomes null to
  // keep the line parseable.
  out += payload_json.empty() ? std::string_view("null") : payload_json;
  out += "}";
  return out;
}

}  // namespace marlun::app
