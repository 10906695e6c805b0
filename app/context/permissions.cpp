#include "app/context/permissions.hpp"

#include <algorithm>
#include <array>

namespace marlun::context {

namespace {

constexpr std::string_view kCommands[] = {
    "add_comment",
    "add_folder",
    "add_tags",
    "add_tags_to_group",
    "add_to_other_library",
    "add_to_vfolder",
    "ai_confirm_answer",
    "ai_confirm_pending",
    "app_folder_name",
    "app_lock_change",
    "app_lock_disable",
    "app_lock_enable",
    "app_lock_now",
    "app_lock_status",
    "app_unlock",
    "autostart_get",
    "autostart_set",
    "cancel_plugin_install",
    "classify_drop",
    "collect_status",
    "commit_plugin_install",
    "convert_cancel",
    "convert_info",
    "convert_start",
    "copy_files",
    "copy_into_library",
    "copy_thumbnail",
    "copy_to_clipboard",
    "count_items",
    "count_query",
    "count_smart_rules",
    "create_library",
    "create_smart_folder",
    "create_tag_group",
    "create_vfolder",
    "cull_cancel",
    "cull_get_settings",
    "cull_pack_cancel",
    "cull_pack_install",
    "cull_pack_remove",
    "cull_pack_status",
    "cull_results",
    "cull_set_settings",
    "cull_start",
    "delete_comment",
    "delete_library",
    "delete_smart_folder",
    "delete_tag",
    "delete_tag_group",
    "delete_vfolder",
    "dir_tree",
    "disk_free",
    "drive_cancel_sign_in",
    "drive_cancel_upload",
    "drive_folder_name",
    "drive_history",
    "drive_reveal_config_dir",
    "drive_sign_in",
    "drive_sign_out",
    "drive_status",
    "drive_summary",
    "drive_upload",
    "duplicate_groups",
    "duplicate_vfolder",
    "empty_cache",
    "export_conflicts",
    "export_develop_settings",
    "export_items",
    "filter_counts",
    "font_info",
    "get_auto_import",
    "get_meta",
    "get_xmp_settings",
    "import_dropped",
    "ingest_analyze",
    "ingest_cancel",
    "ingest_get_settings",
    "ingest_group_bursts",
    "ingest_library_ids",
    "ingest_list_cards",
    "ingest_preview_name",
    "ingest_reveal",
    "ingest_scan_card",
    "ingest_set_settings",
    "ingest_start",
    "ingest_state",
    "iptc_tags_get",
    "iptc_tags_set",
    "item_detail",
    "item_window_info",
    "library_files",
    "list_cameras",
    "list_comments",
    "list_folders",
    "list_items",
    "list_lenses",
    "list_libraries",
    "list_plugins",
    "list_quick_access",
    "list_smart_folders",
    "list_tag_groups",
    "list_tag_infos",
    "list_tags",
    "list_vfolders",
    "merge_library",
    "merge_library_preview",
    "merge_tags",
    "move_smart_folder",
    "move_vfolder",
    "open_auto_import_folder",
    "open_default",
    "open_item_window",
    "open_library_file",
    "open_url",
    "open_with",
    "open_with_app",
    "open_with_apps",
    "pin_info",
    "pin_items",
    "pin_set_opacity",
    "pinterest_copy",
    "pinterest_home",
    "pinterest_items",
    "pinterest_on_top",
    "pinterest_open",
    "pinterest_remove",
    "plugin_call",
    "plugin_call_frame",
    "plugin_selection_changed",
    "proof_album_items",
    "proof_albums",
    "proof_brand",
    "proof_brand_logo",
    "proof_cancel",
    "proof_check_new",
    "proof_create_album",
    "proof_delete_album",
    "proof_final_album",
    "proof_final_evidence",
    "proof_final_get",
    "proof_final_log",
    "proof_final_news",
    "proof_final_reopen",
    "proof_final_send",
    "proof_final_summary",
    "proof_history",
    "proof_item_notes",
    "proof_last_report",
    "proof_mark_read",
    "proof_messages",
    "proof_migrate_hearts",
    "proof_noted_items",
    "proof_packages",
    "proof_pair_invite",
    "proof_post_message",
    "proof_publish",
    "proof_regions",
    "proof_remove_logo",
    "proof_resolve_conflicts",
    "proof_retry_failed",
    "proof_set_brand",
    "proof_set_packages",
    "proof_set_print_limit",
    "proof_status",
    "proof_suggest_cover",
    "proof_trim_apply",
    "proof_trim_preview",
    "proof_trim_undo",
    "proof_unpair",
    "proof_update",
    "query_ids",
    "query_items",
    "read_develop_settings",
    "reanalyze_items",
    "refresh_thumbnail",
    "remove_folder",
    "remove_from_vfolder",
    "remove_tags",
    "remove_tags_from_group",
    "rename_tag",
    "rename_tag_group",
    "rename_tags_bulk",
    "rename_vfolder",
    "reorder_quick_access",
    "rescan_all",
    "rescan_folder",
    "restore_items",
    "reveal_develop_export",
    "reveal_in_finder",
    "reveal_path",
    "reveal_plugins_dir",
    "revoke_collect_tokens",
    "run_plugin",
    "screenshot_capture",
    "screenshot_info",
    "screenshot_shortcut_set",
    "search_items",
    "set_auto_import",
    "set_collect_dir",
    "set_inspector_plugin_bounds",
    "set_label",
    "set_label_many",
    "set_menu_icon",
    "set_menu_lang",
    "set_note",
    "set_plugin_enabled",
    "set_plugin_granted",
    "set_plugin_pinned",
    "set_primary_color",
    "set_quick_access",
    "set_rating",
    "set_rating_many",
    "set_smart_folder_icon",
    "set_tag_group_color",
    "set_tag_starred",
    "set_title",
    "set_url",
    "set_vfolder_props",
    "set_xmp_settings",
    "share_items",
    "show_notification",
    "sidebar_counts",
    "similar_groups",
    "smart_folder_icons",
    "sort_vfolders",
    "stage_plugin_install",
    "stop_plugin",
    "switch_library",
    "sync_xmp_folder",
    "third_party_notices",
    "touch_viewed",
    "transparency_get",
    "transparency_set",
    "trash_items",
    "unhashed_count",
    "uninstall_plugin",
    "update_comment",
    "update_smart_folder",
    "vfolder_lock_now",
    "vfolder_lock_remove",
    "vfolder_lock_set",
    "vfolder_locks",
    "vfolder_unlock",
};

constexpr std::string_view kItemWindowCommands[] = {"item_window_info"};
constexpr std::string_view kPinnedWindowCommands[] = {"pin_info", "pin_set_opacity"};
constexpr std::string_view kSidePanelCommands[] = {"pinterest_copy", "pinterest_home", "pinterest_items",
                                                   "pinterest_on_top", "pinterest_remove"};
constexpr std::string_view kPluginCommands[] = {"plugin_call"};

enum Capability { kMain, kItemWindow, kPinnedWindow, kSidePanel, kPlugin, kCapabilityCount };

struct ShellCommand {
  std::string_view key;
  std::initializer_list<Capability> granted_to;
};

const ShellCommand kShellCommands[] = {
    {"plugin:dialog|open", {kMain}},
    {"plugin:dialog|save", {kMain}},
    {"plugin:event|listen", {kMain}},
    {"plugin:event|unlisten", {kMain}},
    {"plugin:webview|set_webview_zoom", {kMain}},
    {"plugin:window|internal_toggle_maximize", {kMain}},
    {"plugin:window|is_fullscreen", {kMain}},
    {"plugin:window|set_always_on_top", {kMain}},
    {"plugin:window|set_fullscreen", {kMain}},
    {"plugin:window|start_dragging", {kMain, kItemWindow, kPinnedWindow}},
    {"plugin:window|close", {kItemWindow, kPinnedWindow}},
    {"plugin:window|set_size", {kPinnedWindow}},
};

bool listed(std::span<const std::string_view> list, std::string_view name) {
  return std::ranges::find(list, name) != list.end();
}

}  // namespace

LabelPattern::LabelPattern(std::string_view pattern) : text_(pattern) {
  leading_star_ = pattern.starts_with('*');
  trailing_star_ = pattern.ends_with('*');
  size_t start = 0;
  while (start <= pattern.size()) {
    size_t star = pattern.find('*', start);
    if (star == std::string_view::npos) star = pattern.size();
    if (star > start) pieces_.emplace_back(pattern.substr(start, star - start));
    start = star + 1;
  }
}

bool LabelPattern::matches(std::string_view label) const {
  if (pieces_.empty()) return leading_star_ || label.empty();
  size_t pos = 0;
  for (size_t i = 0; i < pieces_.size(); ++i) {
    const std::string& piece = pieces_[i];
    const bool first = i == 0, last = i + 1 == pieces_.size();
    if (first && !leading_star_) {
      if (!label.starts_with(piece)) return false;
      pos = piece.size();
      if (last && !trailing_star_) return pos == label.size();
      continue;
    }
    if (last && !trailing_star_) {
      // The last literal is anchored at the end, after what came before.
      return label.size() >= pos + piece.size() && label.ends_with(piece);
    }
    const size_t found = label.find(piece, pos);
    if (found == std::string_view::npos) return false;
    pos = found + piece.size();
  }
  return true;
}

bool Grant::admits(const CallSite& site) const {
  if (site.origin != context) return false;
  return std::ranges::any_of(webviews, [&](const LabelPattern& p) { return p.matches(site.webview_label); }) ||
         std::ranges::any_of(windows, [&](const LabelPattern& p) { return p.matches(site.window_label); });
}

std::span<const std::string_view> application_commands() { return kCommands; }

std::string permission_identifier(std::string_view command, bool allow) {
  std::string id = allow ? "allow-" : "deny-";
  for (char c : command) id += c == '_' ? '-' : c;
  return id;
}

PermissionAuthority::PermissionAuthority() {
  grants_.resize(kCapabilityCount);
  grants_[kMain] = {"main", CallOrigin::Local, {}, {LabelPattern("main")}};
  grants_[kItemWindow] = {"item-window", CallOrigin::Local, {}, {LabelPattern("item-*")}};
  grants_[kPinnedWindow] = {"pinned-window", CallOrigin::Local, {}, {LabelPattern("pin-*")}};
  grants_[kSidePanel] = {"side-panel", CallOrigin::Local, {}, {LabelPattern("pinterest-side")}};
  grants_[kPlugin] = {"plugin",
                      CallOrigin::Local,
                      {LabelPattern("plugin-svc:*"), LabelPattern("plugin:*")},
                      {LabelPattern("plugin-insp:*")}};
  for (std::string_view name : kCommands) {
    Capability cap = kMain;
    if (listed(kItemWindowCommands, name))
      cap = kItemWindow;
    else if (listed(kPinnedWindowCommands, name))
      cap = kPinnedWindow;
    else if (listed(kSidePanelCommands, name))
      cap = kSidePanel;
    else if (listed(kPluginCommands, name))
      cap = kPlugin;
    allowed_[std::string(name)].push_back(&grants_[cap]);
  }
  for (const auto& shell : kShellCommands)
    for (Capability cap : shell.granted_to) allowed_[std::string(shell.key)].push_back(&grants_[cap]);
}

std::vector<const Grant*> PermissionAuthority::resolve(std::string_view key, const CallSite& site) const {
  if (auto denied = denied_.find(key); denied != denied_.end())
    for (const Grant* g : denied->second)
      if (g->context == site.origin) return {};
  std::vector<const Grant*> out;
  if (auto it = allowed_.find(key); it != allowed_.end())
    for (const Grant* g : it->second)
      if (g->admits(site)) out.push_back(g);
  return out;
}

std::expected<void, std::string> PermissionAuthority::check(std::string_view key, const CallSite& site) const {
  if (resolve(key, site).empty()) return std::unexpected("Command " + std::string(key) + " not allowed by ACL");
  return {};
}

std::vector<std::string_view> PermissionAuthority::allowed_keys() const {
  std::vector<std::string_view> keys;
  for (const auto& [k, _] : allowed_) keys.push_back(k);
  return keys;
}

const PermissionAuthority& permission_authority() {
  static const PermissionAuthority authority;
  return authority;
}

}  // namespace marlun::context
