// A library whose file is damaged opens with a word to the user: the quick
// check after the opening finds generated damage, keeps it on the session for
// a page that asks, tells every page with the newest backup, and writes one
// line to the standard error stream; a whole library says nothing.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/commands/libraries/library_commands.hpp"
#include "tests/app/test_app.hpp"
#include "tests/support/damaged_library.hpp"
#include "tests/support/diag_lines.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::testing {
namespace {

namespace fs = std::filesystem;

struct Checked {
  std::string asked_before;
  std::string asked_after;
  std::vector<std::string> events;
  std::string err;
};

Checked check(const fs::path& path) {
  auto db = open_library(path);
  EXPECT_TRUE(db) << db.error().display();
  if (!db) return {};
  TestApp app;
  app.register_state(test_session(*db));
  Checked out;
  out.asked_before = app.call("library_damage");
  marlun::testing::DiagLines lines;
  app::check_opened_library(app.app, app.state()->session());
  EXPECT_TRUE(app.app.jobs().wait_idle(std::chrono::seconds(20)));
  out.err = lines.stderr_text();
  for (const auto& e : app.events()) out.events.push_back(e.name + " " + e.payload);
  out.asked_after = app.call("library_damage");
  return out;
}

TEST(LibraryDamage, ADamagedLibraryIsToldWithItsNewestBackupAndAWholeOneSaysNothing) {
  TempDir dir;
  const fs::path path = dir / "Cưới.sqlite";
  const auto [page_size, page_count] = make_library(path);
  ASSERT_GT(page_count, 40);

  const Checked whole = check(path);
  EXPECT_EQ(whole.asked_before, "ok null");
  EXPECT_EQ(whole.asked_after, "ok null");
  EXPECT_TRUE(whole.events.empty());
  EXPECT_EQ(whole.err, "");

  const fs::path backup = dir / "backup-v6-2026-05-01" / "Cưới.sqlite";
  fs::create_directories(backup.parent_path());
  fs::copy_file(path, backup);
  write_garbage(path, page_size, page_count / 2, 10, 7);
  const Checked damaged = check(path);
  EXPECT_EQ(damaged.asked_before, "ok null") << "nothing is known before the check";
  ASSERT_EQ(damaged.events.size(), 1u);
  EXPECT_TRUE(damaged.events[0].starts_with(
      fmt::format(R"(library-damaged {{"key":"00000000000000aa","name":"Test","path":"{}","detail":")", path.string())))
      << damaged.events[0];
  EXPECT_TRUE(damaged.events[0].ends_with(fmt::format(R"(","backup":"{}"}})", backup.string()))) << damaged.events[0];
  EXPECT_EQ("ok " + damaged.events[0].substr(std::string("library-damaged ").size()), damaged.asked_after)
      << "a page that asks later learns the same";
  EXPECT_TRUE(damaged.err.starts_with(fmt::format("[library] library damaged: {}: ", path.string()))) << damaged.err;
  EXPECT_TRUE(damaged.err.ends_with(fmt::format("; newest backup: {}\n", backup.string()))) << damaged.err;
  EXPECT_EQ(std::count(damaged.err.begin(), damaged.err.end(), '\n'), 1);

  // Without a backup the pages are told there is none.
  fs::remove_all(backup.parent_path());
  const Checked alone = check(path);
  ASSERT_EQ(alone.events.size(), 1u);
  EXPECT_TRUE(alone.events[0].ends_with(R"(","backup":null})")) << alone.events[0];
}

}  // namespace
}  // namespace marlun::testing
