#pragma once
// The main window's commands for plugin views: run, stop, the selection
// plugins see and the inspector view's place.

#include "app/runtime/command.hpp"

namespace marlun::app {

extern const CommandGroup kPluginWindowCommands;

}  // namespace marlun::app
