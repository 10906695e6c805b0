#pragma once
// The plugin manager's commands: the list, the switches, the two-step install,
// the uninstall and the plugins folder.

#include "app/runtime/command.hpp"

namespace marlun::app {

extern const CommandGroup kPluginCommands;

}  // namespace marlun::app
