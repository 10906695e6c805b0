#include "app/commands/maintenance/maintenance_commands.hpp"

#include "app/commands/maintenance/library_tools.hpp"
#include "app/commands/maintenance/similar_scan.hpp"

namespace marlun::app {

namespace {

using Kind = CommandKind;
using Body = BodyPlace;
using Lib = LibCheck;

constexpr CommandUnit kMaintenanceUnits[] = {
    command<empty_cache>({"empty_cache", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<library_files>({"library_files", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<open_library_file>({"open_library_file", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<set_smart_folder_icon>({"set_smart_folder_icon", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<similar_groups>({"similar_groups", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<smart_folder_icons>({"smart_folder_icons", Kind::Async, Body::BlockingPool, Lib::Ignored}),
};

}  // namespace

const CommandGroup kMaintenanceCommands{CommandOwner::Maintenance, kMaintenanceUnits};

}  // namespace marlun::app
