#pragma once
// Ports of 127.0.0.1 held by a process of another account: a child of this
// test that becomes user and group 65534 and listens on each, as another
// user's program would. Root only (the test runs as root); it gives a port
// back when told, and ends with this object.
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "tests/support/raw_client.hpp"

namespace marlun::testing {

class OtherAccountPorts {
 public:
  static constexpr std::uint32_t kUid = 65534;
  static constexpr std::size_t kMostPorts = 64;

  // `count` consecutive ports that were free a moment ago.
  explicit OtherAccountPorts(std::size_t count) : count_(count) {
    if (::geteuid() != 0) return;
    for (int attempt = 0; attempt < 50 && !ok_; ++attempt) {
      const std::uint16_t first = free_run(count);
      if (first != 0) ok_ = spawn(first);
    }
  }
  ~OtherAccountPorts() {
    if (pid_ <= 0) return;
    ::close(to_child_);
    ::close(from_child_);
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  OtherAccountPorts(const OtherAccountPorts&) = delete;
  OtherAccountPorts& operator=(const OtherAccountPorts&) = delete;

  bool ok() const { return ok_; }
  std::uint16_t first() const { return first_; }
  // The child closes its listener on first() + index.
  void release(std::size_t index) {
    const char i = static_cast<char>(index);
    (void)::write(to_child_, &i, 1);
    char done = 0;
    (void)::read(from_child_, &done, 1);
  }

 private:
  // The first of `n` consecutive ports none of which binds now, or 0.
  static std::uint16_t free_run(std::size_t n) {
    PortBlocker probe(0);
    if (!probe.ok() || probe.port() > 65535 - n) return 0;
    const std::uint16_t first = probe.port();
    std::vector<std::unique_ptr<PortBlocker>> held;
    for (std::size_t i = 1; i < n; ++i) {
      held.push_back(std::make_unique<PortBlocker>(static_cast<std::uint16_t>(first + i)));
      if (!held.back()->ok()) return 0;
    }
    return first;
  }

  bool spawn(std::uint16_t first) {
    int down[2], up[2];
    if (::pipe(down) != 0) return false;
    if (::pipe(up) != 0) return false;
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      // Only system calls here: the parent has threads.
      ::close(down[1]);
      ::close(up[0]);
      char result = 0;
      const gid_t gid = kUid;
      if (::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 && ::setresuid(kUid, kUid, kUid) == 0) {
        int fds[kMostPorts];
        result = count_ <= kMostPorts ? 1 : 0;
        for (std::size_t i = 0; i < count_ && result == 1; ++i) {
          const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          const int on = 1;
          ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
          const sockaddr_in at = loopback_address(static_cast<std::uint16_t>(first + i));
          if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 4) != 0)
            result = 0;
          fds[i] = fd;
        }
        (void)::write(up[1], &result, 1);
        for (char i = 0; result == 1 && ::read(down[0], &i, 1) == 1;) {
          if (static_cast<std::size_t>(i) < count_) ::close(fds[static_cast<std::size_t>(i)]);
          (void)::write(up[1], &i, 1);
        }
      } else {
        (void)::write(up[1], &result, 1);
      }
      ::_exit(0);
    }
    ::close(down[0]);
    ::close(up[1]);
    char result = 0;
    if (::read(up[0], &result, 1) != 1 || result != 1) {
      ::close(down[1]);
      ::close(up[0]);
      int status = 0;
      ::waitpid(pid, &status, 0);
      return false;
    }
    pid_ = pid;
    to_child_ = down[1];
    from_child_ = up[0];
    first_ = first;
    return true;
  }

  std::size_t count_;
  bool ok_ = false;
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::uint16_t first_ = 0;
};

}  // namespace marlun::testing
