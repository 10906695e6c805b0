#include "platform/shell/media_relay.hpp"

#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/diag.hpp"
#include "core/base/secret_text.hpp"
#include "core/net/http_text.hpp"
#include "core/net/loopback_server.hpp"
#include "platform/os/open_files.hpp"
#include "platform/os/random.hpp"
#include "platform/os/socket_peer.hpp"

namespace marlun::platform::shell {

namespace {

// Written as hex, 16 bytes make the 32 characters that is_token asks for.
constexpr std::size_t kTokenBytes = 16;
// A player's request is a line and a few fields.
constexpr std::size_t kMaxRelayHead = 8192;

// Upper-case hex is refused too. This check comes before label_of, so a path of another form never
// takes the lock.
bool is_token(std::string_view text) {
  if (text.size() != kTokenBytes * 2) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// "Content-Type" for "content-type": the handlers name their fields in lower case.
std::string field_name(std::string_view name) {
  std::string out(name);
  bool start = true;
  for (char& c : out) {
    if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    start = c == '-';
  }
  return out;
}

// Nothing that would end a field or the head early.
bool plain_field_text(std::string_view text) {
  for (char c : text)
    if (c == '\r' || c == '\n' || c == '\0') return false;
  return true;
}

// The head of an answer, its length the body's or, for HEAD, the one the
// handler names; one answer per connection, closed after it.
std::string answer_head(const SchemeResponse& answer, bool head_only) {
  std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                    std::string(net::http_reason_phrase(static_cast<std::uint16_t>(answer.status))) + "\r\n";
  std::optional<std::string_view> named_length;
  bool nosniff = false;
  for (const auto& [name, value] : answer.headers) {
    // A field that would break the head is left out; the rest of the answer still goes.
    if (name.empty() || !plain_field_text(name) || !plain_field_text(value)) continue;
    // Held back rather than copied, so that the head carries a single length, written at the end.
    if (net::same_http_name(name, "content-length")) {
      named_length = value;
      continue;
    }
    if (net::same_http_name(name, "connection")) continue;
    nosniff = nosniff || net::same_http_name(name, "x-content-type-options");
    out += field_name(name) + ": " + value + "\r\n";
  }
  if (!nosniff) out += "X-Content-Type-Options: nosniff\r\n";
  std::string length = std::to_string(answer.body.size());
  // The body of a HEAD answer may be empty, so the handler's figure stands if it is all digits: "
  // 5000 " gives 5000, while "5k" falls back to the body's size. For GET the handler's figure is
  // ignored, because the length must match the bytes that follow.
  if (head_only && named_length) {
    const std::string_view v = net::trim_http_blanks(*named_length);
    const bool digits = !v.empty() && v.find_first_not_of("0123456789") == std::string_view::npos;
    if (digits) length = std::string(v);
  }
  // One connection per answer: over kept-alive connections WebKit's player
  // sometimes waited forever for the data of a seek near the end.
  out += "Content-Length: " + length + "\r\nConnection: close\r\n\r\n";
  return out;
}

// `extra` is whole field lines, each with its own CRLF. For HEAD the length is still that of
// `text`, though the text is not sent.
std::string plain_answer(int status, std::string_view text, bool head_only, std::string_view extra = {}) {
  SchemeResponse r{status, {{"content-type", "text/plain; charset=utf-8"}}, std::string(text)};
  std::string out = answer_head(r, head_only);
  // The head ends in two CRLFs; going in before the second puts `extra` after the last field and
  // ahead of the blank line.
  if (!extra.empty()) out.insert(out.size() - 2, extra);
  if (!head_only) out += text;
  return out;
}

// Views into the received bytes: whatever must outlast the judging has to be copied out of them.
struct Head {
  std::string_view method;
  std::string_view target;
  std::optional<std::string_view> host;
  std::optional<std::string_view> range;
};

// The request line and the two fields the relay reads; none when the head
// is not one a client would send.
std::optional<Head> read_head(std::string_view text) {
  Head head;
  const std::size_t line_end = text.find("\r\n");
  const std::string_view line = text.substr(0, line_end);
  const std::size_t first = line.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  // There must be exactly two blanks and a method before the first. "GET /a HTTP/1.1" has them at
  // 3 and 6, so the target is the 2 characters from 4.
  if (first == 0 || second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos)
    return std::nullopt;
  head.method = line.substr(0, first);
  head.target = line.substr(first + 1, second - first - 1);
  if (head.target.empty() || !line.substr(second + 1).starts_with("HTTP/1.")) return std::nullopt;
  // The caller passes the text up to and including the last field's CRLF, so the last field is
  // found like the others.
  for (std::size_t at = line_end + 2; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string_view::npos || end == at) break;
    const std::string_view field = text.substr(at, end - at);
    at = end + 2;
    const std::size_t colon = field.find(':');
    // A folded line, or a name with blanks in it, is no client's.
    if (colon == std::string_view::npos || colon == 0 || field.front() == ' ' || field.front() == '\t' ||
        field.substr(0, colon).find_first_of(" \t") != std::string_view::npos)
      return std::nullopt;
    const std::string_view name = field.substr(0, colon);
    const std::string_view value = net::trim_http_blanks(field.substr(colon + 1));
    if (net::same_http_name(name, "host")) {
      if (head.host) return std::nullopt;  // two hosts: which one it means is not ours to guess
      head.host = value;
    } else if (net::same_http_name(name, "range") && !head.range) {
      // The first Range field stands; later ones are passed over.
      head.range = value;
    }
  }
  return head;
}

}  // namespace

// Owned jointly by the relay, the protocol and each pending answer, so an answer that comes after
// stop still finds its handler.
struct MediaRelay::Core {
  SchemeHandler handler;
  std::function<void(std::function<void()>)> on_main;
  std::string host;  // "127.0.0.1:PORT", the only Host a request may name
  std::mutex mutex;  // guards labels, which the I/O thread reads
  // Each live token and its web view's label.
  std::vector<std::pair<SecretText, std::string>> labels;

  // The label of `token`: every token is compared whole, so the time taken
  // says nothing of how much of one a guess had right, or which.
  std::optional<std::string> label_of(std::string_view token) {
    std::lock_guard lock(mutex);
    std::optional<std::string> found;
    for (const auto& [known, label] : labels)
      if (same_secret_bytes(token, known.view())) found = label;
    return found;
  }
};

namespace {

// Judges each request on the relay's I/O thread: refusals are answered
// there at once, and a request of a live token goes to the handler on the
// main loop, its answer written once it comes.
class RelayProtocol final : public net::LoopbackProtocol {
 public:
  explicit RelayProtocol(std::shared_ptr<MediaRelay::Core> core) : core_(std::move(core)) {}

  // Refusals come in a fixed order: size, form, Host, path and token, then method. So 405 goes
  // only to a request with a live token, while an unknown token, a missing id and an extra slash
  // all get the same 404.
  net::LoopbackVerdict judge(std::string& received, bool ended) override {
    using net::LoopbackVerdict;
    const std::size_t end = received.find("\r\n\r\n");
    // Without its blank line a head may still be growing, so more is awaited until 8192 bytes are
    // in or the client has ended. A complete head that runs past the limit lands here too and gets
    // the 431, as `received` is then longer than the limit.
    if (end == std::string::npos || end + 4 > kMaxRelayHead) {
      if (received.size() >= kMaxRelayHead) return LoopbackVerdict::answer(plain_answer(431, "too long", false));
      return ended ? LoopbackVerdict::close() : LoopbackVerdict::more();
    }
    const std::optional<Head> head = read_head(std::string_view(received).substr(0, end + 2));
    if (!head) return LoopbackVerdict::answer(plain_answer(400, "bad request", false));
    const bool head_only = head->method == "HEAD";
    if (!head->host || *head->host != core_->host)
      return LoopbackVerdict::answer(plain_answer(421, "wrong host", head_only));

    // The path stays percent-encoded, as the media scheme reads it.
    std::string_view path = head->target.substr(0, head->target.find('?'));
    // An empty query differs from none, so a bare '?' at the end is passed on too.
    const std::optional<std::string_view> query =
        head->target.find('?') == std::string_view::npos
            ? std::nullopt
            : std::optional<std::string_view>(head->target.substr(head->target.find('?') + 1));
    if (!path.starts_with('/')) return LoopbackVerdict::answer(plain_answer(404, "not found", head_only));
    path.remove_prefix(1);
    const std::size_t slash = path.find('/');
    const std::string_view token = path.substr(0, slash);
    std::optional<std::string> label;
    if (is_token(token) && slash != std::string_view::npos) label = core_->label_of(token);
    const std::string_view id = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    // The id is a single path segment; a slash inside it has to come as %2F.
    if (!label || id.empty() || id.find('/') != std::string_view::npos)
      return LoopbackVerdict::answer(plain_answer(404, "not found", head_only));
    if (head->method != "GET" && !head_only)
      return LoopbackVerdict::answer(plain_answer(405, "method not allowed", false, "Allow: GET, HEAD\r\n"));

    SchemeRequest request;
    request.uri = "media://localhost/" + std::string(id);
    if (query) {
      request.uri += '?';
      request.uri += *query;
    }
    request.method = head_only ? "HEAD" : "GET";
    if (head->range) request.headers.emplace_back("range", std::string(*head->range));
    // The closure owns its label and request, because the answer may come after `received` has
    // changed. The token is given as the client's name, so the per-client limits count by token.
    return LoopbackVerdict::answer_later([core = core_, label = std::move(*label), request = std::move(request),
                                          head_only](net::LoopbackAnswer answer) mutable {
             // Shared, because a std::function needs a copyable callable and the responder may
             // answer after `ask` has returned.
             auto held = std::make_shared<net::LoopbackAnswer>(std::move(answer));
             auto ask = [core, label, request, head_only, held]() mutable {
               SchemeResponder responder([held, head_only](SchemeResponse r) {
                 // Built before the body is moved out, since the length is read from it.
                 std::string head = answer_head(r, head_only);
                 held->send(std::move(head), head_only ? std::string() : std::move(r.body));
               });
               // Exceptions are logged and end here, so a failing handler does not unwind into the
               // loop that runs it.
               try {
                 if (core->handler)
                   core->handler(label, std::move(request), std::move(responder));
                 else
                   responder.answer({404, {{"content-type", "text/plain; charset=utf-8"}}, "not found"});
               } catch (const std::exception& e) {
                 diag::error("[shell]", std::string("media relay handler failed: ") + e.what());
               } catch (...) {
                 diag::error("[shell]", "media relay handler failed");
               }
             };
             // Without on_main the handler runs directly on the thread that makes this call.
             if (core->on_main)
               core->on_main(std::move(ask));
             else
               ask();
           })
        .from_client(std::string(token), plain_answer(503, "busy, try again", head_only));
  }

  std::string late_reply() override { return plain_answer(408, "request timeout", false); }
  std::string busy_reply() override { return plain_answer(503, "busy, try again", false); }

 private:
  std::shared_ptr<MediaRelay::Core> core_;
};

}  // namespace

MediaRelay::MediaRelay() = default;

MediaRelay::~MediaRelay() { stop(); }

// The server stops before the labels go. The Core itself stays until a later start puts a fresh
// one in its place, so no token carries over. A second call finds no server and does no harm,
// which lets the destructor call it too.
void MediaRelay::stop() {
  if (server_) server_->stop();
  server_.reset();
  if (core_) {
    std::lock_guard lock(core_->mutex);
    core_->labels.clear();
  }
}

std::expected<std::uint16_t, std::string> MediaRelay::start(MediaRelayOptions options, Workers& workers) {
  if (server_) return std::unexpected("the media relay is already listening");
  auto core = std::make_shared<Core>();
  core->handler = std::move(options.handler);
  core->on_main = std::move(options.on_main);
  net::LoopbackSettings settings;
  settings.judge_time = options.head_time;
  settings.max_in_service = options.max_in_service;
  settings.max_per_client = options.max_per_token;
  settings.max_waiting_per_client = options.max_waiting_per_token;
  settings.max_unfinished = options.max_unfinished;
  settings.open_file_limit = platform::open_file_limit;
  settings.account_of = platform::door_peer_account;
  settings.max_received = kMaxRelayHead;
  settings.reply_stall_time = options.stall_time;
  settings.thread_name = "media-relay";
  settings.worker_name = "media-relay-req";
  auto server = net::LoopbackServer::start(
      settings,
      [&core](std::uint16_t port, net::LoopbackServer::Timers) {
        // The port is known only now. The host is written before the protocol that reads it
        // exists, so judge compares it without the lock.
        core->host = "127.0.0.1:" + std::to_string(port);
        return std::make_shared<RelayProtocol>(core);
      },
      workers);
  if (!server) {
    if (auto* text = std::get_if<std::string>(&server.error())) return std::unexpected("media relay: " + *text);
    return std::unexpected(std::string("media relay: no port"));
  }
  // Stored only on success: after a failed start there is still no server, and start may be called
  // again.
  core_ = std::move(core);
  server_ = std::move(*server);
  return server_->port();
}

std::uint16_t MediaRelay::port() const { return server_ ? server_->port() : 0; }

// Gives the new token, or an empty string when the relay is not listening or no random bytes could
// be had.
std::string MediaRelay::add_token(const std::string& label) {
  if (!server_) return {};
  auto token = random_hex(kTokenBytes);
  if (!token) {
    diag::error("[shell]", "media relay: no token: " + token.error());
    return {};
  }
  std::lock_guard lock(core_->mutex);
  // One live token per label: asking again for a label ends its earlier token, which gets 404 from
  // then on.
  std::erase_if(core_->labels, [&](const auto& entry) { return entry.second == label; });
  core_->labels.emplace_back(SecretText(*token), label);
  return *token;
}

// A request already judged holds its own copy of the label and goes on; later ones with the
// dropped token get 404.
void MediaRelay::drop(std::string_view label) {
  if (!core_) return;
  std::lock_guard lock(core_->mutex);
  std::erase_if(core_->labels, [&](const auto& entry) { return entry.second == label; });
}

}  // namespace marlun::platform::shell
