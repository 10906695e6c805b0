#pragma once
// The plugin API's methods over the open library, and the two entries the
// command layer calls: a whole call through the gate, and files.read's raw
// bytes. A plugin sees the library as the user does with the locks closed:
// what a closed lock hides is missing, never refused as hidden.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/database/library_db.hpp"
#include "core/json/value.hpp"
#include "plugin/api_args.hpp"
#include "plugin/api_methods.hpp"
#include "plugin/registry.hpp"

namespace marlun::plugin {

// What the methods reach of the application's windows; safe from any thread.
// Nothing it does reports back: a lost event does not fail the call.
class PluginHost {
 public:
  virtual ~PluginHost() = default;
  // A copy taken when the call began, in selection order.
  virtual std::vector<std::int64_t> selected_ids() = 0;
  virtual void select_items(std::vector<std::int64_t> ids) = 0;
  virtual void open_item(std::int64_t item_id) = 0;
  virtual void notify(std::string_view plugin_id, std::string_view text) = 0;
  // An https address already checked.
  virtual void open_external(std::string_view url) = 0;
  virtual std::string language() = 0;
  virtual std::string theme() = 0;
  // kind "thumb" or "preview".
  virtual std::string image_url(std::string_view kind, std::int64_t item_id) = 0;
};

// One method with the library; the gate (dispatch) has already run. Storage
// is the registry's and is not served here.
ApiResult<json::Value> run_plugin_library_method(LibraryDb& db, PluginHost& host, std::string_view plugin_id,
                                                 PluginMethod method, ApiArgs args);

// The whole call: the gate, then the method on this library.
ApiResult<json::Value> dispatch_plugin_call(LibraryDb& db, PluginRegistry& registry, PluginHost& host,
                                            std::string_view plugin_id, std::string_view method,
                                            const json::Value& args);

// files.read as raw bytes, without JSON: the plugin active, files.read in its
// manifest, one slot for the read. No edit actor, since nothing is written.
ApiResult<std::string> plugin_files_read(LibraryDb& db, PluginRegistry& registry, std::string_view plugin_id,
                                         std::int64_t item_id, std::uint64_t offset, std::uint64_t length);

}  // namespace marlun::plugin
