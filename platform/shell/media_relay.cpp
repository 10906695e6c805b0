#include "platform/shell/media_relay.hpp"

#include <libsoup/soup.h>

#include <array>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <utility>

#include "platform/os/random.hpp"

namespace marlun::platform::shell {

namespace {

constexpr std::size_t kTokenBytes = 16;

bool is_token(std::string_view text) {
  if (text.size() != kTokenBytes * 2) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

void plain_answer(SoupServerMessage* msg, guint status, std::string_view text) {
  soup_server_message_set_status(msg, status, nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(headers, "Content-Type", "text/plain; charset=utf-8");
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  if (soup_server_message_get_method(msg) != SOUP_METHOD_HEAD)
    soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY, text.data(), text.size());
}

void run_task(gpointer data) { (*static_cast<std::function<void()>*>(data))(); }

// Runs `task` on `context`'s next turn, whichever thread asks.
void post(GMainContext* context, std::function<void()> task) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        run_task(data);
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, context);
  g_source_unref(source);
}

}  // namespace

struct MediaRelay::Core : std::enable_shared_from_this<MediaRelay::Core> {
  SoupServer* server = nullptr;
  GMainContext* context = nullptr;
  std::thread::id main_thread;
  SchemeHandler handler;
  std::uint16_t port = 0;
  std::string host;                                        // "127.0.0.1:PORT", the only Host a request may name
  std::map<std::string, std::string, std::less<>> labels;  // token → web view label
  bool closed = false;

  ~Core() {
    if (server != nullptr) g_object_unref(server);
    if (context != nullptr) g_main_context_unref(context);
  }

  static void on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data);
};

namespace {

// A request waiting for the handler's answer. The message is held, and let
// go, on the main thread only; a client that went away gets nothing.
struct Pending {
  std::shared_ptr<MediaRelay::Core> core;
  SoupServerMessage* msg = nullptr;
  bool head = false;
  bool gone = false;
  gulong finished = 0;
  gulong disconnected = 0;

  Pending(std::shared_ptr<MediaRelay::Core> c, SoupServerMessage* m, bool is_head)
      : core(std::move(c)), msg(SOUP_SERVER_MESSAGE(g_object_ref(m))), head(is_head) {}
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending() {
    if (std::this_thread::get_id() != core->main_thread) return;  // stays with the process
    g_signal_handler_disconnect(msg, finished);
    g_signal_handler_disconnect(msg, disconnected);
    g_object_unref(msg);
  }

  static void on_gone(SoupServerMessage*, gpointer data) { static_cast<Pending*>(data)->gone = true; }

  void deliver(const SchemeResponse& answer) {
    if (gone || core->closed) return;
    soup_server_message_set_status(msg, static_cast<guint>(answer.status), nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    std::optional<goffset> length;
    bool nosniff = false;
    for (const auto& [name, value] : answer.headers) {
      // The length is the body's; for HEAD, the one the handler names.
      if (g_ascii_strcasecmp(name.c_str(), "Content-Length") == 0) {
        length = g_ascii_strtoll(value.c_str(), nullptr, 10);
        continue;
      }
      nosniff = nosniff || g_ascii_strcasecmp(name.c_str(), "X-Content-Type-Options") == 0;
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    if (!nosniff) soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // One connection per answer: over kept-alive connections WebKit's player
    // sometimes waited forever for the data of a seek near the end.
    soup_message_headers_replace(headers, "Connection", "close");
    if (head) {
      soup_message_headers_set_content_length(headers, length.value_or(static_cast<goffset>(answer.body.size())));
    } else {
      soup_message_headers_set_content_length(headers, static_cast<goffset>(answer.body.size()));
      soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY, answer.body.data(),
                               answer.body.size());
    }
    soup_server_message_unpause(msg);
  }
};

}  // namespace

void MediaRelay::Core::on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) {
  auto* self = static_cast<Core*>(data);
  const char* method = soup_server_message_get_method(msg);
  SoupMessageHeaders* asked = soup_server_message_get_request_headers(msg);
  const char* host = soup_message_headers_get_one(asked, "Host");
  if (host == nullptr || self->host != host) return plain_answer(msg, SOUP_STATUS_MISDIRECTED_REQUEST, "wrong host");

  // The path stays percent-encoded, as the media scheme reads it.
  GUri* uri = soup_server_message_get_uri(msg);
  std::string_view path = g_uri_get_path(uri) != nullptr ? g_uri_get_path(uri) : "";
  if (!path.starts_with('/')) return plain_answer(msg, SOUP_STATUS_NOT_FOUND, "not found");
  path.remove_prefix(1);
  const std::size_t slash = path.find('/');
  const std::string_view token = path.substr(0, slash);
  const auto known = is_token(token) ? self->labels.find(token) : self->labels.end();
  if (known == self->labels.end() || slash == std::string_view::npos)
    return plain_answer(msg, SOUP_STATUS_NOT_FOUND, "not found");
  const std::string_view id = path.substr(slash + 1);
  if (id.empty() || id.find('/') != std::string_view::npos)
    return plain_answer(msg, SOUP_STATUS_NOT_FOUND, "not found");
  const bool head = method == SOUP_METHOD_HEAD;
  if (method != SOUP_METHOD_GET && !head) {
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow", "GET, HEAD");
    return plain_answer(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "method not allowed");
  }

  SchemeRequest request;
  request.uri = "media://localhost/" + std::string(id);
  if (const char* query = g_uri_get_query(uri)) {
    request.uri += '?';
    request.uri += query;
  }
  request.method = head ? "HEAD" : "GET";
  if (const char* range = soup_message_headers_get_one(asked, "Range")) {
    request.headers.emplace_back("range", range);
    // The media handler answers ranges itself; left in the request, the
    // server would cut a whole answer to the range again.
    soup_message_headers_remove(asked, "Range");
  }
  const std::string label = known->second;

  // Paused until the answer; the answer moves to the main loop, where the
  // message is finished and let go.
  auto pending = std::make_shared<Pending>(self->shared_from_this(), msg, head);
  pending->finished = g_signal_connect(msg, "finished", G_CALLBACK(&Pending::on_gone), pending.get());
  pending->disconnected = g_signal_connect(msg, "disconnected", G_CALLBACK(&Pending::on_gone), pending.get());
  soup_server_message_pause(msg);
  SchemeResponder responder([pending = std::move(pending)](SchemeResponse answer) mutable {
    std::shared_ptr<Pending> taken = std::move(pending);
    if (!taken) return;
    GMainContext* context = taken->core->context;
    post(context, [taken = std::move(taken), answer = std::move(answer)] { taken->deliver(answer); });
  });
  const SchemeHandler handler = self->handler;
  try {
    if (handler)
      handler(label, std::move(request), std::move(responder));
    else
      responder.answer({404, {{"content-type", "text/plain; charset=utf-8"}}, "not found"});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[shell] media relay handler failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "[shell] media relay handler failed\n");
  }
}

MediaRelay::MediaRelay() = default;

MediaRelay::~MediaRelay() {
  if (!core_) return;
  // Waiting answers are dropped; their messages go with their last holder.
  core_->closed = true;
  core_->labels.clear();
  soup_server_disconnect(core_->server);
}

std::expected<std::uint16_t, std::string> MediaRelay::start(SchemeHandler handler) {
  if (core_) return std::unexpected("the media relay is already listening");
  auto core = std::make_shared<Core>();
  core->handler = std::move(handler);
  core->main_thread = std::this_thread::get_id();
  core->context = g_main_context_ref_thread_default();
  core->server = SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, nullptr));
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
  g_object_unref(loopback);
  GError* error = nullptr;
  const bool listening = soup_server_listen(core->server, address, static_cast<SoupServerListenOptions>(0), &error);
  g_object_unref(address);
  if (!listening) {
    std::string why = error != nullptr ? error->message : "cannot listen";
    g_clear_error(&error);
    return std::unexpected("media relay: " + why);
  }
  GSList* uris = soup_server_get_uris(core->server);
  if (uris != nullptr) core->port = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  if (core->port == 0) return std::unexpected("media relay: no port");
  core->host = "127.0.0.1:" + std::to_string(core->port);
  soup_server_add_handler(core->server, nullptr, &Core::on_request, core.get(), nullptr);
  core_ = std::move(core);
  return core_->port;
}

std::uint16_t MediaRelay::port() const { return core_ ? core_->port : 0; }

std::string MediaRelay::add_token(const std::string& label) {
  if (!core_) return {};
  auto token = random_hex(kTokenBytes);
  if (!token) {
    std::fprintf(stderr, "[shell] media relay: no token: %s\n", token.error().c_str());
    return {};
  }
  drop(label);
  core_->labels.emplace(*token, label);
  return *token;
}

void MediaRelay::drop(std::string_view label) {
  if (!core_) return;
  std::erase_if(core_->labels, [&](const auto& entry) { return entry.second == label; });
}

}  // namespace marlun::platform::shell
