// The application context: permissions by label, the policy, the embedded
// front end and how app:// answers from it.

#include "app/context/context.hpp"

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/all.hpp"

#include "app/context/app_origin.hpp"
#include "app/context/asset_pack.hpp"
#include "app/runtime/command_table.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::context {
namespace {

// ---- permissions ----

struct AclCase {
  // The command name or shell route handed to the check. It is also repeated in the text of the
  // refusal.
  const char* key;
  // The webview's label and the window's label are separate because one window can hold several
  // webviews, as the plugin-insp rows inside "main" show.
  const char* webview;
  const char* window;
  // Whether the page in that webview is local or remote. The same labels can be admitted for one
  // and refused for the other.
  CallOrigin origin;
  bool allowed;
};

// Runs a table of call sites through the real permission set. Granted calls sit beside near misses
// that differ in one part, such as list_items from "main" with a local and then a remote origin,
// so a rule that ignores the origin or the webview label fails here.
TEST(Permissions, EachCallerReachesOnlyItsOwnCommands) {
  constexpr auto L = CallOrigin::Local;
  constexpr auto R = CallOrigin::Remote;
  // The webview label decides, not the window around it: "pinterest-web" inside the window
  // "pinterest-side" is refused even as a local page, while the webview "pinterest-side" is
  // admitted. "mainx" and the empty label show that "main" has to match as a whole.
  const AclCase cases[] = {
      {"list_items", "main", "main", L, true},
      {"list_items", "main", "main", R, false},
      {"list_items", "plugin-insp:abc", "main", L, false},  // inside the main window, yet not "main"
      {"plugin_call", "plugin-insp:abc", "main", L, true},
      {"plugin_call", "main", "main", L, false},
      {"plugin_call", "plugin:abc", "plugin:abc", L, true},
      {"plugin_call", "plugin-svc:abc", "plugin-svc:abc", L, true},
      {"plugin_call", "plugin:abc", "plugin:abc", R, false},
      {"item_window_info", "item-42", "item-42", L, true},
      {"item_window_info", "main", "main", L, false},
      {"list_items", "item-42", "item-42", L, false},
      {"plugin:window|close", "item-42", "item-42", L, true},
      {"plugin:window|start_dragging", "item-42", "item-42", L, true},
      {"plugin:window|set_size", "item-42", "item-42", L, false},
      {"plugin:window|set_size", "pin-3", "pin-3", L, true},
      {"plugin:window|set_size", "main", "main", L, false},
      {"plugin:window|close", "main", "main", L, false},
      {"pin_info", "pin-", "pin-", L, true},  // "pin-" alone is a pinned window
      {"pin_set_opacity", "pin-7", "pin-7", L, true},
      {"pin_items", "main", "main", L, true},
      {"pinterest_open", "main", "main", L, true},
      {"pinterest_home", "main", "main", L, false},
      {"pinterest_items", "pinterest-side", "pinterest-side", L, true},
      {"pinterest_items", "pinterest-web", "pinterest-side", R, false},
      {"pinterest_items", "pinterest-web", "pinterest-side", L, false},
      {"plugin:event|listen", "main", "main", L, true},
      {"plugin:event|listen", "item-1", "item-1", L, false},
      {"plugin:event|emit", "main", "main", L, false},
      {"plugin:dialog|open", "main", "main", L, true},
      {"plugin:dialog|open", "item-1", "item-1", L, false},
      {"plugin:notification|notify", "main", "main", L, false},
      {"no_such_command", "main", "main", L, false},
      {"list_items", "mainx", "mainx", L, false},
      {"list_items", "", "", L, false},
  };
  const auto& acl = app::app_permissions();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " from " + c.webview + " in " + c.window);
    // The braces fill the call site in the order webview, window, origin. Both labels are plain
    // strings, so swapping them would still compile and test something else.
    auto result = acl.check(c.key, {c.webview, c.window, c.origin});
    EXPECT_EQ(result.has_value(), c.allowed);
    if (!c.allowed) {
      // Stops before error() is read, which is only valid when the result holds no value.
      ASSERT_FALSE(result.has_value());
      // The refusal text is compared whole. An unknown command gets the same words as a known one
      // that is not granted to this caller.
      EXPECT_EQ(result.error(), std::string("Command ") + c.key + " not allowed by ACL");
    }
  }
}

// The route is granted under main, item-window and pinned-window, but resolve keeps the grants
// that fit the given call site. From the label "main" one of the three is left.
TEST(Permissions, DraggingIsGrantedByThreeCapabilitiesInOrder) {
  auto grants = app::app_permissions().resolve("plugin:window|start_dragging", {"main", "main", CallOrigin::Local});
  // An assertion that ends the test, because the next line indexes the first grant.
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0]->capability, "main");
}

// Compares the permission set with the command table in both directions: a command without a grant
// and a grant without a command both make the two sets differ.
TEST(Permissions, TheApplicationCommandsAreTheDispatchersOwn) {
  std::set<std::string_view> ours;
  for (std::string_view key : app::app_permissions().allowed_keys())
    if (!key.starts_with("plugin:")) ours.insert(key);
  std::set<std::string_view> table;
  for (const auto& row : app::command_table()) {
    if (!row.name.starts_with("plugin:")) {
      table.insert(row.name);
      // Routes stay out of the set comparison, since the permission side was filtered by the same
      // prefix. They get the looser check below instead.
      continue;
    }
    // The shell's own routes in the table are granted to some window of the application.
    bool granted = false;
    // One label for each kind of window that may hold a route. One match is enough, so a route
    // granted to pinned windows alone, like set_size, passes through "pin-1".
    for (const char* label : {"main", "item-1", "pin-1"})
      granted = granted || !app::app_permissions().resolve(row.name, {label, label, CallOrigin::Local}).empty();
    EXPECT_TRUE(granted) << row.name;
  }
  EXPECT_EQ(ours, table);
  // Beyond the table only the shell's event routes are granted, each key once.
  std::set<std::string_view> beyond;
  // Looks up every granted key in the command table and keeps those it does not know, whatever
  // their prefix.
  for (std::string_view key : app::app_permissions().allowed_keys())
    if (app::find_command(key) == nullptr) beyond.insert(key);
  EXPECT_EQ(beyond, (std::set<std::string_view>{"plugin:event|listen", "plugin:event|unlisten"}));
  // Sets drop repeats, so the plain count is compared too: one key for each table row plus the two
  // event routes. A key counted twice would pass the set comparisons and fail here.
  EXPECT_EQ(app::app_permissions().allowed_key_count(), app::command_table().size() + beyond.size());
}

// The grants as they stood when they were a list of their own, written out
// before they came from the command rows: a row that admits another caller
// shows here.
TEST(Permissions, TheRowsGrantWhatTheListGranted) {
  // Maps each key to the capabilities that grant it. The value is a vector, so the order of the
  // capabilities and any repeated grant count in the comparison, not just which ones are present.
  std::map<std::string, std::vector<std::string>> expected;
  std::istringstream main_only(
      "add_comment add_folder add_tags add_tags_to_group add_to_other_library add_to_vfolder ai_confirm_answer "
      "ai_confirm_pending app_folder_name app_lock_change app_lock_disable app_lock_enable app_lock_now "
      "app_lock_status app_unlock autostart_get autostart_set cancel_plugin_install classify_drop "
      "collect_extension_get collect_extension_set collect_pairing_show collect_status "
      "commit_plugin_install convert_cancel convert_info convert_start copy_files copy_into_library copy_thumbnail "
      "copy_to_clipboard count_items count_query count_smart_rules create_library create_smart_folder "
      "create_tag_group create_vfolder cull_cancel cull_get_settings cull_pack_cancel cull_pack_install "
      "cull_pack_remove cull_pack_status cull_results cull_set_settings cull_start delete_comment delete_library "
      "delete_smart_folder delete_tag delete_tag_group delete_vfolder dir_tree disk_free drive_cancel_sign_in "
      "drive_cancel_upload drive_folder_name drive_history drive_reveal_config_dir drive_sign_in drive_sign_out "
      "drive_status drive_summary drive_upload duplicate_groups duplicate_vfolder empty_cache export_conflicts "
      "export_develop_settings export_items filter_counts font_info get_auto_import get_meta get_xmp_settings "
      "import_dropped ingest_analyze ingest_cancel ingest_get_settings ingest_group_bursts ingest_library_ids "
      "ingest_list_cards ingest_preview_name ingest_reveal ingest_scan_card ingest_set_settings ingest_start "
      "ingest_state iptc_tags_get iptc_tags_set item_detail library_damage library_files library_not_opened "
      "list_cameras list_comments list_folders list_items list_lenses list_libraries list_plugins list_quick_access "
      "list_smart_folders list_tag_groups list_tag_infos list_tags list_vfolders merge_library merge_library_preview "
      "merge_tags move_smart_folder move_vfolder open_auto_import_folder open_default open_item_window "
      "open_library_backup open_library_file open_url open_with open_with_app open_with_apps pin_items pinterest_open "
      "plugin:dialog|open "
      "plugin:dialog|save plugin:event|listen plugin:event|unlisten plugin:webview|set_webview_zoom "
      "plugin:window|internal_toggle_maximize plugin:window|is_fullscreen plugin:window|set_always_on_top "
      "plugin:window|set_fullscreen plugin_call_frame plugin_selection_changed proof_album_items proof_albums "
      "proof_brand proof_brand_logo proof_cancel proof_check_new proof_create_album proof_delete_album "
      "proof_final_album proof_final_evidence proof_final_get proof_final_log proof_final_news proof_final_reopen "
      "proof_final_send proof_final_summary proof_history proof_item_notes proof_last_report proof_mark_read "
      "proof_messages proof_migrate_hearts proof_noted_items proof_packages proof_pair_invite proof_post_message "
      "proof_publish proof_regions proof_remove_logo proof_resolve_conflicts proof_retry_failed proof_send_delivery "
      "proof_set_brand "
      "proof_set_packages proof_set_print_limit proof_status proof_suggest_cover proof_trim_apply "
      "proof_trim_preview proof_trim_undo proof_unpair proof_unsent_deliveries proof_update query_ids query_items "
      "read_develop_settings "
      "reanalyze_items refresh_thumbnail remove_folder remove_from_vfolder remove_tags remove_tags_from_group "
      "rename_tag rename_tag_group rename_tags_bulk rename_vfolder reorder_quick_access rescan_all "
      "rescan_folder restore_items reveal_develop_export reveal_in_finder reveal_path reveal_plugins_dir "
      "revoke_collect_tokens run_plugin screenshot_capture screenshot_info screenshot_shortcut_set search_items "
      "set_auto_import set_collect_dir set_inspector_plugin_bounds set_label set_label_many set_menu_icon "
      "set_menu_lang set_note set_plugin_enabled set_plugin_granted set_plugin_pinned set_primary_color "
      "set_quick_access set_rating set_rating_many set_smart_folder_icon set_tag_group_color set_tag_starred "
      "set_title set_url set_vfolder_props set_xmp_settings share_items show_notification sidebar_counts "
      "similar_groups smart_folder_icons sort_vfolders stage_plugin_install stop_plugin switch_library "
      "sync_xmp_folder third_party_notices touch_viewed transparency_get transparency_set trash_items "
      "unhashed_count uninstall_plugin update_comment update_smart_folder vfolder_lock_now vfolder_lock_remove "
      "vfolder_lock_set vfolder_locks vfolder_unlock");
  // Splits the joined literals at white space. The compiler glues neighbouring literals together
  // without a separator, so each line but the last needs its closing space, or two names would
  // merge into one.
  for (std::string key; main_only >> key;) expected[key] = {"main"};
  // From here on come the keys that the main window does not hold alone. Assignment replaces an
  // entry, so a key named both above and below would keep only the lower value.
  expected["item_window_info"] = {"item-window"};
  expected["pin_info"] = {"pinned-window"};
  expected["pin_set_opacity"] = {"pinned-window"};
  for (const char* key :
       {"pinterest_copy", "pinterest_home", "pinterest_items", "pinterest_on_top", "pinterest_remove"})
    expected[key] = {"side-panel"};
  expected["plugin:window|close"] = {"item-window", "pinned-window"};
  expected["plugin:window|set_size"] = {"pinned-window"};
  // The order has to be the one in which the permission set reports its grants, with main first.
  expected["plugin:window|start_dragging"] = {"main", "item-window", "pinned-window"};
  // One capability covers all the plugin labels tried in the first test: "plugin:", "plugin-svc:"
  // and "plugin-insp:".
  expected["plugin_call"] = {"plugin"};

  // Builds the same shape from the live permissions. A key that is listed but has no grants adds
  // no entry here, and so shows up as missing.
  std::map<std::string, std::vector<std::string>> derived;
  const PermissionAuthority& acl = app::app_permissions();
  for (std::string_view key : acl.allowed_keys())
    for (const Grant* g : acl.grants(key)) derived[std::string(key)].emplace_back(g->capability);
  // Whole maps are compared, so a new command, a removed one and a changed caller each fail until
  // the list above is brought in line.
  EXPECT_EQ(derived, expected);
}

// The flag picks the prefix "allow-" or "deny-", and every underscore of the command becomes a
// hyphen: "set_rating_many" with true gives "allow-set-rating-many".
TEST(Permissions, IdentifiersFollowTheNamingRule) {
  EXPECT_EQ(permission_identifier("add_comment", true), "allow-add-comment");
  EXPECT_EQ(permission_identifier("vfolder_unlock", false), "deny-vfolder-unlock");
  EXPECT_EQ(permission_identifier("set_rating_many", true), "allow-set-rating-many");
}

// A star stands for any run of characters, even an empty one, and the pattern is tied to both ends
// of the label. That is why "item-*" takes "item-" but not "xitem-9", and "a*b*c" refuses
// "aXbYcZ".
TEST(Permissions, LabelPatternsMatchTheWholeLabel) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  };
  // The case "ab*ba" against "aba" guards the overlap: the head "ab" and the tail "ba" need four
  // characters between them, so the middle "b" may not serve both. In "plugin:*" the colon is
  // literal, which keeps "plugin-svc:x" out.
  const Case cases[] = {
      {"main", "main", true},    {"main", "main2", false},    {"main", "amain", false},
      {"item-*", "item-", true}, {"item-*", "item-99", true}, {"item-*", "xitem-9", false},
      {"*", "", true},           {"*", "anything", true},     {"a*b*c", "abc", true},
      {"a*b*c", "aXbYc", true},  {"a*b*c", "aXbYcZ", false},  {"a*c", "ac", true},
      {"ab*ba", "aba", false},   {"*-x", "a-x", true},        {"plugin:*", "plugin-svc:x", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LabelPattern(c.pattern).matches(c.label), c.match) << c.pattern << " vs " << c.label;
}

// ---- policy ----

TEST(Policy, TheConfiguredPolicyHasElevenDirectivesInOrder) {
  // Pins the length in bytes, so that every edit that makes the policy longer or shorter has to be
  // made here as well.
  EXPECT_EQ(kContentSecurityPolicy.size(), 625u);
  // Neither inline styles nor the http stand-ins of the schemes, which no
  // page of this platform uses.
  EXPECT_EQ(kContentSecurityPolicy.find("unsafe-inline"), std::string_view::npos);
  EXPECT_EQ(kContentSecurityPolicy.find(".localhost"), std::string_view::npos);
  // Parsing keeps the order of the directives, and the indexes 6 and 7 used further down rely on
  // it: they are connect-src and frame-src in the list of names.
  auto directives = parse_policy(kContentSecurityPolicy);
  std::vector<std::string> names;
  for (const auto& d : directives) names.push_back(d.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"default-src", "img-src", "media-src", "font-src", "style-src", "script-src",
                                      "connect-src", "frame-src", "object-src", "base-uri", "form-action"}));
  // Writing the parsed directives back must give the same text byte for byte. The tests further
  // down compare directives through policy_text and depend on this round trip.
  EXPECT_EQ(policy_text(directives), kContentSecurityPolicy);
  // The compare view's workers fetch previews; nothing else is reached.
  EXPECT_EQ(directives[6].sources, (std::vector<std::string>{"'self'", "ipc:", "preview:"}));
  // Twelve sources, with the embed addresses from index 2 to index 11. These ten places fit the
  // ports 41620 to 41629, and the test looks at the two ends of the run.
  EXPECT_EQ(directives[7].sources.size(), 12u);
  EXPECT_EQ(directives[7].sources[2], "http://127.0.0.1:41620/embed/");
  EXPECT_EQ(directives[7].sources[11], "http://127.0.0.1:41629/embed/");
}

TEST(Policy, MainWindowIsConfiguredAsAGivenSize) {
  // The permission set is handed in, and the context has to come back with both its permissions
  // and its assets in place.
  const AppContext context = generated_context(app::app_permissions());
  EXPECT_EQ(context.identity.identifier, "com.marlun.quarn");
  EXPECT_EQ(context.main_window.label, "main");
  EXPECT_EQ(context.main_window.width, 1440);
  EXPECT_EQ(context.main_window.min_height, 600);
  EXPECT_EQ(context.main_window.background.g, 56);
  ASSERT_NE(context.assets, nullptr);
  ASSERT_NE(context.permissions, nullptr);
}

// ---- packing and serving ----

const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
// The page carries one style placeholder and no script placeholder, so a response for it needs a
// single nonce. Its script is loaded by address and is covered by the policy's hashes.
const std::string kPage =
    "<!doctype html><html><head><style nonce=\"__MARLUN_STYLE_NONCE__\">b{}</style></head>"
    "<body><script type=\"module\" src=\"/assets/app.js\"></script></body></html>";

// A small built front end, packed the way the build packs it.
class Served : public ::testing::Test {
 protected:
  // Writes the files, packs them and builds the table, in that order. The set covers the cases the
  // tests need: pages at the root and in a folder, two scripts, and assets whose type comes from
  // the name or from the bytes.
  void SetUp() override {
    testing::write_file(dir_ / "index.html", kPage);
    testing::write_file(dir_ / "about.html", "<p>about</p>");
    testing::write_file(dir_ / "docs/index.html", "<p>docs</p>");
    testing::write_file(dir_ / "assets/app.js", "console.log(1);\n");
    testing::write_file(dir_ / "assets/chunk.js", "export const x = 2;\n");
    testing::write_file(dir_ / "assets/site.css", "body{}");
    // The sample bytes contain zeros, so the constant is built with its length of 16. Without it
    // the string would end at the first zero, after 8 bytes.
    testing::write_file(dir_ / "assets/logo.png", kPng);
    testing::write_file(dir_ / "assets/data.bin", "x");
    auto pack = pack_folder(dir_.path());
    // A failed assertion leaves SetUp before the result is dereferenced, and the test body is then
    // not run.
    ASSERT_TRUE(pack) << pack.error();
    pack_ = std::move(*pack);
    make_table();
  }

  // Rebuilds the lookup table from pack_. The rows hold raw pointers and lengths into the stored
  // bytes, so a test that changes or replaces pack_ has to call this again before it asks the
  // table for anything.
  void make_table() {
    rows_.clear();
    for (const auto& a : pack_.assets)
      rows_.push_back({a.key, {reinterpret_cast<const unsigned char*>(a.stored.data()), a.stored.size()}});
    hashes_.assign(pack_.script_hashes.begin(), pack_.script_hashes.end());
    pages_.assign(pack_.html_keys.begin(), pack_.html_keys.end());
    // Constructs the new table in place and destroys the old one first. The three vectors must be
    // filled before this line, as they are what the table is built from.
    table_.emplace(rows_, hashes_, pages_);
  }

  // Asks with the configured policy and a fixed caller's origin. Nonces are random unless a test
  // passes its own source to make the output predictable.
  OriginResponse get(std::string_view target, const NonceSource& nonce = random_nonce) {
    return serve_app_origin(*table_, kContentSecurityPolicy, target, "app://localhost", nonce);
  }

  testing::TempDir dir_;
  // Declared before the views and the table that refer to it. Members are destroyed in reverse
  // order, so the bytes outlive everything that points at them.
  AssetPack pack_;
  std::vector<EmbeddedAsset> rows_;
  std::vector<std::string_view> hashes_, pages_;
  // Optional because the table can only be built once there is a pack, and because make_table
  // replaces it as a whole.
  std::optional<AssetTable> table_;
};

// The keys are paths from the packed folder with a leading slash, in byte order: "/about.html"
// comes before "/assets/..." because "b" sorts before "s". Another test picks an asset by its
// position in this order.
TEST_F(Served, PackingKeepsEveryFileAndHashesOnlyScripts) {
  std::vector<std::string> keys;
  for (const auto& a : pack_.assets) keys.push_back(a.key);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"/about.html", "/assets/app.js", "/assets/chunk.js", "/assets/data.bin",
                                      "/assets/logo.png", "/assets/site.css", "/docs/index.html", "/index.html"}));
  // One hash for app.js and one for chunk.js. Pages, styles, images and other data add none.
  ASSERT_EQ(pack_.script_hashes.size(), 2u);
  EXPECT_TRUE(std::ranges::is_sorted(pack_.script_hashes));
  // The lookup returns the file's own bytes, not the packed form, and zeros inside the image
  // survive the round trip.
  EXPECT_EQ(table_->get("/assets/logo.png"), kPng);
  EXPECT_EQ(table_->get("/index.html"), kPage);
  EXPECT_FALSE(table_->get("/assets/missing.js"));
}

TEST_F(Served, ScriptHashIsTheBase64DigestInQuotes) {
  EXPECT_EQ(script_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  // A SHA-256 digest has 32 bytes, which base64 turns into 44 characters. With the 7 of "sha256-"
  // and the two quotes that makes 53, whatever the length of the script.
  EXPECT_EQ(script_hash("console.log(1);\n").size(), 53u);
}

TEST_F(Served, EveryPageResponseGetsItsOwnStyleNonceInBodyAndPolicy) {
  const std::regex body_nonce("nonce=\"([0-9]+)\"");
  // The pattern accepts 'self' and exactly one nonce, followed by the end of the directive, so a
  // further source in style-src fails the match.
  const std::regex policy_nonce("style-src 'self' 'nonce-([0-9]+)'(;|$)");
  std::vector<std::string> seen;
  // The root, the page's own name and an empty target all lead to the same page.
  for (const char* target : {"/", "/index.html", ""}) {
    SCOPED_TRACE(target);
    OriginResponse r = get(target);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "text/html");
    EXPECT_EQ(r.body.find("__MARLUN_STYLE_NONCE__"), std::string::npos);
    std::smatch in_body, in_policy;
    ASSERT_TRUE(std::regex_search(r.body, in_body, body_nonce));
    // Asked for in lower case here and in mixed case in other tests, so the header lookup must not
    // depend on case.
    const std::string* csp = r.header("content-security-policy");
    ASSERT_NE(csp, nullptr);
    ASSERT_TRUE(std::regex_search(*csp, in_policy, policy_nonce)) << *csp;
    // A browser applies the inline style only when both values agree, so a nonce drawn twice for
    // one response would leave the page without it.
    EXPECT_EQ(in_body[1], in_policy[1]);
    seen.push_back(in_body[1]);
  }
  // The three answers come from the same stored page, so different values show that the nonce is
  // drawn per response and not kept with the asset.
  EXPECT_NE(seen[0], seen[1]);
  EXPECT_NE(seen[1], seen[2]);
}

TEST_F(Served, ThePolicyAddsSelfAndTheHashesToScriptsAndLeavesTheRest) {
  // The largest 64-bit value, 2 to the power of 64 minus 1. It has to appear with all its 20
  // digits, which a signed or narrower conversion would spoil.
  OriginResponse r = get("/", [] { return std::uint64_t{18446744073709551615u}; });
  EXPECT_NE(r.body.find("nonce=\"18446744073709551615\""), std::string::npos);
  auto sent = parse_policy(*r.header("Content-Security-Policy"));
  auto configured = parse_policy(kContentSecurityPolicy);
  ASSERT_EQ(sent.size(), configured.size());
  // Walks both lists by one index, which works only while serving keeps the number and order of
  // the directives.
  for (size_t i = 0; i < sent.size(); ++i) {
    if (sent[i].name == "script-src") {
      std::vector<std::string> want{"'self'"};
      // The hashes follow 'self' in the pack's sorted order. There is no script nonce, because
      // this page has no script placeholder.
      want.insert(want.end(), pack_.script_hashes.begin(), pack_.script_hashes.end());
      EXPECT_EQ(sent[i].sources, want);
    } else if (sent[i].name == "style-src") {
      EXPECT_EQ(sent[i].sources, (std::vector<std::string>{"'self'", "'nonce-18446744073709551615'"}));
    } else {
      // All other directives must reach the browser exactly as configured.
      EXPECT_EQ(policy_text({sent[i]}), policy_text({configured[i]}));
    }
  }
}

TEST_F(Served, EachScriptPlaceholderGetsItsOwnNonceAndSelfIsAddedWhenMissing) {
  testing::write_file(dir_ / "index.html",
                      "<script nonce=\"__MARLUN_SCRIPT_NONCE__\"></script><script nonce=\"__MARLUN_SCRIPT_NONCE__\">");
  // Packs again because the page was changed on disk. The assignment frees the bytes the old
  // table's rows point at, so the table is rebuilt at once.
  pack_ = *pack_folder(dir_.path());
  make_table();
  // A counting source makes the draws visible: the first script gets 5, the second 6.
  std::uint64_t next = 5;
  OriginResponse r = serve_app_origin(*table_, "script-src https://cdn.example; object-src 'none'", "/",
                                      "app://localhost", [&] { return next++; });
  EXPECT_EQ(r.body, "<script nonce=\"5\"></script><script nonce=\"6\">");
  auto sent = parse_policy(*r.header("Content-Security-Policy"));
  // Six sources: the configured host, 'self', the two nonces and the hashes of app.js and
  // chunk.js, which were packed again along with the page.
  ASSERT_EQ(sent[0].sources.size(), 6u);
  EXPECT_EQ(sent[0].sources[0], "https://cdn.example");
  EXPECT_EQ(sent[0].sources[1], "'self'");
  EXPECT_EQ(sent[0].sources[2], "'nonce-5'");
  EXPECT_EQ(sent[0].sources[3], "'nonce-6'");
  // The short policy passed in has no style-src, and a directive that needs nothing added goes out
  // as it came.
  EXPECT_EQ(policy_text({sent[1]}), "object-src 'none'");
}

// The path is tried as it stands, then with ".html", then as a folder with "index.html", and at
// last the main page answers. So "/about/" gives about.html, "/docs" gives docs/index.html, and
// "/nowhere" gives the main page with status 200.
TEST_F(Served, LookUpFallsBackToHtmlThenIndexThenThePage) {
  struct Case {
    const char* target;
    const char* starts;
  };
  // The last row shows that the query and the fragment are cut off before the lookup. "/%E0%A4%A"
  // ends in an incomplete escape and "/%ff%fe" decodes to bytes that are not UTF-8; both end at
  // the main page instead of an error.
  const Case cases[] = {
      {"/about", "<p>about</p>"}, {"/about/", "<p>about</p>"}, {"/docs", "<p>docs</p>"},
      {"/docs/", "<p>docs</p>"},  {"/nowhere", "<!doctype"},   {"/nowhere/deeper/", "<!doctype"},
      {"/%E0%A4%A", "<!doctype"}, {"/%ff%fe", "<!doctype"},    {"/about?x=1#y", "<p>about</p>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    OriginResponse r = get(c.target);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, "text/html");
    EXPECT_TRUE(r.body.starts_with(c.starts)) << r.body;
    // The policy goes with every HTML answer, also when it was reached through a fallback.
    EXPECT_NE(r.header("Content-Security-Policy"), nullptr);
  }
}

TEST_F(Served, AssetsCarryTheirTypeTheCallersOriginAndNoPolicy) {
  struct Case {
    const char* target;
    const char* type;
  };
  // "%6F" is the letter "o", so the third target only finds logo.png if the path is decoded before
  // the lookup. The type is taken from the file, not from the query behind it.
  const Case cases[] = {
      {"/assets/app.js?v=3#top", "text/javascript"},
      {"/assets/site.css", "text/css"},
      {"/assets/log%6F.png", "image/png"},
      {"/assets/data.bin", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    OriginResponse r = get(c.target);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.content_type, c.type);
    EXPECT_EQ(*r.header("Content-Type"), c.type);
    EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), "app://localhost");
    // The header lookup gives null for a header that was not sent; the policy belongs to pages
    // alone.
    EXPECT_EQ(r.header("Content-Security-Policy"), nullptr);
  }
  EXPECT_EQ(get("/assets/logo.png").body, kPng);
  EXPECT_EQ(content_type_for("/x.js", kPng), "image/png");  // the bytes win over the name
}

TEST_F(Served, CorruptStoredBytesCountAsAbsent) {
  pack_.assets[1].stored = "not brotli at all";  // /assets/app.js
  // The new string may lie elsewhere and has another length, so the row made from the old one can
  // no longer be used.
  make_table();
  EXPECT_FALSE(table_->get("/assets/app.js"));
  // A damaged script is treated like an unknown path: the main page answers with status 200 and an
  // HTML type, not with an error status.
  OriginResponse r = get("/assets/app.js");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "text/html");
  // Zero stored bytes are no complete Brotli stream either, so they count as absent and not as an
  // empty script.
  pack_.assets[1].stored.clear();
  make_table();
  EXPECT_FALSE(table_->get("/assets/app.js"));
}

TEST_F(Served, WithoutAPageTheAnswerIs500) {
  // Takes away the last step of the fallback, so a path without a match has nothing left to answer
  // with.
  std::erase_if(pack_.assets, [](const PackedAsset& a) { return a.key == "/index.html"; });
  make_table();
  OriginResponse r = get("/missing.js");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.content_type, "text/plain");
  // The message names the path without its leading slash.
  EXPECT_EQ(r.body, "asset not found: missing.js");
  EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), "app://localhost");
}

TEST(EmbeddedAssets, TheBuiltFrontEndIsCompleteAndDecompresses) {
  const AssetTable& table = embedded_assets();
  ASSERT_TRUE(table.contains("/index.html"));
  std::size_t scripts = 0;
  const auto hashes = table.hashes_for_page("/index.html");
  // Visits each embedded asset unpacked, with an empty optional where the stored bytes cannot be
  // decompressed.
  table.for_each([&](std::string_view key, std::optional<std::string> bytes) {
    // Inside the lambda a failed assertion returns from this one call only, so the walk goes on
    // and reports each damaged asset by its key.
    ASSERT_TRUE(bytes.has_value()) << key;
    if (key.ends_with(".js")) {
      ++scripts;
      EXPECT_TRUE(std::ranges::find(hashes, script_hash(*bytes)) != hashes.end()) << key;
    }
  });
  // Every script was found among the hashes above, so an equal count also rules out hashes left
  // over from scripts that are gone, as long as no two scripts have the same bytes.
  EXPECT_EQ(table.hashes_for_page("/index.html").size(), scripts);
  OriginResponse page = serve_app_origin(table, kContentSecurityPolicy, "/", "app://localhost");
  EXPECT_EQ(page.status, 200);
  // The common prefix covers both the style and the script placeholder, so none of either kind may
  // be left in the page.
  EXPECT_EQ(page.body.find("__MARLUN_"), std::string::npos);
}

}  // namespace
}  // namespace marlun::context
