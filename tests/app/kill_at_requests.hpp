#pragma once
// A program killed with SIGKILL once a fake server has seen a given number
// of requests: the kill tests' one moment of choice. A run that ends first
// must have exited 0.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fakes/http_fake.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::testing {

enum class KillRun { killed, ended, failed };

inline KillRun run_until_requests(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                  const std::filesystem::path& in, const std::filesystem::path& out,
                                  const fakes::FakeServer& server, std::size_t until, std::chrono::seconds patience) {
  const pid_t pid = spawn_with_files(argv, env, in, out);
  if (pid <= 0) {
    ADD_FAILURE() << "cannot start " << argv.front();
    return KillRun::failed;
  }
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (server.requests().size() < until) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      // The rest of the work took fewer requests: a run to its end.
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return KillRun::ended;
      ADD_FAILURE() << read_file(out.string() + ".stderr");
      return KillRun::failed;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "still running: " << read_file(out.string() + ".stderr");
      ::kill(pid, SIGKILL);
      (void)wait_exit_code(pid);
      return KillRun::failed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(pid, SIGKILL);
  EXPECT_EQ(wait_exit_code(pid), 128 + SIGKILL);
  return KillRun::killed;
}

}  // namespace marlun::testing
