#pragma once
// One plugin API call from a page: the plugin checked as active, the method's
// row found, its permission and the address rule judged from the manifest
// read now, the call counted against the plugin's limit, and the edit actor
// set to "plugin:<id>" while the row's handler runs. Nothing is cached between
// calls.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/database/library_db.hpp"
#include "core/json/value.hpp"
#include "plugin/api_args.hpp"
#include "plugin/api_methods.hpp"
#include "plugin/registry.hpp"

namespace marlun::plugin {

// The whole call. Without a library only the rows that need none run; a
// writing row that succeeds is told to the host once the slot is given back.
ApiResult<json::Value> dispatch_plugin_call(LibraryDb* db, PluginRegistry& registry, PluginHost& host,
                                            std::string_view plugin_id, std::string_view method,
                                            const json::Value& args);

// files.read as raw bytes, without JSON: the plugin active, files.read in its
// manifest, one slot for the read. No edit actor, since nothing is written.
ApiResult<std::string> plugin_files_read(LibraryDb& db, PluginRegistry& registry, std::string_view plugin_id,
                                         std::int64_t item_id, std::uint64_t offset, std::uint64_t length);

}  // namespace marlun::plugin
