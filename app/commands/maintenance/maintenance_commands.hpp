#pragma once
// The library menu's tools, the smart-folder icons and the similar-photo scan.

#include "app/runtime/command.hpp"

namespace marlun::app {

extern const CommandGroup kMaintenanceCommands;

}  // namespace marlun::app
