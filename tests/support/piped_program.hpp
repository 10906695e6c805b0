#pragma once
// A program fed through a named pipe that the test holds open, so that its
// input ends only when the test closes it (or kills the program), however
// long the program works on what it was sent; its output and standard error
// in files, as spawn_with_files writes them.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/processes.hpp"

namespace marlun::testing {

class PipedProgram {
 public:
  PipedProgram() = default;
  ~PipedProgram() { close_input(); }
  PipedProgram(const PipedProgram&) = delete;
  PipedProgram& operator=(const PipedProgram&) = delete;

  // Starts argv[0] reading the pipe `fifo`, made anew (a run after an earlier
  // one starts on a new input), its output into `output`; false when the pipe
  // or the program could not be made.
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::filesystem::path& fifo, const std::filesystem::path& output) {
    close_input();
    std::error_code gone;
    std::filesystem::remove(fifo, gone);
    if (::mkfifo(fifo.c_str(), 0600) != 0) return false;
    // Held open for both ends first, so the child's open for reading does not
    // wait for a writer; close-on-exec, or the child would hold the writing
    // end itself and never see the end of its input.
    in_ = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    if (in_ < 0) return false;
    pid_ = spawn_with_files(argv, env, fifo, output);
    return pid_ > 0;
  }
  // Whether all of `bytes` went into the pipe.
  bool send(std::string_view bytes) {
    return in_ >= 0 && ::write(in_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // The end of the input, then the program's exit code.
  int finish() {
    close_input();
    return wait_exit_code(pid_);
  }
  // The same within `limit`; none, and the program killed, when it is still running then.
  std::optional<int> finish_within(std::chrono::seconds limit) {
    close_input();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
      if (ended == pid_) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    wait_exit_code(pid_);
    return std::nullopt;
  }
  // SIGKILL, then the exit code: 128 + SIGKILL, unless the program had ended already.
  int kill() {
    ::kill(pid_, SIGKILL);
    const int code = wait_exit_code(pid_);
    close_input();
    return code;
  }

 private:
  int in_ = -1;
  pid_t pid_ = -1;
};

}  // namespace marlun::testing
