#pragma once
// The one command through which plugin pages reach the back end, and its
// fixed-refusal companion.

#include "app/runtime/command.hpp"

namespace marlun::app {

extern const CommandGroup kPluginCallCommands;

}  // namespace marlun::app
