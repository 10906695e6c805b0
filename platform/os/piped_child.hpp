#pragma once
// A child program spoken to over its standard input and output. It gets only
// its three streams (standard error is ours); every other descriptor of this
// process stays out of it.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace marlun::platform {

class PipedChild {
 public:
  PipedChild() = default;
  PipedChild(pid_t pid, int in, int out) : pid_(pid), in_(in), out_(out) {}
  PipedChild(PipedChild&& other) noexcept;
  PipedChild& operator=(PipedChild&& other) noexcept;
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;
  ~PipedChild();  // kill()

  pid_t pid() const { return pid_; }
  // The write end of its input, -1 once closed.
  int input() const { return in_; }
  // The read end of its output, now the caller's to close; -1 when taken.
  int take_output();
  void close_input();
  // Closes its input, ends it at once and waits for it; nothing when it is gone.
  void kill();

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

// `program` with `args` after it (argv[0] is the program's path), the
// environment and working directory unchanged. Error: the system's text.
std::expected<PipedChild, std::string> spawn_piped(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args);

// Writing to a pipe whose reader is gone fails with EPIPE instead of ending
// this process; set once, for the whole process.
void ignore_broken_pipes();

}  // namespace marlun::platform
