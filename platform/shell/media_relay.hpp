#pragma once
// A loopback HTTP relay for the media scheme. WebKit's media back end plays
// only http(s), blob, data and file URLs (WebKitGTK 2.50's player refuses a
// custom scheme at its protocol check, and past it GStreamer has no source
// for one), so <audio> and <video> reach the media scheme's handler through
// http://127.0.0.1:PORT/<token>/<id>?<query>.
// The port is open to every local process, so a request gets through only
// with the token of a live web view, GET or HEAD, and the relay's own Host;
// the handler sees it as media://localhost/<id>?<query> with nothing but its
// Range header. The relay is one of the program's loopback doors
// (core/net/loopback_server.hpp) and keeps their bounds: a head within its
// time, the oldest unfinished heads pushed out by newcomers, a share of the
// slots in service for each token, and one request per connection, answered
// or refused, then closed.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/threads.hpp"
#include "platform/shell/scheme.hpp"

namespace marlun::net {
class LoopbackServer;
}

namespace marlun::platform::shell {

struct MediaRelayOptions {
  SchemeHandler handler;
  // Runs a task on the main loop, where the handler is called; empty: on
  // the relay's own thread.
  std::function<void(std::function<void()>)> on_main;
  // From the accept to the whole head, as the outside tunnel's.
  std::chrono::milliseconds head_time{10'000};
  // Heads still arriving, at most (and at most the doors' share of the
  // descriptors the process may open); a newcomer beyond them pushes out
  // the oldest.
  std::size_t max_unfinished = 4096;
  // Requests answered at once, and of them what one token's hold; more of
  // one token's wait for its own, up to `max_waiting_per_token`.
  std::size_t max_in_service = 32;
  std::size_t max_per_token = 12;
  std::size_t max_waiting_per_token = 64;
  // The longest wait for the player to take the next bytes of an answer.
  std::chrono::milliseconds stall_time{60'000};
};

class MediaRelay {
 public:
  MediaRelay();
  // Closes the port and every connection; answers still to come go nowhere.
  ~MediaRelay();
  MediaRelay(const MediaRelay&) = delete;
  MediaRelay& operator=(const MediaRelay&) = delete;

  // Listens on 127.0.0.1 at a port the system picks, its I/O thread lent by
  // `workers`; the port, or why not.
  std::expected<std::uint16_t, std::string> start(MediaRelayOptions options, Workers& workers);
  // 0 while not listening.
  std::uint16_t port() const;
  // A fresh 128-bit token (32 hex digits) standing for `label`, replacing
  // the label's earlier one; "" while not listening.
  std::string add_token(const std::string& label);
  // The label's token stops working.
  void drop(std::string_view label);
  // As the destructor; idempotent.
  void stop();

  // The tokens and the handler, shared with the I/O thread.
  struct Core;

 private:
  std::shared_ptr<Core> core_;
  std::unique_ptr<net::LoopbackServer> server_;
};

}  // namespace marlun::platform::shell
