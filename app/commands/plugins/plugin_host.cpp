/*
 * Builds the label, origin and script texts that tie a plugin id to its pages, and queues window
 * work on the main loop. The three posting functions first fetch the window control and do nothing
 * when there is none. What they queue holds the shared pointer and its own copy of the id or
 * origin, because the caller's string_view may be gone by the time it runs.
 */
#include "app/commands/plugins/plugin_host.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "app/commands/plugins/plugin_windows.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/services.hpp"
#include "core/json/writer.hpp"
#include "platform/shell/windows.hpp"

namespace marlun::app {

std::string plugin_view_label(PluginView kind, std::string_view plugin_id) {
  std::string label = kind == PluginView::Window    ? "plugin:"
                      : kind == PluginView::Service ? "plugin-svc:"
                                                    : "plugin-insp:";
  std::string id(plugin_id);
  // The id "a.b" gives a service the label "plugin-svc:a_b".
  std::replace(id.begin(), id.end(), '.', '_');
  return label + id;
}

std::string plugin_origin(std::string_view plugin_id) { return "qplugin://" + std::string(plugin_id); }

std::string plugin_page_event_script(std::string_view name, const json::Value& payload) {
  // The object goes into the script as JSON text, and the "&&" guard below skips a page whose
  // bridge has not defined the function.
  const json::Value message = json::Value::object({{"name", json::Value(name)}, {"payload", payload}});
  return "window.__quarnEvent&&window.__quarnEvent(" + json::to_text(message) + ")";
}

void close_plugin_windows(Application& app, std::string_view plugin_id) {
  std::shared_ptr<platform::WindowControl> windows = app.services().windows;
  if (!windows) return;
  app.shell().post([windows, id = std::string(plugin_id)] { close_plugin_views(*windows, id); });
}

void sync_plugin_service(Application& app, std::string_view plugin_id) {
  std::shared_ptr<platform::WindowControl> windows = app.services().windows;
  if (!windows) return;
  // May be null; sync_plugin_service_now then takes the plugin as inactive and closes its views.
  PluginHostState* host = app.states().try_get<PluginHostState>();
  app.shell().post([windows, host, id = std::string(plugin_id)] { sync_plugin_service_now(*windows, host, id); });
}

void forget_plugin_origin_data(Application& app, std::string_view plugin_id) {
  std::shared_ptr<platform::WindowControl> windows = app.services().windows;
  if (!windows) return;
  app.shell().post([windows, origin = plugin_origin(plugin_id)] {
    windows->remove_origin_data(origin, [](std::expected<void, std::string>) {});
  });
}

}  // namespace marlun::app
