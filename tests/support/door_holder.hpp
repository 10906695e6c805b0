#pragma once
// Another program of this computer holding a loopback door open with
// requests it never finishes: each connection sends its first bytes, may
// trickle more, may be replaced by the holder at some age, and may be opened
// again the moment the server closes it. It runs on a thread lent by the
// caller and needs no token: only its own sockets.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/base/threads.hpp"

namespace marlun::testing {

struct HoldKind {
  std::size_t connections = 40;
  // Sent as soon as the connection is made.
  std::string first = "G";
  // Then one byte of this every `every` (never when 0).
  std::string trickle;
  std::chrono::milliseconds every{0};
  // The holder closes its own connection at this age and opens a new one
  // (never when 0).
  std::chrono::milliseconds replace_after{0};
  // A connection the server closed is opened again at once.
  bool reconnect = true;
};

class DoorHolder {
 public:
  using Clock = std::chrono::steady_clock;

  DoorHolder(Workers& workers, std::uint16_t port, std::vector<HoldKind> kinds)
      : port_(port), kinds_(std::move(kinds)), group_(workers) {
    for (std::size_t k = 0; k < kinds_.size(); ++k)
      for (std::size_t i = 0; i < kinds_[k].connections; ++i) slots_.push_back(Slot{k});
    group_.start("test-holder", [this] { run(); });
  }
  ~DoorHolder() { stop(); }
  DoorHolder(const DoorHolder&) = delete;
  DoorHolder& operator=(const DoorHolder&) = delete;

  // Until every connection has sent its first bytes once.
  bool wait_all_open(std::chrono::milliseconds most = std::chrono::seconds(20)) const {
    const auto end = Clock::now() + most;
    while (Clock::now() < end) {
      if (all_open_.load()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  void stop() {
    if (!running_.exchange(false)) return;
    group_.wait();
  }
  std::size_t made() const { return made_.load(); }
  // Closed by the server: answered late, busy, or not at all.
  std::size_t closed_by_server() const { return closed_by_server_.load(); }

 private:
  struct Slot {
    std::size_t kind;
    int fd = -1;
    bool ever = false;
    bool first_sent = false;
    bool ever_sent = false;
    Clock::time_point opened{};
    Clock::time_point next_byte{};
    std::size_t trickled = 0;
  };

  void open(Slot& s, Clock::time_point now) {
    s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s.fd < 0) return;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port_);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 && errno != EINPROGRESS) {
      ::close(s.fd);
      s.fd = -1;
      return;
    }
    s.ever = true;
    s.first_sent = false;
    s.opened = now;
    s.trickled = 0;
    s.next_byte = now + kinds_[s.kind].every;
    ++made_;
  }
  void close(Slot& s) {
    ::close(s.fd);
    s.fd = -1;
  }
  // False once the connection is gone.
  bool send(Slot& s, std::string_view bytes) {
    const ssize_t n = ::send(s.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0 || errno == EAGAIN || errno == ENOTCONN) return true;
    return false;
  }

  void run() {
    std::vector<pollfd> polled;
    while (running_.load()) {
      const auto now = Clock::now();
      bool all = true;
      for (Slot& s : slots_) {
        const HoldKind& kind = kinds_[s.kind];
        if (s.fd >= 0 && kind.replace_after.count() > 0 && now - s.opened >= kind.replace_after) close(s);
        if (s.fd < 0 && (!s.ever || kind.reconnect)) open(s, now);
        all = all && s.ever_sent;
        if (s.fd < 0 || !s.first_sent) continue;  // the first bytes go once it is writable
        if (kind.every.count() > 0 && s.trickled < kind.trickle.size() && now >= s.next_byte) {
          if (!send(s, std::string_view(kind.trickle).substr(s.trickled, 1))) {
            close(s);
            ++closed_by_server_;
            continue;
          }
          ++s.trickled;
          s.next_byte = now + kind.every;
        }
      }
      if (all) all_open_ = true;
      polled.clear();
      for (const Slot& s : slots_)
        if (s.fd >= 0) polled.push_back({s.fd, static_cast<short>(s.first_sent ? POLLIN : POLLOUT), 0});
      ::poll(polled.data(), polled.size(), 5);
      std::size_t p = 0;
      for (Slot& s : slots_) {
        if (s.fd < 0) continue;
        const pollfd& f = polled[p++];
        if (f.revents == 0) continue;
        if (!s.first_sent) {
          if ((f.revents & POLLOUT) != 0 && send(s, kinds_[s.kind].first)) {
            s.first_sent = true;
            s.ever_sent = true;
            continue;
          }
          close(s);
          ++closed_by_server_;
          continue;
        }
        char sink[4096];
        const ssize_t n = ::recv(s.fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          close(s);
          ++closed_by_server_;
        }
      }
    }
    for (Slot& s : slots_)
      if (s.fd >= 0) close(s);
  }

  std::uint16_t port_;
  std::vector<HoldKind> kinds_;
  std::vector<Slot> slots_;
  std::atomic<bool> running_{true};
  std::atomic<bool> all_open_{false};
  std::atomic<std::size_t> made_{0};
  std::atomic<std::size_t> closed_by_server_{0};
  WorkerGroup group_;
};

}  // namespace marlun::testing
