#pragma once
// The quick-access list of the open library: list, add or remove, reorder.

#include "app/runtime/application.hpp"
#include "app/runtime/dispatch.hpp"
#include "core/database/quick_access.hpp"
#include "core/json/strict.hpp"

namespace marlun::app {

void register_quick_access_commands(CommandRegistry& registry, ShellApp& app);

// {kind, id} or [kind, id]; other members skipped.
json::Decoded<QuickAccessKey> read_quick_access_key(const json::Value& v, const json::Source& src);

}  // namespace marlun::app
