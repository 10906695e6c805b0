/*
 * Carries out the commands that run and stop a plugin, share the selection and place the inspector
 * view. A command checks its arguments and the registry first, then sends its window work to the
 * main loop. Run, stop and placement go through on_main_loop, which waits and turns a failure into
 * a refusal; the selection is stored under its lock and its events are posted without waiting. The
 * lambdas own copies of what they need from the arguments and borrow the host state by pointer.
 */
#include "app/commands/plugins/plugin_window_commands.hpp"

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/items/item_services.hpp"
#include "app/commands/plugins/plugin_host.hpp"
#include "app/commands/plugins/plugin_windows.hpp"
#include "app/commands/schemes/window_checks.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/services.hpp"
#include "core/base/plugin_id.hpp"

namespace marlun::app {

namespace {

constexpr std::string_view kNotActiveText = "Plugin chưa bật hoặc chưa được duyệt quyền";
constexpr std::string_view kNoInspectorText = "Plugin chưa bật, chưa được duyệt hoặc không có khối Inspector";

struct PluginViewIdArgs {
  std::string id;
};
constexpr auto json_record(const PluginViewIdArgs*) {
  return json::record<PluginViewIdArgs>("struct PluginViewIdArgs", json::field<&PluginViewIdArgs::id>("id"));
}

struct PluginSelectionArgs {
  std::vector<std::int64_t> ids;
};
constexpr auto json_record(const PluginSelectionArgs*) {
  return json::record<PluginSelectionArgs>("struct PluginSelectionArgs", json::field<&PluginSelectionArgs::ids>("ids"));
}

// A page's NaN reaches the channel as null (JSON has no NaN): such a
// coordinate, like every other unusable one, hides the view; a missing one
// is refused.
struct InspectorBoundsArgs {
  std::string plugin_id;
  std::optional<double> x, y, w, h;
  bool visible = false;
};
constexpr auto json_record(const InspectorBoundsArgs*) {
  using A = InspectorBoundsArgs;
  // Makes a missing key an error while null still decodes to an empty optional, which
  // accepted_bounds then turns into hiding the view.
  constexpr auto required = json::Missing::Fail;
  return json::record<A>("struct InspectorBoundsArgs", json::field<&A::plugin_id>("pluginId"),
                         json::field<&A::x>("x", required), json::field<&A::y>("y", required),
                         json::field<&A::w>("w", required), json::field<&A::h>("h", required),
                         json::field<&A::visible>("visible"));
}

using Done = std::expected<void, std::string>;

// Refuses for an unmanaged state and for one without a registry, so callers may use host->registry
// unchecked.
CommandResult<PluginHostState*> host_of(CallContext& ctx) {
  auto* host = ctx.app().states().try_get<PluginHostState>();
  if (host == nullptr || !host->registry) return refuse(std::string(kPluginsUnavailableText));
  return host;
}

// The views are the shell's, on its main loop: the work runs there and the
// command waits for it.
template <class Work>
CommandResult<Null> on_main_loop(CallContext& ctx, Work work) {
  std::shared_ptr<platform::WindowControl> windows = ctx.services().windows;
  if (!windows) return refuse(not_available_yet("plugin windows"));
  // Two layers come back: an empty optional means the work gave no result, and an inner error is
  // the work's own text, passed on as the refusal.
  std::optional<Done> done =
      wait_on_main_loop<Done>(ctx.app(), [windows, work = std::move(work)]() mutable { return work(*windows); });
  if (!done) return refuse(std::string("task: cancelled"));
  if (!*done) return refuse(std::move(*done).error());
  return Null{};
}

// Returns a copy of the info, so a lambda can carry it to the main loop. A load error, a missing
// grant or a switched-off plugin all count as not active.
std::optional<plugin::PluginInfo> active(PluginHostState& host, std::string_view id) {
  std::optional<plugin::PluginInfo> info = host.registry->get_info(id);
  if (!info || info->error || !info->granted || !info->enabled) return std::nullopt;
  return info;
}

CommandResult<Null> run_plugin(CallContext& ctx, const PluginViewIdArgs& args) {
  PluginHostState* host = TRY(host_of(ctx));
  std::optional<plugin::PluginInfo> info = active(*host, args.id);
  if (!info) return refuse(std::string(kNotActiveText));
  return on_main_loop(
      ctx, [info = std::move(*info)](platform::WindowControl& windows) { return open_plugin_window(windows, info); });
}

CommandResult<Null> stop_plugin(CallContext& ctx, const PluginViewIdArgs& args) {
  // Without a window control there is nothing to close, so stopping succeeds where running would
  // be refused.
  if (!ctx.services().windows) return Null{};
  return on_main_loop(ctx, [id = args.id](platform::WindowControl& windows) -> Done {
    close_plugin_views(windows, id);
    return {};
  });
}

CommandResult<Null> plugin_selection_changed(CallContext& ctx, const PluginSelectionArgs& args) {
  PluginHostState* host = TRY(host_of(ctx));
  // Works on a copy, because the arguments are const and the list may be cut: of 5001 ids the
  // first 5000 stay.
  std::vector<std::int64_t> kept = args.ids;
  if (kept.size() > kMaxPluginSelection) kept.resize(kMaxPluginSelection);
  {
    // The block ends the lock before any page is told; inspector_item_payload takes the same mutex
    // again through selection_copy.
    std::lock_guard lock(host->selection_mutex);
    host->selection = kept;
  }
  std::shared_ptr<platform::WindowControl> windows = ctx.services().windows;
  if (!windows) return Null{};
  // Handed to the main loop; nothing waits for the pages.
  ctx.app().shell().post([windows, host, kept = std::move(kept)] {
    json::Array ids;
    ids.reserve(kept.size());
    for (std::int64_t id : kept) ids.emplace_back(id);
    // Sends the list of this very call to views whose plugin may read items. The inspector event
    // below instead reads the stored selection when it runs, so after two quick changes it may
    // already carry the newer one.
    broadcast_plugin_event(host, *windows, "selectionChanged", json::Value(std::move(ids)),
                           PluginEventFilter::ItemsRead);
    for (const std::string& view : windows->webview_labels()) {
      if (!view.starts_with("plugin-insp:")) continue;
      const std::optional<std::string> id = plugin_id_from_window_label(view);
      // An inspector whose plugin lacks the read permission still gets the event, with an empty id
      // list.
      if (id) send_plugin_page_event(*windows, view, "inspectorItem", inspector_item_payload(*host, *id));
    }
  });
  return Null{};
}

// True when the view should be shown at these bounds. The optionals are tested before they are
// read below.
bool accepted_bounds(const InspectorBoundsArgs& a) {
  if (!a.visible || !a.x || !a.y || !a.w || !a.h) return false;
  const double x = *a.x, y = *a.y, w = *a.w, h = *a.h;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h)) return false;
  // A slot may lie partly off the window, so x = -50 passes, while a collapsed slot with w = 0
  // fails and hides the view.
  return std::abs(x) <= 100000 && std::abs(y) <= 100000 && w >= 1 && w <= 10000 && h >= 1 && h <= 10000;
}

// Moves before showing, so a hidden view does not reappear at its old place; a failed move leaves
// it unshown.
Done place(platform::WindowControl& windows, std::string_view label, platform::ScreenRect bounds) {
  if (auto moved = windows.set_child_view_bounds(label, bounds); !moved) return moved;
  return windows.show_webview(label);
}

CommandResult<Null> set_inspector_plugin_bounds(CallContext& ctx, const InspectorBoundsArgs& args) {
  // Only the main window's page reserves the inspector's slot.
  if (ctx.webview_label() != "main") return refuse(std::string("not allowed"));
  if (!is_valid_plugin_id(args.plugin_id)) return refuse(std::string("bad plugin id"));
  PluginHostState* host = TRY(host_of(ctx));
  const std::string label = plugin_view_label(PluginView::Inspector, args.plugin_id);
  // Comes before the active check, so hiding also works for a plugin that was just switched off.
  // The view is hidden rather than closed, which keeps its page for the next placement, and a view
  // that was never made counts as hidden.
  if (!accepted_bounds(args)) {
    return on_main_loop(ctx, [label](platform::WindowControl& windows) -> Done {
      if (!windows.webview_exists(label)) return {};
      return windows.hide_webview(label);
    });
  }
  std::optional<plugin::PluginInfo> info = active(*host, args.plugin_id);
  // A plugin that lost its grant, its switch or its inspector block may still have a view open. It
  // is closed here with the outcome ignored, as the caller gets the refusal either way.
  if (!info || !info->manifest.inspector) {
    (void)on_main_loop(ctx, [id = args.plugin_id](platform::WindowControl& windows) -> Done {
      close_plugin_inspector_view(windows, id);
      return {};
    });
    return refuse(std::string(kNoInspectorText));
  }
  const platform::ScreenRect bounds{*args.x, *args.y, *args.w, *args.h};
  return on_main_loop(ctx, [host, label, bounds, info = std::move(*info)](platform::WindowControl& windows) -> Done {
    // An existing view is moved without taking the lock, which is the usual path while the slot is
    // resized.
    if (windows.webview_exists(label)) return place(windows, label, bounds);
    // Looked up again under the lock, so two calls never make two views.
    std::lock_guard lock(host->inspector_lock);
    if (windows.webview_exists(label)) return place(windows, label, bounds);
    // Runs with inspector_lock still held, so the label exists before another call can look it up.
    return open_plugin_inspector(windows, host, info, bounds);
  });
}

using Body = BodyPlace;
using Lib = LibCheck;

// Each runs as one task; its window work waits on the main loop.
constexpr CommandUnit kPluginWindowUnits[] = {
    COMMAND(plugin_selection_changed, Body::InTask, Lib::Ignored),
    COMMAND(run_plugin, Body::InTask, Lib::Ignored),
    COMMAND(set_inspector_plugin_bounds, Body::InTask, Lib::Ignored),
    COMMAND(stop_plugin, Body::InTask, Lib::Ignored),
};

}  // namespace

// The extern declaration in the header gives this const external linkage; without it the name
// would stay local to this file.
const CommandGroup kPluginWindowCommands{CommandOwner::Plugins, kPluginWindowUnits};

}  // namespace marlun::app
