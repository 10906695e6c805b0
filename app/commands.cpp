#include "app/commands.hpp"

namespace marlun::app {

void register_commands(CommandRegistry& registry, ShellApp& app) {
  (void)registry;
  (void)app;
}

}  // namespace marlun::app
