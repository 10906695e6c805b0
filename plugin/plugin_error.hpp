#pragma once
// The error of every plugin call and plugin command: a kind that the page
// reads as a code, and a text for people.

#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/json/value.hpp"

namespace marlun::plugin {

struct PluginCallError {
  enum class Code { PermissionDenied, Invalid, NotFound, Limit, Core };
  Code code = Code::Core;
  std::string message;  // unused for NotFound

  static PluginCallError permission_denied(std::string m) { return {Code::PermissionDenied, std::move(m)}; }
  static PluginCallError invalid(std::string m) { return {Code::Invalid, std::move(m)}; }
  static PluginCallError not_found() { return {Code::NotFound, {}}; }
  static PluginCallError limit(std::string m) { return {Code::Limit, std::move(m)}; }
  static PluginCallError core(std::string m) { return {Code::Core, std::move(m)}; }
  friend bool operator==(const PluginCallError&, const PluginCallError&) = default;
};

// "permission denied: …", "invalid: …", "not found", "limit: …", "core: …".
std::string format_plugin_call_error(const PluginCallError& error);
// "permissionDenied", "invalid", "notFound", "limit", "core".
std::string_view plugin_error_code(PluginCallError::Code code);
// The error object of a call's reply: {"code", "message"}, no message for not found.
json::Value plugin_error_to_json(const PluginCallError& error);

// A file or system failure: core, "io: " and its text.
PluginCallError core_error_from_io(std::string_view text);
// A library failure: bad input stays invalid with its text, not found stays
// not found, the rest is core with the library's display text.
PluginCallError plugin_error_from_core(const CoreError& error);

}  // namespace marlun::plugin
