#pragma once
// The proxy the application's web views reach outside hosts through. A page's
// origins are checked by name, but a name can resolve, or be rebound between
// two lookups, to this computer or the local network; so every CONNECT is
// resolved here once, each address is judged by the guard right before a
// socket is opened to it, and only an address that passed is connected. Any
// local process can open the port, so every request must carry the Basic
// proxy credential made for this run, which only the application's own web
// contexts are given; without it the answer is 407 and nothing is looked up
// or connected. The heads are read by the program's loopback server
// (core/net/loopback_server.hpp) with the bounds every door keeps: a head
// within its time, the oldest unfinished heads pushed out by newcomers. A
// connection past its head holds no slot, so one caller cannot lock out
// another. Main thread only (the thread whose default main context runs the
// tunnels past their heads).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/secret_text.hpp"
#include "core/base/threads.hpp"

struct sockaddr;

namespace marlun::net {
class LoopbackServer;
}

namespace marlun::platform::shell {

struct OutsideTunnelSettings {
  // True for an address that may be connected.
  std::function<bool(const sockaddr*)> address_allowed;
  // The body of the answer when every address of a host was refused.
  std::string refused_text;
  // The addresses of a host as text, in the resolver's order; without it the
  // system's resolver. For tests.
  std::function<std::vector<std::string>(const std::string& host)> resolve;
  // The port on 127.0.0.1 that a connection to an address past the guard
  // goes to instead, for tests, whose peers listen there.
  std::function<std::uint16_t(const sockaddr*)> redirect;
  // From the accept to the whole request head; from the head to the
  // connection, name lookup included.
  std::chrono::milliseconds head_time{10'000};
  std::chrono::milliseconds connect_time{10'000};
  // Heads still arriving, at most (and at most the doors' share of the
  // descriptors the process may open); a newcomer beyond them pushes out
  // the oldest.
  std::size_t max_unfinished = 4096;
};

struct OutsideTunnelCredential {
  std::string user;
  SecretText password;
};

class OutsideTunnel {
 public:
  OutsideTunnel();
  // Closes the port and ends every connection.
  ~OutsideTunnel();
  // As the destructor, the tunnels already open ending on the main loop's
  // next turns; idempotent.
  void stop();
  OutsideTunnel(const OutsideTunnel&) = delete;
  OutsideTunnel& operator=(const OutsideTunnel&) = delete;

  // Listens on 127.0.0.1 at a port the system picks, with a credential of
  // random bytes made for it, its I/O thread lent by `workers`; the port, or
  // why not.
  std::expected<std::uint16_t, std::string> start(OutsideTunnelSettings settings, Workers& workers);
  std::uint16_t port() const;
  // What the tunnel's own callers present; empty before start().
  const OutsideTunnelCredential& credential() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
  std::unique_ptr<net::LoopbackServer> server_;
};

}  // namespace marlun::platform::shell
