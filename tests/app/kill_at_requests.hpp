#pragma once
// A program killed with SIGKILL once a fake server has seen a given number
// of requests: the kill tests' one moment of choice. A run that ends first
// must have exited 0.

#include <gtest/gtest.h>

#include <signal.h>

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
  Child child = spawn({.argv = argv,
                       .env = env,
                       .in = Stream::file(in),
                       .out = Stream::file(out),
                       .err = Stream::file(out.string() + ".stderr"),
                       .what = argv.front() + " killed at request " + std::to_string(until)});
  if (!child.started()) {
    ADD_FAILURE() << child.error();
    return KillRun::failed;
  }
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (server.requests().size() < until) {
    if (auto ended = child.poll()) {
      // The rest of the work took fewer requests: a run to its end.
      if (ended->exited_with(0)) return KillRun::ended;
      ADD_FAILURE() << child.what() << " " << ended->text() << ": " << read_file(out.string() + ".stderr");
      return KillRun::failed;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "still running: " << read_file(out.string() + ".stderr");
      (void)child.kill();
      return KillRun::failed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  auto ended = child.kill();
  if (!ended) {
    ADD_FAILURE() << ended.error();
  } else {
    EXPECT_TRUE(ended->killed_by(SIGKILL)) << child.what() << " " << ended->text();
  }
  return KillRun::killed;
}

}  // namespace marlun::testing
