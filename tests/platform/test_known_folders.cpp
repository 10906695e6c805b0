/*
 * Checks how the folder functions turn environment variables and user-dirs.dirs into paths. The
 * fixture gives each of its tests a known environment under a temporary folder, and the tests then
 * override single variables or write files to reach the fallbacks. The environment belongs to the
 * whole process, so nothing else may read or change it while these tests run.
 */
#include "platform/os/known_folders.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace marlun::platform {
namespace {

namespace fs = std::filesystem;
using marlun::testing::TempDir;
using marlun::testing::write_file;

// Points HOME at a temporary folder and clears the XDG variables; restores
// everything afterwards.
class KnownFoldersTest : public ::testing::Test {
 protected:
  static constexpr const char* kVars[] = {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"};

  void SetUp() override {
    for (const char* v : kVars) {
      const char* old = std::getenv(v);
      // An unset variable is stored as nullopt, apart from one set to an empty string, so that
      // TearDown can restore either state exactly.
      saved_.push_back(old ? std::optional<std::string>(old) : std::nullopt);
      unsetenv(v);
    }
    // HOME is among the variables cleared above, so it is set only after the loop. setenv copies
    // the text, so the temporary path may go.
    setenv("HOME", home().c_str(), 1);
  }
  void TearDown() override {
    // Entries pair up by index: saved_ was filled in the order of kVars.
    for (std::size_t i = 0; i < std::size(kVars); ++i) {
      if (saved_[i])
        setenv(kVars[i], saved_[i]->c_str(), 1);
      else
        unsetenv(kVars[i]);
    }
  }
  fs::path home() const { return tmp_.path() / "home"; }

  TempDir tmp_;
  std::vector<std::optional<std::string>> saved_;
};

TEST_F(KnownFoldersTest, DefaultsLieUnderHome) {
  EXPECT_EQ(home_dir().value(), home());
  EXPECT_EQ(data_home().value(), home() / ".local/share");
  EXPECT_EQ(cache_home().value(), home() / ".cache");
  EXPECT_EQ(config_home().value(), home() / ".config");
  EXPECT_EQ(app_data_dir("com.marlun.quarn").value(), home() / ".local/share/com.marlun.quarn");
  EXPECT_EQ(app_local_data_dir("com.marlun.quarn").value(), home() / ".cache/com.marlun.quarn");
}

TEST_F(KnownFoldersTest, AbsoluteXdgValuesWinRelativeAndEmptyOnesAreIgnored) {
  struct Case {
    const char* value;
    bool used;
  };
  // With "/srv/data" both functions give "/srv/data/id"; with "relative/data" or "" the data
  // folder falls back to .local/share/id and the cache folder to .cache/id under home.
  for (const Case c : {Case{"/srv/data", true}, Case{"relative/data", false}, Case{"", false}}) {
    SCOPED_TRACE(c.value);
    setenv("XDG_DATA_HOME", c.value, 1);
    setenv("XDG_CACHE_HOME", c.value, 1);
    EXPECT_EQ(app_data_dir("id").value(), c.used ? fs::path(c.value) / "id" : home() / ".local/share/id");
    EXPECT_EQ(app_local_data_dir("id").value(), c.used ? fs::path(c.value) / "id" : home() / ".cache/id");
  }
}

TEST_F(KnownFoldersTest, RelativeHomeFallsBackToThePasswordDatabase) {
  setenv("HOME", "not/absolute", 1);
  auto h = home_dir();
  ASSERT_TRUE(h.has_value()) << h.error();
  // The folder found depends on the account running the test, so only its being absolute can be
  // checked.
  EXPECT_TRUE(h->is_absolute());
}

TEST(ParseUserDir, ReadsTheEntryOfTheKey) {
  const fs::path home = "/home/u";
  struct Case {
    const char* text;
    std::optional<fs::path> want;
  };
  // An escaped quote loses its backslash, an entry naming just the home folder counts as none, and
  // of two entries for one key the last wins: "a" then "b" gives home / "b".
  const Case cases[] = {
      {"XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", home / "Bilder"},
      {"# comment\n  XDG_PICTURES_DIR = \"/data/pics\"  \n", fs::path("/data/pics")},
      {"XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\"\"\n", home / "My \"Pics\""},
      {"XDG_PICTURES_DIR=\"$HOME/\"\n", std::nullopt},  // switched off
      {"XDG_PICTURES_DIR=\"$HOME\"\n", std::nullopt},
      {"XDG_PICTURES_DIR=\"relative\"\n", std::nullopt},
      {"XDG_PICTURES_DIR=$HOME/unquoted\n", std::nullopt},
      {"XDG_MUSIC_DIR=\"$HOME/Music\"\n", std::nullopt},
      {"#XDG_PICTURES_DIR=\"$HOME/old\"\n", std::nullopt},
      {"XDG_PICTURES_DIR=\"$HOME/a\"\nXDG_PICTURES_DIR=\"$HOME/b\"\n", home / "b"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_user_dir(c.text, "XDG_PICTURES_DIR", home), c.want);
  }
}

TEST_F(KnownFoldersTest, PicturesComeFromUserDirsElseHomePictures) {
  // No user-dirs.dirs exists yet, so this is the plain default.
  EXPECT_EQ(pictures_dir().value(), home() / "Pictures");

  write_file(home() / ".config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Ảnh\"\n");
  EXPECT_EQ(pictures_dir().value(), home() / "Ảnh");

  // The file is looked for under XDG_CONFIG_HOME when that is set.
  const fs::path config = tmp_.path() / "cfg";
  write_file(config / "user-dirs.dirs", "XDG_PICTURES_DIR=\"/mnt/photos\"\n");
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  EXPECT_EQ(pictures_dir().value(), fs::path("/mnt/photos"));

  // The file under .config still names another folder, but it is not consulted: a switched-off
  // entry in the XDG_CONFIG_HOME file leads straight to the default.
  write_file(config / "user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/\"\n");
  EXPECT_EQ(pictures_dir().value(), home() / "Pictures");
}

}  // namespace
}  // namespace marlun::platform
