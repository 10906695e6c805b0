#include "app/commands/items/item_commands.hpp"

namespace marlun::app {

void register_item_commands(CommandRegistry& registry, ShellApp& app) {
  register_item_read_commands(registry, app);
  register_item_query_commands(registry, app);
  register_item_edit_commands(registry, app);
  register_comment_commands(registry, app);
  register_item_action_commands(registry, app);
  register_item_export_commands(registry, app);
}

}  // namespace marlun::app
