#include "tests/support/xvfb.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/support/spawn.hpp"

namespace marlun::testing {
namespace {

// Whether `name` is a program on PATH.
bool on_path(const char* name) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    const std::string dir(dirs.substr(0, colon));
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
  }
  return false;
}

// Xvfb picks a free display itself and writes its number to our pipe.
class Xvfb {
 public:
  // Empty when Xvfb is not installed; the reason in `why` otherwise.
  static std::unique_ptr<Xvfb> start(std::string& why) {
    if (!on_path("Xvfb")) return nullptr;
    auto pipe = Pipe::make();
    if (!pipe) {
      why = "pipe failed";
      return nullptr;
    }
    // Ends with this process even when a test crashes.
    auto server =
        std::unique_ptr<Xvfb>(new Xvfb(spawn({.argv = {"setpriv", "--pdeathsig", "TERM", "--", "Xvfb", "-displayfd",
                                                       "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                                              .out = Stream::null(),
                                              .err = Stream::null(),
                                              .pass_fds = {pipe->write.get()},
                                              .what = "Xvfb"})));
    pipe->write.reset();
    if (!server->child_.started()) {
      why = server->child_.error();
      return nullptr;
    }
    std::string number;
    char c = 0;
    // Ends at the newline, or at end of file when Xvfb gave up.
    const auto deadline = SpawnClock::now() + std::chrono::seconds(60);
    while (read_by(pipe->read.get(), &c, 1, deadline).got == 1 && c != '\n') number += c;
    if (number.empty()) {
      why = "Xvfb did not report a display";
      return nullptr;
    }
    server->display_ = ":" + number;
    return server;
  }

  ~Xvfb() { (void)child_.kill(SIGTERM, std::chrono::seconds(10)); }

  const std::string& display() const { return display_; }

 private:
  explicit Xvfb(Child child) : child_(std::move(child)) {}
  Child child_;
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
