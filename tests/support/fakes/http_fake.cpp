/*
 * Runs a small HTTP/1.1 server, plain or TLS, on one thread of its own. The accept loop starts a
 * coroutine per connection, which reads a request, may hold it or cut it short, and otherwise has
 * answer() record it and choose the reply. Routes, cuts and records are shared with the test's
 * threads and guarded by the mutex, while the list of open connections and the stop flag belong to
 * the server's thread. Every way of stopping therefore ends in shut() on that thread, which closes
 * the connections so that the I/O context runs out of work and the thread ends.
 */
#include "tests/support/fakes/http_fake.hpp"

#include <fmt/format.h>
#include <asio.hpp>
#include <asio/ssl.hpp>

#include <deque>
#include <exception>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>

#include "core/net/http_text.hpp"
#include "tests/support/fakes/request_head.hpp"

namespace marlun::testing::fakes {

using asio::ip::tcp;

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const std::string* v = find_header(headers, name);
  return v ? std::optional<std::string>(*v) : std::nullopt;
}

namespace {

std::string reply_text(const CannedReply& r, bool closing) {
  std::string out =
      fmt::format("HTTP/1.1 {} {}\r\n", r.status, net::http_reason_phrase(static_cast<std::uint16_t>(r.status)));
  for (const auto& [k, v] : r.headers) out += fmt::format("{}: {}\r\n", k, v);
  // A Content-Length given by the reply itself is kept, even if it differs from the body's size,
  // so a test can announce a length it doesn't deliver.
  bool has_length = find_header(r.headers, "Content-Length") != nullptr;
  // These statuses carry no body in HTTP; sending one would be read as the start of the next
  // reply.
  bool bodiless = r.status == 204 || r.status == 304 || r.status < 200;
  if (!has_length && !bodiless) out += fmt::format("Content-Length: {}\r\n", r.body.size());
  if (closing) out += "Connection: close\r\n";
  out += "\r\n";
  if (!bodiless) out += r.body;
  return out;
}

// Puts an operation's result in ec instead of throwing out of the coroutine; success clears ec, so
// one variable serves several steps.
auto on_error(asio::error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

}  // namespace

struct FakeServer::State {
  struct Route {
    Handler handler;
    std::deque<CannedReply> replies;
    // Kept apart from replies so that a used-up queue still counts as one: answer() then gives a
    // 500 instead of turning to a handler.
    bool queued = false;
    bool held = false;
  };

  // Touched on the server's thread only; declared before the I/O context so
  // that connections ended with it can still sign off.
  std::list<std::function<void()>> closers;
  bool stopped = false;
  std::size_t accepted = 0;

  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::steady_timer lifetime{io};
  std::optional<asio::ssl::context> tls;
  std::size_t max_requests = 0;
  bool record_bodies = true;
  std::uint16_t port = 0;

  mutable std::mutex mutex;
  std::map<std::pair<std::string, std::string>, Route> routes;
  std::map<std::pair<std::string, std::string>, Handler> prefixes;
  std::function<std::optional<std::size_t>(const RecordedRequest&)> cutter;
  Handler fallback;
  std::vector<RecordedRequest> records;
  std::map<std::pair<std::string, std::string>, std::deque<std::size_t>> cuts;

  // Signs a connection up to be closed by shut(), and off when it ends.
  class Registration {
   public:
    Registration(State& st, std::function<void()> close) : st_(st) {
      // List iterators survive other insertions and removals, so each connection can sign itself
      // off in any order.
      it_ = st.closers.insert(st.closers.end(), std::move(close));
    }
    ~Registration() { st_.closers.erase(it_); }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

   private:
    State& st_;
    std::list<std::function<void()>>::iterator it_;
  };

  void shut() {
    // The lifetime timer, the last allowed request and stop() can each lead here; only the first
    // has an effect.
    if (stopped) return;
    stopped = true;
    asio::error_code ignored;
    acceptor.close(ignored);
    lifetime.cancel();
    // A copy is walked, because a connection that ends removes its entry from the original list.
    auto pending = closers;
    for (auto& close : pending) close();
  }

  bool held(const std::string& method, const std::string& path) const {
    std::lock_guard lock(mutex);
    auto it = routes.find({method, path});
    return it != routes.end() && it->second.held;
  }

  // Takes the next planned cut, one per request. After cut(..., {100, 0}) the first request ends
  // after 100 body bytes, the second after none, and the third is read in full.
  std::optional<std::size_t> next_cut(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex);
    auto it = cuts.find({method, path});
    if (it == cuts.end() || it->second.empty()) return std::nullopt;
    const std::size_t at = it->second.front();
    it->second.pop_front();
    return at;
  }

  void record(const RecordedRequest& r) {
    std::lock_guard lock(mutex);
    records.push_back(r);
  }

  std::map<std::pair<std::string, std::string>, Handler>::iterator longest_prefix(const std::string& method,
                                                                                  const std::string& path) {
    // Takes no lock itself: answer() calls it with the mutex held. With "/a" and "/a/b"
    // registered, "/a/b/c" goes to "/a/b" whatever their order.
    auto best = prefixes.end();
    for (auto it = prefixes.begin(); it != prefixes.end(); ++it)
      if (it->first.first == method && path.starts_with(it->first.second) &&
          (best == prefixes.end() || it->first.second.size() > best->first.second.size()))
        best = it;
    return best;
  }

  std::optional<std::size_t> cut_at(const RecordedRequest& head) {
    std::function<std::optional<std::size_t>(const RecordedRequest&)> pick;
    {
      std::lock_guard lock(mutex);
      // The function is copied under the lock and called after it is released, so it may itself
      // call the server, for instance requests(), without a deadlock.
      pick = cutter;
    }
    return pick ? pick(head) : std::nullopt;
  }

  // Records the request and picks its reply; true with it when the request
  // was the last one allowed.
  std::pair<CannedReply, bool> answer(const RecordedRequest& r, const std::string& path) {
    Handler handler;
    std::optional<CannedReply> canned;
    bool last = false;
    {
      std::lock_guard lock(mutex);
      records.push_back(r);
      // Swapping with an empty string frees the memory, which clear() need not do. Only the record
      // loses its body; the handler still gets the full request.
      if (!record_bodies) std::string().swap(records.back().body);
      // With a limit of 3, the third recorded request is the last. Held and cut requests were
      // recorded as well, so they count towards the limit.
      last = records.size() >= max_requests;
      auto it = routes.find({r.method, path});
      // An exact route wins over a prefix, a prefix over the fallback, and 404 is what remains.
      if (it != routes.end() && it->second.queued) {
        if (it->second.replies.empty()) {
          canned = CannedReply{500, {}, "no canned reply left"};
        } else {
          canned = std::move(it->second.replies.front());
          it->second.replies.pop_front();
        }
      } else if (it != routes.end()) {
        handler = it->second.handler;
      } else if (auto p = longest_prefix(r.method, path); p != prefixes.end()) {
        handler = p->second;
      } else if (fallback) {
        handler = fallback;
      } else {
        canned = CannedReply{404, {}, "no route"};
      }
    }
    if (canned) return {std::move(*canned), last};
    try {
      // Called without the lock, so a handler may use the server's public methods. What it throws
      // becomes a 500 and doesn't end the server's thread.
      return {handler(r), last};
    } catch (const std::exception& e) {
      return {CannedReply{500, {}, fmt::format("handler threw: {}", e.what())}, last};
    }
  }

  template <class Stream>
  asio::awaitable<void> serve(Stream& stream, asio::steady_timer& hold) {
    // Numbers connections from 1, so records with the same number show that a client reused its
    // connection. A TLS connection whose handshake fails never gets one.
    const std::size_t connection = ++accepted;
    std::string buf;
    for (;;) {
      asio::error_code ec;
      // This may read past the head. n counts up to the end of the blank line, and what follows
      // stays in buf as the start of the body or the next request. If the buffer reaches its limit
      // without a blank line, the error is not_found, answered with 431.
      std::size_t n =
          co_await asio::async_read_until(stream, asio::dynamic_buffer(buf, kMaxRequestHead), "\r\n\r\n", on_error(ec));
      if (ec == asio::error::not_found) {
        std::string refusal = reply_text({431, {}, "head too long"}, true);
        co_await asio::async_write(stream, asio::buffer(refusal), on_error(ec));
        co_return;
      }
      if (ec) co_return;
      auto head = parse_request_head(std::string_view(buf).substr(0, n));
      buf.erase(0, n);
      if (!head) {
        std::string refusal = reply_text({400, {}, head.error()}, true);
        co_await asio::async_write(stream, asio::buffer(refusal), on_error(ec));
        co_return;
      }
      RecordedRequest request{head->method, head->target, head->headers, {}, connection};
      // Routes match without the query: "/token?x=1" becomes "/token", and without '?' the whole
      // target is taken.
      std::string path = head->target.substr(0, head->target.find('?'));
      if (held(request.method, path)) {
        record(request);
        // A wait with no end: the client gets neither a reply nor a close until shut() cancels
        // this timer through the connection's closer.
        hold.expires_at(asio::steady_timer::time_point::max());
        co_await hold.async_wait(on_error(ec));
        co_return;
      }
      if (auto cut_at = next_cut(request.method, path)) {
        // For a body of 40 bytes, a cut at 100 keeps 40 and a cut at 10 keeps 10. The connection
        // closes without a reply either way, and no handler sees the request.
        const std::size_t keep = std::min(*cut_at, head->content_length);
        if (buf.size() < keep)
          co_await asio::async_read(stream, asio::dynamic_buffer(buf), asio::transfer_exactly(keep - buf.size()),
                                    on_error(ec));
        // The client may have broken off early, so fewer bytes than planned can be there.
        request.body = buf.substr(0, std::min(keep, buf.size()));
        record(request);
        co_return;
      }
      std::size_t wanted = head->content_length;
      const std::optional<std::size_t> cut = cut_at(request);
      // A cut can only shorten the read; one at or past the announced length leaves the request
      // whole.
      if (cut && *cut < wanted) wanted = *cut;
      if (buf.size() < wanted) {
        co_await asio::async_read(stream, asio::dynamic_buffer(buf), asio::transfer_exactly(wanted - buf.size()),
                                  on_error(ec));
        if (ec) co_return;
      }
      request.body = buf.substr(0, wanted);
      // Whatever is left belongs to the next request on this connection.
      buf.erase(0, wanted);
      if (wanted < head->content_length) {
        request.cut = true;
        // The handler still runs, on the partial body with cut set, so it can take in the bytes
        // that arrived. Its reply is thrown away and the connection closes, as when a link fails
        // during an upload.
        auto ignored_answer = answer(request, path);
        (void)ignored_answer;
        co_return;
      }
      auto [reply, last] = answer(request, path);
      // The handler has already run, so its effects stay while the client sees only a closed
      // connection.
      if (reply.drop) {
        if (last) shut();
        co_return;
      }
      if (reply.until) {
        // With until set, delay is the longest wait instead of a fixed one, and 60 seconds if not
        // given. The condition is checked about every 5 ms, and the reply goes out even when time
        // runs out first.
        const auto give_up = std::chrono::steady_clock::now() +
                             (reply.delay.count() > 0 ? reply.delay : std::chrono::milliseconds(60000));
        while (!reply.until() && std::chrono::steady_clock::now() < give_up) {
          hold.expires_after(std::chrono::milliseconds(5));
          co_await hold.async_wait(on_error(ec));
          // shut() has closed the socket and cancelled the timer, so there is nobody left to
          // answer.
          if (stopped) co_return;
        }
      } else if (reply.delay.count() > 0) {
        // On the connection's own timer, so that stopping the server ends the wait.
        hold.expires_after(reply.delay);
        co_await hold.async_wait(on_error(ec));
        if (stopped) co_return;
      }
      bool closing = last || !head->keep_alive || reply.close_after;
      std::string text = reply_text(reply, closing);
      co_await asio::async_write(stream, asio::buffer(text), on_error(ec));
      // Only after the write, since shut() closes this very connection too.
      if (last) shut();
      if (ec || closing) co_return;
    }
  }

  asio::awaitable<void> plain_connection(tcp::socket socket) {
    asio::steady_timer hold(io);
    // The closer refers to the socket and the timer, so it is declared after them: destroyed
    // first, it is off the list before they go.
    Registration reg(*this, [&] {
      asio::error_code ignored;
      socket.close(ignored);
      hold.cancel();
    });
    co_await serve(socket, hold);
  }

  asio::awaitable<void> tls_connection(tcp::socket socket) {
    asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
    asio::steady_timer hold(io);
    // Registered before the handshake, so that stopping the server also ends a client that
    // connects and then says nothing.
    Registration reg(*this, [&] {
      asio::error_code ignored;
      stream.lowest_layer().close(ignored);
      hold.cancel();
    });
    asio::error_code ec;
    co_await stream.async_handshake(asio::ssl::stream_base::server, on_error(ec));
    if (ec) co_return;  // a client that refuses the certificate ends here
    co_await serve(stream, hold);
  }

  asio::awaitable<void> accept_loop() {
    // shut() sets the flag before it closes the acceptor, so the failed accept leads out of the
    // loop; after other errors it accepts again.
    while (!stopped) {
      asio::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(on_error(ec));
      if (ec) continue;
      if (tls)
        asio::co_spawn(io, tls_connection(std::move(socket)), asio::detached);
      else
        asio::co_spawn(io, plain_connection(std::move(socket)), asio::detached);
    }
  }
};

FakeServer::FakeServer(Workers& workers, FakeOptions options) : state_(std::make_shared<State>()), thread_(workers) {
  State& st = *state_;
  st.max_requests = options.max_requests;
  st.record_bodies = options.record_bodies;
  if (options.tls) {
    st.tls.emplace(asio::ssl::context::tls_server);
    st.tls->use_certificate_chain(asio::buffer(options.tls->cert_pem));
    st.tls->use_private_key(asio::buffer(options.tls->key_pem), asio::ssl::context::pem);
  }
  // Port 0 lets the system pick a free one, read back below, so several servers can run side by
  // side.
  tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), 0);
  st.acceptor.open(at.protocol());
  st.acceptor.set_option(tcp::acceptor::reuse_address(true));
  st.acceptor.bind(at);
  // From here the system queues connections, so a client may connect as soon as the constructor
  // returns, even if the thread hasn't run yet.
  st.acceptor.listen();
  st.port = st.acceptor.local_endpoint().port();
  st.lifetime.expires_after(options.lifetime);
  st.lifetime.async_wait([&st](asio::error_code ec) {
    // Cancelling the timer in shut() also calls this, with an error set; only a real expiry stops
    // the server.
    if (!ec) st.shut();
  });
  asio::co_spawn(st.io, st.accept_loop(), asio::detached);
  // Started last, when the state is complete, which is why the steps above need no lock.
  auto started = thread_.try_start("fake-http", [&st] { st.io.run(); });
  if (!started) throw std::runtime_error("fake server: " + started.error());
}

FakeServer::~FakeServer() { close(); }

void FakeServer::close() {
  stop();
  // Not to be called from a handler, which runs on the very thread awaited here.
  thread_.wait();
}

void FakeServer::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(state_->mutex);
  // Replaces whatever stood for this method and path, including unused queued replies or a hold.
  state_->routes[{std::move(method), std::move(path)}] = State::Route{std::move(handler), {}, false, false};
}

void FakeServer::queue(std::string method, std::string path, std::vector<CannedReply> replies) {
  std::lock_guard lock(state_->mutex);
  // A second call drops the replies still waiting from the first, whereas cut() adds to its queue.
  state_->routes[{std::move(method), std::move(path)}] = State::Route{
      nullptr, {std::make_move_iterator(replies.begin()), std::make_move_iterator(replies.end())}, true, false};
}

void FakeServer::hold(std::string method, std::string path) {
  std::lock_guard lock(state_->mutex);
  state_->routes[{std::move(method), std::move(path)}] = State::Route{nullptr, {}, false, true};
}

void FakeServer::cut(std::string method, std::string path, std::vector<std::size_t> after_bytes) {
  std::lock_guard lock(state_->mutex);
  auto& queue = state_->cuts[{std::move(method), std::move(path)}];
  queue.insert(queue.end(), after_bytes.begin(), after_bytes.end());
}

void FakeServer::on_prefix(std::string method, std::string prefix, Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->prefixes[{std::move(method), std::move(prefix)}] = std::move(handler);
}

void FakeServer::cut_bodies(std::function<std::optional<std::size_t>(const RecordedRequest& head)> pick) {
  std::lock_guard lock(state_->mutex);
  state_->cutter = std::move(pick);
}

void FakeServer::otherwise(Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->fallback = std::move(handler);
}

std::string FakeServer::base() const {
  // Needs no lock, as tls and port are set before the thread starts and don't change afterwards.
  return fmt::format("{}://127.0.0.1:{}", state_->tls ? "https" : "http", state_->port);
}

std::uint16_t FakeServer::port() const { return state_->port; }

std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard lock(state_->mutex);
  // A copy, so the caller can go through it while the server records more.
  return state_->records;
}

void FakeServer::stop() {
  State* st = state_.get();
  // Posted, because the flag and the closers may be touched on the server's thread only. This
  // returns before the server has stopped; close() also waits.
  asio::post(st->io, [st] { st->shut(); });
}

}  // namespace marlun::testing::fakes
