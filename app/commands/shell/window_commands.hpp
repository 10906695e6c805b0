#pragma once
// The shell's own routes that act on the caller's window or web view (close,
// drag, full screen, maximise, size, always on top, zoom) and its file
// choosers. They go through the command table and its gates like every
// command; the page reaches them through the bridge's window and dialog
// helpers.

#include "app/runtime/command.hpp"

namespace marlun::app {

extern const CommandGroup kWindowCommands;

}  // namespace marlun::app
