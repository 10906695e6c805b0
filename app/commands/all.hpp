#pragma once
// Every command body that exists, added to the registry at start.

#include "app/runtime/dispatch.hpp"
#include "app/runtime/shell_app.hpp"

namespace marlun::app {

// Called once, before the first call is dispatched. Each subsystem adds its
// own bodies through its register_*_commands function.
void register_commands(CommandRegistry& registry, ShellApp& app);

}  // namespace marlun::app
