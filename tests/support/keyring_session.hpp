#pragma once
// A test that needs the real Secret Service runs itself again inside
// `dbus-run-session`, once an unlocked gnome-keyring-daemon holds the
// service's name on that private bus, with HOME and the XDG folders in a test
// folder: no keyring of the machine is ever touched.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::testing {

struct KeyringRun {
  bool passed = false;
  std::string output;
};

// Runs the current test again in such a session, marked by the environment
// variable `marker`; none when this already is that run.
inline std::optional<KeyringRun> rerun_in_keyring_session(const std::filesystem::path& home, const char* marker) {
  if (std::getenv(marker) != nullptr) return std::nullopt;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  auto bus_tool = run_tool("command -v dbus-run-session");
  const std::string runner = bus_tool ? bus_tool->substr(0, bus_tool->find('\n')) : "dbus-run-session";

  const std::filesystem::path runtime = home / "run";
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  std::vector<std::string> env = home_environment(home);
  std::erase_if(env, [](const std::string& e) { return e.starts_with("DBUS_SESSION_BUS_ADDRESS="); });
  env.push_back("XDG_RUNTIME_DIR=" + runtime.string());
  env.push_back(std::string(marker) + "=1");

  // An empty password makes the daemon ask a prompter for a new keyring; any
  // other creates and unlocks the login keyring at once.
  const std::string script =
      "printf %s \"$1\" | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 90\n"
      "exec \"$2\" --gtest_filter=\"$3\"\n";
  const std::filesystem::path output = home / "session.out";
  // The whole test runs there, within what CTest gives the suite.
  const int code = run_with_files({runner, "--", "/bin/sh", "-c", script, "sh", "marlun-test", self, name}, env,
                                  "/dev/null", output, std::chrono::seconds(240));
  std::string text = read_file(output) + read_file(output.string() + ".stderr");
  // A filter that matched nothing passes too: the test must have run.
  const bool ran = text.find("[  PASSED  ] 1 test.") != std::string::npos;
  return KeyringRun{code == 0 && ran, std::move(text)};
}

// The environment of a program the test starts inside the session: the
// test's HOME and XDG folders with the session's own bus and runtime folder.
inline std::vector<std::string> keyring_session_environment(const std::filesystem::path& home) {
  std::vector<std::string> env = home_environment(home);
  std::erase_if(env, [](const std::string& e) { return e.starts_with("DBUS_SESSION_BUS_ADDRESS="); });
  if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    env.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + bus);
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) env.push_back(std::string("XDG_RUNTIME_DIR=") + runtime);
  return env;
}

}  // namespace marlun::testing

// Skips the test where the session's tools are missing; otherwise runs it
// again inside a keyring session and ends this run with that one's verdict.
// Past it, the test is inside the session.
#define MARLUN_RUN_IN_KEYRING_SESSION(home, marker)                                                                 \
  if (std::getenv(marker) == nullptr &&                                                                             \
      (!::marlun::testing::have_tool("dbus-run-session") || !::marlun::testing::have_tool("gnome-keyring-daemon"))) \
    GTEST_SKIP() << "needs dbus-run-session and gnome-keyring-daemon (scripts/setup installs them)";                \
  if (auto marlun_keyring_run = ::marlun::testing::rerun_in_keyring_session(home, marker)) {                        \
    EXPECT_TRUE(marlun_keyring_run->passed) << "inside the keyring's session:\n" << marlun_keyring_run->output;     \
    return;                                                                                                         \
  }
