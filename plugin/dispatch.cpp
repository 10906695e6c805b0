#include "plugin/dispatch.hpp"

#include <string>

#include "core/base/error.hpp"
#include "core/editing/edit.hpp"

namespace marlun::plugin {

namespace {

bool reads_library(const PluginManifest& m) {
  return m.has(PluginPermission::itemsRead) || m.has(PluginPermission::foldersRead) ||
         m.has(PluginPermission::tagsRead) || m.has(PluginPermission::filesPath) || m.has(PluginPermission::filesRead);
}

// A page that reads the library may only open addresses of origins the user
// approved, so what it read cannot leave in an address.
std::expected<void, PluginCallError> check_address_rule(const PluginManifest& m, ApiArgs args) {
  if (!reads_library(m)) return {};
  const PluginCallError denied = PluginCallError::permission_denied("network");
  if (args.empty() || !args[0].is_string() || !m.has(PluginPermission::network)) return std::unexpected(denied);
  auto origin = check_open_external_url(args[0].as_string());
  if (!origin) return std::unexpected(denied);
  for (const auto& approved : m.network)
    if (approved == *origin) return {};
  return std::unexpected(denied);
}

// One of the plugin's calls in progress, given back however the call ends.
class CallSlot {
 public:
  CallSlot(PluginRegistry& registry, std::string_view id) : registry_(registry), id_(id) {}
  CallSlot(const CallSlot&) = delete;
  ~CallSlot() { registry_.end_call(id_); }

 private:
  PluginRegistry& registry_;
  std::string_view id_;
};

}  // namespace

ApiResult<json::Value> dispatch_plugin_call(LibraryDb* db, PluginRegistry& registry, PluginHost& host,
                                            std::string_view plugin_id, std::string_view method,
                                            const json::Value& args) {
  auto manifest = TRY(registry.get_active(plugin_id));
  const PluginMethodRow& row = *TRY(plugin_method_from_name(method));
  if (row.permission && !manifest.has(*row.permission))
    return std::unexpected(PluginCallError::permission_denied(std::string(permission_name(*row.permission))));
  static const json::Array kNoArgs;
  const ApiArgs list = args.is_array() ? ApiArgs(args.as_array()) : ApiArgs(kNoArgs);
  // The address rule comes first: arguments that are no list hold no address.
  if (row.name == "ui.openExternal") TRY_VOID(check_address_rule(manifest, list));
  if (!args.is_null() && !args.is_array())
    return std::unexpected(PluginCallError::invalid("args must be a JSON array"));
  ApiResult<json::Value> result = [&]() -> ApiResult<json::Value> {
    TRY_VOID(registry.begin_call(plugin_id));
    CallSlot slot(registry, plugin_id);
    // Declared after the slot, so the actor goes back first.
    EditActorScope actor("plugin:" + std::string(plugin_id));
    if (row.needs_library && db == nullptr) return std::unexpected(PluginCallError::invalid("library unavailable"));
    MethodContext ctx{db, host, registry, plugin_id};
    return row.run(ctx, list);
  }();
  if (result && row.writes) host.library_changed();
  return result;
}

ApiResult<std::string> plugin_files_read(LibraryDb& db, PluginRegistry& registry, std::string_view plugin_id,
                                         std::int64_t item_id, std::uint64_t offset, std::uint64_t length) {
  auto manifest = TRY(registry.get_active(plugin_id));
  if (!manifest.has(PluginPermission::filesRead))
    return std::unexpected(
        PluginCallError::permission_denied(std::string(permission_name(PluginPermission::filesRead))));
  TRY_VOID(registry.begin_call(plugin_id));
  CallSlot slot(registry, plugin_id);
  return plugin_read_item_file(db, item_id, offset, length);
}

}  // namespace marlun::plugin
