#include "app/commands/items/item_commands.hpp"

#include "app/commands/items/item_units.hpp"

namespace marlun::app {

namespace {

using Kind = CommandKind;
using Body = BodyPlace;
using Lib = LibCheck;

constexpr CommandUnit kItemUnits[] = {
    // Lists, counts, search, detail and file facts.
    command<list_items>({"list_items", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<count_items>({"count_items", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<search_items>({"search_items", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<item_detail>({"item_detail", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<get_meta>({"get_meta", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<font_info>({"font_info", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<list_cameras>({"list_cameras", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<list_lenses>({"list_lenses", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<duplicate_groups>({"duplicate_groups", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    // Queries.
    command<query_items>({"query_items", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<query_ids>({"query_ids", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<count_query>({"count_query", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<filter_counts>({"filter_counts", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<sidebar_counts>({"sidebar_counts", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    // Edits.
    command<set_rating>({"set_rating", Kind::Async, Body::BlockingPool, Lib::Checked}),
    command<set_label>({"set_label", Kind::Async, Body::BlockingPool, Lib::Checked}),
    command<set_title>({"set_title", Kind::Async, Body::BlockingPool, Lib::Checked}),
    command<set_note>({"set_note", Kind::Async, Body::BlockingPool, Lib::Checked}),
    command<set_url>({"set_url", Kind::Async, Body::BlockingPool, Lib::Checked}),
    command<touch_viewed>({"touch_viewed", Kind::Async, Body::BlockingPool, Lib::Checked}),
    command<set_rating_many>({"set_rating_many", Kind::Async, Body::BlockingPool, Lib::Checked}),
    command<set_label_many>({"set_label_many", Kind::Async, Body::BlockingPool, Lib::Checked}),
    command<trash_items>({"trash_items", Kind::Async, Body::BlockingPool, Lib::Checked}),
    command<restore_items>({"restore_items", Kind::Async, Body::BlockingPool, Lib::Checked}),
    command<set_primary_color>({"set_primary_color", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    // Comments.
    command<list_comments>({"list_comments", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<add_comment>({"add_comment", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<update_comment>({"update_comment", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    command<delete_comment>({"delete_comment", Kind::Async, Body::BlockingPool, Lib::Ignored}),
    // Item windows, thumbnails and other applications.
    command<open_item_window>({"open_item_window", Kind::Async, Body::BlockingPool, Lib::Checked}),
    command<refresh_thumbnail>({"refresh_thumbnail", Kind::Async, Body::BlockingPool, Lib::Checked}),
    command<reanalyze_items>({"reanalyze_items", Kind::Async, Body::BlockingPool, Lib::Checked}),
    command<copy_thumbnail>({"copy_thumbnail", Kind::Async, Body::BlockingPool, Lib::Checked}),
    command<copy_files>({"copy_files", Kind::Async, Body::BlockingPool, Lib::Checked}),
    command<share_items>({"share_items", Kind::Async, Body::InTask, Lib::Checked}),
    command<open_with_apps>({"open_with_apps", Kind::Async, Body::BlockingPool, Lib::Checked}),
    command<open_with_app>({"open_with_app", Kind::Async, Body::BlockingPool, Lib::Checked}),
    // Export.
    command<export_conflicts>({"export_conflicts", Kind::Async, Body::BlockingPool, Lib::Checked}),
    command<export_items>({"export_items", Kind::Async, Body::BlockingPool, Lib::Checked}),
};

}  // namespace

const CommandGroup kItemCommands{CommandOwner::Items, kItemUnits};

}  // namespace marlun::app
