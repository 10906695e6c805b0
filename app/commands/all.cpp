#include "app/commands/all.hpp"

#include "app/commands/collect/collect_commands.hpp"
#include "app/commands/items/item_commands.hpp"
#include "app/commands/libraries/library_commands.hpp"
#include "app/commands/shell/shell_commands.hpp"

namespace marlun::app {

void register_commands(CommandRegistry& registry, ShellApp& app) {
  register_library_commands(registry, app);
  register_item_commands(registry, app);
  register_shell_commands(registry, app);
  register_collect_commands(registry, app);
}

}  // namespace marlun::app
