#pragma once
// One plugin API call from a page: the plugin checked as active, the method's
// permission and the address rule judged from the manifest read now, the
// call counted against the plugin's limit, and the edit actor set to
// "plugin:<id>" while the method runs. Nothing is cached between calls.

#include <expected>
#include <functional>
#include <string_view>

#include "core/json/value.hpp"
#include "plugin/api_args.hpp"
#include "plugin/api_methods.hpp"
#include "plugin/registry.hpp"

namespace marlun::plugin {

// The methods whose success changes the library.
bool is_plugin_write_method(PluginMethod m);

// The methods that need the library, run by whoever holds it; storage is
// served here from the registry.
using LibraryMethods =
    std::function<std::expected<json::Value, PluginCallError>(const PluginManifest&, PluginMethod, ApiArgs)>;

std::expected<json::Value, PluginCallError> dispatch_plugin_call(PluginRegistry& registry, std::string_view plugin_id,
                                                                 std::string_view method, const json::Value& args,
                                                                 const LibraryMethods& library_methods);

}  // namespace marlun::plugin
