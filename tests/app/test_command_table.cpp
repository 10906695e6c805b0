// What the command table promises: each name once and found exactly, each row
// the declaration of its unit, the shell's permissions and the front end's
// client made from the rows, and the few rules every row keeps.
#include "app/commands/all.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/finals/final_views.hpp"
#include "app/commands/finals/finals_commands.hpp"
#include "app/runtime/command.hpp"
#include "platform/shell/bridge_script.hpp"

namespace marlun::app {
namespace {

// The shell's own window and dialog routes are no identifiers and have no
// generated method.
bool is_route(const CommandInfo& row) { return row.name.starts_with("plugin:"); }

template <class Pred>
std::set<std::string> names_where(Pred pred) {
  std::set<std::string> out;
  for (const auto& row : command_table())
    if (pred(row)) out.insert(std::string(row.name));
  return out;
}

// Every string `pattern` finds in `text`, by its first group.
std::set<std::string> found_in(std::string_view text, const std::regex& pattern) {
  std::set<std::string> out;
  for (std::cregex_iterator it(text.data(), text.data() + text.size(), pattern), end; it != end; ++it)
    out.insert((*it)[1].str());
  return out;
}

std::string read_source(const std::filesystem::path& rel) {
  std::ifstream in(std::filesystem::path(MARLUN_SOURCE_DIR) / rel, std::ios::binary);
  EXPECT_TRUE(in) << rel;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(CommandTable, HasEveryCommandOnce) {
  ASSERT_FALSE(command_table().empty());
  std::set<std::string_view> seen;
  for (const auto& row : command_table()) EXPECT_TRUE(seen.insert(row.name).second) << "repeated: " << row.name;
}

TEST(CommandTable, EachRowIsTheDeclarationOfItsUnit) {
  for (const auto& row : command_table()) {
    SCOPED_TRACE(row.name);
    const CommandUnit& unit = app_commands().unit(row);
    EXPECT_EQ(unit.spec.name, row.name);
    EXPECT_EQ(unit.spec.place, row.place);
    EXPECT_EQ(unit.spec.lib, row.lib);
    EXPECT_EQ(unit.spec.callers, row.callers);
    EXPECT_EQ(unit.spec.lock, row.lock);
    EXPECT_NE(unit.decode, nullptr);
    EXPECT_NE(unit.describe, nullptr);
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

// A command's name is its generated method's name in the front end.
TEST(CommandTable, NamesAreLowerSnakeCase) {
  for (const auto& row : command_table()) {
    if (is_route(row)) continue;
    ASSERT_FALSE(row.name.empty());
    auto lower_or_underscore = [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; };
    EXPECT_TRUE(std::all_of(row.name.begin(), row.name.end(), lower_or_underscore)) << row.name;
    EXPECT_NE(row.name.front(), '_');
    EXPECT_NE(row.name.back(), '_');
    EXPECT_EQ(row.name.find("__"), std::string_view::npos) << row.name;
  }
}

// The shell lets a page call exactly what the row admits: each kind of page by
// a label of its own, and nothing outside the table but the shell's event routes.
TEST(CommandTable, ThePermissionsAreTheRowsCallers) {
  struct Page {
    Callers kind;
    context::CallSite site;
  };
  const Page pages[] = {
      {Callers::Main, {"main", "main"}},
      {Callers::ItemWindow, {"item-7", "item-7"}},
      {Callers::PinnedWindow, {"pin-7", "pin-7"}},
      {Callers::SidePanel, {"pinterest-side", "pinterest"}},
      {Callers::Plugin, {"plugin:com.example.p", "plugin:com.example.p"}},
      {Callers::Plugin, {"plugin-svc:com.example.p", "plugin-svc:com.example.p"}},
      {Callers::Plugin, {"plugin-insp:com.example.p", "main"}},
  };
  const context::PermissionAuthority& permissions = app_permissions();
  std::set<std::string_view> allowed;
  for (const auto& row : command_table()) {
    allowed.insert(row.name);
    for (const Page& page : pages)
      EXPECT_EQ(permissions.check(row.name, page.site).has_value(), context::admits(row.callers, page.kind))
          << row.name << " from " << page.site.webview_label;
  }
  allowed.insert({"plugin:event|listen", "plugin:event|unlisten"});
  const auto keys = permissions.allowed_keys();
  EXPECT_EQ(std::set<std::string_view>(keys.begin(), keys.end()), allowed);
  for (const Page& page : pages)
    EXPECT_FALSE(permissions.check("no_such_command", page.site).has_value()) << page.site.webview_label;
}

// The client the front end is built with sends the library key on exactly the
// rows that check it, and has a method for every other command.
TEST(CommandTable, TheGeneratedClientSendsTheKeyExactlyForTheRowsThatCheckIt) {
  const std::regex keyed(R"(export const (\w+) = keyed\("\w+"\);)");
  const std::regex plain(R"(export const (\w+) = plain\("\w+"\);)");
  const auto with_key = found_in(read_source("web/src/api/generated/keyed.ts"), keyed);
  const auto without_key = found_in(read_source("web/src/api/generated/plain.ts"), plain);
  ASSERT_FALSE(with_key.empty());
  EXPECT_EQ(with_key, names_where([](const CommandInfo& r) { return !is_route(r) && checks_lib(r.lib); }))
      << "the generated client is behind the table: build the target marlun-web-types";
  EXPECT_EQ(without_key, names_where([](const CommandInfo& r) { return !is_route(r) && !checks_lib(r.lib); }))
      << "the generated client is behind the table: build the target marlun-web-types";
}

// Synchronous bodies run on the GTK thread, which only the shell's commands need.
TEST(CommandTable, EverySynchronousCommandBelongsToTheShell) {
  for (const auto& row : command_table()) {
    if (row.place == BodyPlace::OnCaller) {
      EXPECT_EQ(row.owner, CommandOwner::Shell) << row.name;
    }
  }
}

// While the application is locked only the unlock side answers, and the
// window's own moves under the lock screen: any other command that passed
// would read or change the library behind the lock.
TEST(CommandTable, OnlyTheUnlockSideAndTheWindowsOwnMovesPassTheAppLock) {
  EXPECT_EQ(names_where([](const CommandInfo& r) { return r.lock == LockGate::Passes; }),
            (std::set<std::string>{"app_unlock", "app_lock_status", "set_menu_icon", "plugin:window|start_dragging",
                                   "plugin:window|internal_toggle_maximize", "plugin:window|is_fullscreen",
                                   "plugin:window|set_fullscreen"}));
}

// The final delivery, its review, messages and read-only views live in one
// folder, so they have one owner however many groups declare them.
TEST(CommandTable, TheFinalsHaveOneOwner) {
  std::set<std::string> declared;
  for (const CommandGroup* group : {&kProofFinalCommands, &kProofFinalViewCommands})
    for (const CommandUnit& unit : group->units) declared.insert(std::string(unit.spec.name));
  ASSERT_FALSE(declared.empty());
  EXPECT_EQ(names_where([](const CommandInfo& r) { return r.owner == CommandOwner::ProofFinals; }), declared);
}

// The page's bridge calls the shell's routes by name: each is a row of the
// shell's, and the table has no route the bridge does not call.
TEST(CommandTable, TheShellsRoutesAreThoseThePagesBridgeCalls) {
  const std::regex invoked(R"(invoke\('(plugin:[a-z]+\|\w+)')");
  const auto called = found_in(platform::shell::kBridgeScript, invoked);
  ASSERT_FALSE(called.empty());
  EXPECT_EQ(names_where(is_route), called);
  for (const auto& row : command_table()) {
    if (is_route(row)) {
      EXPECT_EQ(row.owner, CommandOwner::Shell) << row.name;
    }
  }
}

}  // namespace
}  // namespace marlun::app
