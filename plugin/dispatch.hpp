#pragma once
// One plugin API call from a page: the plugin checked as active, the method's
// row found, its permission and its row's own admission judged from the
// manifest read now, the call counted against the plugin's limit, and the
// edit actor set to "plugin:<id>" while the row's handler runs. Every method
// takes this one way, whether it answers JSON, bytes or runs on the window;
// the window's own methods run at once there, holding no slot.
// Nothing is cached between calls.

#include <optional>
#include <string>
#include <string_view>

#include "core/database/library_db.hpp"
#include "core/json/value.hpp"
#include "plugin/api_args.hpp"
#include "plugin/api_methods.hpp"
#include "plugin/registry.hpp"

namespace marlun::plugin {

// A call's answer: JSON, or the bytes themselves where the caller takes them
// and the method's row offers them.
struct PluginAnswer {
  json::Value value;
  std::optional<std::string> bytes;
};

// What the caller brings to the call.
struct PluginCallSite {
  // The plugin as the caller found it active for this very call, which is
  // then not looked up again; none: the call looks itself.
  const PluginManifest* active = nullptr;
  // The caller hands bytes on as they are.
  bool takes_bytes = false;
};

// The whole call. Without a library only the rows that need none run; a
// writing row that succeeds is told to the host once the slot is given back.
ApiResult<PluginAnswer> run_plugin_call(LibraryDb* db, PluginRegistry& registry, PluginHost& host,
                                        std::string_view plugin_id, std::string_view method, const json::Value& args,
                                        PluginCallSite site = {});

}  // namespace marlun::plugin
