/*
 * Serves as a local HTTP proxy that accepts CONNECT alone and joins the caller to an address the
 * settings approve. On the I/O thread TunnelProtocol checks the credential and then the request
 * line; a head that passes becomes a Handover, carried to the main context. There Core::begin
 * makes a Tunnel, which resolves the host, filters the addresses, tries them in turn, answers 200
 * and splices both streams, then deletes itself. The I/O thread reads just the core's token and
 * context, both set before the server starts; `live` and `closed` belong to the main thread, so
 * they need no lock.
 */
#include "platform/shell/outside_tunnel.hpp"

#include <gio/gio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "core/base/base64.hpp"
#include "core/net/http_text.hpp"
#include "core/net/loopback_server.hpp"
#include "platform/os/open_files.hpp"
#include "platform/os/random.hpp"
#include "platform/os/socket_peer.hpp"

namespace marlun::platform::shell {

namespace {

// Counted with the closing blank line; an unfinished head that reaches this size is given up too.
constexpr std::size_t kMaxHead = 8192;
constexpr std::string_view kHeadEnd = "\r\n\r\n";

struct Target {
  std::string host;  // without brackets
  std::uint16_t port = 0;
};

// "CONNECT host:port HTTP/1.x": the only request a tunnel serves.
std::optional<Target> connect_target(std::string_view head, bool& not_connect) {
  // A line end is present: judge() passes the head up to and including the last field's CRLF.
  const std::string_view line = head.substr(0, head.find("\r\n"));
  const std::size_t first = line.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  // Exactly two spaces are needed. "CONNECT a:1 HTTP/1.1" has them at 7 and 11; one more or one
  // fewer leaves `not_connect` false, so the caller answers 400.
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) return std::nullopt;
  // Set before the version is looked at, so "GET / HTTP/1.1" is told 405 and not 400.
  not_connect = line.substr(0, first) != "CONNECT";
  if (not_connect || !line.substr(second + 1).starts_with("HTTP/1.")) return std::nullopt;
  const std::string_view authority = line.substr(first + 1, second - first - 1);
  // The last colon, because an IPv6 host has its own: "[::1]:443" splits at index 5 into "[::1]"
  // and "443".
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = authority.substr(0, colon);
  if (host.starts_with('[') && host.ends_with(']')) {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    // Without brackets an IPv6 address is ambiguous: the end of "::1:443" could be a port or more
    // of the address.
    return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  // Refuses blanks, control bytes, DEL and everything beyond ASCII. The host later goes to the
  // resolver as a C string, which a NUL would cut short.
  for (char c : host)
    if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7f) return std::nullopt;
  const std::string_view port = authority.substr(colon + 1);
  // Wider than a port, so "70000" is read whole and refused by the range check instead of wrapping
  // to 4464. A partly read "443x" fails because `end` stops short.
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
    return std::nullopt;
  return Target{std::string(host), static_cast<std::uint16_t>(value)};
}

// The token of the head's first Proxy-Authorization field when it is Basic;
// empty otherwise. `head` ends with the last field's line end.
std::string_view basic_proxy_token(std::string_view head) {
  // `at` is the line end before the field to read, so the request line is skipped. In "A\r\nB:
  // c\r\n" (9 bytes) it starts at 1, reads "B: c", moves to 7 and stops, as 7 + 2 is the size. The
  // closing line end means `end` is found on every pass.
  for (std::size_t at = head.find("\r\n"); at != std::string_view::npos && at + 2 < head.size();) {
    const std::size_t end = head.find("\r\n", at + 2);
    const std::string_view line = head.substr(at + 2, end - at - 2);
    at = end;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !net::same_http_name(line.substr(0, colon), "proxy-authorization")) continue;
    const std::string_view value = net::trim_http_blanks(line.substr(colon + 1));
    const std::size_t space = value.find(' ');
    // Another scheme ends the search: a later field of the same name is not consulted.
    if (space == std::string_view::npos || !net::same_http_name(value.substr(0, space), "basic")) return {};
    return net::trim_http_blanks(value.substr(space + 1));
  }
  return {};
}

// `status` is the code with its reason, as in "403 Forbidden".
std::string plain_answer(std::string_view status, std::string_view text) {
  std::string out = "HTTP/1.1 ";
  out += status;
  out += "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: ";
  out += std::to_string(text.size());
  out += "\r\nConnection: close\r\n\r\n";
  out += text;
  return out;
}

// Unlike plain_answer it sends no "Connection: close", since the client may retry on this
// connection; the length tells it where this answer stops.
std::string challenge_answer() {
  constexpr std::string_view kText = "proxy credentials required";
  return "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"Marlun Studio\"\r\n"
         "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(kText.size()) + "\r\n\r\n" + std::string(kText);
}

}  // namespace

// Held by the protocol and by each Tunnel, so the settings outlive the OutsideTunnel until the
// last connection has ended.
struct OutsideTunnel::Core : std::enable_shared_from_this<OutsideTunnel::Core> {
  OutsideTunnelSettings settings;
  OutsideTunnelCredential credential;
  SecretText token;                 // Base64 of "user:password", as a Basic credential carries it
  GMainContext* context = nullptr;  // where the tunnels past their heads run
  // Borrowed pointers: a Tunnel enters its own when made and removes it before giving up its
  // reference.
  std::set<GCancellable*> live;     // one per connection not yet ended (main thread)
  // Set once by stop() and not cleared; a new start() makes a new core.
  bool closed = false;              // main thread

  // The context is still null when start() fails before reaching it.
  ~Core() {
    if (context != nullptr) g_main_context_unref(context);
  }

  // On the main loop: the connection whose head asked for `target`.
  void begin(int fd, std::string early, Target target);
};

namespace {

// One connection from a web view, from its accept to its end. Exactly one
// operation of it is pending at any time (besides its deadline), and the
// end of that operation either starts the next one or ends the connection.
struct Tunnel {
  std::shared_ptr<OutsideTunnel::Core> core;
  GSocketConnection* client = nullptr;
  // Null until one of the addresses accepts.
  GSocketConnection* upstream = nullptr;
  // Handed to each pending operation; both the deadline and stop() end the tunnel through it.
  GCancellable* cancel = g_cancellable_new();
  GSource* deadline = nullptr;
  // A member because the asynchronous write reads these bytes after the call returns; the same
  // holds for `early`.
  std::string answer;
  std::string early;  // bytes the client sent after its head
  Target target;
  // Owned references, in the order they are tried; `next` is the index of the one to try next.
  std::vector<GSocketAddress*> allowed;
  std::size_t next = 0;

  Tunnel(std::shared_ptr<OutsideTunnel::Core> c, GSocketConnection* connection, std::string early_bytes, Target to)
      : core(std::move(c)), client(connection), early(std::move(early_bytes)), target(std::move(to)) {
    core->live.insert(cancel);
  }
  Tunnel(const Tunnel&) = delete;
  Tunnel& operator=(const Tunnel&) = delete;
  ~Tunnel() {
    // First, so that the timer cannot fire with a pointer to a tunnel already gone.
    drop_deadline();
    core->live.erase(cancel);
    for (GSocketAddress* a : allowed) g_object_unref(a);
    if (upstream != nullptr) g_object_unref(upstream);
    g_object_unref(client);
    g_object_unref(cancel);
  }

  // On the context the connection was accepted on, like every step of it.
  void set_deadline(std::chrono::milliseconds after) {
    drop_deadline();
    deadline = g_timeout_source_new(static_cast<guint>(after.count()));
    g_source_set_callback(deadline, &Tunnel::on_deadline, this, nullptr);
    g_source_attach(deadline, core->context);
  }
  void drop_deadline() {
    if (deadline == nullptr) return;
    g_source_destroy(deadline);
    g_source_unref(deadline);
    deadline = nullptr;
  }
  static gboolean on_deadline(gpointer data) {
    // Cancels and does not end: the pending operation still carries this tunnel as its data, so
    // deletion has to wait for its callback. `deadline` keeps its own reference to the source, so
    // a later drop_deadline() stays valid.
    g_cancellable_cancel(static_cast<Tunnel*>(data)->cancel);
    return G_SOURCE_REMOVE;
  }

  GOutputStream* client_out() { return g_io_stream_get_output_stream(G_IO_STREAM(client)); }

  void resolve() {
    // A resolver from the settings answers at once, and judge() runs before this returns. Texts
    // that are not literal IP addresses are dropped.
    if (const auto& stub = core->settings.resolve) {
      GList* found = nullptr;
      for (const std::string& text : stub(target.host))
        if (GInetAddress* a = g_inet_address_new_from_string(text.c_str())) found = g_list_append(found, a);
      return judge(found);
    }
    GResolver* resolver = g_resolver_get_default();
    g_resolver_lookup_by_name_async(resolver, target.host.c_str(), cancel, &Tunnel::on_resolved, this);
    g_object_unref(resolver);
  }
  static void on_resolved(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Tunnel*>(data);
    GList* found = g_resolver_lookup_by_name_finish(G_RESOLVER(source), result, nullptr);
    // Checked after the finish call, since a lookup may have succeeded just before the cancel and
    // its list must still be freed. A failed lookup gives null, which judge() answers with 502.
    if (g_cancellable_is_cancelled(self->cancel)) {
      g_resolver_free_addresses(found);
      return self->end();
    }
    self->judge(found);
  }

  // Takes `found`. The addresses that pass are kept in the resolver's order,
  // and these very addresses are the ones connected: no second lookup.
  void judge(GList* found) {
    if (found == nullptr) return refuse("502 Bad Gateway", "cannot resolve " + target.host);
    for (GList* item = found; item != nullptr; item = item->next) {
      // The port is joined to the address here, so the check sees both.
      GSocketAddress* address = g_inet_socket_address_new(G_INET_ADDRESS(item->data), target.port);
      sockaddr_storage native{};
      // With no `address_allowed` set nothing passes, and every request that resolves ends in 403.
      const bool allowed_here = g_socket_address_to_native(address, &native, sizeof native, nullptr) &&
                                core->settings.address_allowed &&
                                core->settings.address_allowed(reinterpret_cast<const sockaddr*>(&native));
      if (allowed_here)
        allowed.push_back(address);
      else
        g_object_unref(address);
    }
    g_resolver_free_addresses(found);
    if (allowed.empty()) return refuse("403 Forbidden", core->settings.refused_text);
    connect_next();
  }

  // Called by judge() and again after each failed attempt. With two addresses `next` goes 0, 1, 2,
  // and the third call answers 502. One deadline covers all the attempts.
  void connect_next() {
    if (next >= allowed.size()) return refuse("502 Bad Gateway", "cannot connect to " + target.host);
    GSocketAddress* address = allowed[next++];
    GSocketAddress* dial = G_SOCKET_ADDRESS(g_object_ref(address));
    // The address has already passed the check; a redirect changes only where the connection goes,
    // to a loopback port chosen for that address.
    if (const auto& redirect = core->settings.redirect) {
      sockaddr_storage native{};
      if (g_socket_address_to_native(address, &native, sizeof native, nullptr)) {
        GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
        g_object_unref(dial);
        dial = g_inet_socket_address_new(loopback, redirect(reinterpret_cast<const sockaddr*>(&native)));
        g_object_unref(loopback);
      }
    }
    GSocketClient* connector = g_socket_client_new();
    // A proxy of the system's would reach whatever address it resolves.
    g_socket_client_set_enable_proxy(connector, FALSE);
    g_socket_client_connect_async(connector, G_SOCKET_CONNECTABLE(dial), cancel, &Tunnel::on_connected, this);
    g_object_unref(connector);
    g_object_unref(dial);
  }
  static void on_connected(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Tunnel*>(data);
    // Stored before the cancel check, so a connection made just as the cancel came is still closed
    // by end(). Testing for null first would instead send a cancelled tunnel on to the next
    // address.
    self->upstream = g_socket_client_connect_finish(G_SOCKET_CLIENT(source), result, nullptr);
    if (g_cancellable_is_cancelled(self->cancel)) return self->end();
    if (self->upstream == nullptr) return self->connect_next();
    self->answer = "HTTP/1.1 200 Connection established\r\n\r\n";
    g_output_stream_write_all_async(self->client_out(), self->answer.data(), self->answer.size(), G_PRIORITY_DEFAULT,
                                    self->cancel, &Tunnel::on_established, self);
  }
  static void on_established(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Tunnel*>(data);
    if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr)) return self->end();
    // Bytes that arrived behind the head must reach the upstream before the splice starts, or they
    // would be lost from the front of the stream.
    if (self->early.empty()) return self->join();
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(self->upstream));
    g_output_stream_write_all_async(out, self->early.data(), self->early.size(), G_PRIORITY_DEFAULT, self->cancel,
                                    &Tunnel::on_early_sent, self);
  }
  static void on_early_sent(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Tunnel*>(data);
    if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr)) return self->end();
    self->join();
  }

  // Bytes both ways until either end closes; no deadline from here on.
  void join() {
    // Left running, the connect deadline would cut off a working tunnel.
    drop_deadline();
    const auto flags =
        static_cast<GIOStreamSpliceFlags>(G_IO_STREAM_SPLICE_CLOSE_STREAM1 | G_IO_STREAM_SPLICE_CLOSE_STREAM2);
    // `cancel` still goes along, which is how stop() ends a tunnel already joined.
    g_io_stream_splice_async(G_IO_STREAM(client), G_IO_STREAM(upstream), flags, G_PRIORITY_DEFAULT, cancel,
                             &Tunnel::on_joined_end, this);
  }
  static void on_joined_end(GObject*, GAsyncResult* result, gpointer data) {
    g_io_stream_splice_finish(result, nullptr);
    static_cast<Tunnel*>(data)->end();
  }

  // The deadline is still running, so a client that does not read its answer cannot hold the
  // tunnel beyond it.
  void refuse(std::string_view status, std::string_view text) {
    answer = plain_answer(status, text);
    g_output_stream_write_all_async(client_out(), answer.data(), answer.size(), G_PRIORITY_DEFAULT, cancel,
                                    &Tunnel::on_refused, this);
  }
  static void on_refused(GObject* source, GAsyncResult* result, gpointer data) {
    g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
    static_cast<Tunnel*>(data)->end();
  }

  // Deletes the tunnel, so a caller must touch nothing of it afterwards and no operation may be
  // pending. Closing a stream the splice has already closed does no harm.
  void end() {
    g_io_stream_close(G_IO_STREAM(client), nullptr, nullptr);
    if (upstream != nullptr) g_io_stream_close(G_IO_STREAM(upstream), nullptr, nullptr);
    delete this;
  }
};

}  // namespace

// Takes over `fd` in every case: the socket owns it on success, and otherwise it is closed here,
// also when stop() came first.
void OutsideTunnel::Core::begin(int fd, std::string early, Target target) {
  GError* error = nullptr;
  GSocket* socket = closed ? nullptr : g_socket_new_from_fd(fd, &error);
  g_clear_error(&error);
  if (socket == nullptr) {
    ::close(fd);
    return;
  }
  GSocketConnection* connection = g_socket_connection_factory_create_connection(socket);
  g_object_unref(socket);
  // Owned by nobody but itself; end() deletes it.
  auto* tunnel = new Tunnel(shared_from_this(), connection, std::move(early), std::move(target));
  // Before resolve(), which may already go on to connecting. This time covers the lookup, every
  // attempt, the answer and the early bytes.
  tunnel->set_deadline(settings.connect_time);
  tunnel->resolve();
}

namespace {

// A connection whose head passed, on its way from the I/O thread to the
// main loop; its descriptor is closed when it never gets there.
struct Handover {
  // Weak, so a queued handover does not keep a finished core alive.
  std::weak_ptr<OutsideTunnel::Core> core;
  int fd = -1;
  std::string early;
  Target target;
};

// Judges each head on the tunnel's I/O thread: a request without this
// run's credential is challenged there, and so is anything but a CONNECT
// refused; a CONNECT that may go on leaves for the main loop.
class TunnelProtocol final : public net::LoopbackProtocol {
 public:
  explicit TunnelProtocol(std::shared_ptr<OutsideTunnel::Core> core) : core_(std::move(core)) {}

  // Keeps no state between calls: each one searches `received` again from its start.
  net::LoopbackVerdict judge(std::string& received, bool ended) override {
    using net::LoopbackVerdict;
    const std::size_t at = received.find(kHeadEnd);
    // A terminator at 8188 is the last that fits, 8188 + 4 being 8192. One byte later `received`
    // holds at least 8193 bytes, so the branch below answers 431.
    if (at == std::string::npos || at + kHeadEnd.size() > kMaxHead) {
      if (received.size() >= kMaxHead)
        return LoopbackVerdict::answer(plain_answer("431 Request Header Fields Too Large", "too long"));
      return ended ? LoopbackVerdict::close() : LoopbackVerdict::more();
    }
    // Keeps the last field's line end and leaves out the blank line, as basic_proxy_token() needs.
    const std::string_view head = std::string_view(received).substr(0, at + 2);
    // Before anything else of the request is read, so a caller without the
    // credential learns nothing and reaches nothing. A proxy client answers
    // on the same connection with its credential, all within the time the
    // connection started with.
    if (!same_secret_bytes(basic_proxy_token(head), core_->token.view())) {
      // The client can send no second request, so a challenge would be pointless.
      if (ended) return LoopbackVerdict::close();
      // Removes just the judged head; what follows begins the next request. Left in place, the
      // same head would be found and challenged again.
      received.erase(0, at + kHeadEnd.size());
      return LoopbackVerdict::more(challenge_answer());
    }
    bool not_connect = false;
    auto found = connect_target(head, not_connect);
    if (!found) {
      if (not_connect) return LoopbackVerdict::answer(plain_answer("405 Method Not Allowed", "only CONNECT"));
      return LoopbackVerdict::answer(plain_answer("400 Bad Request", "bad request"));
    }
    // The head with its blank line is used up and the rest becomes `early`. The target holds its
    // own copy of the host, so it does not depend on `received`.
    return LoopbackVerdict::take_over(
        at + kHeadEnd.size(), [core = core_, target = std::move(*found)](int fd, std::string early) mutable {
          auto* handed = new Handover{core, fd, std::move(early), std::move(target)};
          GSource* source = g_idle_source_new();
          // An idle source would otherwise wait until the loop has nothing of default priority to
          // do.
          g_source_set_priority(source, G_PRIORITY_DEFAULT);
          g_source_set_callback(
              source,
              [](gpointer data) -> gboolean {
                auto* h = static_cast<Handover*>(data);
                if (auto c = h->core.lock()) {
                  // Leaves -1 behind, so the cleanup below does not close a descriptor that
                  // begin() now owns.
                  c->begin(std::exchange(h->fd, -1), std::move(h->early), std::move(h->target));
                }
                return G_SOURCE_REMOVE;
              },
              handed,
              [](gpointer data) {
                // Runs when the source is destroyed, whether or not its callback ran, and is the
                // one place the Handover is freed.
                auto* h = static_cast<Handover*>(data);
                if (h->fd >= 0) ::close(h->fd);
                delete h;
              });
          g_source_attach(source, core->context);
          g_source_unref(source);
        });
  }

  // A head not done in time: closed unanswered, as a proxy does.
  std::string late_reply() override { return {}; }
  std::string busy_reply() override { return plain_answer("503 Service Unavailable", "busy, try again"); }

 private:
  std::shared_ptr<OutsideTunnel::Core> core_;
};

}  // namespace

OutsideTunnel::OutsideTunnel() = default;

OutsideTunnel::~OutsideTunnel() { stop(); }

// The server goes first so that no further heads are handed over. A handover already queued finds
// `closed` set in begin() and has its descriptor closed there.
void OutsideTunnel::stop() {
  if (server_) server_->stop();
  server_.reset();
  // A second call ends here. The core is kept, so credential() still returns the last run's
  // values.
  if (!core_ || core_->closed) return;
  core_->closed = true;
  // Each connection ends on the main loop's next turns, holding the core until then.
  for (GCancellable* c : std::set<GCancellable*>(core_->live)) g_cancellable_cancel(c);
}

// Call it on the thread that runs the main loop. The core is filled completely before the server
// starts, because the I/O thread then reads it without a lock.
std::expected<std::uint16_t, std::string> OutsideTunnel::start(OutsideTunnelSettings settings, Workers& workers) {
  if (server_) return std::unexpected("the outside tunnel is already listening");
  auto core = std::make_shared<Core>();
  core->settings = std::move(settings);
  auto secret = random_hex(32);
  if (!secret) return std::unexpected("outside tunnel: " + secret.error());
  core->credential.user = "marlun-studio";
  core->credential.password = SecretText(std::move(*secret));
  // A plain copy of the password, wiped once the token has been made from it.
  std::string pair = core->credential.user + ":" + std::string(core->credential.password.view());
  core->token = SecretText(base64_encode(pair));
  wipe_string(pair);
  // The calling thread's own default context, or the global one if it has none; every tunnel runs
  // there.
  core->context = g_main_context_ref_thread_default();
  net::LoopbackSettings loop;
  loop.judge_time = core->settings.head_time;
  loop.max_unfinished = core->settings.max_unfinished;
  loop.open_file_limit = platform::open_file_limit;
  loop.account_of = platform::door_peer_account;
  // The head, and what a client sends behind it before the tunnel opens.
  loop.max_received = kMaxHead + 4096;
  loop.thread_name = "outside-tunnel";
  loop.worker_name = "outside-tunnel-req";
  // The factory borrows the local `core`, which is good only until the move below; the protocol it
  // makes holds its own share.
  auto server = net::LoopbackServer::start(
      loop, [&core](std::uint16_t, net::LoopbackServer::Timers) { return std::make_shared<TunnelProtocol>(core); },
      workers);
  if (!server) {
    if (auto* text = std::get_if<std::string>(&server.error())) return std::unexpected("outside tunnel: " + *text);
    return std::unexpected(std::string("outside tunnel: no port"));
  }
  // Both members change only on success. Tunnels of an earlier run that are still ending hold the
  // old core themselves.
  core_ = std::move(core);
  server_ = std::move(*server);
  return server_->port();
}

std::uint16_t OutsideTunnel::port() const { return server_ ? server_->port() : 0; }

const OutsideTunnelCredential& OutsideTunnel::credential() const {
  // Static because a reference is returned. A reference taken from a core does not outlast the
  // next successful start(), which replaces that core.
  static const OutsideTunnelCredential kNone;
  return core_ ? core_->credential : kNone;
}

}  // namespace marlun::platform::shell
