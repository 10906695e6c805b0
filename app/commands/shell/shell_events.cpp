/*
 * Passes a platform drag report to one web view and ignores a failed send.
 */
#include "app/commands/shell/shell_events.hpp"

namespace marlun::app {

void send_native_drag(Application& app, std::string_view webview, const platform::shell::OuterDragReport& drag) {
  (void)emit_to<ShellEvents, "native-drag">(app, webview, {drag.phase, drag.paths, {drag.x, drag.y}});
}

}  // namespace marlun::app
