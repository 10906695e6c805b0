// GIO's applications for a file, against a private applications folder.

#include "platform/desktop/open_with.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace marlun::platform {
namespace {

namespace fs = std::filesystem;

// GIO reads the XDG folders once per process, so they are set before any test.
const marlun::testing::TempDir& home() {
  static const marlun::testing::TempDir dir;
  return dir;
}

const bool environment_ready = [] {
  const fs::path root = home().path();
  fs::create_directories(root / "data" / "applications");
  fs::create_directories(root / "config");
  marlun::testing::write_file(root / "data" / "applications" / "marlun-test-viewer.desktop",
                              "[Desktop Entry]\nType=Application\nName=Marlun Test Viewer\n"
                              "Exec=/bin/cp %f " +
                                  (root / "opened.jpg").string() + "\nMimeType=image/jpeg;\n");
  // What update-desktop-database writes; GIO reads associations from it.
  marlun::testing::write_file(root / "data" / "applications" / "mimeinfo.cache",
                              "[MIME Cache]\nimage/jpeg=marlun-test-viewer.desktop;\n");
  marlun::testing::write_file(root / "config" / "mimeapps.list",
                              "[Default Applications]\nimage/jpeg=marlun-test-viewer.desktop\n");
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_DATA_DIRS", "/usr/share", 1);
  return true;
}();

TEST(OpenWith, ListsTheApplicationsOfTheTypeWithTheDefaultMarked) {
  ASSERT_TRUE(environment_ready);
  const auto apps = applications_for_file("/nowhere/Cô dâu.JPG");
  const auto ours =
      std::find_if(apps.begin(), apps.end(), [](const DesktopApp& a) { return a.id == "marlun-test-viewer.desktop"; });
  ASSERT_NE(ours, apps.end());
  EXPECT_EQ(ours->name, "Marlun Test Viewer");
  EXPECT_TRUE(ours->is_default);
  for (const auto& a : apps) {
    if (a.id != ours->id) {
      EXPECT_FALSE(a.is_default) << a.id;
    }
  }
}

TEST(OpenWith, UnknownTypeHasNoApplicationOfOurs) {
  const auto apps = applications_for_file("/nowhere/notes.marlun-unknown-type");
  for (const auto& a : apps) {
    EXPECT_NE(a.id, "marlun-test-viewer.desktop");
  }
}

TEST(OpenWith, LaunchesTheApplicationWithTheFile) {
  const fs::path photo = home().path() / "photo with space.jpg";
  marlun::testing::write_file(photo, "jpeg bytes");
  ASSERT_TRUE(launch_application("marlun-test-viewer.desktop", {photo}).has_value());
  // The child runs on its own; wait (up to 30 s on a loaded machine) until its
  // copy is whole: the file shows before cp has written it.
  const fs::path copied = home().path() / "opened.jpg";
  auto whole = [&] {
    std::error_code ec;
    return fs::file_size(copied, ec) == fs::file_size(photo) && !ec;
  };
  for (int i = 0; i < 1200 && !whole(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_TRUE(whole());
}

TEST(OpenWith, UnknownApplicationIsAnError) {
  auto r = launch_application("no-such-app.desktop", {"/tmp/x.jpg"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "no application no-such-app.desktop");
}

}  // namespace
}  // namespace marlun::platform
