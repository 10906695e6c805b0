#pragma once
// Several processes started at one moment, for tests of what two programs do
// to one file at once.
#include <functional>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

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

}  // namespace marlun::testing
