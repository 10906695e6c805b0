#pragma once
// The part of a test that must run in a process of its own (a writer killed
// mid-commit, a second program on one library): a child role, registered by
// name with MARLUN_CHILD_ROLE and started with start_child_role. The child is
// the test program started again as a fresh program (tests/support/spawn.hpp)
// with a filter naming the running test; before any test runs, it runs the
// role with the arguments it was given and ends with its result as exit code,
// without the test program's destructors or exit handlers. It has none of the
// parent's threads, pools or locks, which a fork would carry.
//
//   MARLUN_CHILD_ROLE(edit_until_killed) {   // const std::vector<std::string>& args
//     ...
//     return 0;
//   }
//   Child child = start_child_role("edit_until_killed", {library.string(), "3"}, spec);
//
// Descriptors go over as spawn.hpp hands them (spec.pass_fds: 3, 4, ...);
// the child's standard output goes to /dev/null unless the SpawnSpec says
// otherwise (the test framework's lines), its standard error stays the test's.
// A child dies with the thread that started it.
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/spawn.hpp"

namespace marlun::testing {

using ChildRole = int (*)(const std::vector<std::string>& args);

namespace role_detail {

inline constexpr const char* kRole = "MARLUN_TEST_ROLE";
inline constexpr const char* kArgs = "MARLUN_TEST_ROLE_ARGS";
inline constexpr const char* kParent = "MARLUN_TEST_ROLE_PARENT";
// For run_role_in_processes: a descriptor the child writes one byte to once
// it is up, and one whose end of file then lets its role go.
inline constexpr const char* kReady = "MARLUN_TEST_ROLE_READY";
inline constexpr const char* kGo = "MARLUN_TEST_ROLE_GO";
// Between arguments: no path or number holds it.
inline constexpr char kSeparator = '\x1f';

inline std::map<std::string, ChildRole, std::less<>>& roles() {
  static std::map<std::string, ChildRole, std::less<>> table;
  return table;
}

inline std::vector<std::string> split_args(std::string_view text) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  for (std::size_t from = 0;;) {
    const std::size_t at = text.find(kSeparator, from);
    out.emplace_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return out;
    from = at + 1;
  }
}

// In the child: the role, run before the test framework reaches any test.
inline void run_role_if_asked() {
  const char* name = std::getenv(kRole);
  if (name == nullptr) return;
  const std::string role = name;
  const std::vector<std::string> args = split_args(std::getenv(kArgs) ? std::getenv(kArgs) : "");
  const pid_t parent = static_cast<pid_t>(std::atol(std::getenv(kParent) ? std::getenv(kParent) : "0"));
  const int ready = std::getenv(kReady) ? std::atoi(std::getenv(kReady)) : -1;
  const int go = std::getenv(kGo) ? std::atoi(std::getenv(kGo)) : -1;
  // Programs the role starts are none of these.
  for (const char* variable : {kRole, kArgs, kParent, kReady, kGo}) ::unsetenv(variable);
  // A child left behind by a test that died would otherwise run on, or wait, for ever.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(125);
  const auto found = roles().find(role);
  if (found == roles().end()) {
    std::fprintf(stderr, "no child role named %s in this test program\n", role.c_str());
    ::_exit(126);
  }
  if (ready >= 0) {
    (void)!::write(ready, "r", 1);
    ::close(ready);
  }
  if (go >= 0) {
    char byte;
    // Returns at end of file, once the parent has closed its end.
    while (::read(go, &byte, 1) > 0) {
    }
    ::close(go);
  }
  const int code = found->second(args);
  std::fflush(nullptr);
  ::_exit(code);
}

class RoleEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { run_role_if_asked(); }
};

// One for the program, set up before every test: the framework sets up its
// environments only when some test is to run, and the child's filter names one.
inline ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new RoleEnvironment);

}  // namespace role_detail

inline bool register_child_role(const char* name, ChildRole role) {
  role_detail::roles()[name] = role;
  return role_detail::environment != nullptr;
}

// Starts `role` with `args` in this test program started again, for the
// running test. `spec` gives the rest (descriptors, streams, what it is);
// its argv and environment are filled in here.
inline Child start_child_role(const char* role, const std::vector<std::string>& args, SpawnSpec spec = {}) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string joined;
  for (const std::string& a : args) {
    if (!joined.empty() || &a != &args.front()) joined += role_detail::kSeparator;
    joined += a;
  }
  const std::string filter =
      test == nullptr ? std::string("*") : std::string(test->test_suite_name()) + "." + test->name();
  spec.argv = {own_program(), "--gtest_filter=" + filter};
  // The framework's own settings (the run's filter, shards, output files) are the parent's.
  spec.drop_env.push_back("GTEST_*");
  spec.set_env.push_back(std::string(role_detail::kRole) + "=" + role);
  spec.set_env.push_back(std::string(role_detail::kArgs) + "=" + joined);
  spec.set_env.push_back(std::string(role_detail::kParent) + "=" + std::to_string(::getpid()));
  if (spec.out.kind == Stream::Kind::inherit) spec.out = Stream::null();
  if (spec.what.empty()) spec.what = std::string("child role ") + role;
  return spawn(spec);
}

// `count` children of `role` let go at one moment (what several programs do
// to one file at once): each is given `args` and then its index, and starts
// its role only once all are up (each says so, then waits for the word). Each one's exit code (128 + signal when a
// signal ended it), -1 for one that could not start or ran past `limit`,
// which fails the test.
inline std::vector<int> run_role_in_processes(const char* role, int count, const std::vector<std::string>& args,
                                              std::chrono::milliseconds limit = kChildDeadline) {
  std::vector<int> codes(static_cast<std::size_t>(count), -1);
  auto go = Pipe::make(), ready = Pipe::make();
  if (!go || !ready) {
    ADD_FAILURE() << "no pipe for the children of " << role;
    return codes;
  }
  std::vector<Child> children;
  for (int i = 0; i < count; ++i) {
    std::vector<std::string> own = args;
    own.push_back(std::to_string(i));
    children.push_back(
        start_child_role(role, own,
                         {.set_env = {std::string(role_detail::kGo) + "=3", std::string(role_detail::kReady) + "=4"},
                          .pass_fds = {go->read.get(), ready->write.get()},
                          .what = std::string(role) + " " + std::to_string(i) + " of " + std::to_string(count)}));
  }
  ready->write.reset();
  const auto deadline = SpawnClock::now() + limit;
  // Every child up (or gone), then all let go at once.
  std::string up(static_cast<std::size_t>(count), '\0');
  if (read_by(ready->read.get(), up.data(), up.size(), deadline).late)
    ADD_FAILURE() << "the children of " << role << " were not all up within " << limit.count() << " ms";
  go->write.reset();
  for (std::size_t i = 0; i < children.size(); ++i) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SpawnClock::now());
    auto ended = children[i].wait(std::max(left, std::chrono::milliseconds(0)));
    if (ended) {
      codes[i] = ended->code();
    } else {
      ADD_FAILURE() << ended.error();
    }
  }
  return codes;
}

}  // namespace marlun::testing

// Defines and registers a child role: a function of `const
// std::vector<std::string>& args` whose int result is the child's exit code.
#define MARLUN_CHILD_ROLE(name)                                                                              \
  int name(const std::vector<std::string>& args);                                                            \
  [[maybe_unused]] const bool name##_registered_role = ::marlun::testing::register_child_role(#name, &name); \
  int name(const std::vector<std::string>& args)
