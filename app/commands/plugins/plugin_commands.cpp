/*
 * Serves the management of plugins: listing, pinning, enabling, approving, installing and removing
 * them. Most handlers take the same path: plugin_host fetches the registry, the registry makes the
 * change, plugin_result turns its error into a refusal, and then windows, services and the main
 * window are brought in line. TRY leaves the handler at the first failure, so "plugins-changed"
 * goes out only after the registry has accepted a change. An install takes two calls, a stage and
 * then a commit or a cancel with the staging id.
 */
#include "app/commands/plugins/plugin_commands.hpp"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/commands/items/item_services.hpp"
#include "app/commands/plugins/plugin_events.hpp"
#include "app/commands/plugins/plugin_host.hpp"
#include "app/commands/shell/open_reveal.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/services.hpp"
#include "app/runtime/state.hpp"
#include "plugin/plugin_error.hpp"

namespace marlun::app {

namespace {

namespace fs = std::filesystem;

struct PluginIdArgs {
  std::string id;
};
constexpr auto json_record(const PluginIdArgs*) {
  return json::record<PluginIdArgs>("struct PluginIdArgs", json::field<&PluginIdArgs::id>("id"));
}

struct SetPluginPinnedArgs {
  std::string id;
  bool pinned = false;
};
constexpr auto json_record(const SetPluginPinnedArgs*) {
  using A = SetPluginPinnedArgs;
  return json::record<A>("struct SetPluginPinnedArgs", json::field<&A::id>("id"), json::field<&A::pinned>("pinned"));
}

struct SetPluginEnabledArgs {
  std::string id;
  bool enabled = false;
};
constexpr auto json_record(const SetPluginEnabledArgs*) {
  using A = SetPluginEnabledArgs;
  return json::record<A>("struct SetPluginEnabledArgs", json::field<&A::id>("id"), json::field<&A::enabled>("enabled"));
}

struct SetPluginGrantedArgs {
  std::string id;
  bool granted = false;
};
constexpr auto json_record(const SetPluginGrantedArgs*) {
  using A = SetPluginGrantedArgs;
  return json::record<A>("struct SetPluginGrantedArgs", json::field<&A::id>("id"), json::field<&A::granted>("granted"));
}

// An absolute path: the file dialog gives one, and a relative one would be
// read against whatever folder the program started in.
struct StagePluginInstallArgs {
  fs::path path;
};
constexpr auto json_record(const StagePluginInstallArgs*) {
  using A = StagePluginInstallArgs;
  return json::record<A>("struct StagePluginInstallArgs", json::field<&A::path>("path"));
}

struct CommitPluginInstallArgs {
  // Names the staged install that this call finishes.
  std::string staging_id;
  // Handed to the registry along with the commit, so approval needs no separate set_plugin_granted
  // call.
  bool grant = false;
};
constexpr auto json_record(const CommitPluginInstallArgs*) {
  using A = CommitPluginInstallArgs;
  return json::record<A>("struct CommitPluginInstallArgs", json::field<&A::staging_id>("stagingId"),
                         json::field<&A::grant>("grant"));
}

struct CancelPluginInstallArgs {
  std::string staging_id;
};
constexpr auto json_record(const CancelPluginInstallArgs*) {
  using A = CancelPluginInstallArgs;
  return json::record<A>("struct CancelPluginInstallArgs", json::field<&A::staging_id>("stagingId"));
}

// The pointer returned is never null and its registry is set, so the handlers use both without
// checking again.
CommandResult<PluginHostState*> plugin_host(CallContext& ctx) {
  auto* host = ctx.app().states().try_get<PluginHostState>();
  if (host == nullptr || !host->registry) return refuse(std::string(kPluginsUnavailableText));
  return host;
}

// Gives registry results the form TRY expects: the error becomes display text, the value is moved
// out.
template <class T>
CommandResult<T> plugin_result(std::expected<T, plugin::PluginCallError> r) {
  if (!r) return refuse(plugin::format_plugin_call_error(r.error()));
  // Has to be decided at compile time: a void result, such as that of set_pinned, holds no value
  // to move, while stage returns a preview.
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*r);
}

// The result of the send is dropped, since the change is already made and a lost event must not
// turn it into a failure.
void plugins_changed(Application& app) { (void)emit<PluginEvents, "plugins-changed">(app); }

CommandResult<std::vector<plugin::PluginInfo>> list_plugins(CallContext& ctx, const NoArgs&) {
  PluginHostState* host = TRY(plugin_host(ctx));
  // The list then rests on a fresh scan and not on what the registry last knew.
  host->registry->rescan();
  return host->registry->list_infos();
}

CommandResult<Null> set_plugin_pinned(CallContext& ctx, const SetPluginPinnedArgs& args) {
  PluginHostState* host = TRY(plugin_host(ctx));
  // Pinning touches neither windows nor the service, so the event is all that follows.
  TRY_VOID(plugin_result(host->registry->set_pinned(args.id, args.pinned)));
  plugins_changed(ctx.app());
  return Null{};
}

CommandResult<Null> set_plugin_enabled(CallContext& ctx, const SetPluginEnabledArgs& args) {
  PluginHostState* host = TRY(plugin_host(ctx));
  TRY_VOID(plugin_result(host->registry->set_enabled(args.id, args.enabled)));
  // Runs for both directions, enabling and disabling, and after the registry call, so that it
  // meets the new state.
  sync_plugin_service(ctx.app(), args.id);
  plugins_changed(ctx.app());
  return Null{};
}

CommandResult<Null> set_plugin_granted(CallContext& ctx, const SetPluginGrantedArgs& args) {
  PluginHostState* host = TRY(plugin_host(ctx));
  TRY_VOID(plugin_result(host->registry->grant(args.id, args.granted)));
  // Pages that ran under the old approval do not keep running under the new one.
  close_plugin_windows(ctx.app(), args.id);
  // The windows are closed by now, so a plugin that is not active after the change needs nothing
  // more; an active one has its service synced again.
  if (host->registry->get_active(args.id)) sync_plugin_service(ctx.app(), args.id);
  plugins_changed(ctx.app());
  return Null{};
}

CommandResult<Null> uninstall_plugin(CallContext& ctx, const PluginIdArgs& args) {
  // Before any check: a page of that id must not outlive the attempt.
  close_plugin_windows(ctx.app(), args.id);
  PluginHostState* host = TRY(plugin_host(ctx));
  // A failed removal returns here, before the stored data is dropped, so a plugin that stays
  // installed keeps what its pages saved.
  TRY_VOID(plugin_result(host->registry->remove_installed(args.id)));
  // A reinstall of the same id starts with nothing its pages stored.
  forget_plugin_origin_data(ctx.app(), args.id);
  plugins_changed(ctx.app());
  return Null{};
}

CommandResult<plugin::StagedInstallPreview> stage_plugin_install(CallContext& ctx, const StagePluginInstallArgs& args) {
  PluginHostState* host = TRY(plugin_host(ctx));
  return plugin_result(host->registry->stage(args.path));
}

// The id is known only from the committed manifest, so windows can be closed no earlier than after
// the commit.
CommandResult<plugin::PluginInfo> commit_plugin_install(CallContext& ctx, const CommitPluginInstallArgs& args) {
  PluginHostState* host = TRY(plugin_host(ctx));
  plugin::PluginInfo info = TRY(plugin_result(host->registry->commit(args.staging_id, args.grant)));
  const std::string id = info.manifest.id;
  // Closing comes before the sync; in the other order it could take down a window the sync had
  // just brought up.
  close_plugin_windows(ctx.app(), id);
  sync_plugin_service(ctx.app(), id);
  plugins_changed(ctx.app());
  return info;
}

CommandResult<Null> cancel_plugin_install(CallContext& ctx, const CancelPluginInstallArgs& args) {
  PluginHostState* host = TRY(plugin_host(ctx));
  // Nothing is reported back from the registry, so the command succeeds whether or not the id was
  // still staged.
  host->registry->cancel(args.staging_id);
  return Null{};
}

// Works from the data folder alone and skips plugin_host, so the folder can be opened even when
// the registry is unavailable.
CommandResult<Null> reveal_plugins_dir(CallContext& ctx, const NoArgs&) {
  AppState* state = TRY(ctx.state());
  const fs::path dir = state->data_dir / "plugins";
  std::error_code ec;
  // A folder that already exists is no error here, and a missing one is made so that there is
  // something to open.
  fs::create_directories(dir, ec);
  if (ec) return refuse(IoError::from_error_code(ec).display());
  std::shared_ptr<platform::Opener> opener = ctx.services().opener;
  if (!opener) return refuse(not_available_yet("opener"));
  TRY_VOID(reveal_in_explorer(*opener, RevealMode::Open, dir));
  return Null{};
}

using Body = BodyPlace;
using Lib = LibCheck;

// The install steps and the removal go to the blocking pool; the other commands run inside the
// task.
constexpr CommandUnit kPluginUnits[] = {
    COMMAND(cancel_plugin_install, Body::BlockingPool, Lib::Ignored),
    COMMAND(commit_plugin_install, Body::BlockingPool, Lib::Ignored),
    COMMAND(list_plugins, Body::InTask, Lib::Ignored),
    COMMAND(reveal_plugins_dir, Body::InTask, Lib::Ignored),
    COMMAND(set_plugin_enabled, Body::InTask, Lib::Ignored),
    COMMAND(set_plugin_granted, Body::InTask, Lib::Ignored),
    COMMAND(set_plugin_pinned, Body::InTask, Lib::Ignored),
    COMMAND(stage_plugin_install, Body::BlockingPool, Lib::Ignored),
    COMMAND(uninstall_plugin, Body::BlockingPool, Lib::Ignored),
};

}  // namespace

const CommandGroup kPluginCommands{CommandOwner::Plugins, kPluginUnits};

}  // namespace marlun::app
