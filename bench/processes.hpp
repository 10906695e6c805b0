#pragma once
// Running a reference tool as a user would, and timing rounds of work: what
// every benchmark that compares with another program needs.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "bench/shell_timing.hpp"

extern char** environ;

namespace marlun::bench {

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs argv with standard output and error sent to /dev/null; true when it
// exits with a status of at most `worst_ok` (some tools say 1 for "a file
// had an error" and still did the work).
inline bool run_quietly(const std::vector<std::string>& args, int worst_ok = 0) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) <= worst_ok;
}

// Median wall-clock seconds of `rounds` timed runs after one untimed warm-up;
// negative when a run fails.
inline double time_median(int rounds, const std::function<bool()>& step) {
  if (!step()) return -1;
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!step()) return -1;
    times.push_back(seconds_since(start));
  }
  return median(times);
}

}  // namespace marlun::bench
