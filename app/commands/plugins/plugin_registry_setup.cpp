/*
 * Loads the plugin registry at set-up and answers the plugin scheme's questions from it.
 * load_plugin_registry puts three entries into the managed states: the registry, the scheme's view
 * of it and the host state, which all share one registry object. The view keeps no copy of plugin
 * data, so a changed grant or switch shows at the next question.
 */
#include "app/commands/plugins/plugin_registry_setup.hpp"

#include <fmt/format.h>

#include "app/commands/plugins/plugin_host.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/state.hpp"
#include "core/base/diag.hpp"
#include "plugin/network_origin.hpp"

namespace marlun::app {

std::optional<PluginFileInfo> RegistryPluginFiles::plugin_info(std::string_view id) {
  auto info = registry_->get_info(id);
  if (!info) return std::nullopt;
  // The first value is true when the plugin's info carries no error.
  return PluginFileInfo{!info->error.has_value(), info->enabled, info->granted};
}

std::string RegistryPluginFiles::content_security_policy(std::string_view id) {
  auto info = registry_->get_info(id);
  // An id the registry does not know gets the policy of an empty manifest rather than no policy.
  return plugin::plugin_content_security_policy(info ? info->manifest : plugin::PluginManifest{}, true);
}

std::expected<std::filesystem::path, PluginCallError> RegistryPluginFiles::resolve_asset_path(
    std::string_view id, std::string_view relative) {
  return registry_->resolve_asset(id, relative);
}

bool RegistryPluginFiles::may_read_items(std::string_view id) {
  // Asks get_active, unlike the two answers above, so an id it returns nothing for may not read
  // items.
  auto manifest = registry_->get_active(id);
  return manifest && manifest->has(plugin::PluginPermission::itemsRead);
}

void load_plugin_registry(Application& app) {
  AppState* state = app.app_state();
  if (state == nullptr) return;
  auto loaded = plugin::PluginRegistry::load(state->data_dir);
  if (!loaded) {
    diag::error("[plugin]", plugin::format_plugin_call_error(loaded.error()));
    return;
  }
  std::shared_ptr<plugin::PluginRegistry> registry(std::move(*loaded));
  app.states().manage(registry);
  app.states().manage(std::shared_ptr<PluginFiles>(std::make_shared<RegistryPluginFiles>(registry)));
  auto host = std::make_shared<PluginHostState>();
  host->registry = registry;
  app.states().manage(std::move(host));
}

}  // namespace marlun::app
