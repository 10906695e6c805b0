#include "platform/shell/outside_tunnel.hpp"

#include <gio/gio.h>
#include <sys/socket.h>

#include <charconv>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "core/base/base64.hpp"
#include "platform/os/random.hpp"

namespace marlun::platform::shell {

namespace {

constexpr std::size_t kMaxHead = 8192;
constexpr std::string_view kHeadEnd = "\r\n\r\n";

struct Target {
  std::string host;  // without brackets
  std::uint16_t port = 0;
};

// "CONNECT host:port HTTP/1.x": the only request a tunnel serves.
std::optional<Target> connect_target(std::string_view head, bool& not_connect) {
  const std::string_view line = head.substr(0, head.find("\r\n"));
  const std::size_t first = line.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) return std::nullopt;
  not_connect = line.substr(0, first) != "CONNECT";
  if (not_connect || !line.substr(second + 1).starts_with("HTTP/1.")) return std::nullopt;
  const std::string_view authority = line.substr(first + 1, second - first - 1);
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = authority.substr(0, colon);
  if (host.starts_with('[') && host.ends_with(']')) {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  for (char c : host)
    if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7f) return std::nullopt;
  const std::string_view port = authority.substr(colon + 1);
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535)
    return std::nullopt;
  return Target{std::string(host), static_cast<std::uint16_t>(value)};
}

bool same_ascii_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// The token of the head's first Proxy-Authorization field when it is Basic;
// empty otherwise. `head` ends with the last field's line end.
std::string_view basic_proxy_token(std::string_view head) {
  for (std::size_t at = head.find("\r\n"); at != std::string_view::npos && at + 2 < head.size();) {
    const std::size_t end = head.find("\r\n", at + 2);
    const std::string_view line = head.substr(at + 2, end - at - 2);
    at = end;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !same_ascii_letters(line.substr(0, colon), "proxy-authorization")) continue;
    const std::string_view value = trimmed(line.substr(colon + 1));
    const std::size_t space = value.find(' ');
    if (space == std::string_view::npos || !same_ascii_letters(value.substr(0, space), "basic")) return {};
    return trimmed(value.substr(space + 1));
  }
  return {};
}

std::string plain_answer(std::string_view status, std::string_view text) {
  std::string out = "HTTP/1.1 ";
  out += status;
  out += "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: ";
  out += std::to_string(text.size());
  out += "\r\nConnection: close\r\n\r\n";
  out += text;
  return out;
}

}  // namespace

struct OutsideTunnel::Core : std::enable_shared_from_this<OutsideTunnel::Core> {
  OutsideTunnelSettings settings;
  OutsideTunnelCredential credential;
  SecretText token;  // Base64 of "user:password", as a Basic credential carries it
  GSocketService* service = nullptr;
  std::uint16_t port = 0;
  std::set<GCancellable*> live;  // one per connection not yet ended

  ~Core() {
    if (service != nullptr) {
      g_socket_service_stop(service);
      g_socket_listener_close(G_SOCKET_LISTENER(service));
      g_signal_handlers_disconnect_by_data(service, this);
      g_object_unref(service);
    }
  }

  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data);
};

namespace {

// One connection from a web view, from its accept to its end. Exactly one
// operation of it is pending at any time (besides its deadline), and the
// end of that operation either starts the next one or ends the connection.
struct Tunnel {
  std::shared_ptr<OutsideTunnel::Core> core;
  GSocketConnection* client = nullptr;
  GSocketConnection* upstream = nullptr;
  GCancellable* cancel = g_cancellable_new();
  GSource* deadline = nullptr;
  std::string received;
  char chunk[2048];
  std::string answer;
  std::string early;  // bytes the client sent after its head
  Target target;
  std::vector<GSocketAddress*> allowed;
  std::size_t next = 0;

  Tunnel(std::shared_ptr<OutsideTunnel::Core> c, GSocketConnection* connection)
      : core(std::move(c)), client(G_SOCKET_CONNECTION(g_object_ref(connection))) {
    core->live.insert(cancel);
  }
  Tunnel(const Tunnel&) = delete;
  Tunnel& operator=(const Tunnel&) = delete;
  ~Tunnel() {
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
    g_source_attach(deadline, g_main_context_get_thread_default());
  }
  void drop_deadline() {
    if (deadline == nullptr) return;
    g_source_destroy(deadline);
    g_source_unref(deadline);
    deadline = nullptr;
  }
  static gboolean on_deadline(gpointer data) {
    g_cancellable_cancel(static_cast<Tunnel*>(data)->cancel);
    return G_SOURCE_REMOVE;
  }

  GInputStream* client_in() { return g_io_stream_get_input_stream(G_IO_STREAM(client)); }
  GOutputStream* client_out() { return g_io_stream_get_output_stream(G_IO_STREAM(client)); }

  void read_head() {
    g_input_stream_read_async(client_in(), chunk, sizeof chunk, G_PRIORITY_DEFAULT, cancel, &Tunnel::on_read, this);
  }
  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Tunnel*>(data);
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
    if (n <= 0) return self->end();
    self->received.append(self->chunk, static_cast<std::size_t>(n));
    self->take_head();
  }

  void take_head() {
    const std::size_t at = received.find(kHeadEnd);
    if (at == std::string::npos) {
      if (received.size() >= kMaxHead) return refuse("431 Request Header Fields Too Large", "too long");
      return read_head();
    }
    if (at + kHeadEnd.size() > kMaxHead) return refuse("431 Request Header Fields Too Large", "too long");
    early = received.substr(at + kHeadEnd.size());
    const std::string_view head = std::string_view(received).substr(0, at + 2);
    // Before anything else of the request is read, so a caller without the
    // credential learns nothing and reaches nothing.
    if (!same_secret_bytes(basic_proxy_token(head), core->token.view())) return challenge();
    bool not_connect = false;
    auto found = connect_target(head, not_connect);
    if (!found) {
      if (not_connect) return refuse("405 Method Not Allowed", "only CONNECT");
      return refuse("400 Bad Request", "bad request");
    }
    target = std::move(*found);
    set_deadline(core->settings.connect_time);
    resolve();
  }

  // A proxy client answers on the same connection with its credential, all
  // within the deadline the connection started with.
  void challenge() {
    constexpr std::string_view kText = "proxy credentials required";
    answer =
        "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"Marlun Studio\"\r\n"
        "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " +
        std::to_string(kText.size()) + "\r\n\r\n" + std::string(kText);
    g_output_stream_write_all_async(client_out(), answer.data(), answer.size(), G_PRIORITY_DEFAULT, cancel,
                                    &Tunnel::on_challenged, this);
  }
  static void on_challenged(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Tunnel*>(data);
    if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr)) return self->end();
    self->received = std::exchange(self->early, std::string());
    self->take_head();
  }

  void resolve() {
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
      GSocketAddress* address = g_inet_socket_address_new(G_INET_ADDRESS(item->data), target.port);
      sockaddr_storage native{};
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

  void connect_next() {
    if (next >= allowed.size()) return refuse("502 Bad Gateway", "cannot connect to " + target.host);
    GSocketAddress* address = allowed[next++];
    GSocketAddress* dial = G_SOCKET_ADDRESS(g_object_ref(address));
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
    drop_deadline();
    const auto flags =
        static_cast<GIOStreamSpliceFlags>(G_IO_STREAM_SPLICE_CLOSE_STREAM1 | G_IO_STREAM_SPLICE_CLOSE_STREAM2);
    g_io_stream_splice_async(G_IO_STREAM(client), G_IO_STREAM(upstream), flags, G_PRIORITY_DEFAULT, cancel,
                             &Tunnel::on_joined_end, this);
  }
  static void on_joined_end(GObject*, GAsyncResult* result, gpointer data) {
    g_io_stream_splice_finish(result, nullptr);
    static_cast<Tunnel*>(data)->end();
  }

  void refuse(std::string_view status, std::string_view text) {
    answer = plain_answer(status, text);
    g_output_stream_write_all_async(client_out(), answer.data(), answer.size(), G_PRIORITY_DEFAULT, cancel,
                                    &Tunnel::on_refused, this);
  }
  static void on_refused(GObject* source, GAsyncResult* result, gpointer data) {
    g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, nullptr);
    static_cast<Tunnel*>(data)->end();
  }

  void end() {
    g_io_stream_close(G_IO_STREAM(client), nullptr, nullptr);
    if (upstream != nullptr) g_io_stream_close(G_IO_STREAM(upstream), nullptr, nullptr);
    delete this;
  }
};

}  // namespace

gboolean OutsideTunnel::Core::on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  auto* self = static_cast<Core*>(data);
  auto* tunnel = new Tunnel(self->shared_from_this(), connection);
  tunnel->set_deadline(self->settings.head_time);
  tunnel->read_head();
  return TRUE;
}

OutsideTunnel::OutsideTunnel() = default;

OutsideTunnel::~OutsideTunnel() {
  if (!core_) return;
  g_socket_service_stop(core_->service);
  g_socket_listener_close(G_SOCKET_LISTENER(core_->service));
  // Each connection ends on the main loop's next turns, holding the core until then.
  for (GCancellable* c : std::set<GCancellable*>(core_->live)) g_cancellable_cancel(c);
}

std::expected<std::uint16_t, std::string> OutsideTunnel::start(OutsideTunnelSettings settings) {
  if (core_) return std::unexpected("the outside tunnel is already listening");
  auto core = std::make_shared<Core>();
  core->settings = std::move(settings);
  auto secret = random_hex(32);
  if (!secret) return std::unexpected("outside tunnel: " + secret.error());
  core->credential.user = "marlun-studio";
  core->credential.password = SecretText(std::move(*secret));
  std::string pair = core->credential.user + ":" + std::string(core->credential.password.view());
  core->token = SecretText(base64_encode(pair));
  wipe_string(pair);
  core->service = g_socket_service_new();
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  g_object_unref(loopback);
  GSocketAddress* effective = nullptr;
  GError* error = nullptr;
  const bool listening = g_socket_listener_add_address(G_SOCKET_LISTENER(core->service), address, G_SOCKET_TYPE_STREAM,
                                                       G_SOCKET_PROTOCOL_TCP, nullptr, &effective, &error);
  g_object_unref(address);
  if (!listening) {
    std::string why = error != nullptr ? error->message : "cannot listen";
    g_clear_error(&error);
    return std::unexpected("outside tunnel: " + why);
  }
  core->port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
  g_object_unref(effective);
  g_signal_connect(core->service, "incoming", G_CALLBACK(&Core::on_incoming), core.get());
  g_socket_service_start(core->service);
  core_ = std::move(core);
  return core_->port;
}

std::uint16_t OutsideTunnel::port() const { return core_ ? core_->port : 0; }

const OutsideTunnelCredential& OutsideTunnel::credential() const {
  static const OutsideTunnelCredential kNone;
  return core_ ? core_->credential : kNone;
}

}  // namespace marlun::platform::shell
