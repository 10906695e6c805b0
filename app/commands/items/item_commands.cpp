/*
 * Builds the constant table of item commands and exports it as one group under the Items owner.
 * Each row names a command, says where its body runs and whether the library check applies to it.
 * The array is private to this unit, so the group at the end is the only way to reach it, and a
 * command without a row is not part of the group.
 */
#include "app/commands/items/item_commands.hpp"

#include "app/commands/items/item_units.hpp"

namespace marlun::app {

namespace {

using Body = BodyPlace;
using Lib = LibCheck;

// Every body runs on BlockingPool except share_items, which is InTask. The rows that list, count,
// search or query, list_comments among them, ignore the library check; the edits, windows,
// thumbnails, file actions and exports ask for it. export_conflicts is checked too, although it
// only reports names already taken.
constexpr CommandUnit kItemUnits[] = {
    // Lists, counts, search, detail and file facts.
    COMMAND(list_items, Body::BlockingPool, Lib::Ignored),
    COMMAND(count_items, Body::BlockingPool, Lib::Ignored),
    COMMAND(search_items, Body::BlockingPool, Lib::Ignored),
    COMMAND(item_detail, Body::BlockingPool, Lib::Ignored),
    COMMAND(get_meta, Body::BlockingPool, Lib::Ignored),
    COMMAND(font_info, Body::BlockingPool, Lib::Ignored),
    COMMAND(list_cameras, Body::BlockingPool, Lib::Ignored),
    COMMAND(list_lenses, Body::BlockingPool, Lib::Ignored),
    COMMAND(duplicate_groups, Body::BlockingPool, Lib::Ignored),
    // Queries.
    COMMAND(query_items, Body::BlockingPool, Lib::Ignored),
    COMMAND(query_ids, Body::BlockingPool, Lib::Ignored),
    COMMAND(count_query, Body::BlockingPool, Lib::Ignored),
    COMMAND(filter_counts, Body::BlockingPool, Lib::Ignored),
    COMMAND(sidebar_counts, Body::BlockingPool, Lib::Ignored),
    // Edits.
    COMMAND(set_rating, Body::BlockingPool, Lib::Checked),
    COMMAND(set_label, Body::BlockingPool, Lib::Checked),
    COMMAND(set_title, Body::BlockingPool, Lib::Checked),
    COMMAND(set_note, Body::BlockingPool, Lib::Checked),
    COMMAND(set_url, Body::BlockingPool, Lib::Checked),
    COMMAND(touch_viewed, Body::BlockingPool, Lib::Checked),
    COMMAND(set_rating_many, Body::BlockingPool, Lib::Checked),
    COMMAND(set_label_many, Body::BlockingPool, Lib::Checked),
    COMMAND(trash_items, Body::BlockingPool, Lib::Checked),
    COMMAND(restore_items, Body::BlockingPool, Lib::Checked),
    COMMAND(set_primary_color, Body::BlockingPool, Lib::Checked),
    // Comments.
    COMMAND(list_comments, Body::BlockingPool, Lib::Ignored),
    COMMAND(add_comment, Body::BlockingPool, Lib::Checked),
    COMMAND(update_comment, Body::BlockingPool, Lib::Checked),
    COMMAND(delete_comment, Body::BlockingPool, Lib::Checked),
    // Item windows, thumbnails and other applications.
    COMMAND(open_item_window, Body::BlockingPool, Lib::Checked),
    COMMAND(refresh_thumbnail, Body::BlockingPool, Lib::Checked),
    COMMAND(reanalyze_items, Body::BlockingPool, Lib::Checked),
    COMMAND(copy_thumbnail, Body::BlockingPool, Lib::Checked),
    COMMAND(copy_files, Body::BlockingPool, Lib::Checked),
    COMMAND(share_items, Body::InTask, Lib::Checked),
    COMMAND(open_with_apps, Body::BlockingPool, Lib::Checked),
    COMMAND(open_with_app, Body::BlockingPool, Lib::Checked),
    // Export.
    COMMAND(export_conflicts, Body::BlockingPool, Lib::Checked),
    COMMAND(export_items, Body::BlockingPool, Lib::Checked),
};

}  // namespace

// A const object at namespace scope has internal linkage by default. The extern declaration in the
// header, seen first, is what lets other units link to this one.
const CommandGroup kItemCommands{CommandOwner::Items, kItemUnits};

}  // namespace marlun::app
