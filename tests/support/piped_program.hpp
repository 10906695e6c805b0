#pragma once
// A program fed through a named pipe that the test holds open, so that its
// input ends only when the test closes it (or kills the program), however
// long the program works on what it was sent; its output and standard error
// in files, as spawn_with_files writes them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/spawn.hpp"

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
    child_ = spawn({.argv = argv,
                    .env = env,
                    .in = Stream::file(fifo),
                    .out = Stream::file(output),
                    .err = Stream::file(output.string() + ".stderr"),
                    .what = argv.empty() ? std::string() : argv[0] + " fed through " + fifo.string()});
    return child_.started();
  }
  pid_t pid() const { return child_.pid(); }
  // Whether all of `bytes` went into the pipe.
  bool send(std::string_view bytes) {
    return in_ >= 0 && ::write(in_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  // The end of the input, then the program's exit code within `limit`; past
  // it the program is killed, the test fails and the code is -1.
  int finish(std::chrono::milliseconds limit = kChildDeadline) {
    close_input();
    auto ended = child_.wait(limit);
    if (!ended) {
      ADD_FAILURE() << ended.error();
      return -1;
    }
    return ended->code();
  }
  // The same within `limit`; none, and the program killed, when it is still
  // running then (which the caller may expect, so the test goes on).
  std::optional<int> finish_within(std::chrono::milliseconds limit) {
    close_input();
    auto ended = child_.wait(limit);
    if (!ended) return std::nullopt;
    return ended->code();
  }
  // SIGKILL, then the exit code: 128 + SIGKILL, unless the program had ended already.
  int kill() {
    auto ended = child_.kill();
    close_input();
    if (!ended) {
      ADD_FAILURE() << ended.error();
      return -1;
    }
    return ended->code();
  }

 private:
  int in_ = -1;
  Child child_;
};

}  // namespace marlun::testing
