#pragma once
// A loopback HTTP relay for the media scheme. WebKit's media back end plays
// only http(s), blob, data and file URLs, so <audio> and <video> reach the
// media scheme's handler through http://127.0.0.1:PORT/<token>/<id>?<query>.
// The port is open to every local process, so a request gets through only
// with the token of a live web view, GET or HEAD, and the relay's own Host;
// the handler sees it as media://localhost/<id>?<query> with nothing but its
// Range header. Main thread only (the thread whose default main context
// serves the relay); the handler runs there and may answer from any thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/shell/scheme.hpp"

namespace marlun::platform::shell {

class MediaRelay {
 public:
  MediaRelay();
  ~MediaRelay();
  MediaRelay(const MediaRelay&) = delete;
  MediaRelay& operator=(const MediaRelay&) = delete;

  // Listens on 127.0.0.1 at a port the system picks; the port, or why not.
  std::expected<std::uint16_t, std::string> start(SchemeHandler handler);
  // 0 while not listening.
  std::uint16_t port() const;
  // A fresh 128-bit token (32 hex digits) standing for `label`, replacing
  // the label's earlier one; "" while not listening.
  std::string add_token(const std::string& label);
  // The label's token stops working.
  void drop(std::string_view label);

  // What listens; waiting requests keep it until they are answered.
  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace marlun::platform::shell
