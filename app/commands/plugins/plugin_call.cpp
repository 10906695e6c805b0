/*
 * Answers the calls of plugin pages. plugin_call derives the plugin from the calling view's label,
 * requires it to be active, and hands the method to run_plugin_call with a host built for this one
 * call. Its checks go from label to registry, activation, inspector limits and open library, and
 * the first that fails decides the error the page sees. plugin_call_frame does no work and refuses
 * every call.
 */
#include "app/commands/plugins/plugin_call.hpp"

#include <optional>
#include <string>
#include <utility>

#include "app/commands/plugins/plugin_api_host.hpp"
#include "app/commands/plugins/plugin_host.hpp"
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
  // Left out, it reaches the method as a default-constructed JSON value.
  std::optional<json::Value> args;
};
constexpr auto json_record(const PluginCallArgs*) {
  using A = PluginCallArgs;
  return json::record<A>("struct PluginCallArgs", json::field<&A::method>("method"), json::field<&A::args>("args"));
}

struct PluginCallFrameArgs {
  // Comes from the caller's JSON, unlike the id in plugin_call, which is read from the view label.
  std::string plugin_id;
  std::string method;
  std::optional<json::Value> args;
};
constexpr auto json_record(const PluginCallFrameArgs*) {
  using A = PluginCallFrameArgs;
  return json::record<A>("struct PluginCallFrameArgs", json::field<&A::plugin_id>("pluginId"),
                         json::field<&A::method>("method"), json::field<&A::args>("args"));
}

// Every refusal of plugin_call goes through here, so the page gets the plugin error as JSON and
// not as bare text.
std::unexpected<Refusal> refuse_call(const PluginCallError& e) {
  return std::unexpected(Refusal(plugin::plugin_error_to_json(e)));
}

CommandResult<JsonOrBytes> plugin_call(CallContext& ctx, const PluginCallArgs& args) {
  // The shell's record of the calling view, never anything the page sends.
  const std::string_view label = ctx.webview_label();
  const std::optional<std::string> id = plugin_id_from_window_label(label);
  if (!id) return refuse_call(PluginCallError::invalid("not a plugin window"));
  auto* host = ctx.app().states().try_get<PluginHostState>();
  if (host == nullptr || !host->registry) return refuse_call(PluginCallError::invalid("plugins unavailable"));
  // The one look at the plugin's state for this call.
  const auto manifest = host->registry->get_active(*id);
  if (!manifest) return refuse_call(PluginCallError::permission_denied("plugin is not enabled"));
  // Inspector views are told apart by their label prefix and may use only the methods that
  // inspector_may_call admits, even when the plugin itself is active.
  if (label.starts_with("plugin-insp:") && !plugin::inspector_may_call(args.method))
    return refuse_call(PluginCallError::permission_denied(args.method + " is not available in the Inspector"));
  AppState* state = ctx.app().app_state();
  if (state == nullptr) return refuse_call(PluginCallError::invalid("library not open"));
  SessionHandle session = state->session();
  // The host gets a copy of the handle, not the handle itself, because the call below still reads
  // the database through this one.
  AppPluginHost api_host = AppPluginHost::for_call(ctx.app(), session, std::string(label));
  // Bytes, where a method answers them, go to the page as they are: no JSON, no Base64.
  auto answer = plugin::run_plugin_call(&session->db(), *host->registry, api_host, *id, args.method,
                                        args.args.value_or(json::Value()), {&*manifest, true});
  if (!answer) return refuse_call(answer.error());
  return JsonOrBytes{std::move(answer->value), std::move(answer->bytes)};
}

// Both parameters are unnamed because the answer depends on neither: the same code and message
// come back for any plugin and method.
CommandResult<json::Value> plugin_call_frame(CallContext&, const PluginCallFrameArgs&) {
  return std::unexpected(
      Refusal(json::Value::object({{"code", json::Value("inspectorDisabled")},
                                   {"message", json::Value("plugin inspector blocks are disabled in this version")}})));
}

using Body = BodyPlace;
using Lib = LibCheck;

// Only plugin_call is declared for plugin callers. The frame command builds a fixed refusal and
// can run inside the task.
constexpr CommandUnit kPluginCallUnits[] = {
    COMMAND(plugin_call, Body::BlockingPool, Lib::Ignored, Callers::Plugin),
    COMMAND(plugin_call_frame, Body::InTask, Lib::Ignored),
};

}  // namespace

const CommandGroup kPluginCallCommands{CommandOwner::Plugins, kPluginCallUnits};

}  // namespace marlun::app
