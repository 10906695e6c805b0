#include <gtest/gtest.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "platform/desktop/clipboard.hpp"
#include "platform/os/atomic_file.hpp"
#include "platform/os/autostart.hpp"
#include "platform/os/spawn.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::platform {
namespace {

namespace fs = std::filesystem;
using marlun::testing::read_file;
using marlun::testing::ScopedEnv;
using marlun::testing::TempDir;
using marlun::testing::write_file;

TEST(Autostart, EntryIsWrittenReadAndRemoved) {
  TempDir tmp;
  ScopedEnv config("XDG_CONFIG_HOME", (tmp / "config").string());
  XdgAutostart autostart("com.marlun.quarn", fs::path("/opt/marlun studio/bin/marlun-studio"));
  ASSERT_EQ(autostart.is_enabled(), false);

  ASSERT_TRUE(autostart.set_enabled(true));
  const fs::path entry = tmp / "config" / "autostart" / "com.marlun.quarn.desktop";
  const std::string text = read_file(entry);
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"/opt/marlun studio/bin/marlun-studio\"\n"), std::string::npos);
  EXPECT_EQ(autostart.is_enabled(), true);
  EXPECT_FALSE(fs::exists(entry.string() + ".tmp"));

  ASSERT_TRUE(autostart.set_enabled(false));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(autostart.is_enabled(), false);
  // Removing an entry that is not there is no failure.
  EXPECT_TRUE(autostart.set_enabled(false));
}

// Folders the entry needs are made the user's alone, whatever the umask;
// the entry itself is for the desktop session to read.
TEST(Autostart, FoldersMadeForTheEntryArePrivate) {
  TempDir tmp;
  const marlun::testing::ScopedUmask open_umask(0);
  ScopedEnv config("XDG_CONFIG_HOME", (tmp / "config").string());
  XdgAutostart autostart("com.marlun.quarn", fs::path("/bin/x"));
  ASSERT_TRUE(autostart.set_enabled(true));
  EXPECT_EQ(marlun::testing::mode_of(tmp / "config"), 0700u);
  EXPECT_EQ(marlun::testing::mode_of(tmp / "config" / "autostart"), 0700u);
  EXPECT_EQ(marlun::testing::mode_of(tmp / "config" / "autostart" / "com.marlun.quarn.desktop"), 0644u);
}

TEST(Autostart, EntryHiddenByTheDesktopCountsAsOff) {
  TempDir tmp;
  ScopedEnv config("XDG_CONFIG_HOME", tmp.path().string());
  fs::create_directories(tmp / "autostart");
  write_file(tmp / "autostart" / "com.marlun.quarn.desktop", "[Desktop Entry]\nExec=x\nHidden=true\n");
  XdgAutostart autostart("com.marlun.quarn", fs::path("/bin/x"));
  EXPECT_EQ(autostart.is_enabled(), false);
}

TEST(Autostart, ExecValueQuotesAndEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/marlun", R"("/usr/bin/marlun")"},
      {"/a b/c", R"("/a b/c")"},
      // A quote, a dollar and a back-quote are escaped for the argument, and
      // the escaping backslash doubles again as a key-file string.
      {"/x\"$`y", R"("/x\\"\\$\\`y")"},
      {"/a\\b", R"("/a\\\\b")"},
      {"/100%/p", R"("/100%%/p")"},
  };
  for (const auto& [program, want] : cases) EXPECT_EQ(desktop_exec_value(program), want) << program;
}

TEST(Spawn, StartsAProgramAndReportsAMissingOneWithItsLabel) {
  const std::shared_ptr<Spawner> spawner = make_posix_spawner();
  EXPECT_TRUE(spawner->spawn_and_reap({"true"}, "explorer"));
  auto missing = spawner->spawn_and_reap({"/nonexistent/marlun-helper"}, "xdg-open");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "xdg-open: No such file or directory (os error 2)");
}

// Children of this process running `comm`, zombies included.
int children_named(const std::string& comm) {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!in || !std::getline(in, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == getpid() && line.substr(open + 1, close - open - 1) == comm) ++n;
  }
  return n;
}

TEST(Spawn, EveryChildIsWaitedForAndNoneIsLeftAZombie) {
  // A name of its own, so children of other tests do not count.
  marlun::testing::TempDir dir;
  const auto probe = dir / "zombie-probe";
  std::filesystem::create_symlink("/bin/true", probe);
  {
    const std::shared_ptr<Spawner> spawner = make_posix_spawner();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(spawner->spawn_and_reap({probe.string()}, "probe"));
    // The children end at once; the reaper must collect them.
    for (int tries = 0; tries < 200 && children_named("zombie-probe") > 0; ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(children_named("zombie-probe"), 0);
  }
}

TEST(Spawn, RecordingSpawnerKeepsTheArgumentVector) {
  RecordingSpawner fake;
  ASSERT_TRUE(fake.spawn_and_reap({"xdg-open", "/a \"b\"/c"}, "xdg-open"));
  ASSERT_EQ(fake.started.size(), 1u);
  EXPECT_EQ(fake.started[0][1], "/a \"b\"/c");
  fake.fail_with = "boom";
  EXPECT_EQ(fake.spawn_and_reap({"x"}, "lbl").error(), "lbl: boom");
}

TEST(Spawn, RunAndCaptureKeepsBothStreamsAndTheExitCode) {
  const std::shared_ptr<ProgramRunner> runner = make_program_runner();
  struct Case {
    std::string script;
    int exit_code;
    std::string out, err;
  };
  // More than a pipe holds on both streams: the runner must drain them together.
  const std::string big(200000, 'x');
  const Case cases[] = {
      {"printf out; printf err >&2; exit 3", 3, "out", "err"},
      {"exit 0", 0, "", ""},
      {"head -c 200000 /dev/zero | tr '\\0' x; head -c 200000 /dev/zero | tr '\\0' x >&2", 0, big, big},
      {"kill -9 $$", -1, "", ""},
  };
  for (const Case& c : cases) {
    auto run = runner->run_and_capture({"/bin/sh", "-c", c.script});
    ASSERT_TRUE(run) << c.script << ": " << run.error();
    EXPECT_EQ(run->exit_code, c.exit_code) << c.script;
    EXPECT_EQ(run->out, c.out) << c.script;
    EXPECT_EQ(run->err, c.err) << c.script;
  }
  auto missing = runner->run_and_capture({"/no/such/program"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_FALSE(runner->run_and_capture({}));
}

TEST(Spawn, FakeRunnerAnswersInOrder) {
  FakeProgramRunner fake;
  fake.answers = {CapturedRun{2, "", "no"}, std::unexpected(std::string("cannot start"))};
  EXPECT_EQ(fake.run_and_capture({"a"})->exit_code, 2);
  EXPECT_EQ(fake.run_and_capture({"b", "c"}).error(), "cannot start");
  EXPECT_EQ(fake.run_and_capture({"d"})->exit_code, 0);
  EXPECT_EQ(fake.started, (std::vector<std::vector<std::string>>{{"a"}, {"b", "c"}, {"d"}}));
}

TEST(AtomicFile, ReplacesTheWholeContent) {
  TempDir tmp;
  const fs::path f = tmp / "s.json";
  write_file(f, "a much longer old content");
  ASSERT_TRUE(write_file_replacing(f, R"({"on":true})"));
  EXPECT_EQ(read_file(f), R"({"on":true})");
  auto bad = write_file_replacing(tmp / "missing-dir" / "s.json", "x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "No such file or directory (os error 2)");
}

// A 2x1 binary PPM: red, then blue.
std::string tiny_ppm() {
  std::string s = "P6\n2 1\n255\n";
  s += std::string("\xff\x00\x00\x00\x00\xff", 6);
  return s;
}

TEST(DecodeImage, GivesRgbaPixels) {
  TempDir tmp;
  write_file(tmp / "a.ppm", tiny_ppm());
  auto image = decode_image_file_rgba(tmp / "a.ppm", 1 << 20);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 2u);
  EXPECT_EQ(image->height, 1u);
  const std::vector<std::uint8_t> want{255, 0, 0, 255, 0, 0, 255, 255};
  EXPECT_EQ(image->pixels, want);
}

TEST(DecodeImage, RefusesTextFilesMissingFilesAndImagesOverTheLimit) {
  TempDir tmp;
  write_file(tmp / "notes.jpg", "this is not a picture");
  EXPECT_FALSE(decode_image_file_rgba(tmp / "notes.jpg", 1 << 20));
  EXPECT_FALSE(decode_image_file_rgba(tmp / "gone.png", 1 << 20));
  write_file(tmp / "a.ppm", tiny_ppm());
  // 2 x 1 pixels need 8 bytes.
  EXPECT_TRUE(decode_image_file_rgba(tmp / "a.ppm", 8));
  auto refused = decode_image_file_rgba(tmp / "a.ppm", 7);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("too large"), std::string::npos);
}

}  // namespace
}  // namespace marlun::platform
