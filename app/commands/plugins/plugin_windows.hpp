#pragma once
// The web views of plugins: their windows, service windows and inspector
// views, what each is opened with, the window methods of the plugin API, and
// the events pages hear through their bridge. Everything that touches a view
// runs on the main loop, where the shell keeps its views.

#include <chrono>
#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/plugins/plugin_host.hpp"
#include "app/runtime/application.hpp"
#include "core/json/value.hpp"
#include "platform/shell/views.hpp"
#include "platform/shell/windows.hpp"
#include "plugin/api_args.hpp"
#include "plugin/api_methods.hpp"
#include "plugin/plugin_error.hpp"
#include "plugin/registry.hpp"

namespace marlun::app {

inline constexpr int kMaxPluginServices = 3;

// "qplugin://<id>/" and the entry without its leading "/", each byte but "/"
// and the unreserved ones percent-encoded; none when that is not an address.
std::optional<std::string> plugin_page_address(std::string_view plugin_id, std::string_view entry);
// Whether a page of the plugin may go to `url`: its own origin only, with no
// port or user; query and fragment are free.
bool is_plugin_own_url(std::string_view plugin_id, std::string_view url);
// The frame blocker, then unless the plugin was granted `network` a line feed
// and the WebRTC blocker.
std::string plugin_blocker_script(const plugin::PluginInfo& info);
// The page bridge with the API's methods from their rows, for a window or
// an inspector view.
std::string plugin_bridge_script(bool inspector);
// What a view of the plugin is opened with; the page address already formed.
platform::shell::ViewSpec plugin_view_spec(const plugin::PluginInfo& info, PluginView kind, std::string url);
platform::shell::ViewWindowSpec plugin_window_spec(const plugin::PluginInfo& info);
// A window title from a page, as window.setTitle keeps it.
using plugin::plugin_window_title;
// {"ids": the selection} when the plugin holds items.read, else {"ids": []}.
json::Value inspector_item_payload(PluginHostState& host, std::string_view plugin_id);

// Main thread. The ordinary or service window of an active plugin, or the
// open one brought forward ("pluginShow"); an error text otherwise.
std::expected<void, std::string> open_plugin_window(platform::WindowControl& windows, const plugin::PluginInfo& info);
std::expected<void, std::string> open_plugin_inspector(platform::WindowControl& windows, PluginHostState* host,
                                                       const plugin::PluginInfo& info, platform::ScreenRect bounds);
// Main thread: the work of one of the window's own API methods on the
// window labelled `label`; "window not found" when there is none.
plugin::ApiResult<json::Value> run_on_plugin_window(platform::WindowControl& windows, std::string_view label,
                                                    const plugin::WindowWork& work);
// Main thread; a page that is gone or has no bridge loses the event.
void send_plugin_page_event(platform::WindowControl& windows, std::string_view view, std::string_view name,
                            const json::Value& payload);
enum class PluginEventFilter { Active, ItemsRead };
void broadcast_plugin_event(PluginHostState* host, platform::WindowControl& windows, std::string_view name,
                            const json::Value& payload, PluginEventFilter filter);
// Main thread: each view of the plugin that exists gets "beforeExit", then closes.
void close_plugin_views(platform::WindowControl& windows, std::string_view plugin_id);
void close_plugin_inspector_view(platform::WindowControl& windows, std::string_view plugin_id);
// Main thread: the service window opened for an active plugin that declares
// one, every view closed for one that is not active.
void sync_plugin_service_now(platform::WindowControl& windows, PluginHostState* host, std::string_view plugin_id);

// Set-up, after the registry: the service windows of the active plugins,
// hidden; and the relays to the pages of "library-changed" and of
// "library-switched" (one "libraryChanged" to them both), and of the exit.
void start_plugin_pages(Application& app);
// Main thread: "beforeExit" to every page of every active plugin.
void tell_plugin_pages_before_exit(Application& app);
// Any thread: "libraryChanged" to the pages of plugins with items.read.
void relay_library_changed_to_plugins(Application& app);

}  // namespace marlun::app
