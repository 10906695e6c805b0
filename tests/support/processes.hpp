#pragma once
// Child processes of tests, started through tests/support/spawn.hpp: tools
// run through the shell, and programs run with their standard streams in
// files and their desktop folders in a test folder; each wait bounded, a
// child past its time failing the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/spawn.hpp"

namespace marlun::testing {

// The id of a process that has ended and been reaped: no process has it now.
inline pid_t ended_process_id() {
  Child child = spawn({.argv = {"/bin/true"}, .what = "a process that ends at once"});
  const pid_t pid = child.pid();
  auto ended = child.wait(std::chrono::seconds(30));
  if (!ended) ADD_FAILURE() << ended.error();
  return pid;
}

// Standard output of a shell command and its status as waitpid gives it (0:
// it exited with 0; -1: it could not be run, or ran past `limit` and was
// killed, which fails the test).
inline std::pair<std::string, int> run_shell(const std::string& command,
                                             std::chrono::milliseconds limit = kChildDeadline) {
  auto run = run_capturing({.argv = {"/bin/sh", "-c", command}, .what = "sh -c '" + command + "'"}, limit);
  if (!run) {
    ADD_FAILURE() << run.error();
    return {std::string(), -1};
  }
  return {std::move(run->out), run->ended.status};
}

// Whether the shell finds the program on PATH.
inline bool have_tool(const char* name) {
  return run_shell("command -v " + std::string(name) + " >/dev/null 2>&1", std::chrono::seconds(30)).second == 0;
}

// Standard output of a tool run through the shell, when it ran and exited 0.
inline std::optional<std::string> run_tool(const std::string& command) {
  auto [out, status] = run_shell(command);
  if (status != 0) return std::nullopt;
  return std::move(out);
}

// The exit code of a child started through spawn.hpp (128 + signal when a
// signal ended it) within `limit`; past it the child and its group are
// killed, the test fails, and the code is -1.
inline int wait_exit_code(pid_t pid, std::chrono::milliseconds limit = kChildDeadline) {
  auto ended = wait_for_pid(pid, limit, "child " + std::to_string(pid));
  if (!ended) {
    ADD_FAILURE() << ended.error();
    return -1;
  }
  return ended->code();
}

// An environment in which everything of the desktop a program could reach
// points into `home`; the sanitizers' settings and PATH are passed on.
inline std::vector<std::string> home_environment(const std::filesystem::path& home) {
  std::vector<std::string> env = {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
                                  "XDG_CACHE_HOME=" + (home / "cache").string(),
                                  "XDG_CONFIG_HOME=" + (home / "config").string(),
                                  "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (home / "no-bus").string()};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "PATH"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  return env;
}

// Starts argv[0] with its input from `input` and its output into `output`,
// standard error beside it in `output` + ".stderr"; its pid, or -1. Its waits
// go through wait_exit_code.
inline pid_t spawn_with_files(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                              const std::filesystem::path& input, const std::filesystem::path& output) {
  Child child = spawn({.argv = argv,
                       .env = env,
                       .in = Stream::file(input),
                       .out = Stream::file(output),
                       .err = Stream::file(output.string() + ".stderr")});
  return child.started() ? child.release() : -1;
}

// Runs argv[0] to its end as spawn_with_files starts it, within `limit`; its
// exit code, or -1 when it could not be started or ran past the limit.
inline int run_with_files(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::filesystem::path& input, const std::filesystem::path& output,
                          std::chrono::milliseconds limit = kChildDeadline) {
  const pid_t pid = spawn_with_files(argv, env, input, output);
  return pid < 0 ? -1 : wait_exit_code(pid, limit);
}

// marlun-invoke (`tool`) over the data folder without its scan, in the home of
// home_environment, its input and output as run_with_files takes them, `flags`
// after the others; its exit code.
inline int run_invoke(const std::string& tool, const std::filesystem::path& home, const std::filesystem::path& data,
                      const std::filesystem::path& input, const std::filesystem::path& output,
                      const std::vector<std::string>& flags = {}) {
  std::vector<std::string> argv{tool, "--data", data.string(), "--no-scan"};
  argv.insert(argv.end(), flags.begin(), flags.end());
  return run_with_files(argv, home_environment(home), input, output);
}

// The first line of `file` holding `needle` after `skip` such lines, once a
// child has written it; empty when none came within 60 s.
inline std::string wait_for_line(const std::filesystem::path& file, std::string_view needle, int skip = 0) {
  for (int i = 0; i < 6000; ++i) {
    std::ifstream in(file);
    int seen = 0;
    // A last line without its newline may still be being written.
    for (std::string line; std::getline(in, line) && !in.eof();)
      if (line.find(needle) != std::string::npos && seen++ == skip) return line;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

}  // namespace marlun::testing
