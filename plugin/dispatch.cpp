#include "plugin/dispatch.hpp"

#include <string>
#include <utility>

#include "core/base/error.hpp"
#include "core/editing/edit.hpp"

namespace marlun::plugin {

namespace {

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

// Which of its row's handlers answers a call.
enum class Face { json, bytes, window };

}  // namespace

ApiResult<PluginAnswer> run_plugin_call(LibraryDb* db, PluginRegistry& registry, PluginHost& host,
                                        std::string_view plugin_id, std::string_view method, const json::Value& args,
                                        PluginCallSite site) {
  std::optional<PluginManifest> looked_up;
  if (site.active == nullptr) looked_up = TRY(registry.get_active(plugin_id));
  const PluginManifest& manifest = site.active != nullptr ? *site.active : *looked_up;

  const PluginMethodRow* found = find_plugin_method(method);
  if (found == nullptr) {
    // A window answers for its own namespace that it knows no such method.
    if (in_window_namespace(method)) {
      auto told = host.on_window([](PluginWindow&) -> ApiResult<json::Value> {
        return std::unexpected(PluginCallError::invalid("unknown window method"));
      });
      if (told) return std::unexpected(std::move(told->error()));
    }
    return std::unexpected(std::move(plugin_method_from_name(method).error()));
  }
  const PluginMethodRow& row = *found;
  const Face face = row.run_window != nullptr                      ? Face::window
                    : site.takes_bytes && row.run_bytes != nullptr ? Face::bytes
                                                                   : Face::json;
  static const json::Array kNoArgs;
  const ApiArgs list = args.is_array() ? ApiArgs(args.as_array()) : ApiArgs(kNoArgs);
  // The window's own methods run at once on the calling window: they hold no
  // slot, so a plugin at its limit can still show, hide or close its window.
  if (face == Face::window) {
    // The window may run it after this call has given up waiting: all by value.
    auto told =
        host.on_window([run = row.run_window, refusal = row.args_refusal, copy = json::Array(list.begin(), list.end())](
                           PluginWindow& window) { return run(window, copy, refusal); });
    if (!told) return std::unexpected(handled_by_the_window(row.name));
    PluginAnswer answer;
    answer.value = TRY(std::move(*told));
    return answer;
  }
  // Bytes are asked for by their fixed form, which is judged first.
  if (face == Face::bytes) TRY_VOID(row.read_bytes(list, row.args_refusal));
  if (row.permission && !manifest.has(*row.permission))
    return std::unexpected(PluginCallError::permission_denied(std::string(permission_name(*row.permission))));
  if (row.admit != nullptr) TRY_VOID(row.admit(manifest, list));
  if (face == Face::json && !args.is_null() && !args.is_array())
    return std::unexpected(PluginCallError::invalid("args must be a JSON array"));

  ApiResult<PluginAnswer> result = [&]() -> ApiResult<PluginAnswer> {
    TRY_VOID(registry.begin_call(plugin_id));
    CallSlot slot(registry, plugin_id);
    // Declared after the slot, so the actor goes back first.
    EditActorScope actor("plugin:" + std::string(plugin_id));
    if (row.needs_library && db == nullptr) return std::unexpected(PluginCallError::invalid("library unavailable"));
    MethodContext ctx{db, host, registry, plugin_id};
    PluginAnswer answer;
    switch (face) {
      case Face::json:
        answer.value = TRY(row.run(ctx, list));
        break;
      case Face::bytes:
        answer.bytes = TRY(row.run_bytes(ctx, list, row.args_refusal));
        break;
      case Face::window:
        break;
    }
    return answer;
  }();
  if (result && row.writes) host.library_changed();
  return result;
}

}  // namespace marlun::plugin
