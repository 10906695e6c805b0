#pragma once
// The windowed shell set up from the application context: the main window,
// the app:// origin served from the embedded assets, and the permission check
// of every page call.

#include "app/context/context.hpp"
#include "platform/shell/gtk_shell.hpp"

namespace marlun::context {

platform::shell::GtkShellOptions make_shell_options(const AppContext& context);

// The check the shell runs before a call reaches the gate.
std::expected<void, std::string> check_command(const PermissionAuthority& authority, std::string_view key,
                                               const platform::shell::CommandSite& site);

}  // namespace marlun::context
