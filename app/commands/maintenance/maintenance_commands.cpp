/*
 * Gathers the library tools and the similar-photo scan into one command group, whose rows pair a
 * handler with the place its body runs.
 */
#include "app/commands/maintenance/maintenance_commands.hpp"

#include "app/commands/maintenance/library_tools.hpp"
#include "app/commands/maintenance/similar_scan.hpp"

namespace marlun::app {

namespace {

using Body = BodyPlace;
using Lib = LibCheck;

// A similar-photo scan holds its thread until hashing and grouping are done, hence the blocking
// pool.
constexpr CommandUnit kMaintenanceUnits[] = {
    COMMAND(empty_cache, Body::BlockingPool, Lib::Ignored),
    COMMAND(library_files, Body::BlockingPool, Lib::Ignored),
    COMMAND(open_library_backup, Body::BlockingPool, Lib::Ignored),
    COMMAND(open_library_file, Body::BlockingPool, Lib::Ignored),
    COMMAND(set_smart_folder_icon, Body::BlockingPool, Lib::Ignored),
    COMMAND(similar_groups, Body::BlockingPool, Lib::Ignored),
    COMMAND(smart_folder_icons, Body::BlockingPool, Lib::Ignored),
};

}  // namespace

const CommandGroup kMaintenanceCommands{CommandOwner::Maintenance, kMaintenanceUnits};

}  // namespace marlun::app
