#pragma once
// The plugin host's managed state and what the plugin commands do to the
// plugin's web views. Set-up manages the state only when the registry loaded,
// so its absence is "Hệ plugin chưa mở được".

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/plugins/plugin_events.hpp"
#include "plugin/registry.hpp"

namespace marlun::app {

class Application;
class CallContext;

inline constexpr std::string_view kPluginsUnavailableText = "Hệ plugin chưa mở được";
inline constexpr std::size_t kMaxPluginSelection = 5000;

struct PluginHostState {
  std::shared_ptr<plugin::PluginRegistry> registry;
  // The item ids plugins see as selected; never held with the registry lock.
  std::mutex selection_mutex;
  std::vector<std::int64_t> selection;
  // Guards no data: inspector views are made one at a time.
  std::mutex inspector_lock;

  std::vector<std::int64_t> selection_copy() {
    std::lock_guard lock(selection_mutex);
    return selection;
  }
};

enum class PluginView { Window, Service, Inspector };
// "plugin:", "plugin-svc:" or "plugin-insp:" and the id with "." as "_".
std::string plugin_view_label(PluginView kind, std::string_view plugin_id);
// The page origin of a plugin, whose website data an uninstall forgets.
std::string plugin_origin(std::string_view plugin_id);
// The script that hands one event to a plugin page's bridge.
std::string plugin_page_event_script(std::string_view name, const json::Value& payload);

// Each posts its window work to the main loop and returns at once; a failure
// there is ignored, as a page that is already gone needs no closing.
// The window and the service window, then the inspector view: each first gets
// "beforeExit", then is closed.
void close_plugin_windows(Application& app, std::string_view plugin_id);
// Closes the views of a plugin that is no longer active; an active one keeps
// what it has open and gets its service window when it declares one.
void sync_plugin_service(Application& app, std::string_view plugin_id);
// Drops what the plugin's pages stored in the web context.
void forget_plugin_origin_data(Application& app, std::string_view plugin_id);

}  // namespace marlun::app
