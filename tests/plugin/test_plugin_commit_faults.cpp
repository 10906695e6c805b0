// Installs that fail or die half way, and uninstalls: a plugin is always there
// in its old or its new version, never neither, and an uninstall takes its
// folder, its storage and its state and nothing outside them.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/json/writer.hpp"
#include "plugin/registry.hpp"
#include "tests/support/self_child.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/unprivileged.hpp"

namespace marlun {
namespace {

namespace fs = std::filesystem;
using plugin::PluginCallError;
using plugin::PluginRegistry;

std::string manifest_text(const std::string& id, const std::string& version) {
  return R"({"manifestVersion": 1, "id": ")" + id + R"(", "name": "N", "version": ")" + version +
         R"(", "window": {"entry": "index.html"}})";
}

struct Data {
  testing::TempDir dir;
  int packages = 0;
  fs::path plugins() const { return dir / "plugins"; }
  std::unique_ptr<PluginRegistry> load() {
    auto reg = PluginRegistry::load(dir.path());
    EXPECT_TRUE(reg) << (reg ? "" : plugin::format_plugin_call_error(reg.error()));
    return reg ? std::move(*reg) : nullptr;
  }
  fs::path package(const std::string& id, const std::string& version) {
    const fs::path src = dir / ("pkg" + std::to_string(packages++));
    testing::write_file(src / "index.html", "<p>" + version + "</p>");
    testing::write_file(src / "marlun-plugin.json", manifest_text(id, version));
    return src;
  }
  // Installs 1.0.0 of p.one, granted.
  void install_old(PluginRegistry& reg) {
    auto staged = reg.stage(package("p.one", "1.0.0"));
    ASSERT_TRUE(staged);
    ASSERT_TRUE(reg.commit(staged->staging_id, true));
  }
  std::string installed_version() const {
    const fs::path page = plugins() / "p.one" / "index.html";
    return fs::exists(page) ? testing::read_file(page) : "none";
  }
  bool staging_empty() const {
    const fs::path root = plugins() / ".staging";
    return !fs::exists(root) || fs::is_empty(root);
  }
};

std::string outcome(const std::expected<void, PluginCallError>& r) {
  return r ? "ok" : plugin::format_plugin_call_error(r.error());
}

TEST(PluginCommitFaults, AFailedMoveKeepsTheOldVersionInPlace) {
  // Which renames of the commit fail (1: old version aside, 2: new one in,
  // 3: old one back), and what a restart then finds.
  struct Case {
    std::vector<int> failing;
    std::string after_commit, after_restart;
  } cases[] = {
      {{1}, "<p>1.0.0</p>", "<p>1.0.0</p>"},
      {{2}, "<p>1.0.0</p>", "<p>1.0.0</p>"},
      // Putting it back fails too: it waits aside, and the next load restores it.
      {{2, 3}, "none", "<p>1.0.0</p>"},
      {{}, "<p>2.0.0</p>", "<p>2.0.0</p>"},
  };
  for (const Case& c : cases) {
    Data d;
    auto reg = d.load();
    d.install_old(*reg);
    auto staged = reg->stage(d.package("p.one", "2.0.0"));
    ASSERT_TRUE(staged);
    int calls = 0;
    reg->set_rename_for_test([&](const char* from, const char* to) {
      ++calls;
      if (std::find(c.failing.begin(), c.failing.end(), calls) != c.failing.end()) {
        errno = EXDEV;
        return -1;
      }
      return ::rename(from, to);
    });
    auto committed = reg->commit(staged->staging_id, true);
    EXPECT_EQ(committed.has_value(), c.failing.empty());
    if (!committed) {
      EXPECT_EQ(plugin::format_plugin_call_error(committed.error()).rfind("core: io: ", 0), 0u);
    }
    EXPECT_EQ(d.installed_version(), c.after_commit) << c.failing.size();
    EXPECT_TRUE(d.staging_empty());
    reg.reset();
    reg = d.load();
    EXPECT_EQ(d.installed_version(), c.after_restart) << c.failing.size();
    EXPECT_EQ(reg->get_info("p.one")->granted, true);
    EXPECT_FALSE(fs::exists(plugin::replaced_plugin_path(d.plugins(), "p.one")));
  }
}

// Stages the package args[1] in the data folder args[0] and commits it,
// stopping for good right after the rename numbered args[2] of the commit,
// which it says on descriptor 3.
MARLUN_CHILD_ROLE(commit_until_a_rename) {
  const int kill_after = std::stoi(args.at(2));
  auto reg = PluginRegistry::load(args.at(0));
  if (!reg) return 2;
  auto staged = (*reg)->stage(args.at(1));
  if (!staged) return 3;
  int calls = 0;
  (*reg)->set_rename_for_test([&](const char* from, const char* to) {
    const int r = ::rename(from, to);
    if (++calls == kill_after) {
      (void)::write(3, "x", 1);
      for (;;) ::pause();
    }
    return r;
  });
  (void)(*reg)->commit(staged->staging_id, true);
  return 4;  // never reached before the kill
}

// Stages the package args[1] in the data folder args[0] and then waits, as an
// instance whose user has not yet answered; it says the staging id on descriptor 3.
MARLUN_CHILD_ROLE(stage_and_wait) {
  auto reg = PluginRegistry::load(args.at(0));
  if (!reg) return 2;
  auto staged = (*reg)->stage(args.at(1));
  if (!staged) return 3;
  (void)::write(3, staged->staging_id.data(), staged->staging_id.size());
  for (;;) ::pause();
}

TEST(PluginCommitFaults, KilledDuringTheCommitARestartFindsOneVersion) {
  // The process is killed right after the given rename of the commit.
  for (int kill_after : {1, 2}) {
    Data d;
    {
      auto reg = d.load();
      d.install_old(*reg);
    }
    const fs::path package = d.package("p.one", "2.0.0");
    auto ready = testing::Pipe::make();
    ASSERT_TRUE(ready);
    testing::Child child = testing::start_child_role(
        "commit_until_a_rename", {d.dir.path().string(), package.string(), std::to_string(kill_after)},
        {.pass_fds = {ready->write.get()}, .what = "the commit stopped after rename " + std::to_string(kill_after)});
    ASSERT_TRUE(child.started()) << child.error();
    ready->write.reset();
    char byte = 0;
    const testing::ReadBy r =
        testing::read_by(ready->read.get(), &byte, 1, testing::SpawnClock::now() + std::chrono::minutes(1));
    auto ended = child.kill();
    ASSERT_TRUE(ended) << ended.error();
    ASSERT_FALSE(r.late) << child.what() << " did not reach its rename within a minute";
    ASSERT_EQ(r.got, 1u) << "the child " << ended->text() << " before its commit";
    ASSERT_TRUE(ended->killed_by(SIGKILL));
    // On disk now: after move 1 neither version is under its name.
    if (kill_after == 1) {
      EXPECT_EQ(d.installed_version(), "none");
    }

    auto reg = d.load();
    ASSERT_TRUE(reg);
    const std::string found = d.installed_version();
    EXPECT_TRUE(found == (kill_after == 1 ? "<p>1.0.0</p>" : "<p>2.0.0</p>")) << kill_after << ": " << found;
    ASSERT_TRUE(reg->get_info("p.one"));
    EXPECT_FALSE(reg->get_info("p.one")->error);
    EXPECT_FALSE(fs::exists(plugin::replaced_plugin_path(d.plugins(), "p.one")));
  }
}

// A process that stages a package and then waits, as an instance whose user
// has not yet answered: killed when the test is done with it, or fails
// before that. Its staging id, empty when it did not stage.
struct Waiting {
  testing::Child child;
  std::string staging_id;
  Waiting(Data& d, const fs::path& package) {
    auto ready = testing::Pipe::make();
    if (!ready) return;
    child = testing::start_child_role("stage_and_wait", {d.dir.path().string(), package.string()},
                                      {.pass_fds = {ready->write.get()}, .what = "the install of " + package.string()});
    ready->write.reset();
    std::string id(32, '\0');
    const testing::ReadBy r =
        testing::read_by(ready->read.get(), id.data(), id.size(), testing::SpawnClock::now() + std::chrono::minutes(1));
    if (r.got == id.size()) staging_id = id;
  }
  void kill() {
    auto ended = child.kill();
    if (!ended) ADD_FAILURE() << ended.error();
  }
};

TEST(PluginStagingSweep, AKilledInstallsFolderGoesAtStartUpWhileARunningOnesStays) {
  Data d;
  const fs::path root = d.plugins() / ".staging";
  // This process's own install, waiting for its user.
  auto here = d.load();
  auto own = here->stage(d.package("p.three", "1.0.0"));
  ASSERT_TRUE(own);
  // Another instance's, and one whose instance was killed after staging.
  Waiting running(d, d.package("p.one", "1.0.0"));
  ASSERT_FALSE(running.staging_id.empty()) << "the running instance did not stage";
  Waiting killed(d, d.package("p.two", "1.0.0"));
  ASSERT_FALSE(killed.staging_id.empty()) << "the killed instance did not stage";
  killed.kill();
  ASSERT_TRUE(fs::exists(root / killed.staging_id));

  auto started = d.load();
  ASSERT_TRUE(started);
  std::vector<std::string> expected{running.staging_id, own->staging_id};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(testing::names_in(root), expected);
  EXPECT_TRUE(fs::exists(root / running.staging_id / "marlun-plugin.json"));
  EXPECT_TRUE(here->commit(own->staging_id, false));

  // Once that instance is gone too, so is its folder.
  running.kill();
  started = d.load();
  EXPECT_TRUE(d.staging_empty());
}

TEST(PluginUninstall, TheFolderStorageAndStateGoAndAReinstallStartsAfresh) {
  Data d;
  auto reg = d.load();
  d.install_old(*reg);
  ASSERT_TRUE(plugin::plugin_storage_set(reg->kv_for("p.one"), "k", json::Value(1)));
  ASSERT_TRUE(reg->set_pinned("p.one", true));
  ASSERT_TRUE(fs::exists(d.dir / "plugin-data" / "p.one" / "kv.json"));

  EXPECT_EQ(outcome(reg->remove_installed("p.one")), "ok");
  EXPECT_FALSE(fs::exists(d.plugins() / "p.one"));
  EXPECT_FALSE(fs::exists(d.dir / "plugin-data" / "p.one"));
  EXPECT_FALSE(reg->get_info("p.one"));
  EXPECT_EQ(testing::read_file(d.plugins() / "state.json"), "{}");
  EXPECT_EQ(outcome(reg->remove_installed("p.one")), "not found");

  auto staged = reg->stage(d.package("p.one", "1.0.0"));
  ASSERT_TRUE(staged);
  auto info = reg->commit(staged->staging_id, false);
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->granted || info->enabled || info->pinned);
  EXPECT_EQ(plugin::format_plugin_call_error(reg->get_active("p.one").error()),
            "permission denied: plugin permissions are not approved");
  EXPECT_EQ(json::to_text(*plugin::plugin_storage_get(reg->kv_for("p.one"), "k")), "null");
}

TEST(PluginUninstall, BadIdsBrokenManifestsAndLinksInsteadOfFolders) {
  Data d;
  auto reg = d.load();
  EXPECT_EQ(outcome(reg->remove_installed("AB")), "invalid: bad plugin id \"AB\"");
  EXPECT_EQ(outcome(reg->remove_installed("p.none")), "not found");

  // A plugin whose manifest does not load is still installed and can go.
  testing::write_file(d.plugins() / "p.bad" / "marlun-plugin.json", "{");
  // Its storage folder is a link to a folder outside: the link goes, what it
  // points to stays.
  testing::write_file(d.dir / "outside" / "keep.txt", "keep");
  fs::create_directories(d.dir / "plugin-data");
  fs::create_directory_symlink(d.dir / "outside", d.dir / "plugin-data" / "p.bad");
  reg->rescan();
  ASSERT_TRUE(reg->get_info("p.bad"));
  ASSERT_TRUE(reg->get_info("p.bad")->error);
  EXPECT_EQ(outcome(reg->remove_installed("p.bad")), "ok");
  EXPECT_FALSE(fs::exists(fs::symlink_status(d.dir / "plugin-data" / "p.bad")));
  EXPECT_EQ(testing::read_file(d.dir / "outside" / "keep.txt"), "keep");
  EXPECT_FALSE(reg->get_info("p.bad"));
}

TEST(PluginUninstall, AFailedDeletionKeepsTheEntryAndState) {
  MARLUN_RUN_UNPRIVILEGED();
  Data d;
  auto reg = d.load();
  d.install_old(*reg);
  fs::create_directories(d.plugins() / "p.one" / "sub");
  testing::write_file(d.plugins() / "p.one" / "sub" / "f", "x");
  ::chmod((d.plugins() / "p.one" / "sub").c_str(), 0500);
  EXPECT_EQ(outcome(reg->remove_installed("p.one")).rfind("core: io: ", 0), 0u);
  ::chmod((d.plugins() / "p.one" / "sub").c_str(), 0700);
  EXPECT_TRUE(reg->get_info("p.one"));
  EXPECT_TRUE(reg->states_for_test().contains("p.one"));
}

}  // namespace
}  // namespace marlun
