#include "app/commands/plugins/plugin_call.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "app/commands/items/item_services.hpp"
#include "app/commands/plugins/plugin_api_host.hpp"
#include "app/commands/plugins/plugin_host.hpp"
#include "app/commands/thumbs/window_checks.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/events.hpp"
#include "app/runtime/state.hpp"
#include "collect/plugin/dispatch.hpp"
#include "collect/plugin/library_methods.hpp"
#include "collect/plugin/plugin_error.hpp"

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

bool inspector_may_call(std::string_view method) {
  static constexpr std::array<std::string_view, 8> kSpaces = {"app.",  "items.", "comments.", "folders.",
                                                              "tags.", "files.", "ui.",       "storage."};
  for (std::string_view space : kSpaces)
    if (method.starts_with(space)) return true;
  return false;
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

CommandResult<json::Value> plugin_call(CallContext& ctx, const PluginCallArgs& args) {
  // The shell's record of the calling view, never anything the page sends.
  const std::string_view label = ctx.webview_label();
  const std::optional<std::string> id = plugin_id_from_window_label(label);
  if (!id) return refuse_call(PluginCallError::invalid("not a plugin window"));
  auto* host = ctx.app().states().try_get<PluginHostState>();
  if (host == nullptr || !host->registry) return refuse_call(PluginCallError::invalid("plugins unavailable"));
  if (!host->registry->get_active(*id)) return refuse_call(PluginCallError::permission_denied("plugin is not enabled"));
  if (label.starts_with("plugin-insp:") && !inspector_may_call(args.method))
    return refuse_call(PluginCallError::permission_denied(args.method + " is not available in the Inspector"));
  if (args.method.starts_with("window."))
    return refuse_call(PluginCallError::invalid(not_available_yet("plugin windows")));
  if (args.method == "files.read") return refuse_call(PluginCallError::invalid(not_available_yet("binary replies")));
  const bool writes = [&] {
    auto m = plugin::plugin_method_from_name(args.method);
    return m && plugin::is_plugin_write_method(*m);
  }();
  std::optional<PendingSlot> slot = PendingSlot::take(*host, *id);
  if (!slot)
    return refuse_call(
        PluginCallError::limit("more than " + std::to_string(plugin::kMaxPluginCallsInFlight) + " calls pending"));
  AppState* state = ctx.app().app_state();
  if (state == nullptr) return refuse_call(PluginCallError::invalid("library not open"));
  SessionHandle session = state->session();
  AppPluginHost api_host = AppPluginHost::for_call(ctx.app());
  auto result = plugin::dispatch_plugin_call(session->db(), *host->registry, api_host, *id, args.method,
                                             args.args.value_or(json::Value()));
  if (!result) return refuse_call(result.error());
  if (writes) emit_library_changed(ctx.app(), session);
  return std::move(*result);
}

CommandResult<json::Value> plugin_call_frame(CallContext&, const PluginCallFrameArgs&) {
  return std::unexpected(
      Refusal(json::Value::object({{"code", json::Value("inspectorDisabled")},
                                   {"message", json::Value("plugin inspector blocks are disabled in this version")}})));
}

using Kind = CommandKind;
using Body = BodyPlace;
using Lib = LibCheck;

constexpr CommandUnit kPluginCallUnits[] = {
    COMMAND(plugin_call, Kind::Async, Body::BlockingPool, Lib::Ignored, Callers::Plugin),
    COMMAND(plugin_call_frame, Kind::Async, Body::InTask, Lib::Ignored),
};

}  // namespace

const CommandGroup kPluginCallCommands{CommandOwner::Plugins, kPluginCallUnits};

}  // namespace marlun::app
