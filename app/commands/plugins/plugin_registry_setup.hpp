#pragma once
// The plugin registry in the application: loaded at set-up and managed, with
// the `qplugin` scheme's view of it. A load that fails leaves both unmanaged,
// so plugin files answer "plugins unavailable".

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/schemes/plugin_scheme.hpp"
#include "plugin/registry.hpp"

namespace marlun::app {

// The scheme's questions answered from the registry, read at every request.
class RegistryPluginFiles final : public PluginFiles {
 public:
  explicit RegistryPluginFiles(std::shared_ptr<plugin::PluginRegistry> registry) : registry_(std::move(registry)) {}
  std::optional<PluginFileInfo> plugin_info(std::string_view id) override;
  std::string content_security_policy(std::string_view id) override;
  std::expected<std::filesystem::path, PluginCallError> resolve_asset_path(std::string_view id,
                                                                           std::string_view relative) override;
  bool may_read_items(std::string_view id) override;

 private:
  std::shared_ptr<plugin::PluginRegistry> registry_;
};

// Loads the registry from the data folder and manages it, the scheme's view
// of it and the plugin host's state; "[plugin] <error>" on stderr when it
// cannot.
void load_plugin_registry(Application& app);

}  // namespace marlun::app
