/*
 * Turns a plugin failure into the forms others read: a line of text, a short code and a JSON
 * object. Failures from elsewhere enter through core_error_from_io and plugin_error_from_core, and
 * the other functions then work from the code and message alone.
 */
#include "plugin/plugin_error.hpp"

namespace marlun::plugin {

std::string format_plugin_call_error(const PluginCallError& error) {
  switch (error.code) {
    case PluginCallError::Code::PermissionDenied:
      return "permission denied: " + error.message;
    case PluginCallError::Code::Invalid:
      return "invalid: " + error.message;
    case PluginCallError::Code::NotFound:
      return "not found";
    case PluginCallError::Code::Limit:
      return "limit: " + error.message;
    case PluginCallError::Code::Core:
      // Core leaves the switch and shares the return below it, so a value outside the enum would
      // also read as core.
      break;
  }
  return "core: " + error.message;
}

std::string_view plugin_error_code(PluginCallError::Code code) {
  switch (code) {
    case PluginCallError::Code::PermissionDenied:
      return "permissionDenied";
    case PluginCallError::Code::Invalid:
      return "invalid";
    case PluginCallError::Code::NotFound:
      return "notFound";
    case PluginCallError::Code::Limit:
      return "limit";
    case PluginCallError::Code::Core:
      break;
  }
  return "core";
}

json::Value plugin_error_to_json(const PluginCallError& error) {
  if (error.code == PluginCallError::Code::NotFound) return json::Value::object({{"code", "notFound"}});
  return json::Value::object({{"code", plugin_error_code(error.code)}, {"message", error.message}});
}

PluginCallError core_error_from_io(std::string_view text) { return PluginCallError::core("io: " + std::string(text)); }

PluginCallError plugin_error_from_core(const CoreError& error) {
  if (error.is(CoreError::Kind::InvalidArgument)) return PluginCallError::invalid(error.text());
  // The library's own text is dropped here, since a not-found error carries no message.
  if (error.is(CoreError::Kind::NotFound)) return PluginCallError::not_found();
  return PluginCallError::core(error.display());
}

}  // namespace marlun::plugin
