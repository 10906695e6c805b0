/*
 * Decides from the application lock and a window's label whether a request for items is refused,
 * returning a finished response or nothing. Plugin labels are also turned back into plugin ids,
 * which are checked before use.
 */
#include "app/commands/thumbs/window_checks.hpp"

#include "app/commands/thumbs/scheme_answers.hpp"
#include "app/runtime/app_lock.hpp"
#include "app/runtime/application.hpp"
#include "collect/plugin/manifest.hpp"

namespace marlun::app {

bool app_is_locked(Application& app) {
  const AppLock* lock = app.states().try_get<AppLock>();
  // An application that manages no AppLock counts as unlocked.
  return lock != nullptr && lock->locked();
}

std::optional<SchemeResponse> refuse_window(Application& app, std::string_view label) {
  if (app_is_locked(app)) return text_response(423, "locked");
  if (label.starts_with("pin-")) return text_response(403, "pin");
  if (label == "pinterest" || label.starts_with("pinterest-")) return text_response(403, "pinterest");
  // The bare prefix is wider than the three label forms parsed below, so a malformed plugin label
  // is refused too.
  if (label.starts_with("plugin") && !plugin_window_may_read_items(app, label)) return text_response(403, "plugin");
  return std::nullopt;
}

bool is_valid_plugin_id(std::string_view id) { return plugin::is_valid_plugin_id(id); }

std::optional<std::string> plugin_id_from_window_label(std::string_view label) {
  std::string_view rest;
  bool found = false;
  for (std::string_view prefix : {"plugin:", "plugin-svc:", "plugin-insp:"}) {
    if (label.starts_with(prefix)) {
      rest = label.substr(prefix.size());
      found = true;
      break;
    }
  }
  // A "." in the label is refused because ids are written there with "_": "plugin-svc:my_tool"
  // gives "my.tool", but "plugin-svc:my.tool" gives none.
  if (!found || rest.find('.') != std::string_view::npos) return std::nullopt;
  std::string id(rest);
  for (char& c : id)
    if (c == '_') c = '.';
  if (!is_valid_plugin_id(id)) return std::nullopt;
  return id;
}

bool plugin_window_may_read_items(Application&, std::string_view label) {
  // With a plugin host this asks it whether the plugin is installed, enabled,
  // approved and granted "items.read"; without one nothing is.
  if (!plugin_id_from_window_label(label)) return false;
  return false;
}

}  // namespace marlun::app
