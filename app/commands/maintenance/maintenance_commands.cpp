#include "app/commands/maintenance/maintenance_commands.hpp"

#include "app/commands/maintenance/library_tools.hpp"
#include "app/commands/maintenance/similar_scan.hpp"

namespace marlun::app {

namespace {

using Kind = CommandKind;
using Body = BodyPlace;
using Lib = LibCheck;

constexpr CommandUnit kMaintenanceUnits[] = {
    COMMAND(empty_cache, Kind::Async, Body::BlockingPool, Lib::Ignored),
    COMMAND(library_files, Kind::Async, Body::BlockingPool, Lib::Ignored),
    COMMAND(open_library_file, Kind::Async, Body::BlockingPool, Lib::Ignored),
    COMMAND(set_smart_folder_icon, Kind::Async, Body::BlockingPool, Lib::Ignored),
    COMMAND(similar_groups, Kind::Async, Body::BlockingPool, Lib::Ignored),
    COMMAND(smart_folder_icons, Kind::Async, Body::BlockingPool, Lib::Ignored),
};

}  // namespace

const CommandGroup kMaintenanceCommands{CommandOwner::Maintenance, kMaintenanceUnits};

}  // namespace marlun::app
