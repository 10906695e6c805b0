#pragma once
// The one assembly of the application: the desktop's services, the command
// table and the second half of set-up. marlun-studio, the headless
// application and marlun-invoke all start through here.

#include <expected>
#include <string>

#include "app/assembly/item_platform_desktop.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/services.hpp"
#include "platform/shell/windows.hpp"

namespace marlun::app {

// The real services of this desktop. With a windowed shell, item windows open
// through `open_window` and windows are worked through `windows`. The spawner
// waits for its children on `threads`, which the application then takes over
// (Application::Options::threads).
Services desktop_services(Workers& threads, ItemWindowOpener open_window = {},
                          std::shared_ptr<platform::WindowControl> windows = {});

// The pools and the background services of the running program.
Application::Options application_options();

// The one place the application sends its diagnostic lines to standard error
// (diag::write_to_stderr): every subsystem's lines, and the core's warnings
// and errors as "[warn] " or "[error] " and the text, and GLib's own lines (of
// GTK, GIO, WebKit) as "[glib] " lines of the channel. Once, at the start of a
// program; tests keep their own receivers.
void report_diagnostics_on_stderr();

// Adds the command bodies and runs set-up; its error is fatal for the caller.
std::expected<void, std::string> start_application(Application& app, const SetupOptions& options);

}  // namespace marlun::app
