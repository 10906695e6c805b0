#pragma once
// The running test, started again as a program of its own that runs only
// itself, with `variable` set to `args`: a child a test can kill -9 midway,
// without the test process's threads and pools, which a fork would carry.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace marlun::testing {

// fd_to_close: the parent's end of a pipe, closed in the child. Its standard
// output goes to /dev/null. Gives the child's pid, or -1 when fork failed.
inline pid_t start_self_child(const char* variable, const std::string& args, int fd_to_close) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = fmt::format("--gtest_filter={}.{}", test->test_suite_name(), test->name());
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::close(fd_to_close);
  if (const int quiet = ::open("/dev/null", O_WRONLY); quiet >= 0) ::dup2(quiet, STDOUT_FILENO);
  ::setenv(variable, args.c_str(), 1);
  ::execl(self.c_str(), self.c_str(), filter.c_str(), static_cast<char*>(nullptr));
  ::_exit(127);
}

}  // namespace marlun::testing
