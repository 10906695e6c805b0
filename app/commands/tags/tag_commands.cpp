/*
 * Binds the tag, tag group, virtual folder and smart folder handlers into one command group. Each
 * table entry joins a handler with the place its body runs and with whether the library check
 * applies. All entries name the blocking pool. Those that list or count ignore the library check,
 * and those that change something have it on.
 */
#include "app/commands/tags/tag_commands.hpp"

#include "app/commands/tags/tag_units.hpp"

namespace marlun::app {

namespace {

using Body = BodyPlace;
using Lib = LibCheck;

// A new handler needs an entry here to belong to the group. Lib::Ignored goes with one that just
// reads, as with list_vfolders and count_smart_rules, and Lib::Checked with one that writes.
constexpr CommandUnit kTagUnits[] = {
    // Tags.
    COMMAND(list_tags, Body::BlockingPool, Lib::Ignored),
    COMMAND(list_tag_infos, Body::BlockingPool, Lib::Ignored),
    COMMAND(add_tags, Body::BlockingPool, Lib::Checked),
    COMMAND(remove_tags, Body::BlockingPool, Lib::Checked),
    COMMAND(set_tag_starred, Body::BlockingPool, Lib::Checked),
    COMMAND(rename_tag, Body::BlockingPool, Lib::Checked),
    COMMAND(delete_tag, Body::BlockingPool, Lib::Checked),
    COMMAND(merge_tags, Body::BlockingPool, Lib::Checked),
    COMMAND(rename_tags_bulk, Body::BlockingPool, Lib::Checked),
    // Tag groups.
    COMMAND(list_tag_groups, Body::BlockingPool, Lib::Ignored),
    COMMAND(create_tag_group, Body::BlockingPool, Lib::Checked),
    COMMAND(rename_tag_group, Body::BlockingPool, Lib::Checked),
    COMMAND(set_tag_group_color, Body::BlockingPool, Lib::Checked),
    COMMAND(delete_tag_group, Body::BlockingPool, Lib::Checked),
    COMMAND(add_tags_to_group, Body::BlockingPool, Lib::Checked),
    COMMAND(remove_tags_from_group, Body::BlockingPool, Lib::Checked),
    // Virtual folders.
    COMMAND(list_vfolders, Body::BlockingPool, Lib::Ignored),
    COMMAND(create_vfolder, Body::BlockingPool, Lib::Checked),
    COMMAND(rename_vfolder, Body::BlockingPool, Lib::Checked),
    COMMAND(move_vfolder, Body::BlockingPool, Lib::Checked),
    COMMAND(sort_vfolders, Body::BlockingPool, Lib::Checked),
    COMMAND(duplicate_vfolder, Body::BlockingPool, Lib::Checked),
    COMMAND(delete_vfolder, Body::BlockingPool, Lib::Checked),
    COMMAND(add_to_vfolder, Body::BlockingPool, Lib::Checked),
    COMMAND(remove_from_vfolder, Body::BlockingPool, Lib::Checked),
    COMMAND(set_vfolder_props, Body::BlockingPool, Lib::Checked),
    // Smart folders.
    COMMAND(list_smart_folders, Body::BlockingPool, Lib::Ignored),
    COMMAND(create_smart_folder, Body::BlockingPool, Lib::Checked),
    COMMAND(update_smart_folder, Body::BlockingPool, Lib::Checked),
    COMMAND(move_smart_folder, Body::BlockingPool, Lib::Checked),
    COMMAND(count_smart_rules, Body::BlockingPool, Lib::Ignored),
    COMMAND(delete_smart_folder, Body::BlockingPool, Lib::Checked),
};

}  // namespace

// The table has internal linkage, so this object is how code elsewhere gets at it. Being const, it
// needs an extern declaration ahead of it to be visible outside this source.
const CommandGroup kTagCommands{CommandOwner::TagsAndFolders, kTagUnits};

}  // namespace marlun::app
