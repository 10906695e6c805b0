/*
 * Fills the registry by passing it, with the application, to the library, item, shell and collect
 * groups' own register functions in turn.
 */
#include "app/commands.hpp"

#include "app/collect_commands.hpp"
#include "app/item_commands.hpp"
#include "app/library_commands.hpp"
#include "app/shell_commands.hpp"

namespace marlun::app {

void register_commands(CommandRegistry& registry, ShellApp& app) {
  register_library_commands(registry, app);
  register_item_commands(registry, app);
  register_shell_commands(registry, app);
  register_collect_commands(registry, app);
}

}  // namespace marlun::app
