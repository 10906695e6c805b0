#include "tests/support/xvfb.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include <gtest/gtest.h>

namespace marlun::testing {
namespace {

// Xvfb picks a free display itself and writes its number to our pipe.
class Xvfb {
 public:
  // Empty when Xvfb is not installed; the reason in `why` otherwise.
  static std::unique_ptr<Xvfb> start(std::string& why) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      why = "pipe failed";
      return nullptr;
    }
    // Forked by hand so that Xvfb ends with this process even when a test
    // crashes; exec failure (exit 127) reads as "not installed".
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(1);
      const int null_fd = open("/dev/null", O_WRONLY);
      dup2(null_fd, 1);
      dup2(null_fd, 2);
      if (fds[1] == 3)
        fcntl(3, F_SETFD, 0);
      else
        dup2(fds[1], 3);
      const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", nullptr};
      execvp("Xvfb", const_cast<char**>(argv));
      _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
      close(fds[0]);
      why = "cannot start Xvfb";
      return nullptr;
    }
    auto server = std::unique_ptr<Xvfb>(new Xvfb(pid));
    std::string number;
    char c = 0;
    // Ends at the newline, or at end of file when Xvfb gave up.
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
      int status = 0;
      waitpid(pid, &status, 0);
      server->pid_ = -1;
      why = WIFEXITED(status) && WEXITSTATUS(status) == 127 ? "" : "Xvfb did not report a display";
      return nullptr;
    }
    server->display_ = ":" + number;
    return server;
  }

  ~Xvfb() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

  const std::string& display() const { return display_; }

 private:
  explicit Xvfb(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  std::string display_;
};

// Owns the server so that it outlives every suite that uses it.
class XvfbEnvironment : public ::testing::Environment {
 public:
  std::string display(std::string& why) {
    if (!tried_) {
      tried_ = true;
      server_ = Xvfb::start(why_);
    }
    why = why_;
    return server_ ? server_->display() : std::string();
  }

  void TearDown() override { server_.reset(); }

 private:
  bool tried_ = false;
  std::string why_;
  std::unique_ptr<Xvfb> server_;
};

// Registered before main, as gtest_main gives no other place to do it.
XvfbEnvironment* const environment =
    static_cast<XvfbEnvironment*>(::testing::AddGlobalTestEnvironment(new XvfbEnvironment));

}  // namespace

std::string shared_xvfb_display(std::string& why) {
  const std::string display = environment->display(why);
  if (display.empty() && why.empty()) why = "Xvfb is not installed";
  return display;
}

}  // namespace marlun::testing
