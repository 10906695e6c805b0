// The plugin registry over a data folder made by each test: the state file's
// forms, approvals across updates, the rescan of a hand-made tree, the
// switches' refusals, and what a damaged or unwritable state file costs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "plugin/registry.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/warning_log.hpp"

namespace marlun {
namespace {

namespace fs = std::filesystem;
using plugin::PluginCallError;
using plugin::PluginRegistry;

// Pastes id and version in without escaping, so neither may hold a quote or backslash. The extra
// argument is raw JSON members without a leading comma: passing "permissions": [] ends the text
// with , "permissions": []} and an empty extra adds nothing.
std::string manifest_text(const std::string& id, const std::string& version, const std::string& extra = "") {
  return R"({"manifestVersion": 1, "id": ")" + id + R"(", "name": "N", "version": ")" + version +
         R"(", "window": {"entry": "index.html"})" + (extra.empty() ? "" : ", " + extra) + "}";
}

// Owns the folder a registry works on, and its clock. A registry from load() keeps a pointer back
// to this object through the clock lambda, so the object must stay in place and outlive it. The
// tests get this by declaring it first.
struct DataDir {
  testing::TempDir dir;
  std::int64_t now_ms = system_unix_ms();  // the staging folders it sweeps carry real times
  fs::path plugins() const { return dir / "plugins"; }
  // Writes straight to disk without telling a registry, so a live one needs rescan() before it can
  // notice. Folder name and manifest are given apart so that a test can make them disagree; a
  // second call on the same folder stands for an update.
  void plugin(const std::string& folder, const std::string& manifest) const {
    testing::write_file(plugins() / folder / "index.html", "<p>hi</p>");
    testing::write_file(plugins() / folder / "marlun-plugin.json", manifest);
  }
  // Uses EXPECT because gtest's ASSERT macros only work in functions returning void. A failed load
  // is therefore recorded here and comes back as null, which the caller has to check. The lambda
  // reads now_ms at each call, so changing the field later moves a live registry's clock.
  std::unique_ptr<PluginRegistry> load() {
    auto reg = PluginRegistry::load(dir.path(), [this] { return now_ms; });
    EXPECT_TRUE(reg) << (reg ? "" : plugin::format_plugin_call_error(reg.error()));
    return reg ? std::move(*reg) : nullptr;
  }
};

// Packs the switches into four fixed places: enabled, granted, needs review, pinned. "EG-P" is
// enabled, approved and pinned with no review waiting. An id the registry doesn't list gives
// "absent", which differs from "----", a listed plugin with everything off.
std::string flags(const PluginRegistry& reg, const std::string& id) {
  auto info = reg.get_info(id);
  if (!info) return "absent";
  return std::string(info->enabled ? "E" : "-") + (info->granted ? "G" : "-") + (info->needs_review ? "R" : "-") +
         (info->pinned ? "P" : "-");
}

// Turns success into "ok" so that one string comparison covers both results and a failing check
// prints the error's text.
std::string outcome(const std::expected<void, PluginCallError>& r) {
  return r ? "ok" : plugin::format_plugin_call_error(r.error());
}

// The strictness differs by level. A repeated plugin id and an unknown field are accepted, but a
// field repeated inside one plugin's object spoils the whole file. So do a null where a string
// belongs, a fraction, a time of 2^63 (one past the largest int64) and a byte that is not UTF-8.
// An array is refused at the top, yet accepted as one plugin's value.
TEST(PluginStateFile, OnlyAWholeValidObjectIsRead) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"{}", true},
      {" \r\n\t{\"p.one\": {}} \n", true},
      {R"({"p.one": {"pinned": true, "unknown": [1]}, "p.one": {"enabled": true}})", true},
      {"", false},
      {"[]", false},
      {"{} x", false},
      {R"({"p.one": {"pinned": true, "pinned": false}})", false},
      {R"({"p.one": {"grantedForVersion": null}})", false},
      {R"({"p.one": {"installedAtMs": 1.5}})", false},
      {R"({"p.one": {"installedAtMs": 9223372036854775808}})", false},
      {"{\"p.one\": {\"grantedForVersion\": \"\xFF\"}}", false},
      {R"({"p.one": []})", true},
  };
  for (const auto& c : cases) {
    auto states = plugin::parse_plugin_state_file(c.text);
    EXPECT_EQ(states.has_value(), c.valid) << c.text;
  }
  // The later of a repeated id wins, whole.
  auto states = plugin::parse_plugin_state_file(cases[2].text);
  ASSERT_TRUE(states);
  EXPECT_TRUE(states->at("p.one").enabled);
  // The first copy of p.one set pinned and the second named only enabled, so a false here shows
  // that the two copies were not merged field by field.
  EXPECT_FALSE(states->at("p.one").pinned);
}

TEST(PluginStateFile, WrittenPrettyInDeclaredOrder) {
  plugin::PluginStates states;
  // Inserted before a.one but expected after it, so the order of the text cannot come from the
  // order of insertion.
  states["b.two"] = {};
  // Filled by position, so the values follow the struct's declaration order, which is also the
  // order of the expected text. Reordering fields of the same type would still compile and only
  // show up here. The negative time checks that the sign survives.
  states["a.one"] = {true, true, {"items.read", "network"}, {"https://a.example"}, "1.0.0", true, false, -5};
  // No plugins at all gives a bare pair of braces, without the line breaks the pretty form uses
  // elsewhere.
  EXPECT_EQ(plugin::plugin_state_file_text({}), "{}");
  EXPECT_EQ(plugin::plugin_state_file_text(states), R"({
  "a.one": {
    "enabled": true,
    "pinned": true,
    "grantedPermissions": [
      "items.read",
      "network"
    ],
    "grantedNetwork": [
      "https://a.example"
    ],
    "grantedForVersion": "1.0.0",
    "grantedService": true,
    "grantedInspector": false,
    "installedAtMs": -5
  },
  "b.two": {
    "enabled": false,
    "pinned": false,
    "grantedPermissions": [],
    "grantedNetwork": [],
    "grantedForVersion": "",
    "grantedService": false,
    "grantedInspector": false,
    "installedAtMs": 0
  }
})");
  auto back = plugin::parse_plugin_state_file(plugin::plugin_state_file_text(states));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, states);
}

// Each folder below breaks one rule or sits on the edge of one. Faulty folders must still be
// listed, with their reason, while the dot folder, the plain file and the symlink must not appear
// at all.
TEST(PluginRegistry, TheRescanListsFoldersAndTheirFaults) {
  DataDir d;
  d.plugin("good.one", manifest_text("good.one", "1.0.0"));
  d.plugin("My Plugin", manifest_text("my.plugin", "1.0.0"));
  // The manifest agrees with the folder here, so the refusal comes from the name itself and not
  // from a mismatch.
  d.plugin("ab", manifest_text("ab", "1.0.0"));
  d.plugin("tools", manifest_text("other-tools", "1.0.0"));
  d.plugin(".hidden", manifest_text("hidden.one", "1.0.0"));
  d.plugin("broken", "{");
  // 64 characters is the longest id accepted; the next line goes one over with an otherwise equal
  // manifest.
  d.plugin(std::string(64, 'a'), manifest_text(std::string(64, 'a'), "1.0.0"));
  d.plugin(std::string(65, 'a'), manifest_text(std::string(65, 'a'), "1.0.0"));
  testing::write_file(d.plugins() / "plain.file", "x");
  fs::create_directory_symlink(d.plugins() / "good.one", d.plugins() / "linked.one");
  auto reg = d.load();
  ASSERT_TRUE(reg);
  std::vector<std::string> listed;
  for (const auto& info : reg->list_infos())
    listed.push_back(info.manifest.id + " " + info.manifest.version + " " + info.error.value_or("-"));
  const std::string a64(64, 'a'), a65(65, 'a');
  // The order is by bytes: "M" comes before the small letters, 64 a's come before 65, and both
  // before "ab". A faulty folder is shown under its folder name with version 0.0.0, even when its
  // manifest could be read, as with tools.
  std::vector<std::string> expected = {
      "My Plugin 0.0.0 folder name \"My Plugin\" is not a plugin id",
      a64 + " 1.0.0 -",
      a65 + " 0.0.0 folder name \"" + a65 + "\" is not a plugin id",
      "ab 0.0.0 folder name \"ab\" is not a plugin id",
      listed.size() > 4 ? listed[4] : "",  // the broken manifest's own text
      "good.one 1.0.0 -",
      "tools 0.0.0 manifest id \"other-tools\" does not match folder",
  };
  EXPECT_EQ(listed, expected);
  ASSERT_GT(listed.size(), 4u);
  // The slot for the broken folder was filled from the result itself, so the comparison above
  // proves nothing about it. This prefix is the real check, and the size assertion before it keeps
  // the index in range.
  EXPECT_TRUE(listed[4].starts_with("broken 0.0.0 invalid: ")) << listed[4];
  // Folders with faults still take a pin, and still serve their files.
  EXPECT_EQ(outcome(reg->set_pinned("tools", true)), "ok");
  EXPECT_EQ(flags(*reg, "tools"), "---P");
  EXPECT_TRUE(reg->resolve_asset("tools", "index.html"));
  // "AB" fails the id rule and is reported as invalid. The next lookup, no.such, is a well-formed
  // id that matches no folder, so it gets not found instead.
  auto bad = reg->resolve_asset("AB", "index.html");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), PluginCallError::invalid("bad plugin id \"AB\""));
  EXPECT_EQ(reg->resolve_asset("no.such", "index.html").error(), PluginCallError::not_found());
}

// Takes one plugin through the whole life of an approval: never asked, granted, updated with the
// same requests, updated with more, granted again, switched off, withdrawn. The steps build on
// each other's saved state, so their order matters.
TEST(PluginRegistry, ApprovalFollowsWhatTheManifestAsks) {
  DataDir d;
  const std::string asks = R"("permissions": ["items.read"], "network": [])";
  d.plugin("p.one", manifest_text("p.one", "1.0.0", asks));
  d.plugin("p.none", manifest_text("p.none", "1.0.0"));
  auto reg = d.load();
  ASSERT_TRUE(reg);
  EXPECT_EQ(flags(*reg, "p.one"), "----");
  // Enabling is refused until there is an approval; the switch never grants one on its own.
  EXPECT_EQ(outcome(reg->set_enabled("p.one", true)), "permission denied: approve the plugin permissions first");
  EXPECT_EQ(reg->get_active("p.one").error(),
            PluginCallError::permission_denied("plugin permissions are not approved"));
  // Asking nothing is not the same as approved.
  EXPECT_EQ(flags(*reg, "p.none"), "----");
  // Granting also switches the plugin on: the flags go from "----" to "EG--" without a call to
  // set_enabled.
  EXPECT_EQ(outcome(reg->grant("p.none", true)), "ok");
  EXPECT_EQ(flags(*reg, "p.none"), "EG--");

  EXPECT_EQ(outcome(reg->grant("p.one", true)), "ok");
  EXPECT_EQ(flags(*reg, "p.one"), "EG--");
  EXPECT_TRUE(reg->get_active("p.one"));

  // An update asking the same stays approved.
  d.plugin("p.one", manifest_text("p.one", "1.1.0", asks));
  // The new manifest was written behind the registry's back, and only a rescan compares it with
  // what was approved.
  reg->rescan();
  EXPECT_EQ(flags(*reg, "p.one"), "EG--");
  // One that adds an origin waits for review, and may still be switched off.
  d.plugin("p.one", manifest_text("p.one", "1.2.0",
                                  R"("permissions": ["items.read", "network"], "network": ["https://a.example"])"));
  reg->rescan();
  EXPECT_EQ(flags(*reg, "p.one"), "--R-");
  EXPECT_EQ(reg->get_active("p.one").error(),
            PluginCallError::permission_denied("plugin permissions are not approved"));
  EXPECT_EQ(outcome(reg->set_enabled("p.one", true)), "permission denied: approve the plugin permissions first");
  EXPECT_EQ(outcome(reg->set_enabled("p.one", false)), "ok");

  EXPECT_EQ(outcome(reg->grant("p.one", true)), "ok");
  // With the approval renewed, switching off leaves disabled as the only obstacle, so get_active
  // has to give that reason and not the missing approval it gave before.
  EXPECT_EQ(outcome(reg->set_enabled("p.one", false)), "ok");
  EXPECT_EQ(reg->get_active("p.one").error(), PluginCallError::permission_denied("plugin is disabled"));
  EXPECT_EQ(outcome(reg->grant("p.one", false)), "ok");
  // Read from disk, since the flags would only show what the registry holds in memory. Withdrawing
  // must clear the permissions, the origins and the version in the file too.
  auto saved = plugin::parse_plugin_state_file(testing::read_file(d.plugins() / "state.json"));
  ASSERT_TRUE(saved);
  const auto& s = saved->at("p.one");
  EXPECT_TRUE(s.granted_permissions.empty() && s.granted_network.empty() && s.granted_for_version.empty());
  EXPECT_FALSE(s.enabled);

  for (auto r : {reg->set_pinned("no.such", true), reg->set_enabled("no.such", false), reg->grant("no.such", true)})
    EXPECT_EQ(outcome(r), "not found");
  EXPECT_EQ(reg->get_active("no.such").error(), PluginCallError::not_found());
}

// The state file names gone.one, which has no folder. Saves made for another plugin must carry its
// entry along, so that the decisions are still there if the folder returns.
TEST(PluginRegistry, DecisionsSurviveARestartAndVanishedFoldersKeepTheirs) {
  DataDir d;
  d.plugin("p.one", manifest_text("p.one", "1.0.0"));
  const std::string gone = R"({"gone.one": {"enabled": true, "pinned": true, "grantedForVersion": "2.0.0"}})";
  testing::write_file(d.plugins() / "state.json", gone);
  {
    // The inner block destroys this registry before the next load, so whatever the second one
    // knows must have come from the file.
    auto reg = d.load();
    ASSERT_TRUE(reg);
    EXPECT_EQ(flags(*reg, "gone.one"), "absent");
    ASSERT_EQ(outcome(reg->grant("p.one", true)), "ok");
    ASSERT_EQ(outcome(reg->set_pinned("p.one", true)), "ok");
  }
  auto reg = d.load();
  ASSERT_TRUE(reg);
  EXPECT_EQ(flags(*reg, "p.one"), "EG-P");
  auto saved = plugin::parse_plugin_state_file(testing::read_file(d.plugins() / "state.json"));
  ASSERT_TRUE(saved);
  // Two saves have rewritten the file by now. The entry keeps the three fields it was given, and
  // those the file left out hold their defaults: empty lists, false and 0.
  EXPECT_EQ(saved->at("gone.one"), (plugin::PluginState{true, true, {}, {}, "2.0.0", false, false, 0}));
  EXPECT_EQ(testing::mode_of(d.plugins() / "state.json"), 0600u);
}

// Covers an empty file, valid JSON of the wrong kind, and an object followed by stray text. In
// none of them may loading fail or overwrite the only copy of the old content.
TEST(PluginRegistry, ADamagedStateFileDisablesAllAndIsKeptAsideBeforeTheNextSave) {
  for (std::string damaged : {"", "[]", "{\"p.one\": {\"pinned\": 1}} x"}) {
    DataDir d;
    d.plugin("p.one", manifest_text("p.one", "1.0.0"));
    testing::write_file(d.plugins() / "state.json", damaged);
    // Must exist before load(), because the warning is raised while loading.
    testing::WarningLog warnings;
    auto reg = d.load();
    ASSERT_TRUE(reg);
    EXPECT_TRUE(warnings.any_starting_with("plugins/state.json unreadable (")) << damaged;
    EXPECT_EQ(flags(*reg, "p.one"), "----");
    // Loading alone leaves the damaged bytes in place; only the first save moves them.
    EXPECT_EQ(testing::read_file(d.plugins() / "state.json"), damaged);

    ASSERT_EQ(outcome(reg->set_pinned("p.one", true)), "ok");
    // The suffix is the registry's clock in whole seconds, so 1700000000123 ms gives
    // state.json.bad-1700000000. The name can be predicted because now_ms stands still during the
    // test.
    const fs::path kept = d.plugins() / ("state.json.bad-" + std::to_string(d.now_ms / 1000));
    ASSERT_TRUE(fs::exists(kept)) << damaged;
    EXPECT_EQ(testing::read_file(kept), damaged);
    auto saved = plugin::parse_plugin_state_file(testing::read_file(d.plugins() / "state.json"));
    ASSERT_TRUE(saved) << damaged;
    EXPECT_TRUE(saved->at("p.one").pinned);
  }
}

TEST(PluginRegistry, NoStateFileMeansNoWarning) {
  DataDir d;
  {
    // With the umask at 0 nothing is masked off, so the 0700 modes checked below must come from
    // the registry's own choice and not from the environment.
    testing::ScopedUmask open_mask(0);
    auto empty = d.load();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->list_infos().empty());
    // The data folder started out empty, so load() itself has made both folders.
    EXPECT_EQ(testing::mode_of(d.plugins()), 0700u);
    EXPECT_EQ(testing::mode_of(d.dir / "plugin-data"), 0700u);
  }
  d.plugin("p.one", manifest_text("p.one", "1.0.0"));
  testing::WarningLog warnings;
  auto reg = d.load();
  ASSERT_TRUE(reg);
  EXPECT_EQ(flags(*reg, "p.one"), "----");
  EXPECT_TRUE(warnings.lines().empty());
}

// A failed save is reported to the caller but the switch still takes effect in this process. The
// change then has to reach the disk with the next save that works.
TEST(PluginRegistry, ASaveThatFailsKeepsTheChangeInMemory) {
  DataDir d;
  d.plugin("p.one", manifest_text("p.one", "1.0.0"));
  auto reg = d.load();
  ASSERT_TRUE(reg);
  // A folder in the file's place: no rename lands over it, root or not.
  testing::write_file(d.plugins() / "state.json" / "inside", "x");
  auto pinned = reg->set_pinned("p.one", true);
  ASSERT_FALSE(pinned);
  EXPECT_EQ(pinned.error().code, PluginCallError::Code::Core);
  EXPECT_TRUE(pinned.error().message.starts_with("io: ")) << pinned.error().message;
  // The call returned an error, yet the pin is set in memory.
  EXPECT_EQ(flags(*reg, "p.one"), "---P");
  fs::remove_all(d.plugins() / "state.json");
  // The plugin was already off, but the call still saves, and that save carries the earlier pin to
  // disk.
  ASSERT_EQ(outcome(reg->set_enabled("p.one", false)), "ok");
  auto saved = plugin::parse_plugin_state_file(testing::read_file(d.plugins() / "state.json"));
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->at("p.one").pinned);
}

// The limit is one hour: an entry 3601 s old goes and one of exactly 3600 s stays. A time in the
// future, as after a clock change, doesn't count as old.
TEST(PluginRegistry, TheSweepDropsOnlyStaleStagingEntries) {
  DataDir d;
  const fs::path staging = d.plugins() / ".staging";
  testing::write_file(staging / "old" / "f", "x");
  testing::write_file(staging / "fresh" / "f", "x");
  testing::write_file(staging / "future" / "f", "x");
  testing::write_file(d.dir / "outside" / "keep", "x");
  // A stale link must be removed as a link. Following it would delete the folder outside the
  // staging area, which the last line of the test checks.
  fs::create_directory_symlink(d.dir / "outside", staging / "old-link");
  const std::int64_t now_s = d.now_ms / 1000;
  // Called only after the folders are filled, because adding an entry to a folder renews its
  // modification time. AT_SYMLINK_NOFOLLOW sets the link's own times; without it the link's target
  // would be aged instead.
  auto touch = [](const fs::path& p, std::int64_t s) {
    struct timespec t[2] = {{s, 0}, {s, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << p;
  };
  touch(staging / "old", now_s - 3601);
  touch(staging / "old-link", now_s - 3601);
  touch(staging / "fresh", now_s - 3600);
  touch(staging / "future", now_s + 100000);
  auto reg = d.load();
  ASSERT_TRUE(reg);
  EXPECT_EQ(testing::names_in(staging), (std::vector<std::string>{"fresh", "future"}));
  EXPECT_TRUE(fs::exists(d.dir / "outside" / "keep"));
}

}  // namespace
}  // namespace marlun

namespace marlun {
namespace {

// Adds a loaded registry and a supply of packages to the data folder. The registry is a member of
// the derived struct, so it is destroyed before the base's temporary folder and clock that it
// uses.
struct Install : DataDir {
  std::unique_ptr<PluginRegistry> reg;
  int packages = 0;
  Install() { reg = load(); }
  // A package folder of its own for each call, outside the data folder.
  fs::path package(const std::string& manifest, const std::string& top = "") {
    const fs::path src = dir / ("pkg" + std::to_string(packages++));
    const fs::path folder = top.empty() ? src : src / top;
    testing::write_file(folder / "index.html", "<p>v</p>");
    testing::write_file(folder / "marlun-plugin.json", manifest);
    return src;
  }
  // The staging folder may not have been made yet, which counts as nothing left.
  std::vector<std::string> staging_left() const {
    const fs::path root = plugins() / ".staging";
    return fs::exists(root) ? testing::names_in(root) : std::vector<std::string>{};
  }
};

TEST(PluginInstall, StagedThenCommittedWithItsState) {
  Install in;
  // The files sit inside p-one-1.0.0, so staging has to find the manifest one level down.
  auto preview = in.reg->stage(in.package(manifest_text("p.one", "1.0.0"), "p-one-1.0.0"));
  ASSERT_TRUE(preview) << plugin::format_plugin_call_error(preview.error());
  EXPECT_EQ(preview->staging_id.size(), 32u);
  EXPECT_EQ(preview->manifest.version, "1.0.0");
  EXPECT_FALSE(preview->replaces_version);
  EXPECT_EQ(in.staging_left().size(), 1u);

  auto info = in.reg->commit(preview->staging_id, false);
  ASSERT_TRUE(info) << plugin::format_plugin_call_error(info.error());
  EXPECT_EQ(info->dir, in.plugins() / "p.one");
  EXPECT_FALSE(info->granted || info->enabled);
  EXPECT_EQ(testing::read_file(in.plugins() / "p.one" / "index.html"), "<p>v</p>");
  EXPECT_TRUE(in.staging_left().empty());
  // The install time comes from the clock passed to load(), so it can be compared exactly.
  EXPECT_EQ(in.reg->states_for_test().at("p.one").installed_at_ms, in.now_ms);
  // One staging folder serves one commit.
  EXPECT_EQ(in.reg->commit(preview->staging_id, true).error(), PluginCallError::not_found());
}

// Three versions in a row. The commits for 1.1.0 and 1.2.0 pass grant as false, which must not
// withdraw an approval that still covers the new manifest, nor extend it to one that asks for
// more.
TEST(PluginInstall, AnUpdateKeepsWhatStillCoversItAndAsksForTheRest) {
  Install in;
  auto first = in.reg->stage(in.package(manifest_text("p.one", "1.0.0")));
  ASSERT_TRUE(first);
  ASSERT_TRUE(in.reg->commit(first->staging_id, true));
  ASSERT_EQ(outcome(in.reg->set_pinned("p.one", true)), "ok");

  auto same = in.reg->stage(in.package(manifest_text("p.one", "1.1.0")));
  ASSERT_TRUE(same);
  EXPECT_EQ(same->replaces_version, "1.0.0");
  ASSERT_TRUE(in.reg->commit(same->staging_id, false));
  EXPECT_EQ(flags(*in.reg, "p.one"), "EG-P");
  // The approval is carried forward to the new version, though nobody was asked again.
  EXPECT_EQ(in.reg->states_for_test().at("p.one").granted_for_version, "1.1.0");

  auto more = in.reg->stage(in.package(manifest_text("p.one", "1.2.0", R"("permissions": ["items.read"])")));
  ASSERT_TRUE(more);
  ASSERT_TRUE(in.reg->commit(more->staging_id, false));
  EXPECT_EQ(flags(*in.reg, "p.one"), "--RP");
  // Stays at 1.1.0, the last version the approval covered. The pin is no part of the approval and
  // survives, as the P in the flags shows.
  EXPECT_EQ(in.reg->states_for_test().at("p.one").granted_for_version, "1.1.0");
  EXPECT_EQ(in.reg->get_info("p.one")->manifest.version, "1.2.0");
  // The exact listing shows that no folder of a replaced version is left behind. The staging
  // folder itself stays, and so does the lock file.
  EXPECT_EQ(testing::names_in(in.plugins()),
            (std::vector<std::string>{".staging", "p.one", "state.json", "state.json.lock"}));
}

// What is committed must be exactly what was previewed. Each case changes the staged copy between
// the two calls in a different way: content, an extra file, the manifest, or a symlink.
TEST(PluginInstall, APackageChangedAfterTheCheckIsRefusedAndGone) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> change;
  } cases[] = {
      {"page edited", [](const fs::path& f) { testing::write_file(f / "index.html", "<script>x</script>"); }},
      {"file added", [](const fs::path& f) { testing::write_file(f / "extra.js", "x"); }},
      {"manifest edited",
       [](const fs::path& f) { testing::write_file(f / "marlun-plugin.json", manifest_text("p.one", "9.0.0")); }},
      {"link added", [](const fs::path& f) { fs::create_symlink("/etc/passwd", f / "p"); }},
  };
  for (const auto& c : cases) {
    Install in;
    auto preview = in.reg->stage(in.package(manifest_text("p.one", "1.0.0")));
    ASSERT_TRUE(preview) << c.name;
    c.change(in.plugins() / ".staging" / preview->staging_id);
    // Passing grant as true makes no difference; the change is still refused, and the staged copy
    // is thrown away so that it can't be tried again.
    auto info = in.reg->commit(preview->staging_id, true);
    ASSERT_FALSE(info) << c.name;
    EXPECT_EQ(info.error(), PluginCallError::invalid("package changed after the check")) << c.name;
    EXPECT_TRUE(in.staging_left().empty()) << c.name;
    EXPECT_FALSE(fs::exists(in.plugins() / "p.one")) << c.name;
  }
}

TEST(PluginInstall, AFailedStagingLeavesNothing) {
  Install in;
  const fs::path bad = in.package("{");
  const fs::path none = in.dir / "empty-pkg";
  // Two folders at the top and a manifest in neither, so there is no package to be found.
  fs::create_directories(none / "a");
  fs::create_directories(none / "b");
  // Points at the package with the broken manifest. The expected error names the symlink, so the
  // link is refused before what it points to is judged.
  fs::create_symlink(bad, in.dir / "link-pkg");
  for (const auto& [source, text] :
       std::vector<std::pair<fs::path, std::string>>{{none, "invalid: marlun-plugin.json not found in the package"},
                                                     {in.dir / "link-pkg", "invalid: the package is a symlink"},
                                                     {in.dir / "missing", "not found"}}) {
    auto r = in.reg->stage(source);
    ASSERT_FALSE(r) << source;
    EXPECT_EQ(plugin::format_plugin_call_error(r.error()), text);
  }
  EXPECT_FALSE(in.reg->stage(bad));
  EXPECT_TRUE(in.staging_left().empty());
}

TEST(PluginInstall, AStagedInstallThatWasSweptCannotBeCommitted) {
  Install in;
  auto preview = in.reg->stage(in.package(manifest_text("p.one", "1.0.0")));
  ASSERT_TRUE(preview);
  // Staged folders carry real file times, so moving the registry's clock on by 3601 s makes the
  // first one stale without waiting.
  in.now_ms += 3601'000;
  auto later = in.reg->stage(in.package(manifest_text("p.two", "1.0.0")));
  ASSERT_TRUE(later);
  EXPECT_EQ(in.reg->commit(preview->staging_id, true).error(), PluginCallError::not_found());
  in.reg->cancel(later->staging_id);
  // An unknown id has nothing to remove and must not disturb the test's final state.
  in.reg->cancel("no-such-id");
  EXPECT_TRUE(in.staging_left().empty());
}

// A folder where the lock file goes: every save fails before it reads or
// writes state.json, until the folder is gone again.
class BlockedSaves {
 public:
  // The lock file left by earlier saves has to go first, since a folder can't be created over a
  // file. A folder in its place can't be opened for writing, even by root.
  explicit BlockedSaves(const fs::path& plugins) : lock_(plugins / "state.json.lock") {
    fs::remove(lock_);
    fs::create_directory(lock_);
  }
  ~BlockedSaves() { fs::remove_all(lock_); }

 private:
  fs::path lock_;
};

// Each change is made while saves are blocked, then checked at four points: in memory, after
// another plugin's save, after a restart, and after installing again. Merging the old file back in
// must not bring back the state from before the change.
TEST(PluginInstall, AChangeWhoseSaveFailedIsNeitherUndoneNorRevivedByTheNextSave) {
  using Change = std::function<std::expected<void, PluginCallError>(PluginRegistry&)>;
  struct Case {
    std::string name;
    bool granted_at_install;
    Change change;
    std::string after;      // p.one's flags once the change failed to save
    std::string reinstall;  // and once installed again with grant false
  } cases[] = {
      {"pin", false, [](PluginRegistry& r) { return r.set_pinned("p.one", true); }, "---P", "---P"},
      {"withdrawal", true, [](PluginRegistry& r) { return r.grant("p.one", false); }, "----", "----"},
      {"uninstall", true, [](PluginRegistry& r) { return r.remove_installed("p.one"); }, "absent", "----"},
  };
  for (const Case& c : cases) {
    Install in;
    // p.one takes the change under test; p.two exists only to cause a later save that has nothing
    // to do with p.one.
    for (const auto& [id, grant] : {std::pair{"p.one", c.granted_at_install}, std::pair{"p.two", false}}) {
      auto staged = in.reg->stage(in.package(manifest_text(id, "1.0.0")));
      ASSERT_TRUE(staged) << c.name;
      ASSERT_TRUE(in.reg->commit(staged->staging_id, grant)) << c.name;
    }
    {
      BlockedSaves blocked(in.plugins());
      // rfind with position 0 can only match at the start, so a result of 0 means the text begins
      // with this prefix.
      EXPECT_EQ(outcome(c.change(*in.reg)).rfind("core: io: ", 0), 0u) << c.name;
    }
    EXPECT_EQ(flags(*in.reg, "p.one"), c.after) << c.name;
    // Another plugin's save re-reads the file, which still holds the old state.
    ASSERT_EQ(outcome(in.reg->set_pinned("p.two", true)), "ok") << c.name;
    EXPECT_EQ(flags(*in.reg, "p.one"), c.after) << c.name;
    // A fresh registry knows only the file, so this shows that p.two's save also wrote the pending
    // change to p.one.
    auto restarted = in.load();
    ASSERT_TRUE(restarted);
    EXPECT_EQ(flags(*restarted, "p.one"), c.after) << c.name;
    EXPECT_EQ(flags(*restarted, "p.two"), "---P") << c.name;
    if (c.after == "----") {
      auto active = restarted->get_active("p.one");
      ASSERT_FALSE(active) << c.name;
      EXPECT_EQ(active.error(), PluginCallError::permission_denied("plugin permissions are not approved"));
    }

    auto again = in.reg->stage(in.package(manifest_text("p.one", "1.0.0")));
    ASSERT_TRUE(again) << c.name;
    // For the uninstall case this is the risk that matters: p.one was once approved, and a new
    // install without a grant must not inherit that. For the pin case the folder is still there,
    // so this is an update and the pin stays.
    auto info = in.reg->commit(again->staging_id, false);
    ASSERT_TRUE(info) << c.name;
    EXPECT_FALSE(info->granted || info->enabled) << c.name;
    EXPECT_EQ(flags(*in.reg, "p.one"), c.reinstall) << c.name;
    EXPECT_EQ(flags(*in.load(), "p.one"), c.reinstall) << c.name;
  }
}

// Two registries over one folder stand for the two processes. Each has its own memory, so they can
// learn of each other's changes only through the file when they save.
TEST(PluginInstall, TwoProcessesOnOneFolderKeepEachOthersChanges) {
  Install in;
  for (const char* id : {"p.one", "p.two"}) {
    auto staged = in.reg->stage(in.package(manifest_text(id, "1.0.0")));
    ASSERT_TRUE(staged);
    ASSERT_TRUE(in.reg->commit(staged->staging_id, true));
  }
  // Loaded before the changes below, so its memory starts out behind. Its save for p.two must pick
  // up the other's pin on p.one and not write the old value back.
  auto other = in.load();
  ASSERT_TRUE(other);
  ASSERT_EQ(outcome(in.reg->set_pinned("p.one", true)), "ok");
  ASSERT_EQ(outcome(other->grant("p.two", false)), "ok");
  EXPECT_EQ(flags(*other, "p.one"), "EG-P");
  ASSERT_EQ(outcome(in.reg->set_enabled("p.one", false)), "ok");
  // The same in the other direction: saving p.one's switch brought in the withdrawal of p.two.
  EXPECT_EQ(flags(*in.reg, "p.two"), "----");
  EXPECT_EQ(flags(*in.load(), "p.one"), "-G-P");
  EXPECT_EQ(flags(*in.load(), "p.two"), "----");
}

// An update moves the old folder aside as .replaced-<id> and then moves the new one in. The test
// plants by hand what a stop between or after those moves would leave.
TEST(PluginInstall, ARestartAfterACrashBetweenTheMovesFindsOneVersion) {
  // The old version kept aside, the new one not yet in place: it goes back.
  DataDir d;
  d.plugin(".replaced-p.one", manifest_text("p.one", "1.0.0"));
  auto reg = d.load();
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->get_info("p.one")->manifest.version, "1.0.0");
  EXPECT_FALSE(fs::exists(plugin::replaced_plugin_path(d.plugins(), "p.one")));
  // Both there: the new one stays, the kept one goes.
  d.plugin(".replaced-p.one", manifest_text("p.one", "0.9.0"));
  // Different versions on the two sides tell which folder won: 2.0.0 must remain and 0.9.0 must
  // go.
  d.plugin("p.one", manifest_text("p.one", "2.0.0"));
  reg = d.load();
  ASSERT_TRUE(reg);
  EXPECT_EQ(reg->get_info("p.one")->manifest.version, "2.0.0");
  EXPECT_FALSE(fs::exists(plugin::replaced_plugin_path(d.plugins(), "p.one")));
}

}  // namespace
}  // namespace marlun
