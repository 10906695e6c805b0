#pragma once
// Permission bits do not bind the superuser, and CI runs as root: a test that
// needs an unreadable or unwritable file runs itself again as an unprivileged
// user there, so it still runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/processes.hpp"

namespace marlun::testing {

struct UnprivilegedRun {
  bool passed = false;
  std::string output;
};

// Nothing when this process is not root (the test goes on); otherwise the
// outcome of the current test run alone in a child as user and group 65534.
inline std::optional<UnprivilegedRun> rerun_unprivileged() {
  if (::geteuid() != 0) return std::nullopt;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The whole test runs there, within what CTest gives the suite.
  auto [output, status] = run_shell(
      "setpriv --reuid=65534 --regid=65534 --clear-groups -- '" + self + "' --gtest_filter='" + name + "' 2>&1",
      std::chrono::seconds(240));
  // A filter that matched nothing passes too: the test must have run.
  const bool ran = output.find("[  PASSED  ] 1 test.") != std::string::npos;
  return UnprivilegedRun{status == 0 && ran, std::move(output)};
}

}  // namespace marlun::testing

// First in a test body that needs permission bits to bind.
#define MARLUN_RUN_UNPRIVILEGED()                                                \
  if (auto rerun = ::marlun::testing::rerun_unprivileged()) {                    \
    EXPECT_TRUE(rerun->passed) << "as an unprivileged user:\n" << rerun->output; \
    return;                                                                      \
  }
