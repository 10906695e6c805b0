/*
 * Decides whether a window may go on to read items, from the application lock first and the
 * window's label second. A plugin window passes only if its id can be read from the label and the
 * plugin registry grants that id access.
 */
#include "app/commands/schemes/window_checks.hpp"

#include "app/commands/schemes/plugin_scheme.hpp"
#include "app/commands/schemes/scheme_answers.hpp"
#include "app/runtime/app_lock.hpp"
#include "app/runtime/application.hpp"

namespace marlun::app {

bool app_is_locked(Application& app) {
  const AppLock* lock = app.states().try_get<AppLock>();
  return lock != nullptr && lock->locked();
}

std::optional<SchemeResponse> refuse_window(Application& app, std::string_view label) {
  // The lock comes first, so a pin window of a locked application gets 423, not 403.
  if (app_is_locked(app)) return text_response(423, "locked");
  if (label.starts_with("pin-")) return text_response(403, "pin");
  // The hyphen matters: "pinterest-2" is refused here, while "pinterested" is not.
  if (label == "pinterest" || label.starts_with("pinterest-")) return text_response(403, "pinterest");
  if (label.starts_with("plugin") && !plugin_window_may_read_items(app, label)) return text_response(403, "plugin");
  return std::nullopt;
}

bool plugin_window_may_read_items(Application& app, std::string_view label) {
  const std::optional<std::string> id = plugin_id_from_window_label(label);
  if (!id) return false;
  PluginFiles* plugins = app.states().try_get<PluginFiles>();
  return plugins != nullptr && plugins->may_read_items(*id);
}

}  // namespace marlun::app
