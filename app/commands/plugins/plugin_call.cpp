#include "app/commands/plugins/plugin_call.hpp"

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/commands/items/item_services.hpp"
#include "app/commands/plugins/plugin_api_host.hpp"
#include "app/commands/plugins/plugin_host.hpp"
#include "app/commands/plugins/plugin_windows.hpp"
#include "app/commands/schemes/window_checks.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/events.hpp"
#include "app/runtime/services.hpp"
#include "app/runtime/state.hpp"
#include "plugin/dispatch.hpp"
#include "plugin/plugin_error.hpp"

namespace marlun::app {

namespace {

using plugin::PluginCallError;

struct PluginCallArgs {
  std::string method;
  std::optional<json::Value> args;
};
constexpr auto json_record(const PluginCallArgs*) {
  using A = PluginCallArgs;
  return json::record<A>("struct PluginCallArgs", json::field<&A::method>("method"), json::field<&A::args>("args"));
}

struct PluginCallFrameArgs {
  std::string plugin_id;
  std::string method;
  std::optional<json::Value> args;
};
constexpr auto json_record(const PluginCallFrameArgs*) {
  using A = PluginCallFrameArgs;
  return json::record<A>("struct PluginCallFrameArgs", json::field<&A::plugin_id>("pluginId"),
                         json::field<&A::method>("method"), json::field<&A::args>("args"));
}

std::unexpected<Refusal> refuse_call(const PluginCallError& e) {
  return std::unexpected(Refusal(plugin::plugin_error_to_json(e)));
}

// One slot of the plugin's calls in progress, given back however the call ends.
class PendingSlot {
 public:
  static std::optional<PendingSlot> take(PluginHostState& host, const std::string& id) {
    std::lock_guard lock(host.pending_mutex);
    int& count = host.pending_calls[id];
    if (count >= plugin::kMaxPluginCallsInFlight) return std::nullopt;
    ++count;
    return PendingSlot(host, id);
  }
  PendingSlot(PendingSlot&& other) noexcept : host_(std::exchange(other.host_, nullptr)), id_(std::move(other.id_)) {}
  PendingSlot(const PendingSlot&) = delete;
  ~PendingSlot() {
    if (host_ == nullptr) return;
    std::lock_guard lock(host_->pending_mutex);
    int& count = host_->pending_calls[id_];
    if (count > 0) --count;
  }

 private:
  PendingSlot(PluginHostState& host, std::string id) : host_(&host), id_(std::move(id)) {}
  PluginHostState* host_;
  std::string id_;
};

// The window is the shell's, on its main loop.
std::expected<json::Value, PluginCallError> run_window_method(CallContext& ctx, std::string_view label,
                                                              std::string_view method, json::Value args) {
  std::shared_ptr<platform::WindowControl> windows = ctx.services().windows;
  if (!windows) return std::unexpected(PluginCallError::invalid("window not found"));
  using Outcome = std::expected<json::Value, PluginCallError>;
  std::optional<Outcome> done = wait_on_main_loop<Outcome>(
      ctx.app(), [windows, label = std::string(label), method = std::string(method), args = std::move(args)] {
        return run_plugin_window_method(*windows, label, method, args);
      });
  if (!done) return std::unexpected(PluginCallError::invalid("task: cancelled"));
  return std::move(*done);
}

CommandResult<JsonOrBytes> plugin_call(CallContext& ctx, const PluginCallArgs& args) {
  // The shell's record of the calling view, never anything the page sends.
  const std::string_view label = ctx.webview_label();
  const std::optional<std::string> id = plugin_id_from_window_label(label);
  if (!id) return refuse_call(PluginCallError::invalid("not a plugin window"));
  auto* host = ctx.app().states().try_get<PluginHostState>();
  if (host == nullptr || !host->registry) return refuse_call(PluginCallError::invalid("plugins unavailable"));
  if (!host->registry->get_active(*id)) return refuse_call(PluginCallError::permission_denied("plugin is not enabled"));
  if (label.starts_with("plugin-insp:") && !plugin::inspector_may_call(args.method))
    return refuse_call(PluginCallError::permission_denied(args.method + " is not available in the Inspector"));
  if (args.method.starts_with("window.")) {
    auto done = run_window_method(ctx, label, args.method, args.args.value_or(json::Value()));
    if (!done) return refuse_call(done.error());
    return JsonOrBytes{std::move(*done), std::nullopt};
  }

  std::optional<PendingSlot> slot = PendingSlot::take(*host, *id);
  if (!slot)
    return refuse_call(
        PluginCallError::limit("more than " + std::to_string(plugin::kMaxPluginCallsInFlight) + " calls pending"));
  AppState* state = ctx.app().app_state();
  if (state == nullptr) return refuse_call(PluginCallError::invalid("library not open"));
  SessionHandle session = state->session();
  if (args.method == "files.read") {
    // Bytes as they are: no JSON, no Base64; the method's own record, with one refusal for all.
    static const json::Array kNone;
    const bool listed = args.args && args.args->is_array();
    auto read = plugin::read_plugin_args<plugin::FilesReadArgs>(listed ? args.args->as_array() : kNone);
    if (!read) return refuse_call(PluginCallError::invalid("files.read(id, offset, length)"));
    auto bytes = plugin::plugin_files_read(session->db(), *host->registry, *id, read->id, read->offset, read->length);
    if (!bytes) return refuse_call(bytes.error());
    return JsonOrBytes{json::Value(), std::move(*bytes)};
  }
  AppPluginHost api_host = AppPluginHost::for_call(ctx.app(), session);
  auto result = plugin::dispatch_plugin_call(&session->db(), *host->registry, api_host, *id, args.method,
                                             args.args.value_or(json::Value()));
  if (!result) return refuse_call(result.error());
  return JsonOrBytes{std::move(*result), std::nullopt};
}

CommandResult<json::Value> plugin_call_frame(CallContext&, const PluginCallFrameArgs&) {
  return std::unexpected(
      Refusal(json::Value::object({{"code", json::Value("inspectorDisabled")},
                                   {"message", json::Value("plugin inspector blocks are disabled in this version")}})));
}

using Body = BodyPlace;
using Lib = LibCheck;

constexpr CommandUnit kPluginCallUnits[] = {
    COMMAND(plugin_call, Body::BlockingPool, Lib::Ignored, Callers::Plugin),
    COMMAND(plugin_call_frame, Body::InTask, Lib::Ignored),
};

}  // namespace

const CommandGroup kPluginCallCommands{CommandOwner::Plugins, kPluginCallUnits};

}  // namespace marlun::app
