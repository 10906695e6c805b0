// Every settings file that is kept aside when damaged follows one rule: the
// copy is "<name>.bad-<unix seconds>", then "-2", "-3", ..., and never
// replaces a copy kept before, even one kept in the same second.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/commands/collect/collect_commands.hpp"
#include "app/commands/drive/drive_history.hpp"
#include "app/commands/ingest/ingest_settings.hpp"
#include "app/runtime/library_registry.hpp"
#include "collect/auth.hpp"
#include "core/base/wall_clock.hpp"
#include "plugin/registry.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using marlun::testing::read_file;
using marlun::testing::TempDir;
using marlun::testing::write_file;

// One kind of settings file: where it lies in the data folder, two damaged
// texts it rejects, and the save that reads it first (at the given time).
struct Kind {
  const char* name;
  fs::path file;
  std::string damaged[2];
  std::function<void(const fs::path& data, std::int64_t now_ms)> save;
};

std::vector<Kind> kinds() {
  return {
      {"libraries.json",
       "libraries.json",
       {"{\"current\":", "[]"},
       [](const fs::path& data, std::int64_t now_ms) {
         auto change = RegistryChange::begin(data, [now_ms] { return now_ms; });
         ASSERT_TRUE(change) << change.error();
         auto committed = change->commit();
         ASSERT_TRUE(committed) << committed.error();
       }},
      {"drive-history.json",
       "drive-history.json",
       {"oops", R"([{"name":"n"}])"},
       [](const fs::path& data, std::int64_t now_ms) {
         auto appended = append_drive_history(data, HistoryEntry{"album", "https://x", 1, 2}, now_ms);
         ASSERT_TRUE(appended) << appended.error();
       }},
      {"collect-dirs.json",
       "collect-dirs.json",
       {"not json", "{\"k\": \"7\"}"},
       [](const fs::path& data, std::int64_t now_ms) {
         auto saved = save_collect_dir_choice(data, "0123456789abcdef", 7, now_ms);
         ASSERT_TRUE(saved) << saved.error();
       }},
      {"collect-tokens.json",
       collect::kTokensFileName,
       {"{\"version\":1,\"tokens\":[oops", "[]"},
       [](const fs::path& data, std::int64_t now_ms) {
         auto written =
             collect::write_token_file(data / collect::kTokensFileName, {{std::string(64, 'a'), "Firefox", 1}}, now_ms);
         ASSERT_TRUE(written) << written.error();
       }},
      {"plugins/state.json",
       "plugins/state.json",
       {"", "{\"p.one\": {\"pinned\": 1}}"},
       [](const fs::path& data, std::int64_t now_ms) {
         write_file(data / "plugins/p.one/index.html", "<p>hi</p>");
         write_file(data / "plugins/p.one/marlun-plugin.json",
                    R"({"manifestVersion": 1, "id": "p.one", "name": "N", "version": "1.0.0",)"
                    R"( "window": {"entry": "index.html"}})");
         auto reg = plugin::PluginRegistry::load(data, [now_ms] { return now_ms; });
         ASSERT_TRUE(reg);
         ASSERT_TRUE((*reg)->set_pinned("p.one", true));
       }},
      {"ingest settings.json",
       "ingest/settings.json",
       {"{not json", "[1]"},
       [](const fs::path& data, std::int64_t now_ms) {
         std::mutex settings_lock;
         update_ingest_settings(
             settings_lock, data / "ingest", [](IngestSettings&) {}, now_ms);
       }},
  };
}

std::vector<std::string> kept_names(const fs::path& folder, const std::string& file_name) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(file_name + ".bad")) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(KeptAside, TwoDamagedReadsInOneSecondKeepBothCopies) {
  // The start of a second a little in the past, so the plugins' sweep of old
  // staging folders sees an ordinary time.
  const std::int64_t second = system_unix_ms() / 1000 - 5;
  const std::string bad = ".bad-" + std::to_string(second);
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    TempDir tmp;
    const fs::path file = tmp / kind.file;
    const std::string name = file.filename().string();
    write_file(file, kind.damaged[0]);
    kind.save(tmp.path(), second * 1000 + 100);
    write_file(file, kind.damaged[1]);
    kind.save(tmp.path(), second * 1000 + 900);

    EXPECT_EQ(kept_names(file.parent_path(), name), (std::vector<std::string>{name + bad, name + bad + "-2"}));
    EXPECT_EQ(read_file(file.parent_path() / (name + bad)), kind.damaged[0]);
    EXPECT_EQ(read_file(file.parent_path() / (name + bad + "-2")), kind.damaged[1]);
    // The file itself was written whole again: read once more, nothing is kept.
    kind.save(tmp.path(), second * 1000 + 950);
    EXPECT_EQ(kept_names(file.parent_path(), name).size(), 2u);
  }
}

TEST(KeptAside, ANameTakenBySomethingElseIsPassedOver) {
  const std::int64_t second = system_unix_ms() / 1000 - 5;
  const std::string bad = ".bad-" + std::to_string(second);
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    TempDir tmp;
    const fs::path file = tmp / kind.file;
    const fs::path folder = file.parent_path();
    const std::string name = file.filename().string();
    // A copy the user kept by hand, and a folder, under the first two names.
    write_file(folder / (name + bad), "the user's own");
    fs::create_directory(folder / (name + bad + "-2"));
    write_file(file, kind.damaged[0]);
    kind.save(tmp.path(), second * 1000);
    EXPECT_EQ(read_file(folder / (name + bad)), "the user's own");
    EXPECT_TRUE(fs::is_directory(folder / (name + bad + "-2")));
    EXPECT_EQ(read_file(folder / (name + bad + "-3")), kind.damaged[0]);
  }
}

}  // namespace
}  // namespace marlun::app
