#include "app/commands/tags/tag_commands.hpp"

#include "app/commands/tags/tag_units.hpp"

namespace marlun::app {

namespace {

using Kind = CommandKind;
using Body = BodyPlace;
using Lib = LibCheck;

constexpr CommandUnit kTagUnits[] = {
    // Tags.
    command<list_tags>({"list_tags", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<list_tag_infos>({"list_tag_infos", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<add_tags>({"add_tags", Kind::Async, Body::BlockingPool, Lib::Checked}),
    command<remove_tags>({"remove_tags", Kind::Async, Body::BlockingPool, Lib::Checked}),
    command<set_tag_starred>({"set_tag_starred", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<rename_tag>({"rename_tag", Kind::Async, Body::BlockingPool, Lib::Checked}),
    command<delete_tag>({"delete_tag", Kind::Async, Body::BlockingPool, Lib::Checked}),
    command<merge_tags>({"merge_tags", Kind::Async, Body::BlockingPool, Lib::Checked}),
    command<rename_tags_bulk>({"rename_tags_bulk", Kind::Async, Body::BlockingPool, Lib::Checked}),
    // Tag groups.
    command<list_tag_groups>({"list_tag_groups", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<create_tag_group>({"create_tag_group", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<rename_tag_group>({"rename_tag_group", Kind::Async, Body::BlockingPool, Lib::Checked}),
    command<set_tag_group_color>({"set_tag_group_color", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<delete_tag_group>({"delete_tag_group", Kind::Async, Body::BlockingPool, Lib::Checked}),
    command<add_tags_to_group>({"add_tags_to_group", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<remove_tags_from_group>({"remove_tags_from_group", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    // Virtual folders.
    command<list_vfolders>({"list_vfolders", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<create_vfolder>({"create_vfolder", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<rename_vfolder>({"rename_vfolder", Kind::Async, Body::BlockingPool, Lib::Checked}),
    command<move_vfolder>({"move_vfolder", Kind::Async, Body::BlockingPool, Lib::Checked}),
    command<sort_vfolders>({"sort_vfolders", Kind::Async, Body::BlockingPool, Lib::Checked}),
    command<duplicate_vfolder>({"duplicate_vfolder", Kind::Async, Body::BlockingPool, Lib::Checked}),
    command<delete_vfolder>({"delete_vfolder", Kind::Async, Body::BlockingPool, Lib::Checked}),
    command<add_to_vfolder>({"add_to_vfolder", Kind::Async, Body::BlockingPool, Lib::Checked}),
    command<remove_from_vfolder>({"remove_from_vfolder", Kind::Async, Body::BlockingPool, Lib::Checked}),
    command<set_vfolder_props>({"set_vfolder_props", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    // Smart folders.
    command<list_smart_folders>({"list_smart_folders", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<create_smart_folder>({"create_smart_folder", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<update_smart_folder>({"update_smart_folder", Kind::Async, Body::BlockingPool, Lib::Checked}),
    command<move_smart_folder>({"move_smart_folder", Kind::Async, Body::BlockingPool, Lib::Checked}),
    command<count_smart_rules>({"count_smart_rules", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<delete_smart_folder>({"delete_smart_folder", Kind::Async, Body::BlockingPool, Lib::Checked}),
};

}  // namespace

const CommandGroup kTagCommands{CommandOwner::TagsAndFolders, kTagUnits};

}  // namespace marlun::app
