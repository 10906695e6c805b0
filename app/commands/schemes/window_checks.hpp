#pragma once
// What the schemes that read items refuse before any file or database work:
// a locked application, and the windows that must not see items.

#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/scheme.hpp"
#include "platform/shell/views.hpp"

namespace marlun::app {

class Application;

// True while the application lock is managed and locked.
bool app_is_locked(Application& app);

// In this order: 423 "locked"; 403 "pin" for pin windows; 403 "pinterest"
// for the Pinterest panel and its windows; 403 "plugin" for plugin windows.
// None when the window may go on.
std::optional<platform::shell::SchemeResponse> refuse_window(Application& app, std::string_view label);

// The shell's reading of plugin ids and labels, which its channel checks too.
using platform::shell::is_valid_plugin_id;
using platform::shell::plugin_id_from_window_label;
// Whether the plugin window `label` may read the library's items: its plugin
// active and asking for "items.read"; without a plugin registry, never.
bool plugin_window_may_read_items(Application& app, std::string_view label);

}  // namespace marlun::app
