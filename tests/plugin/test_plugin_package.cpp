// Folder packages copied into a staging folder: the file and byte budget at
// and past its limits, links, special files and bad names refused, and the
// plugin folder found at the top or one level down only.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "plugin/package.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun {
namespace {

namespace fs = std::filesystem;
using plugin::PluginCallError;

// A package folder and a plugins folder side by side in one temporary folder. Tests fill source()
// first, then call copy(), and look into staged afterwards.
struct Package {
  testing::TempDir dir;
  fs::path source() const { return dir / "package"; }
  fs::path staging_root() const { return dir / "plugins" / ".staging"; }
  // Each call gets a new staging folder and a new budget. seen, if given, receives the budget even
  // when the copy is refused, but not when the staging folder could not be made.
  std::string copy(plugin::PackageBudget* seen = nullptr) {
    fs::create_directories(source());
    auto staging = plugin::make_staging_folder(staging_root());
    if (!staging) return plugin::format_plugin_call_error(staging.error());
    staged = staging->path;
    plugin::PackageBudget budget;
    auto r = plugin::copy_plugin_folder_tree(source(), staged, budget);
    if (seen) *seen = budget;
    return r ? "copied" : plugin::format_plugin_call_error(r.error());
  }
  fs::path staged;
};

TEST(PluginPackage, TheStagingFolderIsPrivateAndRandomlyNamed) {
  Package p;
  auto a = plugin::make_staging_folder(p.staging_root());
  auto b = plugin::make_staging_folder(p.staging_root());
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->path, b->path);
  const std::string name = a->path.filename().string();
  EXPECT_EQ(name.size(), 32u);
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
  EXPECT_EQ(testing::mode_of(a->path), 0700u);
}

TEST(PluginPackage, AFolderIsCopiedWithoutItsClutter) {
  Package p;
  testing::write_file(p.source() / "marlun-plugin.json", "{}");
  testing::write_file(p.source() / "pages" / "deep" / "a.html", "<p>a</p>");
  testing::write_file(p.source() / ".git" / "HEAD", "ref");
  testing::write_file(p.source() / "pages" / ".DS_Store", "x");
  fs::create_directories(p.source() / "empty");
  plugin::PackageBudget budget;
  ASSERT_EQ(p.copy(&budget), "copied");
  EXPECT_EQ(testing::read_file(p.staged / "pages" / "deep" / "a.html"), "<p>a</p>");
  EXPECT_EQ(testing::names_in(p.staged), (std::vector<std::string>{"empty", "marlun-plugin.json", "pages"}));
  EXPECT_EQ(testing::names_in(p.staged / "pages"), (std::vector<std::string>{"deep"}));
  // Two files, marlun-plugin.json with 2 bytes and a.html with 8. .git/HEAD and .DS_Store would
  // add 3 and 1, so skipped clutter is not charged to the budget.
  EXPECT_EQ(budget.files, 2u);
  EXPECT_EQ(budget.bytes, 10u);
}

TEST(PluginPackage, WhatIsNoPlainFileOrFolderIsRefused) {
  // make plants one bad entry in the folder it is given. The outcomes show the bare name, "passwd"
  // and not "sub/passwd". A name that is not UTF-8 is left out of its message, and quoting doubles
  // the backslash.
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string outcome;
  } cases[] = {
      {"file link", [](const fs::path& d) { fs::create_symlink("/etc/passwd", d / "passwd"); },
       "invalid: symlink not allowed: passwd"},
      {"folder link", [](const fs::path& d) { fs::create_directory_symlink("/etc", d / "etc"); },
       "invalid: symlink not allowed: etc"},
      {"fifo", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0); },
       "invalid: special file not allowed: pipe"},
      {"not utf-8", [](const fs::path& d) { testing::write_file(d / "bad\xFF", "x"); },
       "invalid: file name is not UTF-8"},
      {"backslash", [](const fs::path& d) { testing::write_file(d / "a\\b", "x"); }, "invalid: unsafe path \"a\\\\b\""},
  };
  for (const auto& c : cases) {
    Package p;
    // Links and FIFOs are made without their parent folders, so sub has to exist first. It also
    // puts the bad entry one level down, where a check of the top folder alone would miss it.
    fs::create_directories(p.source() / "sub");
    c.make(p.source() / "sub");
    EXPECT_EQ(p.copy(), c.outcome) << c.name;
  }
}

TEST(PluginPackage, TheBudgetHoldsAtItsLimitsAndNotOneMore) {
  // The files before the last hold one byte each. With 2 files and a last one of the maximum less
  // 1, the sum is exactly the maximum and passes; a last one of the full maximum is one byte too
  // many.
  struct Case {
    std::uint64_t files, bytes_of_last;
    std::string outcome;
  } cases[] = {
      {2000, 0, "copied"},
      {2001, 0, "limit: package has more than 2000 files"},
      {1, plugin::kMaxPackageBytes, "copied"},
      {1, plugin::kMaxPackageBytes + 1, "limit: package is larger than 50 MB"},
      {2, plugin::kMaxPackageBytes - 1, "copied"},
      {2, plugin::kMaxPackageBytes, "limit: package is larger than 50 MB"},
  };
  for (const auto& c : cases) {
    Package p;
    fs::create_directories(p.source());
    // Writes one file fewer than the row asks for, as z-last is the remaining one: 2001 gives f0
    // to f1999 plus z-last. In the two count rows z-last is empty and still counts as a file.
    for (std::uint64_t i = 0; i + 1 < c.files; ++i) testing::write_file(p.source() / ("f" + std::to_string(i)), "x");
    testing::write_file(p.source() / "z-last", std::string(c.bytes_of_last, 'b'));
    EXPECT_EQ(p.copy(), c.outcome) << c.files << " files";
  }
}

TEST(PluginPackage, ThirtyTwoLevelsDownAndNoDeeper) {
  for (int levels : {32, 33}) {
    Package p;
    fs::path deep = p.source();
    // The package folder itself is not a level: 32 means 32 nested d folders below it, with the
    // file in the innermost.
    for (int i = 0; i < levels; ++i) deep /= "d";
    testing::write_file(deep / "f", "x");
    EXPECT_EQ(p.copy(), levels == 32 ? "copied" : "invalid: folders nested too deep") << levels;
  }
}

TEST(PluginPackage, ThePluginFolderIsTheTopOrItsOneFolder) {
  // Clutter beside demo does not count as a second folder, but other does, even though demo holds
  // the manifest. In "demo/marlun-plugin.json/x" the manifest's name belongs to a folder, which
  // does not pass for the file.
  struct Case {
    std::vector<std::string> files;
    std::string found;  // relative to the staging folder; "" is the folder itself
  } cases[] = {
      {{"marlun-plugin.json"}, ""},
      {{"demo/marlun-plugin.json", "__MACOSX/demo/._x", ".DS_Store"}, "demo"},
      {{"demo/marlun-plugin.json", "other/x"}, "none"},
      {{"demo/inner/marlun-plugin.json"}, "none"},
      {{"demo/marlun-plugin.json/x"}, "none"},
      {{}, "none"},
  };
  for (const auto& c : cases) {
    testing::TempDir staging;
    for (const auto& f : c.files) testing::write_file(staging / f, "{}");
    auto found = plugin::find_staged_plugin_folder(staging.path());
    if (c.found == "none") {
      ASSERT_FALSE(found) << c.files.size();
      EXPECT_EQ(found.error(), PluginCallError::invalid("marlun-plugin.json not found in the package"));
    } else {
      ASSERT_TRUE(found) << plugin::format_plugin_call_error(found.error());
      // Joining a path with an empty string adds a trailing separator, and the result would not
      // compare equal, so the top folder is a case of its own.
      EXPECT_EQ(*found, c.found.empty() ? staging.path() : staging / c.found);
    }
  }
  // A link in the folder's place is no folder.
  testing::TempDir staging, elsewhere;
  // A real manifest behind the link leaves the link as the sole reason for refusal.
  testing::write_file(elsewhere / "marlun-plugin.json", "{}");
  fs::create_directory_symlink(elsewhere.path(), staging / "demo");
  EXPECT_FALSE(plugin::find_staged_plugin_folder(staging.path()));
}

}  // namespace
}  // namespace marlun
