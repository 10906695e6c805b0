#pragma once
// Ports of 127.0.0.1 held by a process of another account: a child of this
// test (the test program started again) that becomes user and group 65534
// and listens on each, as another user's program would. Root only (the test
// runs as root); it gives a port back when told, and ends with this object.
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/raw_client.hpp"
#include "tests/support/self_child.hpp"

namespace marlun::testing {

// The child: it becomes user and group kUid, listens on args[1] ports from
// args[0] on, says on descriptor 3 whether it could (one byte, 1 or 0), and
// then closes the port of each index read from descriptor 4, answering each.
inline int hold_other_account_ports(const std::vector<std::string>& args) {
  constexpr std::uint32_t kUid = 65534;
  const auto first = static_cast<std::uint16_t>(std::stoul(args.at(0)));
  const std::size_t count = std::stoul(args.at(1));
  char result = 0;
  if (::setgroups(0, nullptr) != 0 || ::setresgid(kUid, kUid, kUid) != 0 || ::setresuid(kUid, kUid, kUid) != 0) {
    (void)::write(3, &result, 1);
    return 0;
  }
  // The change of account took back the signal that ends it with the test.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::vector<int> fds;
  result = 1;
  for (std::size_t i = 0; i < count && result == 1; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in at = loopback_address(static_cast<std::uint16_t>(first + i));
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 4) != 0)
      result = 0;
    fds.push_back(fd);
  }
  (void)::write(3, &result, 1);
  for (char i = 0; result == 1 && ::read(4, &i, 1) == 1;) {
    if (static_cast<std::size_t>(i) < fds.size()) ::close(fds[static_cast<std::size_t>(i)]);
    (void)::write(3, &i, 1);
  }
  return 0;
}
inline const bool other_account_ports_role = register_child_role("hold_other_account_ports", hold_other_account_ports);

class OtherAccountPorts {
 public:
  static constexpr std::uint32_t kUid = 65534;
  static constexpr std::size_t kMostPorts = 64;

  // `count` consecutive ports that were free a moment ago, outside the
  // range connect() takes its own from, so one given back stays free.
  explicit OtherAccountPorts(std::size_t count) : count_(count) {
    if (::geteuid() != 0 || count > kMostPorts) return;
    for (int attempt = 0; attempt < 50 && !ok_; ++attempt) {
      const std::uint16_t first = free_port_run(count);
      if (first != 0) ok_ = spawn(first);
    }
  }
  OtherAccountPorts(const OtherAccountPorts&) = delete;
  OtherAccountPorts& operator=(const OtherAccountPorts&) = delete;

  bool ok() const { return ok_; }
  std::uint16_t first() const { return first_; }
  // The child closes its listener on first() + index.
  void release(std::size_t index) {
    const char i = static_cast<char>(index);
    (void)::write(to_child_.get(), &i, 1);
    char done = 0;
    if (read_by(from_child_.get(), &done, 1, SpawnClock::now() + std::chrono::seconds(30)).got != 1)
      ADD_FAILURE() << child_.what() << " did not close port " << first_ + index << " within 30 s";
  }

 private:
  bool spawn(std::uint16_t first) {
    auto up = Pipe::make(), down = Pipe::make();
    if (!up || !down) return false;
    Child child = start_child_role(
        "hold_other_account_ports", {std::to_string(first), std::to_string(count_)},
        {.pass_fds = {up->write.get(), down->read.get()},
         .what = "the other account's listener on " + std::to_string(count_) + " ports from " + std::to_string(first)});
    up->write.reset();
    down->read.reset();
    char result = 0;
    if (!child.started() ||
        read_by(up->read.get(), &result, 1, SpawnClock::now() + std::chrono::seconds(60)).got != 1 || result != 1)
      return false;
    child_ = std::move(child);
    to_child_ = std::move(down->write);
    from_child_ = std::move(up->read);
    first_ = first;
    return true;
  }

  std::size_t count_;
  bool ok_ = false;
  // Killed after its pipes close.
  Child child_;
  Fd to_child_;
  Fd from_child_;
  std::uint16_t first_ = 0;
};

}  // namespace marlun::testing
