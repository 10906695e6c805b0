#include "app/commands/items/item_commands.hpp"

#include "app/commands/items/item_units.hpp"

namespace marlun::app {

namespace {

using Kind = CommandKind;
using Body = BodyPlace;
using Lib = LibCheck;

constexpr CommandUnit kItemUnits[] = {
    // Lists, counts, search, detail and file facts.
    COMMAND(list_items, Kind::Async, Body::BlockingPool, Lib::Ignored),
    COMMAND(count_items, Kind::Async, Body::BlockingPool, Lib::Ignored),
    COMMAND(search_items, Kind::Async, Body::BlockingPool, Lib::Ignored),
    COMMAND(item_detail, Kind::Async, Body::BlockingPool, Lib::Ignored),
    COMMAND(get_meta, Kind::Async, Body::BlockingPool, Lib::Ignored),
    COMMAND(font_info, Kind::Async, Body::BlockingPool, Lib::Ignored),
    COMMAND(list_cameras, Kind::Async, Body::BlockingPool, Lib::Ignored),
    COMMAND(list_lenses, Kind::Async, Body::BlockingPool, Lib::Ignored),
    COMMAND(duplicate_groups, Kind::Async, Body::BlockingPool, Lib::Ignored),
    // Queries.
    COMMAND(query_items, Kind::Async, Body::BlockingPool, Lib::Ignored),
    COMMAND(query_ids, Kind::Async, Body::BlockingPool, Lib::Ignored),
    COMMAND(count_query, Kind::Async, Body::BlockingPool, Lib::Ignored),
    COMMAND(filter_counts, Kind::Async, Body::BlockingPool, Lib::Ignored),
    COMMAND(sidebar_counts, Kind::Async, Body::BlockingPool, Lib::Ignored),
    // Edits.
    COMMAND(set_rating, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(set_label, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(set_title, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(set_note, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(set_url, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(touch_viewed, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(set_rating_many, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(set_label_many, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(trash_items, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(restore_items, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(set_primary_color, Kind::Async, Body::BlockingPool, Lib::Checked),
    // Comments.
    COMMAND(list_comments, Kind::Async, Body::BlockingPool, Lib::Ignored),
    COMMAND(add_comment, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(update_comment, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(delete_comment, Kind::Async, Body::BlockingPool, Lib::Checked),
    // Item windows, thumbnails and other applications.
    COMMAND(open_item_window, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(refresh_thumbnail, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(reanalyze_items, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(copy_thumbnail, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(copy_files, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(share_items, Kind::Async, Body::InTask, Lib::Checked),
    COMMAND(open_with_apps, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(open_with_app, Kind::Async, Body::BlockingPool, Lib::Checked),
    // Export.
    COMMAND(export_conflicts, Kind::Async, Body::BlockingPool, Lib::Checked),
    COMMAND(export_items, Kind::Async, Body::BlockingPool, Lib::Checked),
};

}  // namespace

const CommandGroup kItemCommands{CommandOwner::Items, kItemUnits};

}  // namespace marlun::app
