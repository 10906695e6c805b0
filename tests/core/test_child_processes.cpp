// The tests' one way to start a child (tests/support/spawn.hpp and its child
// roles): a fresh program that holds nothing of the parent but what it was
// handed, and a wait that ends at its deadline with the child and its whole
// group killed and the child named, so that a hang costs seconds, not the
// suite's whole time.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base/threads.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/self_child.hpp"
#include "tests/support/spawn.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Set by the parent at run time: a fork's child would see it, a fresh program does not.
std::atomic<int> parent_marker{0};

// Whether process `pid` is gone (or only a zombie no one has reaped yet) within `limit`.
bool gone_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = SpawnClock::now() + limit;
  while (SpawnClock::now() < end) {
    std::ifstream stat(fmt::format("/proc/{}/stat", pid));
    std::string text;
    if (!std::getline(stat, text)) return true;
    const auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// What a descriptor of this process is, as /proc names it ("pipe:[1234]").
std::string descriptor_target(int fd) {
  std::error_code ec;
  return fs::read_symlink(fmt::format("/proc/self/fd/{}", fd), ec).string();
}

// Tells on descriptor 3 what it was given and what it holds, then ends with
// 7. Its last argument names a pipe of the parent that it must not hold.
MARLUN_CHILD_ROLE(report_what_it_holds) {
  std::string text = fmt::format("marker {};", parent_marker.load());
  for (const std::string& a : args) text += fmt::format("arg [{}];", a);
  for (const char* name : {"MARLUN_TEST_ROLE", "MARLUN_TEST_ROLE_ARGS", "GTEST_BRIEF", "CHILD_SETTING"})
    text += fmt::format("{}={};", name, std::getenv(name) ? std::getenv(name) : "-");
  bool holds_stray = false;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    holds_stray |= fs::read_symlink(entry.path(), ec).string() == args.back();
  }
  text += holds_stray ? "holds the stray pipe;" : "holds no stray pipe;";
  if (::write(3, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return 2;
  return 7;
}

// Never ends on its own.
MARLUN_CHILD_ROLE(wait_for_ever) {
  (void)args;
  for (;;) ::pause();
}

// Starts a wait_for_ever child, says its pid on descriptor 3, and ends
// without waiting for it or killing it.
MARLUN_CHILD_ROLE(leave_a_child_behind) {
  (void)args;
  Child child = start_child_role("wait_for_ever", {});
  const std::string pid = std::to_string(child.pid());
  if (::write(3, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) return 2;
  (void)child.release();
  return 0;
}

TEST(ChildProcesses, ARoleRunsInAFreshProgramThatHoldsOnlyWhatItWasHanded) {
  // A parent with threads of its own, as the tests' processes are.
  Threads threads;
  WorkerGroup busy(threads);
  std::atomic<bool> stop{false};
  for (int i = 0; i < 4; ++i)
    busy.start("test-busy", [&] {
      while (!stop.load()) std::this_thread::sleep_for(1ms);
    });
  parent_marker = 42;
  ::setenv("GTEST_BRIEF", "0", 1);
  auto pipe = Pipe::make();
  ASSERT_TRUE(pipe);
  // Without close-on-exec, never handed over: an exec alone would pass it on.
  int stray[2];
  ASSERT_EQ(::pipe(stray), 0);
  const std::string stray_pipe = descriptor_target(stray[1]);
  Child child = start_child_role("report_what_it_holds", {"a b", "", "ü|x", stray_pipe},
                                 {.set_env = {"CHILD_SETTING=on"}, .pass_fds = {pipe->write.get()}});
  ::close(stray[0]);
  ::close(stray[1]);
  ASSERT_TRUE(child.started()) << child.error();
  pipe->write.reset();
  auto [text, late] = read_all_by(pipe->read.get(), SpawnClock::now() + 60s);
  auto ended = child.wait(60s);
  stop = true;
  busy.wait();
  ::unsetenv("GTEST_BRIEF");
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_TRUE(ended->exited_with(7)) << ended->text();
  EXPECT_FALSE(late);
  EXPECT_EQ(text, fmt::format("marker 0;arg [a b];arg [];arg [ü|x];arg [{}];MARLUN_TEST_ROLE=-;MARLUN_TEST_ROLE_ARGS=-;"
                              "GTEST_BRIEF=-;CHILD_SETTING=on;holds no stray pipe;",
                              stray_pipe));
}

TEST(ChildProcesses, PastItsDeadlineAChildAndItsGroupAreKilledAndTheWaitNamesIt) {
  TempDir dir;
  const fs::path pid_file = dir / "grandchild";
  Child child = spawn({.argv = {"/bin/sh", "-c", "sleep 300 & echo $! > \"$0\"; wait", pid_file.string()},
                       .what = "trial 7, killed inside the commit of edit 3"});
  ASSERT_TRUE(child.started()) << child.error();
  ASSERT_FALSE(wait_for_line(pid_file, "").empty());
  const pid_t grandchild = static_cast<pid_t>(std::stol(read_file(pid_file)));
  const auto start = SpawnClock::now();
  auto ended = child.wait(300ms);
  EXPECT_LT(SpawnClock::now() - start, 20s);
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(),
            "trial 7, killed inside the commit of edit 3: still running after 300 ms; killed it and its process group");
  EXPECT_FALSE(child.running());
  EXPECT_TRUE(gone_within(grandchild, 20s)) << "what the child started outlived it";
}

TEST(ChildProcesses, AChildThatEndsInTimeGivesItsEndAndOneLeftRunningIsKilledWithItsObject) {
  auto quick = run_child({.argv = {"/bin/sh", "-c", "exit 3"}}, 60s);
  ASSERT_TRUE(quick) << quick.error();
  EXPECT_TRUE(quick->exited_with(3));
  EXPECT_EQ(quick->text(), "exited with 3");

  pid_t pid = -1;
  {
    Child sleeper = spawn({.argv = {"sleep", "300"}});
    ASSERT_TRUE(sleeper.started()) << sleeper.error();
    pid = sleeper.pid();
    EXPECT_TRUE(sleeper.running());
  }
  EXPECT_TRUE(gone_within(pid, 1s));

  Child killed = spawn({.argv = {"sleep", "300"}});
  auto end = killed.kill();
  ASSERT_TRUE(end) << end.error();
  EXPECT_TRUE(end->killed_by(SIGKILL));
  EXPECT_EQ(end->text(), "ended by signal 9 (SIGKILL)");

  auto missing = run_child({.argv = {"/nonexistent/program"}, .what = "a program that is not there"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "a program that is not there: cannot start /nonexistent/program: No such file or directory");
}

TEST(ChildProcesses, AReadFromAChildEndsAtItsDeadline) {
  auto pipe = Pipe::make();
  ASSERT_TRUE(pipe);
  // Holds the writing end and writes nothing.
  Child silent = spawn({.argv = {"sleep", "300"}, .pass_fds = {pipe->write.get()}});
  pipe->write.reset();
  char byte = 0;
  const auto start = SpawnClock::now();
  const ReadBy r = read_by(pipe->read.get(), &byte, 1, start + 200ms);
  EXPECT_TRUE(r.late);
  EXPECT_EQ(r.got, 0u);
  EXPECT_LT(SpawnClock::now() - start, 20s);

  auto captured = run_capturing({.argv = {"/bin/sh", "-c", "printf 'one\\ntwo'; exit 1"}}, 60s);
  ASSERT_TRUE(captured) << captured.error();
  EXPECT_EQ(captured->out, "one\ntwo");
  EXPECT_TRUE(captured->ended.exited_with(1));
  // A child that writes and never ends is killed at the deadline.
  auto endless =
      run_capturing({.argv = {"/bin/sh", "-c", "echo started; exec sleep 300"}, .what = "the endless"}, 300ms);
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error(), "the endless: still running after 300 ms; killed it and its process group");
}

// A test that dies leaves no child waiting for ever.
TEST(ChildProcesses, ARoleChildDiesWithTheProcessThatStartedIt) {
  auto pipe = Pipe::make();
  ASSERT_TRUE(pipe);
  Child parent = start_child_role("leave_a_child_behind", {}, {.pass_fds = {pipe->write.get()}});
  pipe->write.reset();
  auto [pid, late] = read_all_by(pipe->read.get(), SpawnClock::now() + 60s);
  auto ended = parent.wait(60s);
  ASSERT_TRUE(ended) << ended.error();
  EXPECT_TRUE(ended->exited_with(0)) << ended->text();
  ASSERT_FALSE(pid.empty());
  EXPECT_TRUE(gone_within(static_cast<pid_t>(std::stol(pid)), 20s)) << "the child of a role outlived it";
}

TEST(ChildProcesses, ToolsThroughTheShellAndProgramsOfFilesAreBoundedToo) {
  auto [out, status] = run_shell("echo hello; echo there >&2");
  EXPECT_EQ(out, "hello\n");
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(have_tool("sh"));
  EXPECT_FALSE(have_tool("surely-no-such-tool-here"));
  TempDir dir;
  write_file(dir / "in", "input\n");
  EXPECT_EQ(run_with_files({"/bin/sh", "-c", "cat; echo err >&2; exit 4"}, {}, dir / "in", dir / "out"), 4);
  EXPECT_EQ(read_file(dir / "out"), "input\n");
  EXPECT_EQ(read_file(dir / "out.stderr"), "err\n");
  const pid_t gone = ended_process_id();
  EXPECT_NE(::kill(gone, 0), 0);
}

}  // namespace
}  // namespace marlun::testing
