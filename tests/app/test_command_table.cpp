#include "app/commands/all.hpp"

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace marlun::app {
namespace {

// Written out independently of the table, so a slip in either shows.
std::set<std::string> words(const char* text) {
  std::istringstream in(text);
  std::set<std::string> out;
  for (std::string w; in >> w;) out.insert(w);
  return out;
}

// The application's commands; the shell's own window and dialog routes are
// checked on their own below.
std::vector<CommandInfo> app_rows() {
  std::vector<CommandInfo> out;
  for (const auto& row : command_table())
    if (!row.name.starts_with("plugin:")) out.push_back(row);
  return out;
}

const std::set<std::string> kSync = words(
    "ai_confirm_answer ai_confirm_pending app_lock_now app_lock_status copy_to_clipboard cull_cancel "
    "cull_pack_cancel item_window_info pin_info pin_set_opacity pinterest_home pinterest_on_top pinterest_remove "
    "set_menu_icon set_menu_lang transparency_get");

// These run off the GTK thread because they touch files (settings, the
// Pictures folder, the autostart entry) or D-Bus (notifications).
const std::set<std::string> kShellOffTheGtkThread = words(
    "app_folder_name autostart_get autostart_set convert_info iptc_tags_get iptc_tags_set screenshot_info "
    "screenshot_shortcut_set show_notification transparency_set");

// Launching programs, asking the file manager over D-Bus (up to seconds) and
// reading the library block: off the task threads, which start every call.
const std::set<std::string> kShellOffTheTaskThreads = words("open_default open_url open_with reveal_in_finder");

const std::set<std::string> kChecksLib = words(
    "add_comment add_folder add_tags add_tags_to_group add_to_vfolder convert_start copy_files "
    "copy_into_library copy_thumbnail create_smart_folder create_tag_group create_vfolder "
    "cull_set_settings cull_start delete_comment delete_smart_folder delete_tag delete_tag_group "
    "delete_vfolder drive_summary drive_upload duplicate_vfolder export_conflicts "
    "export_develop_settings export_items import_dropped merge_library merge_tags move_smart_folder "
    "move_vfolder open_default open_item_window open_with open_with_app open_with_apps pin_items "
    "pinterest_open proof_create_album proof_final_album proof_final_evidence proof_final_get "
    "proof_final_log proof_final_reopen proof_final_send proof_final_summary proof_mark_read "
    "proof_messages proof_post_message proof_resolve_conflicts proof_suggest_cover proof_trim_apply "
    "proof_trim_preview proof_trim_undo proof_update read_develop_settings reanalyze_items "
    "refresh_thumbnail remove_folder remove_from_vfolder remove_tags remove_tags_from_group rename_tag "
    "rename_tag_group rename_tags_bulk rename_vfolder reorder_quick_access rescan_all rescan_folder "
    "restore_items reveal_in_finder set_auto_import set_collect_dir set_label set_label_many set_note "
    "set_primary_color set_quick_access set_rating set_rating_many set_tag_group_color set_tag_starred "
    "set_title set_url set_vfolder_props set_xmp_settings share_items sort_vfolders sync_xmp_folder "
    "touch_viewed trash_items update_comment update_smart_folder");

// The handlers that never read the key: a malformed one is judged after their arguments.
const std::set<std::string> kKeyAfterArgs = words(
    "convert_start copy_into_library export_develop_settings import_dropped open_default open_with "
    "read_develop_settings reveal_in_finder");

const std::set<std::string> kInTask = words(
    "convert_cancel drive_cancel_sign_in drive_cancel_upload drive_reveal_config_dir ingest_cancel "
    "ingest_get_settings ingest_preview_name ingest_reveal ingest_set_settings ingest_state list_libraries "
    "list_plugins merge_library plugin_call_frame plugin_selection_changed "
    "proof_cancel rescan_folder reveal_develop_export reveal_plugins_dir run_plugin "
    "set_inspector_plugin_bounds set_plugin_enabled set_plugin_granted set_plugin_pinned share_items stop_plugin");

template <class Pred>
std::set<std::string> names_where(Pred pred) {
  std::set<std::string> out;
  for (const auto& row : app_rows())
    if (pred(row)) out.insert(std::string(row.name));
  return out;
}

TEST(CommandTable, HasEveryCommandOnce) {
  auto table = app_rows();
  ASSERT_FALSE(table.empty());
  std::set<std::string_view> seen;
  for (const auto& row : table) EXPECT_TRUE(seen.insert(row.name).second) << "repeated: " << row.name;
}

TEST(CommandTable, ChecksAndPlacesMatchTheLists) {
  EXPECT_EQ(names_where([](const CommandInfo& r) { return r.place == BodyPlace::OnCaller; }), kSync);
  EXPECT_EQ(names_where([](const CommandInfo& r) { return checks_lib(r.lib); }), kChecksLib);
  EXPECT_EQ(names_where([](const CommandInfo& r) { return r.lib == LibCheck::CheckedAfterArgs; }), kKeyAfterArgs);
  EXPECT_EQ(names_where([](const CommandInfo& r) { return r.place == BodyPlace::InTask; }), kInTask);
  std::set<std::string> off_the_callers_thread = kShellOffTheGtkThread;
  off_the_callers_thread.insert(kShellOffTheTaskThreads.begin(), kShellOffTheTaskThreads.end());
  for (const std::string& name : off_the_callers_thread) {
    const CommandInfo* info = find_command(name);
    ASSERT_NE(info, nullptr) << name;
    EXPECT_EQ(info->place, BodyPlace::BlockingPool) << name;
  }
}

// The gate's pass list as it stood in the dispatcher before it came from the
// rows; the shell's routes are in the walk too.
TEST(CommandTable, OnlyTheUnlockSideCommandsPassTheAppLock) {
  std::set<std::string> passing;
  for (const auto& row : command_table())
    if (row.lock == LockGate::Passes) passing.insert(std::string(row.name));
  EXPECT_EQ(passing, words("app_unlock set_menu_icon app_lock_status"));
}

TEST(CommandTable, EverySynchronousCommandBelongsToTheShell) {
  for (const auto& row : app_rows()) {
    if (row.place == BodyPlace::OnCaller) {
      EXPECT_EQ(row.owner, CommandOwner::Shell) << row.name;
    }
  }
}

// The final delivery, its review, messages and read-only views live in one
// folder, so they have one owner however many groups declare them.
TEST(CommandTable, TheFinalsHaveOneOwner) {
  EXPECT_EQ(names_where([](const CommandInfo& r) { return r.owner == CommandOwner::ProofFinals; }),
            words("proof_final_album proof_final_evidence proof_final_get proof_final_log proof_final_news "
                  "proof_final_reopen proof_final_send proof_final_summary proof_mark_read proof_messages "
                  "proof_post_message"));
}

TEST(CommandTable, RowsWorthSpellingOut) {
  struct Row {
    const char* name;
    CommandOwner owner;
    LibCheck lib;
    BodyPlace place;
  };
  const Row rows[] = {
      {"app_unlock", CommandOwner::Locks, LibCheck::Ignored, BodyPlace::BlockingPool},
      {"list_libraries", CommandOwner::Libraries, LibCheck::Ignored, BodyPlace::InTask},
      {"set_rating", CommandOwner::Items, LibCheck::Checked, BodyPlace::BlockingPool},
      {"merge_library", CommandOwner::Libraries, LibCheck::Checked, BodyPlace::InTask},
      {"screenshot_shortcut_set", CommandOwner::Shell, LibCheck::Ignored, BodyPlace::BlockingPool},
      {"plugin_call", CommandOwner::Plugins, LibCheck::Ignored, BodyPlace::BlockingPool},
      {"third_party_notices", CommandOwner::Shell, LibCheck::Ignored, BodyPlace::BlockingPool},
      {"screenshot_capture", CommandOwner::SideWindows, LibCheck::Ignored, BodyPlace::BlockingPool},
  };
  for (const auto& r : rows) {
    const CommandInfo* info = find_command(r.name);
    ASSERT_NE(info, nullptr) << r.name;
    EXPECT_EQ(info->owner, r.owner) << r.name;
    EXPECT_EQ(info->lib, r.lib) << r.name;
    EXPECT_EQ(info->place, r.place) << r.name;
  }
}

TEST(CommandTable, NamesAreLowerSnakeCase) {
  for (const auto& row : app_rows()) {
    ASSERT_FALSE(row.name.empty());
    auto lower_or_underscore = [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; };
    EXPECT_TRUE(std::all_of(row.name.begin(), row.name.end(), lower_or_underscore)) << row.name;
    EXPECT_NE(row.name.front(), '_');
    EXPECT_NE(row.name.back(), '_');
    EXPECT_EQ(row.name.find("__"), std::string_view::npos) << row.name;
  }
}

TEST(CommandTable, FindsEveryNameExactlyAndNothingElse) {
  for (const auto& row : command_table()) {
    const std::string name(row.name);  // a different buffer than the table's
    const CommandInfo* found = find_command(name);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(found->name, row.name);
    EXPECT_EQ(&command_table()[app_commands().index(*found)], found);
  }
  const char* unknown[] = {"proof_pair",
                           "List_items",
                           "LIST_ITEMS",
                           "list_items ",
                           " list_items",
                           "list_item",
                           "list_itemss",
                           "list-items",
                           "",
                           "set_ur",
                           "set_inspector_plugin_boundss"};
  for (const char* name : unknown) EXPECT_EQ(find_command(name), nullptr) << '"' << name << '"';
  EXPECT_EQ(find_command(std::string_view("set_url\0", 8)), nullptr);
}

TEST(CommandTable, TheShellsOwnRoutesGoThroughTheTable) {
  const std::set<std::string> routes = words(
      "plugin:window|close plugin:window|start_dragging plugin:window|is_fullscreen plugin:window|set_fullscreen "
      "plugin:window|set_always_on_top plugin:window|internal_toggle_maximize plugin:window|set_size "
      "plugin:webview|set_webview_zoom plugin:dialog|open plugin:dialog|save");
  std::set<std::string> found;
  for (const auto& row : command_table()) {
    if (!row.name.starts_with("plugin:")) continue;
    found.insert(std::string(row.name));
    EXPECT_EQ(row.owner, CommandOwner::Shell) << row.name;
  }
  EXPECT_EQ(found, routes);
}

}  // namespace
}  // namespace marlun::app
