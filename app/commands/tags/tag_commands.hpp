#pragma once
// The tag and folder commands: tags, tag groups, virtual folders and smart folders.

#include "app/runtime/command.hpp"

namespace marlun::app {

extern const CommandGroup kTagCommands;

}  // namespace marlun::app
