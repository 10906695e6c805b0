#pragma once
// A blocking TCP client on 127.0.0.1 that sends exact bytes, for tests that
// need what a browser would never send. Receives give up after 20 s so a
// fault fails the test instead of hanging it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marlun::testing {

// 127.0.0.1:port as the socket calls take it.
inline sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return at;
}

// A connected socket to 127.0.0.1:port, receives bounded as the client's, or -1.
inline int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in at = loopback_address(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
    ::close(fd);
    return -1;
  }
  const timeval patience{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  return fd;
}

// A non-blocking socket whose connect to 127.0.0.1:port is begun, not waited
// for; -1 when it could not even begin.
inline int begin_connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const sockaddr_in at = loopback_address(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class RawClient {
 public:
  // From `from` (an address of 127/8, host order; 0: the system's choice).
  explicit RawClient(std::uint16_t port, std::uint32_t from = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (from != 0) {
      sockaddr_in source{};
      source.sin_family = AF_INET;
      source.sin_addr.s_addr = htonl(from);
      ::bind(fd_, reinterpret_cast<const sockaddr*>(&source), sizeof source);
    }
    const sockaddr_in at = loopback_address(port);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
    timeval tv{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  // The port this end is bound to, which the server sees as its peer's.
  std::uint16_t local_port() const {
    sockaddr_in at{};
    socklen_t len = sizeof at;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &len) != 0) return 0;
    return ntohs(at.sin_port);
  }
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void shut_write() { ::shutdown(fd_, SHUT_WR); }
  // Whether the server wrote or closed anything within `most`.
  bool readable_within(std::chrono::milliseconds most) const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(most.count())) > 0;
  }
  // Exactly `n` bytes, or what came before the server closed.
  std::string read_exactly(std::size_t n) {
    std::string out(n, '\0');
    std::size_t got = 0;
    while (got < n) {
      const ssize_t k = ::recv(fd_, out.data() + got, n - got, 0);
      if (k < 0 && errno == EINTR) continue;
      if (k <= 0) break;
      got += static_cast<std::size_t>(k);
    }
    out.resize(got);
    return out;
  }
  // Everything until the server closes; none when a receive timed out.
  std::optional<std::string> read_all() {
    std::string out;
    char piece[16384];
    for (;;) {
      const ssize_t n = ::recv(fd_, piece, sizeof piece, 0);
      if (n == 0) return out;
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == ECONNRESET) return out;
        return std::nullopt;
      }
      out.append(piece, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// One request, the whole reply.
// An HTTP reply's body: what follows the blank line; empty without one.
inline std::string http_body(const std::string& reply) {
  const std::size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? "" : reply.substr(end + 4);
}

inline std::optional<std::string> exchange(std::uint16_t port, std::string_view request) {
  RawClient c(port);
  if (!c.connected() || !c.send(request)) return std::nullopt;
  return c.read_all();
}

// A listening socket that keeps a port taken: on 127.0.0.1 or on every
// address, and, like most servers, sharing it with connections that wait out
// their time on it (which would otherwise keep it from binding at all).
class PortBlocker {
 public:
  struct Options {
    bool any_address = false;
    bool reuse_address = false;
  };
  explicit PortBlocker(std::uint16_t port) : PortBlocker(port, Options{}) {}
  PortBlocker(std::uint16_t port, Options options) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (options.reuse_address) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(options.any_address ? INADDR_ANY : INADDR_LOOPBACK);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 && ::listen(fd_, 4) == 0;
    socklen_t len = sizeof at;
    if (ok_ && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &len) == 0) port_ = ntohs(at.sin_port);
  }
  ~PortBlocker() { ::close(fd_); }
  PortBlocker(const PortBlocker&) = delete;
  PortBlocker& operator=(const PortBlocker&) = delete;
  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::uint16_t port_ = 0;
};

// The range connect() takes its own local ports from (ip_local_port_range).
inline std::pair<std::uint32_t, std::uint32_t> ephemeral_port_range() {
  std::uint32_t low = 32768, high = 60999;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
  return {low, high};
}

// The first of `n` consecutive ports of 127.0.0.1 none of which binds now, or
// 0, picked outside the ephemeral range: a port a test gives back to the door
// under test must stay free, and one inside it may be taken the next moment
// by any connect() on the machine, whose TIME_WAIT then holds it for a minute.
inline std::uint16_t free_port_run(std::size_t n) {
  const auto [low, high] = ephemeral_port_range();
  // Above the well-known and registered services most machines run.
  constexpr std::uint32_t kFloor = 20000;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;  // [from, to) of possible firsts
  if (low > kFloor + n) spans.emplace_back(kFloor, low - n);
  if (high + 1 < 65536 - n) spans.emplace_back(high + 1, 65536 - n);
  if (spans.empty()) return 0;
  std::minstd_rand pick(std::random_device{}());
  for (int attempt = 0; attempt < 200; ++attempt) {
    const auto& [from, to] = spans[pick() % spans.size()];
    const auto first = static_cast<std::uint16_t>(from + pick() % (to - from));
    std::vector<std::unique_ptr<PortBlocker>> held;
    for (std::size_t i = 0; i < n; ++i) {
      held.push_back(std::make_unique<PortBlocker>(static_cast<std::uint16_t>(first + i)));
      if (!held.back()->ok()) break;
    }
    if (held.back()->ok()) return first;
  }
  return 0;
}

}  // namespace marlun::testing
