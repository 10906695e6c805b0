#include "app/commands/plugins/plugin_host.hpp"

#include <algorithm>
#include <array>
#include <utility>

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
  std::replace(id.begin(), id.end(), '.', '_');
  return label + id;
}

std::string plugin_origin(std::string_view plugin_id) { return "qplugin://" + std::string(plugin_id); }

std::string plugin_page_event_script(std::string_view name, const json::Value& payload) {
  const json::Value message = json::Value::object({{"name", json::Value(name)}, {"payload", payload}});
  return "window.__quarnEvent&&window.__quarnEvent(" + json::to_text(message) + ")";
}

namespace {

// Runs on the main loop, where the shell's views live.
void close_views_now(platform::WindowControl& windows, std::string_view plugin_id) {
  const std::string script = plugin_page_event_script("beforeExit", json::Value());
  for (PluginView kind : {PluginView::Window, PluginView::Service, PluginView::Inspector}) {
    const std::string label = plugin_view_label(kind, plugin_id);
    if (!windows.webview_exists(label)) continue;
    (void)windows.evaluate_script(label, script);
    (void)windows.close_view(label);
  }
}

}  // namespace

void close_plugin_windows(Application& app, std::string_view plugin_id) {
  std::shared_ptr<platform::WindowControl> windows = app.services().windows;
  if (!windows) return;
  app.shell().post([windows, id = std::string(plugin_id)] { close_views_now(*windows, id); });
}

void sync_plugin_service(Application& app, plugin::PluginRegistry& registry, std::string_view plugin_id) {
  if (registry.get_active(plugin_id)) return;
  close_plugin_windows(app, plugin_id);
}

void forget_plugin_origin_data(Application& app, std::string_view plugin_id) {
  std::shared_ptr<platform::WindowControl> windows = app.services().windows;
  if (!windows) return;
  app.shell().post([windows, origin = plugin_origin(plugin_id)] {
    windows->remove_origin_data(origin, [](std::expected<void, std::string>) {});
  });
}

}  // namespace marlun::app
