#pragma once
// Every command and every event: the units and the event lists each
// subsystem declares.

#include <span>
#include <string_view>

#include "app/context/permissions.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/command_table.hpp"
#include "app/runtime/dispatch.hpp"
#include "app/runtime/event.hpp"

namespace marlun::app {

// The application's command table, made once.
const CommandTable& app_commands();
// What the shell lets each page call, from the table's rows; made once.
const context::PermissionAuthority& app_permissions();
std::span<const CommandInfo> command_table();
const CommandInfo* find_command(std::string_view name);

// The application's event table, made once.
const EventTable& app_events();

}  // namespace marlun::app
