#pragma once
// Another program of this computer holding a loopback door open with
// requests it never finishes: each connection sends its first bytes, may
// trickle more, may be replaced by the holder at some age, and may be opened
// again the moment the server closes it. It runs on a thread lent by the
// caller and needs no token: only its own sockets. Beside it, the rightful
// client whose every answer must still come in time.
#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/threads.hpp"
#include "tests/support/raw_client.hpp"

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
  // Whether it reads what the server answers; one that never does keeps its
  // receive window shut (with the smallest buffer the system gives).
  bool reads = true;
  // A connect not done within this is given up and begun again, so that a
  // door whose queue is full meets a fresh connect rather than the system's
  // slow retries (never when 0).
  std::chrono::milliseconds connect_patience{0};
  // Each connection from an address of its own over 127/8, so that the
  // holder never runs out of ports however fast it connects again.
  bool spread_sources = false;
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
    s.fd = kinds_[s.kind].spread_sources ? begin_spread_connect(port_, next_source_++)
           : kinds_[s.kind].reads        ? begin_connect_loopback(port_)
                                         : begin_deaf_connect(port_);
    if (s.fd < 0) return;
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
        if (s.fd >= 0 && !s.first_sent && kind.connect_patience.count() > 0 && now - s.opened >= kind.connect_patience)
          close(s);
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
        if (s.fd >= 0)
          polled.push_back({s.fd, static_cast<short>(!s.first_sent ? POLLOUT : kinds_[s.kind].reads ? POLLIN : 0), 0});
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
        if (!kinds_[s.kind].reads) {
          // Only an error or a hang-up wakes it: it never takes the answer.
          if ((f.revents & (POLLERR | POLLHUP)) != 0) {
            close(s);
            ++closed_by_server_;
          }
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

  // A connect begun with the smallest receive buffer, so that its window
  // shuts on the first bytes it leaves unread.
  static int begin_deaf_connect(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    const int smallest = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
    const sockaddr_in at = loopback_address(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 && errno != EINPROGRESS) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  // A connect from 127.a.b.c, one address after another over the block.
  static int begin_spread_connect(std::uint16_t port, std::uint32_t n) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    // Past 127.0.0.x, which the rightful clients use.
    from.sin_addr.s_addr = htonl(0x7F000000u | (256u + (n * 2654435761u) % (0x1000000u - 512u)));
    const sockaddr_in at = loopback_address(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        (::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 && errno != EINPROGRESS)) {
      ::close(fd);
      return -1;
    }
    return fd;
  }

  std::uint16_t port_;
  std::vector<HoldKind> kinds_;
  std::vector<Slot> slots_;
  std::uint32_t next_source_ = 0;
  std::atomic<bool> running_{true};
  std::atomic<bool> all_open_{false};
  std::atomic<std::size_t> made_{0};
  std::atomic<std::size_t> closed_by_server_{0};
  WorkerGroup group_;
};

// Holders of an HTTP door: heads of requests begun and never ended.
namespace http_holders {

// The first byte of a GET, made again as soon as the door closes it.
inline HoldKind heads(std::size_t n) {
  HoldKind k;
  k.connections = n;
  return k;
}
// The same, each connect that is not done in 200 ms begun again: another
// account's program that would take every descriptor the door gives it.
inline HoldKind pressing(std::size_t n) {
  HoldKind k = heads(n);
  k.connect_patience = std::chrono::milliseconds(200);
  return k;
}
// The same from addresses spread over 127/8: the issue's flooder, which
// never runs out of ports.
inline HoldKind pressing_spread(std::size_t n) {
  HoldKind k = pressing(n);
  k.spread_sources = true;
  return k;
}
// Connects that send nothing at all, each begun again when the door closes
// it or it is not done in 200 ms: a connect flooder.
inline HoldKind silent(std::size_t n) {
  HoldKind k = pressing(n);
  k.first.clear();
  return k;
}
// The same, never made again.
inline HoldKind stalled(std::size_t n) {
  HoldKind k = heads(n);
  k.reconnect = false;
  return k;
}
// Each replaced by a new one at `age`.
inline HoldKind replaced(std::size_t n, std::chrono::milliseconds age) {
  HoldKind k = heads(n);
  k.replace_after = age;
  return k;
}
// A byte of the head every 0.9 s, never its end.
inline HoldKind trickling(std::size_t n) {
  HoldKind k = heads(n);
  k.trickle = "ET /api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: 0123456789\r\n";
  k.every = std::chrono::milliseconds(900);
  return k;
}
// The whole head of a pairing from `origin`, whose body comes a byte a second.
inline HoldKind slow_bodies(std::size_t n, std::string_view origin) {
  HoldKind k = heads(n);
  k.first = fmt::format(
      "POST /api/v1/pair HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: {}\r\nContent-Type: application/json\r\n"
      "Content-Length: 64\r\n\r\n",
      origin);
  k.trickle = R"({"clientName":"a slow body that never ends before its time"})";
  k.every = std::chrono::milliseconds(1000);
  return k;
}

// Whole requests, each sent again on a new connection as soon as the door
// has answered and closed the last: `request` once, or `times` over on one
// connection (pipelined).
inline HoldKind whole(std::size_t n, const std::string& request, std::size_t times = 1) {
  HoldKind k = heads(n);
  k.first.clear();
  for (std::size_t i = 0; i < times; ++i) k.first += request;
  return k;
}
// The same, never reading the answers, each connection replaced at `age`.
inline HoldKind deaf(std::size_t n, const std::string& request, std::chrono::milliseconds age) {
  HoldKind k = whole(n, request);
  k.reads = false;
  k.replace_after = age;
  return k;
}

}  // namespace http_holders

// One row of a table of holders beside a client of the door.
struct HolderRow {
  const char* name;
  std::vector<HoldKind> kinds;
  // The door's bound of unfinished requests; 0: its own. Beyond a small one
  // a request that comes after its connect may be pushed out, so every
  // request comes with it.
  std::size_t max_unfinished = 0;
  // Threads spinning beside, as other programs taking the cores.
  int busy_loops = 0;
  // How late the door's worker threads start on what they are handed (see
  // LateWorkers); 0: at once.
  std::chrono::milliseconds late_workers{0};
};

inline void PrintTo(const HolderRow& row, std::ostream* out) { *out << row.name; }

// A parameterised test's name for its row: the row's letters and digits.
struct HolderRowName {
  template <class ParamInfo>
  std::string operator()(const ParamInfo& info) const {
    std::string out;
    for (const char c : std::string_view(info.param.name))
      if (std::isalnum(static_cast<unsigned char>(c))) out += c;
    return out;
  }
};

// Threads that only spin, on threads lent by the caller, until this ends:
// the door's program shares its cores with them.
class BusyLoops {
 public:
  BusyLoops(Workers& workers, int n) : group_(workers) {
    for (int i = 0; i < n; ++i)
      group_.start("test-busy", [this] {
        std::uint64_t x = 0;
        while (running_.load(std::memory_order_relaxed)) x = x * 6364136223846793005u + 1;
        sink_.fetch_add(x, std::memory_order_relaxed);
      });
  }
  ~BusyLoops() {
    running_ = false;
    group_.wait();
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;

 private:
  std::atomic<bool> running_{true};
  std::atomic<std::uint64_t> sink_{0};
  WorkerGroup group_;
};

// Workers whose bodies start `late` after they are handed over, as on a
// machine whose cores other programs take: whatever waits for a worker holds
// its place that much longer.
class LateWorkers final : public Workers {
 public:
  LateWorkers(Workers& inner, std::chrono::milliseconds late) : inner_(inner), late_(late) {}
  std::expected<void, std::string> launch(std::string name, ThreadBody body) override {
    if (late_.count() == 0) return inner_.launch(std::move(name), std::move(body));
    return inner_.launch(std::move(name), [late = late_, body = std::move(body)]() mutable {
      std::this_thread::sleep_for(late);
      body();
    });
  }

 private:
  Workers& inner_;
  std::chrono::milliseconds late_;
};

// The descriptors a process wants that serves the holders of `kinds`: each
// connection's two ends, with room for everything else.
inline std::size_t descriptors_for(const std::vector<HoldKind>& kinds) {
  std::size_t n = 64 + 256;
  for (const HoldKind& k : kinds) n += 2 * k.connections;
  return n;
}

// What the client beside the holders asks, by name.
struct Request {
  const char* name;
  std::string bytes;
};

// The client beside the holders of `row`: `rounds` rounds `every` apart, each
// asking every request once on a connection of its own. In every other round
// the requests come a moment after the connect, as from a client that
// connected ahead or is held up by a busy machine; not where the row bounds
// the unfinished requests. One line for each answer that is not `fine` or
// came after more than 2 s.
inline std::vector<std::string> ask_beside_holders(std::uint16_t port, const HolderRow& row, int rounds,
                                                   std::chrono::milliseconds every,
                                                   const std::vector<Request>& requests,
                                                   const std::function<bool(const std::optional<std::string>&)>& fine) {
  using Clock = std::chrono::steady_clock;
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  std::vector<std::string> faults;
  const auto began = Clock::now();
  for (int round = 0; round < rounds; ++round) {
    std::this_thread::sleep_until(began + round * every);
    for (const Request& request : requests) {
      const auto t0 = Clock::now();
      std::optional<std::string> reply;
      {
        RawClient client(port);
        if (round % 2 == 1 && row.max_unfinished == 0) std::this_thread::sleep_for(milliseconds(10));
        if (client.send(request.bytes)) reply = client.read_all();
      }
      const auto took = duration_cast<milliseconds>(Clock::now() - t0);
      if (!fine(reply) || took > std::chrono::seconds(2))
        faults.push_back(fmt::format(
            "{} at {} ms: \"{}\" after {} ms", request.name, duration_cast<milliseconds>(t0 - began).count(),
            reply ? reply->substr(0, reply->find_first_of("\r\n")) : "(no answer)", took.count()));
    }
  }
  return faults;
}

}  // namespace marlun::testing
