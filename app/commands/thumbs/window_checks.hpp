#pragma once
// What the schemes that read items refuse before any file or database work:
// a locked application, and the windows that must not see items.

#include <optional>
#include <string>
#include <string_view>

#include "platform/shell/scheme.hpp"

namespace marlun::app {

class Application;

// True while the application lock is managed and locked.
bool app_is_locked(Application& app);

// In this order: 423 "locked"; 403 "pin" for pin windows; 403 "pinterest"
// for the Pinterest panel and its windows; 403 "plugin" for plugin windows.
// None when the window may go on.
std::optional<platform::shell::SchemeResponse> refuse_window(Application& app, std::string_view label);

// 3 to 64 characters of a-z, 0-9, "." and "-", the first a letter or a
// digit, and not "localhost".
bool is_valid_plugin_id(std::string_view id);

// The plugin behind a plugin web view's label ("plugin:", "plugin-svc:" or
// "plugin-insp:" and the id with each "." written as "_"), or none.
std::optional<std::string> plugin_id_from_window_label(std::string_view label);
// Whether the plugin window `label` may read the library's items. There is no
// plugin host in this build, so no plugin holds that grant: always false.
bool plugin_window_may_read_items(Application& app, std::string_view label);

}  // namespace marlun::app
