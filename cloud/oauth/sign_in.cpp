/*
 * Runs a browser sign-in in two steps. begin_drive_sign_in opens a loopback listener, makes the
 * PKCE verifier and the state, and builds the address for the browser; finish_drive_sign_in then
 * takes that pending object and waits for the callback on the caller's thread. CallbackWait drives
 * the listener's io loop, and judge_callback_request decides what each request is worth. The code
 * is then exchanged for tokens, and only after the scope, refresh token and e-mail have passed is
 * the session stored, first in the credential store and then in memory.
 */
#include "cloud/oauth/sign_in.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <cerrno>
#include <list>
#include <vector>

#include "cloud/oauth/session.hpp"
#include "cloud/oauth/tokens.hpp"
#include "core/base/base64url.hpp"
#include "core/json/value.hpp"
#include "core/net/url.hpp"
#include "platform/os/random.hpp"

namespace marlun::cloud {

using asio::ip::tcp;

const std::string_view kSignInSuccessPage =
    "<!doctype html><meta charset=\"utf-8\"><title>Marlun</title><p style=\"font:16px system-ui;margin:3em\">Đăng "
    "nhập Google thành công. Bạn có thể đóng tab này và quay lại Marlun.</p>";
const std::string_view kSignInFailurePage =
    "<!doctype html><meta charset=\"utf-8\"><title>Marlun</title><p style=\"font:16px system-ui;margin:3em\">Đăng "
    "nhập không thành công. Hãy quay lại Marlun và thử lại.</p>";

// The io context is declared before the acceptor because the acceptor is built on it and must be
// destroyed first. One thread runs the loop, hence the hint of 1. The port stays 0 until the
// listener is bound.
class LoopbackListener {
 public:
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
};

// These are defined here because the unique_ptr member needs the complete LoopbackListener to
// destroy it, and the header only declares that type.
PendingDriveSignIn::PendingDriveSignIn() = default;
PendingDriveSignIn::~PendingDriveSignIn() = default;
PendingDriveSignIn::PendingDriveSignIn(PendingDriveSignIn&&) noexcept = default;
PendingDriveSignIn& PendingDriveSignIn::operator=(PendingDriveSignIn&&) noexcept = default;

namespace {

// More at once than any browser opens; beyond it the oldest unanswered one
// gives way.
constexpr std::size_t kMaxConnections = 16;
// The size limit is checked after a piece is appended, so a head can reach 16384 + 1024 = 17408
// bytes before it is refused.
constexpr std::size_t kReadPiece = 1024;

// CRYPTO_memcmp reads the same number of bytes from both sides, so the sizes must match first. The
// length is no secret: a state of 16 bytes is 22 characters in base64url.
bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Folds ASCII letters only, independent of the locale, which is enough for HTTP header names.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The trailing '\r' goes too, since host_is cuts lines at '\n' alone.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Exactly one Host header, naming this listener: a page elsewhere that makes
// the browser reach 127.0.0.1 under another name is not the callback.
bool host_is(std::string_view head, std::uint16_t port) {
  const std::string want = fmt::format("127.0.0.1:{}", port);
  int found = 0;
  bool matches = false;
  // Starting at the first '\n' skips the request line.
  std::size_t at = head.find('\n');
  while (at != std::string_view::npos && at + 1 < head.size()) {
    const std::size_t end = head.find('\n', at + 1);
    const std::string_view line = head.substr(at + 1, end == std::string_view::npos ? end : end - at - 1);
    // Advance before the `continue` below, or a line that is not a Host header would be looked at
    // forever.
    at = end;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !iequals(line.substr(0, colon), "host")) continue;
    // `matches` reflects only the last Host header, so the count is what turns down a request with
    // two of them.
    ++found;
    matches = trim_blanks(line.substr(colon + 1)) == want;
  }
  return found == 1 && matches;
}

CloudError os_error(const asio::error_code& ec) { return CloudError::file_read(ec.message()); }

// One listener's wait for the browser, run on the caller's thread.
class CallbackWait {
 public:
  CallbackWait(LoopbackListener& listener, std::string_view state, const std::atomic<bool>& cancel,
               const RetryClock& clock, std::chrono::steady_clock::time_point deadline)
      : listener_(listener), state_(state), cancel_(cancel), clock_(clock), deadline_(deadline), poll_(listener.io) {}

  // The code, or why the wait ended without one.
  CloudResult<SecretText> run() {
    // A cancel that came before the wait ends it here, without accepting any connection.
    if (!check_poll()) {
      accept();
      arm_poll();
      listener_.io.run();
    }
    // The stopped loop can leave unrun handlers that capture `this`. They stay harmless only
    // because nobody runs this io context again and the caller destroys it soon after.
    for (auto& c : live_) {
      asio::error_code ignored;
      c->socket.close(ignored);
      c->timer.cancel();
    }
    live_.clear();
    poll_.cancel();
    // A cancel, time-out, listener error or failed callback has landed in `ended_` by now; without
    // one the loop was stopped by the connection that brought the code.
    if (ended_) return fail(std::move(*ended_));
    return std::move(code_);
  }

 private:
  struct Connection {
    explicit Connection(tcp::socket s) : socket(std::move(s)), timer(socket.get_executor()) {}
    tcp::socket socket;
    asio::steady_timer timer;
    std::string head;
    std::array<char, kReadPiece> piece{};
    std::string reply;
    bool replying = false;
  };
  using ConnectionPtr = std::shared_ptr<Connection>;

  // Whether the wait is over: the cancel flag first, then the deadline.
  bool check_poll() {
    // Once a callback has decided the wait, neither cancel nor deadline overrides it. The last
    // page then has at most kCallbackSocketTimeout to go out, even past the deadline.
    if (ended_ || finishing_) return true;
    if (cancel_.load() || clock_.stop.stop_requested()) {
      end(CloudError::cancelled());
      return true;
    }
    if (clock_.now() >= deadline_) {
      end(CloudError::timeout());
      return true;
    }
    return false;
  }

  // Setting the cancel flag cannot wake the io loop, so a short timer looks at it again and again.
  // It is not armed again once the wait is over.
  void arm_poll() {
    poll_.expires_after(kCancelSlice);
    poll_.async_wait([this](const asio::error_code& ec) {
      if (ec) return;
      if (!check_poll()) arm_poll();
    });
  }

  void end(CloudError e) {
    ended_ = std::move(e);
    listener_.io.stop();
  }

  // Each connection close-on-exec from its accept on: no program started
  // meanwhile keeps the browser's connection.
  void accept() {
    // Waits only for readability and accepts by hand below, because accept4 can set close-on-exec
    // in the same call. Each pass arms one new wait at its end.
    listener_.acceptor.async_wait(tcp::acceptor::wait_read, [this](asio::error_code ec) {
      if (ec == asio::error::operation_aborted || finishing_ || ended_) return;
      tcp::socket socket(listener_.io);
      if (!ec) {
        const int fd = ::accept4(listener_.acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
        // The connection can vanish between the readiness event and accept4. That is no failure of
        // the listener, so the wait goes on; any other errno ends it.
        if (fd < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR)) {
          accept();
          return;
        }
        if (fd < 0)
          ec = asio::error_code(errno, asio::system_category());
        else
          socket.assign(tcp::v4(), fd, ec);
      }
      if (ec) {
        end(os_error(ec));
        return;
      }
      if (live_.size() >= kMaxConnections) make_room();
      // Still full means that every connection is being answered and none could give way, so the
      // newcomer is closed.
      if (live_.size() >= kMaxConnections) {
        asio::error_code ignored;
        socket.close(ignored);
      } else {
        auto c = std::make_shared<Connection>(std::move(socket));
        live_.push_back(c);
        // The time-out runs from the accept and is not renewed by reads, so a peer sending byte by
        // byte gets no longer than a silent one.
        c->timer.expires_after(kCallbackSocketTimeout);
        c->timer.async_wait([this, c](const asio::error_code& tec) {
          if (tec) return;
          // Silent for too long: a bad request, and a reply that cannot be
          // written in the same time closes the connection.
          if (c->replying) {
            drop(c);
            return;
          }
          answer(c, CallbackVerdict::Kind::BadRequest);
        });
        read_more(c);
      }
      accept();
    });
  }

  // The oldest unanswered connection gives way: turning newcomers away would
  // let a process holding silent connections keep the browser out.
  void make_room() {
    const auto oldest = std::find_if(live_.begin(), live_.end(), [](const ConnectionPtr& c) { return !c->replying; });
    if (oldest == live_.end()) return;
    // This must be a copy: drop() removes the list node that `oldest` points at and still uses the
    // pointer afterwards.
    const ConnectionPtr c = *oldest;
    drop(c);
  }

  void read_more(const ConnectionPtr& c) {
    c->socket.async_read_some(asio::buffer(c->piece), [this, c](const asio::error_code& ec, std::size_t n) {
      // A read may complete after the timer has already started a reply; the connection must not
      // be judged or answered a second time.
      if (ec == asio::error::operation_aborted || c->replying) return;
      if (!ec) c->head.append(c->piece.data(), n);
      const bool whole = c->head.find("\r\n\r\n") != std::string::npos;
      // A peer that closes its sending side without a blank line is still judged on what arrived.
      // An empty head comes out as a bad request.
      if (whole || ec == asio::error::eof || ec == asio::error::shut_down) {
        judge(c);
      } else if (ec || c->head.size() > kMaxCallbackHead) {
        answer(c, CallbackVerdict::Kind::BadRequest);
      } else {
        read_more(c);
      }
    });
  }

  void judge(const ConnectionPtr& c) {
    CallbackVerdict verdict = judge_callback_request(c->head, listener_.port, state_);
    // The head contains the authorization code, and the verdict holds its own copy by now.
    wipe_string(c->head);
    if (verdict.kind == CallbackVerdict::Kind::Code || verdict.kind == CallbackVerdict::Kind::Failed) {
      // The wait is decided: no more connections, and the page goes out
      // before the loop stops.
      finishing_ = true;
      decider_ = c.get();
      asio::error_code ignored;
      listener_.acceptor.close(ignored);
      // The error waits in `outcome_error_` and not in `ended_`, because drop() stops the loop for
      // the deciding connection only while `ended_` is empty.
      if (verdict.error)
        outcome_error_ = std::move(verdict.error);
      else
        code_ = std::move(verdict.code);
    }
    answer(c, verdict.kind);
  }

  // A wrong state gets the same reply as a malformed request, so the sender cannot tell the two
  // apart.
  void answer(const ConnectionPtr& c, CallbackVerdict::Kind kind) {
    using K = CallbackVerdict::Kind;
    c->replying = true;
    switch (kind) {
      case K::BadRequest:
      case K::WrongState:
        c->reply = loopback_reply("400 Bad Request", "");
        break;
      case K::NotCallback:
        c->reply = loopback_reply("404 Not Found", "");
        break;
      case K::Failed:
        c->reply = loopback_reply("400 Bad Request", kSignInFailurePage);
        break;
      case K::Code:
        c->reply = loopback_reply("200 OK", kSignInSuccessPage);
        break;
    }
    // Setting a new expiry cancels the pending wait of the head time-out, whose handler then
    // returns on its error code.
    c->timer.expires_after(kCallbackSocketTimeout);
    c->timer.async_wait([this, c](const asio::error_code& ec) {
      if (!ec) drop(c);
    });
    // asio does not copy the buffer, so the reply lives in the connection, and the captured
    // pointer keeps that alive until the write ends.
    asio::async_write(c->socket, asio::buffer(c->reply), [this, c](const asio::error_code&, std::size_t) { drop(c); });
  }

  // May run more than once for a connection, since closing the socket also completes a pending
  // write with an error. Each step tolerates the repeat.
  void drop(const ConnectionPtr& c) {
    asio::error_code ignored;
    c->socket.shutdown(tcp::socket::shutdown_both, ignored);
    c->socket.close(ignored);
    c->timer.cancel();
    live_.remove(c);
    // The deciding connection is finished, whether its page was written or timed out, so the loop
    // may stop now and the parked error becomes the result.
    if (c.get() == decider_ && !ended_) {
      if (outcome_error_) ended_ = std::move(outcome_error_);
      listener_.io.stop();
    }
  }

  LoopbackListener& listener_;
  std::string_view state_;
  const std::atomic<bool>& cancel_;
  const RetryClock& clock_;
  const std::chrono::steady_clock::time_point deadline_;
  asio::steady_timer poll_;
  std::list<ConnectionPtr> live_;
  // Set once a callback has decided the wait; from then on no connection is accepted and the poll
  // ends nothing.
  bool finishing_ = false;
  const Connection* decider_ = nullptr;  // whose page goes out last
  std::optional<CloudError> ended_;
  std::optional<CloudError> outcome_error_;
  SecretText code_;
};

struct ExchangedTokens {
  TokenResponse tokens;
  std::chrono::steady_clock::time_point expires_at;
};

// The one code exchange: not repeated (a code is good once) and not cut short
// by the cancel flag.
CloudResult<ExchangedTokens> exchange_code(const DriveClient& client, const PendingDriveSignIn& pending,
                                           const SecretText& code, const RetryClock& clock) {
  // The token endpoint compares the redirect address with the one in the authorization request and
  // hashes the verifier to match the challenge, so both must be the values from
  // begin_drive_sign_in.
  FormFields form{{"grant_type", "authorization_code"},
                  {"code", std::string(code.view())},
                  {"redirect_uri", pending.redirect_uri},
                  {"code_verifier", std::string(pending.code_verifier.view())}};
  append_client_credentials(form, client.oauth);
  http::Request request(http::Method::Post, client.endpoints.token_url);
  request.form(form);
  // The form holds plain copies of the code and the verifier, which are not needed once the
  // request has its body.
  for (auto& [name, value] : form) wipe_string(value);
  HttpReply reply = read_http_reply(client.agent.send(std::move(request)));
  if (auto* t = std::get_if<TransportFailure>(&reply)) return fail(CloudError::network(std::move(t->message)));
  if (auto* s = std::get_if<ErrorStatus>(&reply))
    return fail(CloudError::refused(sanitize_oauth_error_code(drive_error_message(s->status, s->body))));
  auto tokens = parse_token_response(std::get<http::Reply>(reply));
  if (!tokens) return fail(CloudError::refused("phản hồi token không hợp lệ"));
  // The lifetime is turned into a point on the steady clock right away, so the later e-mail
  // request does not push the expiry back.
  const auto expires_at = token_expiry(clock.now(), tokens->expires_in);
  return ExchangedTokens{std::move(*tokens), expires_at};
}

// OAuth lets the server leave the scope out when it granted what was asked, so an absent scope
// counts as granted. Otherwise whole words are compared: a longer scope that merely begins with
// the wanted one does not match.
bool grants_drive(const std::optional<std::string>& scope) {
  if (!scope) return true;
  std::string_view rest = *scope;
  for (;;) {
    const std::size_t blank = rest.find(' ');
    if (rest.substr(0, blank) == kDriveFileScope) return true;
    if (blank == std::string_view::npos) return false;
    rest.remove_prefix(blank + 1);
  }
}

// The "email" claim of an ID token, its signature unchecked: the address is
// shown, never trusted for access.
std::optional<std::string> email_of_id_token(std::string_view id_token) {
  const std::size_t first = id_token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view payload = id_token.substr(first + 1);
  payload = payload.substr(0, payload.find('.'));
  while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
  auto bytes = base64url_decode(payload);
  if (!bytes) return std::nullopt;
  auto claims = json::parse_value(*bytes);
  if (!claims || !claims->is_object()) return std::nullopt;
  const json::Value* email = claims->find("email");
  if (!email || !email->is_string()) return std::nullopt;
  return email->as_string();
}

// Used when the ID token gave no address. Here a failure does fail the sign-in, and unlike the
// code exchange this request is handed the cancel flag.
CloudResult<std::string> email_from_userinfo(const DriveClient& client, const SecretText& access_token,
                                             const std::atomic<bool>& cancel, const RetryClock& clock) {
  auto reply =
      send_userinfo_request(client.agent, client.settings, access_token, client.endpoints.userinfo_url, cancel, clock);
  if (!reply) return fail(std::move(reply.error()));
  auto body = read_drive_json(*reply);
  if (!body) return fail(std::move(body.error()));
  const json::Value* email = body->is_object() ? body->find("email") : nullptr;
  if (!email || !email->is_string()) return fail(CloudError::refused("không lấy được email"));
  return email->as_string();
}

}  // namespace

// Three bytes become four characters, so 32 bytes give 43 and 16 give 22. Both plain buffers are
// wiped, as either would reveal the token.
CloudResult<SecretText> random_urlsafe_token(std::size_t n) {
  std::vector<unsigned char> bytes(n);
  if (auto filled = platform::fill_random(bytes); !filled) return fail(CloudError::file_read(filled.error()));
  std::string raw(bytes.begin(), bytes.end());
  OPENSSL_cleanse(bytes.data(), bytes.size());
  SecretText out(base64url_encode(raw));
  wipe_string(raw);
  return out;
}

std::string pkce_challenge(std::string_view verifier) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &size, EVP_sha256(), nullptr);
  // The raw 32-byte digest is encoded, not its hex form, which gives 43 characters.
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest), size));
}

std::string loopback_reply(std::string_view status, std::string_view body) {
  // The length is in bytes, as HTTP requires; the pages hold Vietnamese letters that take several
  // bytes each in UTF-8.
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nCache-Control: "
      "no-store\r\nConnection: close\r\n\r\n{}",
      status, body.size(), body);
}

// The verdict climbs step by step: BadRequest until method, target and Host have passed, then
// NotCallback until a code or an error turns up on "/". An early return gives the level reached so
// far. A browser asking for "/favicon.ico" therefore gets NotCallback and the wait goes on.
CallbackVerdict judge_callback_request(std::string_view head, std::uint16_t port, std::string_view state) {
  using K = CallbackVerdict::Kind;
  CallbackVerdict out;
  if (head.empty()) return out;
  std::string_view line = head.substr(0, head.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos || line.substr(0, blank) != "GET") return out;
  std::string_view target = line.substr(blank + 1);
  target = target.substr(0, target.find(' '));
  if (target.empty()) return out;
  if (!host_is(head, port)) return out;
  out.kind = K::NotCallback;
  if (target.front() != '/') return out;
  auto url = net::Url::parse(fmt::format("http://127.0.0.1{}", target));
  if (!url || url->path() != "/") return out;
  std::optional<std::string> code, got_state, error;
  // A repeated key keeps its last value, and values under other keys are wiped at once.
  for (auto& [key, value] : net::form_decode(url->query())) {
    if (key == "code")
      code = std::move(value);
    else if (key == "state")
      got_state = std::move(value);
    else if (key == "error")
      error = std::move(value);
    else
      wipe_string(value);
  }
  // The state is checked before the error is looked at, so a made-up "?error=x" without the state
  // cannot end the wait. With both an error and a code, the error wins.
  if (code || error) {
    out.kind = K::Failed;
    if (!got_state || !same_secret(*got_state, state))
      out.kind = K::WrongState;
    else if (error)
      out.error = CloudError::refused(sanitize_oauth_error_code(*error));
    else if (code->empty())
      out.error = CloudError::refused("thiếu mã xác nhận");
    else
      out = CallbackVerdict{K::Code, std::nullopt, SecretText(std::move(*code))};
  }
  if (code) wipe_string(*code);
  if (got_state) wipe_string(*got_state);
  return out;
}

CloudResult<PendingDriveSignIn> begin_drive_sign_in(const DriveClient& client) {
  PendingDriveSignIn pending;
  pending.listener = std::make_unique<LoopbackListener>();
  LoopbackListener& l = *pending.listener;
  asio::error_code ec;
  // Port 0 lets the system pick a free one, which is read back below for the redirect address and
  // the Host check.
  const tcp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"), 0);
  // The socket is opened by hand so that it is close-on-exec from the start. Non-blocking matters
  // as well: accept4 must return EAGAIN, not hang the loop, when a connection has vanished.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) ec = asio::error_code(errno, asio::system_category());
  if (!ec) l.acceptor.assign(loopback.protocol(), fd, ec);
  // An error with a valid descriptor can only mean that assign failed, so the descriptor is still
  // ours to close. After a successful assign the acceptor owns it.
  if (ec && fd >= 0) ::close(fd);
  if (!ec) l.acceptor.bind(loopback, ec);
  // Listening starts before the browser address is handed out, so a callback that arrives before
  // finish_drive_sign_in runs waits in the system's queue.
  if (!ec) l.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(os_error(ec));
  const tcp::endpoint bound = l.acceptor.local_endpoint(ec);
  if (ec) return fail(os_error(ec));
  l.port = bound.port();
  pending.redirect_uri = fmt::format("http://127.0.0.1:{}", l.port);

  auto verifier = random_urlsafe_token(32);
  if (!verifier) return fail(std::move(verifier.error()));
  auto state = random_urlsafe_token(16);
  if (!state) return fail(std::move(state.error()));
  pending.code_verifier = std::move(*verifier);
  pending.state = std::move(*state);

  auto url = net::Url::parse(client.endpoints.auth_url);
  if (!url) return fail(CloudError::config_invalid(fmt::format("địa chỉ đăng nhập sai: {}", url.error())));
  // Offline access and the consent prompt make Google issue a refresh token even to a user who
  // agreed before; finish_drive_sign_in fails without one.
  const std::pair<std::string_view, std::string> params[] = {
      {"client_id", client.oauth.client_id},
      {"redirect_uri", pending.redirect_uri},
      {"response_type", "code"},
      {"scope", fmt::format("openid email {}", kDriveFileScope)},
      {"code_challenge", pkce_challenge(pending.code_verifier.view())},
      {"code_challenge_method", "S256"},
      {"state", std::string(pending.state.view())},
      {"access_type", "offline"},
      {"prompt", "consent"},
  };
  for (const auto& [key, value] : params) {
    auto next = url->with_query(key, value);
    if (!next) return fail(CloudError::config_invalid(fmt::format("địa chỉ đăng nhập sai: {}", next.error())));
    url = std::move(next);
  }
  pending.browser_url = url->text();
  return pending;
}

CloudResult<std::string> finish_drive_sign_in(DriveClient& client, PendingDriveSignIn pending,
                                              const std::atomic<bool>& cancel, const RetryClock& clock) {
  // A default-made or moved-from pending object has no listener.
  if (!pending.listener) return fail(CloudError::file_read("no sign-in listener"));
  // The lambda ends the life of CallbackWait before the listener is destroyed, since its poll
  // timer is built on the listener's io context.
  CloudResult<SecretText> code = [&] {
    CallbackWait wait(*pending.listener, pending.state.view(), cancel, clock,
                      clock.now() + client.settings.sign_in_timeout);
    return wait.run();
  }();
  pending.listener.reset();
  pending.state.clear();
  if (!code) {
    pending.code_verifier.clear();
    return fail(std::move(code.error()));
  }
  auto exchanged = exchange_code(client, pending, *code, clock);
  // The code and the verifier are cleared before the result is looked at, so no error path keeps
  // them.
  code->clear();
  pending.code_verifier.clear();
  if (!exchanged) return fail(std::move(exchanged.error()));
  TokenResponse& tokens = exchanged->tokens;

  if (!grants_drive(tokens.scope)) {
    // The user can untick Drive on the consent page and still finish. The grant is useless then,
    // so it is revoked instead of being left open.
    if (tokens.refresh_token) revoke_drive_token(client, tokens.refresh_token->view());
    return fail(CloudError::refused("chưa cấp quyền Google Drive, hãy đăng nhập lại và đánh dấu ô Drive"));
  }
  if (!tokens.refresh_token || tokens.refresh_token->empty())
    return fail(CloudError::refused("Google không trả refresh token"));

  std::optional<std::string> email;
  if (tokens.id_token) email = email_of_id_token(tokens.id_token->view());
  if (!email) {
    auto asked = email_from_userinfo(client, tokens.access_token, cancel, clock);
    if (!asked) return fail(std::move(asked.error()));
    email = std::move(*asked);
  }

  // The new session starts without a root folder: a remembered one may belong to another account.
  DriveSession session{std::move(*tokens.refresh_token), *email, std::nullopt, std::nullopt};
  {
    // The store comes first, so a failed write returns with the session in memory unchanged.
    const SecretText text = serialize_drive_session(session);
    if (auto written = credential_store_write(client.credentials, text.view()); !written)
      return fail(std::move(written.error()));
  }
  {
    // The lock covers only the swap in memory; no store or network call is made under it.
    std::lock_guard lock(client.session_mutex);
    client.session = std::move(session);
  }
  store_drive_access_token(client, std::move(tokens.access_token), exchanged->expires_at);
  return std::move(*email);
}

}  // namespace marlun::cloud
