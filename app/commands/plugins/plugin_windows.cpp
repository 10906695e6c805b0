/*
 * Opens, feeds and closes the web views of plugins: normal windows, hidden service windows and the
 * inspector inside the main window. Opening checks the manifest and id, turns the entry into a
 * qplugin address and builds a view spec that confines navigation to the plugin's own origin.
 * Events go out as scripts addressed by view label, and a broadcast turns labels back into ids to
 * check each plugin's state in the registry at that moment. start_plugin_pages connects library
 * events and exit notices to these broadcasts and starts the declared services.
 */
#include "app/commands/plugins/plugin_windows.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>
#include <vector>

#include "app/commands/plugins/page_scripts.hpp"
#include "app/commands/schemes/window_checks.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/services.hpp"
#include "app/runtime/window_events.hpp"
#include "core/base/diag.hpp"
#include "core/base/plugin_id.hpp"
#include "core/net/url.hpp"
#include "plugin/api_methods.hpp"

namespace marlun::app {

namespace {

using plugin::PluginCallError;
using plugin::PluginInfo;
using plugin::PluginPermission;

constexpr std::string_view kScheme = "qplugin://";
// This text and the next must match kPluginBridgeScript byte for byte: plugin_bridge_script leaves
// the script unchanged where it does not find them.
constexpr std::string_view kInspectorOff = "var INSPECTOR = false;";
constexpr std::string_view kNoMethods = "var METHODS = [];";

bool is_active(const PluginInfo& info) { return !info.error && info.granted && info.enabled; }

// Accepts a null host and answers nothing for it, so callers may pass on what try_get gave them.
std::optional<PluginInfo> active_info(PluginHostState* host, std::string_view id) {
  if (host == nullptr || !host->registry) return std::nullopt;
  std::optional<PluginInfo> info = host->registry->get_info(id);
  if (!info || !is_active(*info)) return std::nullopt;
  return info;
}

bool holds_items_read(PluginHostState* host, std::string_view id) {
  std::optional<PluginInfo> info = active_info(host, id);
  return info && info->manifest.has(PluginPermission::itemsRead);
}

// An empty list becomes an empty JSON array, not null, so pages can read it as a list.
json::Value ids_value(const std::vector<std::int64_t>& ids) {
  json::Array out;
  out.reserve(ids.size());
  for (std::int64_t id : ids) out.emplace_back(id);
  return json::Value(std::move(out));
}

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace

std::optional<std::string> plugin_page_address(std::string_view plugin_id, std::string_view entry) {
  while (entry.starts_with('/')) entry.remove_prefix(1);
  std::string address = std::string(kScheme) + std::string(plugin_id) + "/";
  // A file name is no address: " ", "#", "?", "%" and bytes outside ASCII
  // would stop the parse or point elsewhere, so all but "/" and the
  // unreserved signs go as %XX, which the scheme handler turns back.
  constexpr std::string_view kHex = "0123456789ABCDEF";
  for (const char ch : entry) {
    const bool kept = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                      std::string_view("/-._~").find(ch) != std::string_view::npos;
    // Plain char may be signed, and a byte above 0x7F would then give a negative index into kHex.
    // As unsigned, 0xC3 splits into 12 and 3 and is written "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (kept)
      address.push_back(ch);
    else
      address += {'%', kHex[c >> 4], kHex[c & 0xF]};
  }
  // The parse is a check alone; the address goes back as it was built, not in the parser's form.
  if (!net::Url::parse(address)) return std::nullopt;
  return address;
}

bool is_plugin_own_url(std::string_view plugin_id, std::string_view url) {
  // Byte for byte before any parser's normal form: a host in other case, a
  // user or a port after the id all make it another address.
  const std::string own = std::string(kScheme) + std::string(plugin_id);
  if (!url.starts_with(own)) return false;
  const std::string_view rest = url.substr(own.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return false;
  auto parsed = net::Url::parse(url);
  // Asks the parser to confirm what the byte tests found. An address that does not parse counts as
  // foreign.
  return parsed && parsed->scheme() == "qplugin" && parsed->host() == plugin_id && !parsed->explicit_port() &&
         parsed->user().empty() && parsed->password().empty() && parsed->path().starts_with('/');
}

std::string plugin_blocker_script(const PluginInfo& info) {
  std::string script(kFrameBlockerScript);
  // The same condition sets spec.switches.webrtc in plugin_view_spec; change both together, or the
  // script and the view's switch will disagree.
  if (!(info.granted && info.manifest.has(PluginPermission::network))) {
    script += '\n';
    script += kWebrtcBlockerScript;
  }
  return script;
}

std::string plugin_bridge_script(bool inspector) {
  std::string script(kPluginBridgeScript);
  // Fills the bridge's empty method list with the names the plugin API reports, so that list is
  // not kept by hand in the script.
  if (const std::size_t at = script.find(kNoMethods); at != std::string::npos)
    script.replace(at, kNoMethods.size(), "var METHODS = " + plugin::page_method_list() + ";");
  if (inspector) {
    const std::size_t at = script.find(kInspectorOff);
    if (at != std::string::npos) script.replace(at, kInspectorOff.size(), "var INSPECTOR = true;");
  }
  return script;
}

// Common to all three kinds of view; kind decides the label, whether the view starts visible and
// whether the bridge runs in inspector mode.
platform::shell::ViewSpec plugin_view_spec(const PluginInfo& info, PluginView kind, std::string url) {
  namespace shell = platform::shell;
  shell::ViewSpec spec;
  spec.label = plugin_view_label(kind, info.manifest.id);
  spec.url = std::move(url);
  spec.visible = kind != PluginView::Service;
  spec.bridge = shell::ViewBridge::Script;
  spec.bridge_script = plugin_bridge_script(kind == PluginView::Inspector);
  // Added for all frames, so embedded frames get the blockers as well as the top page.
  spec.scripts.push_back({plugin_blocker_script(info), shell::ScriptFrames::All, ""});
  spec.store = shell::ViewStore::App;
  // The script's removal of the constructors is a second layer behind this.
  spec.switches.webrtc = info.granted && info.manifest.has(PluginPermission::network);
  // The lambda owns a copy of the id because it is asked on later navigations, when info may be
  // gone. A request for a new window is refused even for the plugin's own address.
  spec.decide = [id = info.manifest.id](const shell::NavigationAsk& ask) {
    if (ask.new_window || !is_plugin_own_url(id, ask.url)) return shell::NavigationDecision::Refuse;
    return shell::NavigationDecision::Allow;
  };
  return spec;
}

// The manifest must have a window, as it is read without a check; open_plugin_window tests that
// first. The label has to equal the one in the view spec, since later calls find window and page
// by the same name.
platform::shell::ViewWindowSpec plugin_window_spec(const PluginInfo& info) {
  platform::shell::ViewWindowSpec spec;
  const plugin::WindowSpec& w = *info.manifest.window;
  spec.label = plugin_view_label(w.service ? PluginView::Service : PluginView::Window, info.manifest.id);
  spec.title = info.manifest.name;
  spec.width = static_cast<int>(w.width);
  spec.height = static_cast<int>(w.height);
  // A minimum size is taken over when both sides are given; a lone width or height is ignored.
  if (w.min_width && w.min_height) {
    spec.min_width = static_cast<int>(*w.min_width);
    spec.min_height = static_cast<int>(*w.min_height);
  }
  spec.resizable = w.resizable;
  spec.keep_above = w.always_on_top;
  return spec;
}

// Gives an object with an "ids" list in every case. The list is empty when the plugin is not
// active or may not read items, so the page cannot tell this from an empty selection.
json::Value inspector_item_payload(PluginHostState& host, std::string_view plugin_id) {
  std::vector<std::int64_t> ids;
  if (holds_items_read(&host, plugin_id)) ids = host.selection_copy();
  return json::Value::object({{"ids", ids_value(ids)}});
}

// Runs on the main loop and does not look at grant or switch; callers check that the plugin is
// active beforehand.
std::expected<void, std::string> open_plugin_window(platform::WindowControl& windows, const PluginInfo& info) {
  if (!info.manifest.window) return fail("plugin has no window");
  const std::string& id = info.manifest.id;
  if (!is_valid_plugin_id(id)) return fail("bad plugin id");
  const bool service = info.manifest.window->service;
  const std::string label = plugin_view_label(service ? PluginView::Service : PluginView::Window, id);
  // Opening twice is no error: a normal window is brought to the front and its page told, while a
  // running service is left alone. This stands before the count below, so a running service is not
  // refused because the limit is reached.
  if (windows.window_exists(label)) {
    if (!service) {
      (void)windows.show(label);
      (void)windows.focus(label);
      send_plugin_page_event(windows, label, "pluginShow", json::Value());
    }
    return {};
  }
  if (service) {
    int running = 0;
    // Counts by label prefix, so normal plugin windows and inspectors do not use up the services'
    // limit.
    for (const std::string& open : windows.window_list()) running += open.starts_with("plugin-svc:") ? 1 : 0;
    if (running >= kMaxPluginServices)
      return fail(fmt::format("at most {} services can run at once", kMaxPluginServices));
  }
  std::optional<std::string> address = plugin_page_address(id, info.manifest.window->entry);
  if (!address) return fail("bad plugin entry");
  return windows.open_view_window(
      plugin_view_spec(info, service ? PluginView::Service : PluginView::Window, std::move(*address)),
      plugin_window_spec(info));
}

// Does not test whether the view exists; set_inspector_plugin_bounds does so and holds
// inspector_lock around the call.
std::expected<void, std::string> open_plugin_inspector(platform::WindowControl& windows, PluginHostState* host,
                                                       const PluginInfo& info, platform::ScreenRect bounds) {
  if (!info.manifest.inspector) return fail("plugin has no inspector");
  const std::string& id = info.manifest.id;
  if (!is_valid_plugin_id(id)) return fail("bad plugin id");
  // The inspector is placed as a child view and not as a window of its own, so the main window
  // must be there first.
  if (!windows.window_exists("main")) return fail("main window not found");
  std::optional<std::string> address = plugin_page_address(id, info.manifest.inspector->entry);
  if (!address) return fail("bad plugin entry");
  platform::shell::ViewSpec spec = plugin_view_spec(info, PluginView::Inspector, std::move(*address));
  // Called by the view's own shell while the view lives, which the host
  // state outlives.
  spec.on_load = [&windows, host](std::string_view view, platform::shell::LoadState state, std::string_view) {
    // Waits for the finished load, since a script sent earlier could run before the page is ready
    // for it. A reload ends in the same state and so brings the selection again.
    if (state != platform::shell::LoadState::Finished || host == nullptr) return;
    // The id comes from the view's label, which spares the callback from keeping a reference to
    // info.
    const std::optional<std::string> plugin = plugin_id_from_window_label(view);
    if (!plugin) return;
    send_plugin_page_event(windows, view, "inspectorItem", inspector_item_payload(*host, *plugin));
  };
  return windows.add_child_view(spec, bounds);
}

// Lends the work a window object that passes its calls to the shell under this label. The object
// lives on this stack frame and holds the label as a view, so the work must not keep it after
// returning.
plugin::ApiResult<json::Value> run_on_plugin_window(platform::WindowControl& windows, std::string_view label,
                                                    const plugin::WindowWork& work) {
  if (!windows.window_exists(label)) return std::unexpected(PluginCallError::invalid("window not found"));
  class ShellWindow final : public plugin::PluginWindow {
   public:
    ShellWindow(platform::WindowControl& windows, std::string_view label) : windows_(windows), label_(label) {}
    std::expected<void, std::string> show() override { return windows_.show(label_); }
    std::expected<void, std::string> hide() override { return windows_.hide(label_); }
    std::expected<void, std::string> close() override { return windows_.close_view(label_); }
    std::expected<void, std::string> set_title(std::string_view title) override {
      return windows_.set_title(label_, title);
    }
    void tell_page(std::string_view event) override { send_plugin_page_event(windows_, label_, event, json::Value()); }

   private:
    platform::WindowControl& windows_;
    std::string_view label_;
  } window(windows, label);
  return work(window);
}

// A script that could not be evaluated is ignored, so a caller learns nothing about delivery.
void send_plugin_page_event(platform::WindowControl& windows, std::string_view view, std::string_view name,
                            const json::Value& payload) {
  (void)windows.evaluate_script(view, plugin_page_event_script(name, payload));
}

// Goes through all open web views and skips those whose label gives no plugin id, such as the
// application's own pages. A plugin with both a window and an inspector gets the event once in
// each.
void broadcast_plugin_event(PluginHostState* host, platform::WindowControl& windows, std::string_view name,
                            const json::Value& payload, PluginEventFilter filter) {
  if (host == nullptr || !host->registry) return;
  for (const std::string& view : windows.webview_labels()) {
    const std::optional<std::string> id = plugin_id_from_window_label(view);
    if (!id) continue;
    // Asked for each view while sending, so a permission taken away since the view opened already
    // counts.
    const bool qualifies =
        filter == PluginEventFilter::ItemsRead ? holds_items_read(host, *id) : active_info(host, *id).has_value();
    if (qualifies) send_plugin_page_event(windows, view, name, payload);
  }
}

void close_plugin_inspector_view(platform::WindowControl& windows, std::string_view plugin_id) {
  const std::string label = plugin_view_label(PluginView::Inspector, plugin_id);
  if (!windows.webview_exists(label)) return;
  // The event has to come before the close, as afterwards there is no page left to run the script.
  send_plugin_page_event(windows, label, "beforeExit", json::Value());
  (void)windows.close_view(label);
}

// Needs the id alone and tries both window kinds, so it works when the registry no longer knows
// the plugin or its manifest has changed from service to window.
void close_plugin_views(platform::WindowControl& windows, std::string_view plugin_id) {
  for (PluginView kind : {PluginView::Window, PluginView::Service}) {
    const std::string label = plugin_view_label(kind, plugin_id);
    if (!windows.window_exists(label)) continue;
    send_plugin_page_event(windows, label, "beforeExit", json::Value());
    (void)windows.close_view(label);
  }
  close_plugin_inspector_view(windows, plugin_id);
}

// Reads the plugin's state when it runs on the main loop, not when it was posted, so the latest
// switch decides. Calling it again for a running service changes nothing, because
// open_plugin_window returns early.
void sync_plugin_service_now(platform::WindowControl& windows, PluginHostState* host, std::string_view plugin_id) {
  std::optional<PluginInfo> info = active_info(host, plugin_id);
  if (!info) {
    close_plugin_views(windows, plugin_id);
    return;
  }
  if (!info->manifest.window || !info->manifest.window->service) return;
  // There is no caller to hand the error to, for example when the service limit is reached, so it
  // goes to the log.
  if (auto opened = open_plugin_window(windows, *info); !opened)
    diag::warn("[plugin]", fmt::format("{}: {}", plugin_id, opened.error()));
}

// Sends at once instead of posting, unlike the library relay below. It tells the pages but closes
// none of them.
void tell_plugin_pages_before_exit(Application& app) {
  std::shared_ptr<platform::WindowControl> windows = app.services().windows;
  if (!windows) return;
  broadcast_plugin_event(app.states().try_get<PluginHostState>(), *windows, "beforeExit", json::Value(),
                         PluginEventFilter::Active);
}

// Listens on behalf of plugins whose manifest lets them read items; others are not told that the
// library changed. The event carries no data, so a page has to ask for the items again.
void relay_library_changed_to_plugins(Application& app) {
  std::shared_ptr<platform::WindowControl> windows = app.services().windows;
  PluginHostState* host = app.states().try_get<PluginHostState>();
  if (!windows || host == nullptr) return;
  app.shell().post([windows, host] {
    broadcast_plugin_event(host, *windows, "libraryChanged", json::Value(), PluginEventFilter::ItemsRead);
  });
}

// Call after load_plugin_registry: without a managed host state it returns before any listener is
// added. The listeners and the exit notice keep a reference to app, which must outlive them.
void start_plugin_pages(Application& app) {
  PluginHostState* host = app.states().try_get<PluginHostState>();
  if (host == nullptr || !host->registry) return;
  // A switch to another library changes every item a page shows as much as
  // an edit does.
  for (const char* event : {"library-changed", "library-switched"})
    app.shell().listen(event, [&app](std::string_view) { relay_library_changed_to_plugins(app); });
  // Added before the window check below, since tell_plugin_pages_before_exit looks up the window
  // control for itself when it runs.
  if (ExitNotices* notices = app.states().try_get<ExitNotices>())
    notices->add([&app] { tell_plugin_pages_before_exit(app); });
  std::shared_ptr<platform::WindowControl> windows = app.services().windows;
  if (!windows) return;
  app.shell().post([windows, host] {
    // The list is read when the posted work runs. A service that fails to open is logged, and the
    // loop goes on with the next plugin.
    for (const PluginInfo& info : host->registry->list_infos()) {
      if (!is_active(info) || !info.manifest.window || !info.manifest.window->service) continue;
      if (auto opened = open_plugin_window(*windows, info); !opened)
        diag::warn("[plugin]", fmt::format("{}: {}", info.manifest.id, opened.error()));
    }
  });
}

}  // namespace marlun::app
