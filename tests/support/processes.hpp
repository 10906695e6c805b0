#pragma once
// Child processes of tests: several started at one moment (what two programs
// do to one file at once), tools run through the shell, and programs run with
// their standard streams in files and their desktop folders in a test folder.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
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

namespace marlun::testing {

// Forks count children, lets them all go at once and waits for them. Each runs
// body(index) and ends with its result as exit code without running any
// destructor or exit handler of the test program. Gives each child's exit code
// (128 + signal when a signal ended it, -1 when it could not be started).
inline std::vector<int> run_in_processes(int count, const std::function<int(int)>& body) {
  std::vector<int> codes(static_cast<std::size_t>(count), -1);
  int go[2];
  if (::pipe(go) != 0) return codes;
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(go[1]);
      char byte;
      // Returns at end of file, once the parent has closed its end.
      while (::read(go[0], &byte, 1) > 0) {
      }
      ::_exit(body(i));
    }
    pids.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);
  for (std::size_t i = 0; i < pids.size(); ++i) {
    int status = 0;
    if (pids[i] <= 0 || ::waitpid(pids[i], &status, 0) != pids[i]) continue;
    codes[i] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return codes;
}

// The id of a process that has ended and been reaped: no process has it now.
inline pid_t ended_process_id() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// Whether the shell finds the program on PATH.
inline bool have_tool(const char* name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// Standard output of a shell command and its exit status (-1: not started).
inline std::pair<std::string, int> run_shell(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {out, -1};
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  return {std::move(out), ::pclose(pipe)};
}

// Standard output of a tool run through the shell, when it ran and exited 0.
inline std::optional<std::string> run_tool(const std::string& command) {
  auto [out, status] = run_shell(command);
  if (status != 0) return std::nullopt;
  return std::move(out);
}

// The exit code of a child (128 + signal when a signal ended it).
inline int wait_exit_code(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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
// standard error beside it in `output` + ".stderr"; its pid, or -1.
inline pid_t spawn_with_files(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                              const std::filesystem::path& input, const std::filesystem::path& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::string errors = output.string() + ".stderr";
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args_c;
  for (const auto& a : argv) args_c.push_back(const_cast<char*>(a.c_str()));
  args_c.push_back(nullptr);
  std::vector<char*> env_c;
  for (const auto& e : env) env_c.push_back(const_cast<char*>(e.c_str()));
  env_c.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args_c[0], &actions, nullptr, args_c.data(), env_c.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Runs argv[0] to its end as spawn_with_files starts it; its exit code, or -1
// when it could not be started.
inline int run_with_files(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const std::filesystem::path& input, const std::filesystem::path& output) {
  const pid_t pid = spawn_with_files(argv, env, input, output);
  return pid < 0 ? -1 : wait_exit_code(pid);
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
