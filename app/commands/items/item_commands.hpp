#pragma once
// The item commands: lists, counts, search, detail, edits, trash, comments,
// export, thumbnails and item actions.

#include "app/runtime/application.hpp"
#include "app/runtime/dispatch.hpp"

namespace marlun::app {

void register_item_commands(CommandRegistry& registry, ShellApp& app);

// The parts, each in its own file.
void register_item_read_commands(CommandRegistry& registry, ShellApp& app);
void register_item_query_commands(CommandRegistry& registry, ShellApp& app);
void register_item_edit_commands(CommandRegistry& registry, ShellApp& app);
void register_comment_commands(CommandRegistry& registry, ShellApp& app);
void register_item_action_commands(CommandRegistry& registry, ShellApp& app);
void register_item_export_commands(CommandRegistry& registry, ShellApp& app);

}  // namespace marlun::app
