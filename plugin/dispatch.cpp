#include "plugin/dispatch.hpp"

#include <string>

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

std::expected<json::Value, PluginCallError> run_storage(const PluginKv& kv, PluginMethod method, ApiArgs args) {
  if (method == PluginMethod::storageKeys) {
    auto keys = plugin_storage_keys(kv);
    if (!keys) return std::unexpected(std::move(keys.error()));
    json::Array out;
    for (auto& k : *keys) out.emplace_back(std::move(k));
    return json::Value(std::move(out));
  }
  auto read = read_method_args(method, args);
  if (!read) return std::unexpected(std::move(read.error()));
  auto& a = std::get<StorageArgs>(*read);
  if (method == PluginMethod::storageGet) return plugin_storage_get(kv, a.key);
  auto done = method == PluginMethod::storageSet ? plugin_storage_set(kv, a.key, std::move(a.value))
                                                 : plugin_storage_remove(kv, a.key);
  if (!done) return std::unexpected(std::move(done.error()));
  return json::Value();
}

}  // namespace

bool is_plugin_write_method(PluginMethod m) {
  switch (m) {
    case PluginMethod::itemsSetRating:
    case PluginMethod::itemsSetLabel:
    case PluginMethod::itemsSetTitle:
    case PluginMethod::itemsSetNote:
    case PluginMethod::itemsSetUrl:
    case PluginMethod::itemsAddTags:
    case PluginMethod::itemsRemoveTags:
    case PluginMethod::commentsAdd:
    case PluginMethod::foldersAddItems:
    case PluginMethod::foldersRemoveItems:
    case PluginMethod::foldersCreateVirtual:
      return true;
    default:
      return false;
  }
}

std::expected<json::Value, PluginCallError> dispatch_plugin_call(PluginRegistry& registry, std::string_view plugin_id,
                                                                 std::string_view method, const json::Value& args,
                                                                 const LibraryMethods& library_methods) {
  auto manifest = registry.get_active(plugin_id);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  auto m = plugin_method_from_name(method);
  if (!m) return std::unexpected(std::move(m.error()));
  if (auto needed = method_permission(*m); needed && !manifest->has(*needed))
    return std::unexpected(PluginCallError::permission_denied(std::string(permission_name(*needed))));
  static const json::Array kNoArgs;
  const ApiArgs list = args.is_array() ? ApiArgs(args.as_array()) : ApiArgs(kNoArgs);
  // The address rule comes first: arguments that are no list hold no address.
  if (*m == PluginMethod::uiOpenExternal)
    if (auto allowed = check_address_rule(*manifest, list); !allowed)
      return std::unexpected(std::move(allowed.error()));
  if (!args.is_null() && !args.is_array())
    return std::unexpected(PluginCallError::invalid("args must be a JSON array"));
  if (auto slot = registry.begin_call(plugin_id); !slot) return std::unexpected(std::move(slot.error()));
  struct Release {
    PluginRegistry& registry;
    std::string_view id;
    ~Release() { registry.end_call(id); }
  } release{registry, plugin_id};
  // Declared after the slot's release, so the actor goes back first.
  EditActorScope actor("plugin:" + std::string(plugin_id));
  switch (*m) {
    case PluginMethod::storageGet:
    case PluginMethod::storageSet:
    case PluginMethod::storageRemove:
    case PluginMethod::storageKeys:
      return run_storage(registry.kv_for(plugin_id), *m, list);
    default:
      if (!library_methods) return std::unexpected(PluginCallError::invalid("library unavailable"));
      return library_methods(*manifest, *m, list);
  }
}

}  // namespace marlun::plugin
