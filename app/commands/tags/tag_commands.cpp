#include "app/commands/tags/tag_commands.hpp"

#include "app/commands/tags/tag_units.hpp"

namespace marlun::app {

namespace {

using Kind = CommandKind;
using Body = BodyPlace;
using Lib = LibCheck;

constexpr CommandUnit kTagUnits[] = {
    // Tags.
    COMMAND(list_tags, Kind::Async, Body::BlockingPool, Lib::Ignored),
    COMMAND(list_tag_infos, Kind::Async, Body::BlockingPool, Lib::Ignored),
    COMMAND(add_tags, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(remove_tags, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(set_tag_starred, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(rename_tag, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(delete_tag, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(merge_tags, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(rename_tags_bulk, Kind::Async, Body::BlockingPool, Lib::Checked),
    // Tag groups.
    COMMAND(list_tag_groups, Kind::Async, Body::BlockingPool, Lib::Ignored),
    COMMAND(create_tag_group, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(rename_tag_group, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(set_tag_group_color, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(delete_tag_group, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(add_tags_to_group, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(remove_tags_from_group, Kind::Async, Body::BlockingPool, Lib::Checked),
    // Virtual folders.
    COMMAND(list_vfolders, Kind::Async, Body::BlockingPool, Lib::Ignored),
    COMMAND(create_vfolder, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(rename_vfolder, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(move_vfolder, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(sort_vfolders, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(duplicate_vfolder, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(delete_vfolder, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(add_to_vfolder, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(remove_from_vfolder, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(set_vfolder_props, Kind::Async, Body::BlockingPool, Lib::Checked),
    // Smart folders.
    COMMAND(list_smart_folders, Kind::Async, Body::BlockingPool, Lib::Ignored),
    COMMAND(create_smart_folder, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(update_smart_folder, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(move_smart_folder, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(count_smart_rules, Kind::Async, Body::BlockingPool, Lib::Ignored),
    COMMAND(delete_smart_folder, Kind::Async, Body::BlockingPool, Lib::Checked),
};

}  // namespace

const CommandGroup kTagCommands{CommandOwner::TagsAndFolders, kTagUnits};

}  // namespace marlun::app
