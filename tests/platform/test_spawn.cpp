// Helper processes started from an argument vector: each child is waited for
// on a thread of the caller's named "reap", while one is left to wait for.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/os/spawn.hpp"
#include "tests/support/process_threads.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::platform {
namespace {

namespace fs = std::filesystem;
using marlun::testing::count_named;
using marlun::testing::none_left_named;
using marlun::testing::TempDir;

TEST(Spawn, StartsAProgramAndReportsAMissingOneWithItsLabel) {
  Threads threads;
  const std::shared_ptr<Spawner> spawner = make_posix_spawner(threads);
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
    Threads threads;
    const std::shared_ptr<Spawner> spawner = make_posix_spawner(threads);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(spawner->spawn_and_reap({probe.string()}, "probe"));
    // The children end at once; the reaper must collect them.
    for (int tries = 0; tries < 200 && children_named("zombie-probe") > 0; ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(children_named("zombie-probe"), 0);
  }
}

// A descriptor this process holds without close-on-exec (as a library may
// open one, or one opened on another thread just before its flag is set)
// reaches no child: each spawn closes everything from 3 on, so a program it
// starts never keeps a door's port or a library file open after us.
TEST(Spawn, NoDescriptorOfOursButTheThreeStreamsReachesAChild) {
  TempDir dir;
  // No close-on-exec, on purpose; numbered past what a shell opens itself.
  int made[2];
  ASSERT_EQ(::pipe(made), 0);
  const int leaky[2] = {::fcntl(made[0], F_DUPFD, 600), ::fcntl(made[1], F_DUPFD, 600)};
  ::close(made[0]);
  ::close(made[1]);
  ASSERT_GE(leaky[0], 600);
  ASSERT_GE(leaky[1], 600);
  const std::string probe = fmt::format(
      "if [ -e /proc/self/fd/{0} ] || [ -e /proc/self/fd/{1} ]; then echo leaked; else echo closed; fi > \"$0\"",
      leaky[0], leaky[1]);
  Threads threads;
  const std::shared_ptr<Spawner> spawner = make_posix_spawner(threads);
  const fs::path reaped = dir / "reaped";
  ASSERT_TRUE(spawner->spawn_and_reap({"/bin/sh", "-c", probe, reaped.string()}, "probe"));
  std::string said;
  for (int tries = 0; tries < 200 && said.empty(); ++tries) {
    std::ifstream in(reaped);
    std::getline(in, said);
    if (said.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(said, "closed") << "spawn_and_reap";
  const auto captured = make_program_runner()->run_and_capture(
      {"/bin/sh", "-c",
       fmt::format("if [ -e /proc/self/fd/{0} ] || [ -e /proc/self/fd/{1} ]; then echo leaked; else echo closed; fi",
                   leaky[0], leaky[1])});
  ASSERT_TRUE(captured);
  EXPECT_EQ(captured->out, "closed\n") << "run_and_capture";
  ::close(leaky[0]);
  ::close(leaky[1]);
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

// A program of a name of its own, so children of other tests do not count.
fs::path named_program(const TempDir& dir, const std::string& name, const char* target) {
  const fs::path program = dir / name;
  fs::create_symlink(target, program);
  return program;
}

// The waiter is there while a child lives and ends with its last child,
// which it has reaped; the next child gets a waiter again.
TEST(Spawn, TheWaiterIsAThreadOfTheCallersWhileAChildIsLeft) {
  TempDir dir;
  const fs::path hold = dir / "hold";
  ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
  // Waits for a writer of the pipe: it lives until the test lets it go.
  const fs::path held = named_program(dir, "held-child", "/bin/cat");
  Threads threads;
  const std::shared_ptr<Spawner> spawner = make_posix_spawner(threads);
  EXPECT_EQ(count_named(threads, "reap"), 0u);
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(spawner->spawn_and_reap({held.string(), hold.string()}, "held"));
    EXPECT_EQ(count_named(threads, "reap"), 1u) << round;
    const int fd = ::open(hold.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(none_left_named(threads, "reap")) << round;
    EXPECT_EQ(children_named("held-child"), 0) << round;
  }
}

TEST(Spawn, WithoutAThreadToWaitOnNothingIsStarted) {
  TempDir dir;
  const fs::path probe = named_program(dir, "unwaited-probe", "/bin/true");
  NoThreads none;
  const std::shared_ptr<Spawner> spawner = make_posix_spawner(none);
  auto refused = spawner->spawn_and_reap({probe.string()}, "explorer");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "explorer: no threads to lend");
  EXPECT_EQ(children_named("unwaited-probe"), 0);
}

}  // namespace
}  // namespace marlun::platform
