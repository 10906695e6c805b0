#pragma once
// A process out of descriptors, as when another program takes every one the
// program may open: the tests of what fails meanwhile, and of what works
// again once they are given back.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/raw_client.hpp"

namespace marlun::testing {

// Takes every descriptor this process has left, under a limit lowered to
// just past those open now; gives them and the limit back at its end.
class DescriptorFiller {
 public:
  DescriptorFiller() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    int highest = 2;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
    rlimit low = saved_;
    low.rlim_cur = static_cast<rlim_t>(highest) + 8;
    lowered_ = ::setrlimit(RLIMIT_NOFILE, &low) == 0;
    take_all();
  }
  ~DescriptorFiller() {
    for (const int fd : taken_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  DescriptorFiller(const DescriptorFiller&) = delete;
  DescriptorFiller& operator=(const DescriptorFiller&) = delete;
  bool full() const { return lowered_ && !taken_.empty(); }
  void take_all() {
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
  }
  void give_back_one() {
    ::close(taken_.back());
    taken_.pop_back();
  }
  // Every one, and the limit too, before the end.
  void give_back_all() {
    for (const int fd : taken_) ::close(fd);
    taken_.clear();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  bool lowered_ = false;
  std::vector<int> taken_;
};

// A socket made now and connected later, when the process may have no
// descriptor left to make one.
class MadeEarly {
 public:
  MadeEarly() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const timeval patience{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  }
  ~MadeEarly() { ::close(fd_); }
  MadeEarly(const MadeEarly&) = delete;
  MadeEarly& operator=(const MadeEarly&) = delete;
  bool send_to(std::uint16_t port, std::string_view bytes) {
    const sockaddr_in at = loopback_address(port);
    return ::connect(fd_, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0 &&
           ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Whether the server has written or closed anything yet, or within `most`.
  bool heard(std::chrono::milliseconds most = std::chrono::milliseconds(0)) const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(most.count())) > 0;
  }
  // Up to the end of an HTTP head, or all until the close.
  std::string read_head() {
    std::string out;
    char c = 0;
    while (out.find("\r\n\r\n") == std::string::npos && ::recv(fd_, &c, 1, 0) == 1) out += c;
    return out;
  }
  std::string read_all() {
    std::string out;
    char piece[256];
    for (ssize_t n; (n = ::recv(fd_, piece, sizeof piece, 0)) > 0;) out.append(piece, static_cast<std::size_t>(n));
    return out;
  }

 private:
  int fd_;
};

inline std::chrono::nanoseconds process_cpu() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

}  // namespace marlun::testing
