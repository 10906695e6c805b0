#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for tests of clients: each route
// (method and path) answers from a handler or from a queue of canned
// replies, every request is recorded as it arrived, and the server bounds
// itself: it stops after `max_requests` requests or `lifetime`, whichever
// comes first. With a test certificate it speaks TLS. It also serves as a
// proxy: absolute targets reach the `otherwise` handler.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/threads.hpp"
#include "tests/support/fakes/test_certificate.hpp"

namespace marlun::testing::fakes {

struct RecordedRequest {
  std::string method;
  std::string target;  // as sent, query included
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::size_t connection = 0;  // which connection brought it: 1 for the first accepted, and so on
  bool cut = false;            // the connection was cut after the part of the body in `body`
  // The first value, the name compared without case.
  std::optional<std::string> header(std::string_view name) const;
};

struct CannedReply {
  int status = 200;
  // Sent in this order; "Content-Length" is added unless given.
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  // The connection closes without any answer.
  bool drop = false;
  // The answer waits this long first, for a slow peer.
  std::chrono::milliseconds delay{0};
  // Closes the connection once this is written: with a "Content-Length"
  // above the body's size, a reply cut mid-body.
  bool close_after = false;
  // The answer waits until this holds (checked every few milliseconds), for
  // at most `delay` when one is given: an order a test needs, not a guess
  // of how long the machine takes.
  std::function<bool()> until{};
};

using Handler = std::function<CannedReply(const RecordedRequest&)>;

struct FakeOptions {
  std::optional<TestCertificate> tls;
  std::size_t max_requests = 100;
  std::chrono::milliseconds lifetime{60000};
  // Off: requests are recorded without their bodies (handlers still get
  // them), so a long run of big uploads does not hold them all.
  bool record_bodies = true;
};

class FakeServer {
 public:
  // Serves on a thread of `workers` from construction on; throws when it
  // cannot listen or get a thread.
  explicit FakeServer(Workers& workers, FakeOptions options = {});
  // Stops and waits for the server's thread.
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // The path is the target up to any "?". Unrouted requests get 404.
  void on(std::string method, std::string path, Handler handler);
  // Each request takes the next reply; once they are used up, 500.
  void queue(std::string method, std::string path, std::vector<CannedReply> replies);
  // Requests to this route are recorded with their head only; their body is
  // never read and they are never answered, until the server stops.
  void hold(std::string method, std::string path);
  // The next requests to this route have their connection closed after
  // the given number of body bytes, one count per request, unanswered; the
  // request is recorded with what arrived.
  void cut(std::string method, std::string path, std::vector<std::size_t> after_bytes);
  // Requests whose path begins with `prefix`, when no exact route takes them;
  // the longest prefix wins.
  void on_prefix(std::string method, std::string prefix, Handler handler);
  // Every request no route takes.
  void otherwise(Handler handler);
  // Asked with each request's head: a count cuts the connection once that
  // many body bytes have arrived; the partial request, marked `cut`, still
  // goes to its handler, whose answer is not sent.
  void cut_bodies(std::function<std::optional<std::size_t>(const RecordedRequest& head)> pick);

  // "http://127.0.0.1:<port>", or https with a certificate.
  std::string base() const;
  std::uint16_t port() const;
  // Every request so far, in the order they were read.
  std::vector<RecordedRequest> requests() const;
  // Closes the listener and every connection; also what the limits do.
  void stop();
  // stop() and wait until the server's thread has ended, so no handler runs
  // afterwards: a fake whose handlers reach into itself calls it before its
  // own members go.
  void close();

  struct State;

 private:
  std::shared_ptr<State> state_;
  WorkerGroup thread_;
};

}  // namespace marlun::testing::fakes
