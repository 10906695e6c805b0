// Google sign-in end to end against the fake identity provider, with the test
// playing the browser: what the loopback listener answers and ignores, and
// what a finished or failed sign-in leaves behind.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cloud/oauth/session.hpp"
#include "cloud/oauth/sign_in.hpp"
#include "cloud/oauth/tokens.hpp"
#include "core/base/base64url.hpp"
#include "core/base/threads.hpp"
#include "core/net/url.hpp"
#include "tests/cloud/cloud_fixtures.hpp"
#include "tests/support/fakes/google_fake.hpp"
#include "tests/support/fakes/http_fake.hpp"

namespace {

using namespace marlun::cloud;
using namespace std::chrono_literals;
using marlun::SecretText;
using marlun::cloud::test_support::DiagLog;
using marlun::cloud::test_support::drive_client_at;
using marlun::cloud::test_support::FakeClock;
using marlun::testing::fakes::FakeServer;
using marlun::testing::fakes::GoogleFake;
using marlun::testing::fakes::GoogleFakeOptions;
using Store = marlun::platform::FakeCredentialStore;
using K = CallbackVerdict::Kind;

// Tells whether the text uses only the base64url alphabet. Padding with '=' fails, and an empty
// text passes, so callers check the length separately.
bool urlsafe(std::string_view s) {
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

// Sends `bytes` to the listener and reads until it closes; empty when it
// cannot connect.
std::string send_raw(std::uint16_t port, const std::string& bytes, bool half_close = false) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A listener that never closes would block recv for good. After 20 s without data the call
  // fails, and what has arrived so far is returned.
  timeval tv{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::size_t sent = 0;
    // send may take only part of the bytes, so it is repeated from where it stopped. MSG_NOSIGNAL
    // matters because the listener may close while a long request is still being written, and the
    // signal would end the whole test program.
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    // Closes the sending side only. The listener sees the end of the request, and the reply can
    // still be read.
    if (half_close) ::shutdown(fd, SHUT_WR);
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      // Zero means that the listener closed the connection; a negative value is an error or the
      // timeout. Both end the reply.
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

// A connection that stays open until the caller closes it.
int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  return fd;
}

// The listener compares the Host header with its own address and port, so the default is built
// from the port. Passing another host is how a test gets a well-formed request refused.
std::string get(std::uint16_t port, const std::string& target, std::string host = {}) {
  if (host.empty()) host = "127.0.0.1:" + std::to_string(port);
  return send_raw(port, "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: test\r\n\r\n");
}

// Without a line break the whole text is returned, so an empty reply gives an empty status line.
std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

// The callback with one character of its state changed.
std::string with_wrong_state(std::string callback) {
  // Steps over the six characters of "state=" to its first character. The callback must contain a
  // state that is not empty. Swapping A for B, and anything else for A, always makes a difference
  // and keeps the length, so a check of the length alone would not notice.
  const std::size_t at = callback.find("state=") + 6;
  callback[at] = callback[at] == 'A' ? 'B' : 'A';
  return callback;
}

// What another process that does not know the state can send in place of
// the callback.
std::vector<std::string> forgeries(const std::string& callback) {
  std::string no_state = callback;
  const std::size_t from = no_state.find("state=");
  // Removes the parameter and the '&' after it: "/?state=S&code=c" becomes "/?code=c". If state
  // comes last, find returns npos, the count wraps to a huge number and erase simply runs to the
  // end of the text.
  no_state.erase(from, no_state.find('&', from) + 1 - from);
  // The variants cover a state that is wrong, missing, empty or made up, with a code and with an
  // error. The last one adds a second state after the correct one, so accepting the first match
  // would let it through.
  return {with_wrong_state(callback),
          no_state,
          "/?code=forged",
          "/?error=access_denied",
          "/?error=access_denied&state=forged",
          "/?code=forged&state=",
          callback + "&state=forged"};
}

std::uint16_t port_of(const PendingDriveSignIn& p) {
  return static_cast<std::uint16_t>(std::stoi(p.redirect_uri.substr(p.redirect_uri.rfind(':') + 1)));
}

TEST(SignInStart, TheAuthorizationAddressAndItsSecrets) {
  // Beginning a sign-in needs no answer from the provider, so an address without a fake server
  // behind it is enough.
  auto client = drive_client_at("http://127.0.0.1:9", std::make_shared<Store>());
  auto a = begin_drive_sign_in(*client);
  auto b = begin_drive_sign_in(*client);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->redirect_uri, "http://127.0.0.1:" + std::to_string(port_of(*a)));
  // Both sign-ins are pending at the same time, so each needs a port of its own.
  EXPECT_NE(port_of(*a), port_of(*b));
  // Unpadded base64url holds six bits per character: 16 bytes take 22 characters and 32 bytes take
  // 43.
  EXPECT_EQ(a->state.size(), 22u);
  EXPECT_EQ(a->code_verifier.size(), 43u);
  EXPECT_TRUE(urlsafe(a->state.view()) && urlsafe(a->code_verifier.view()));
  // State and verifier have to be new for each sign-in. If they repeated, a callback of one could
  // be used for another.
  EXPECT_NE(a->state.view(), b->state.view());
  EXPECT_NE(a->code_verifier.view(), b->code_verifier.view());

  auto url = marlun::net::Url::parse(a->browser_url);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->path(), "/o/oauth2/v2/auth");
  // Decoded into pairs and compared as a list, so the order, the number and the values of the
  // parameters are all pinned.
  const auto params = marlun::net::form_decode(url->query());
  const std::vector<std::pair<std::string, std::string>> want{
      {"client_id", "client-1.apps"},
      {"redirect_uri", a->redirect_uri},
      {"response_type", "code"},
      {"scope", "openid email https://www.googleapis.com/auth/drive.file"},
      {"code_challenge", pkce_challenge(a->code_verifier.view())},
      {"code_challenge_method", "S256"},
      {"state", std::string(a->state.view())},
      {"access_type", "offline"},
      {"prompt", "consent"},
  };
  EXPECT_EQ(params, want);
  EXPECT_EQ(params[3].second.size(), 55u);
  // The challenge is a SHA-256 digest, 32 bytes, and so has 43 characters as well.
  EXPECT_EQ(params[4].second.size(), 43u);
}

TEST(SignInStart, ChallengeAndBase64url) {
  // The example verifier of the PKCE standard and its challenge.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // The two bytes give the six-bit groups 62, 63 and 60. The first two are the places where this
  // alphabet has '-' and '_' instead of '+' and '/'.
  EXPECT_EQ(marlun::base64url_encode("\xfb\xff"), "-_8");
  EXPECT_EQ(marlun::base64url_decode("-_8"), std::string("\xfb\xff"));
  EXPECT_EQ(marlun::base64url_decode("eyJhIjoxfQ"), std::string(R"({"a":1})"));
  // Decoding is strict: the '+' of ordinary base64, any padding, and a length that leaves a single
  // character over are all refused. One leftover character has six bits, too few for a byte.
  EXPECT_EQ(marlun::base64url_decode("ab+c"), std::nullopt);
  EXPECT_EQ(marlun::base64url_decode("abc="), std::nullopt);
  EXPECT_EQ(marlun::base64url_decode("abcde"), std::nullopt);
}

TEST(SignInStart, AnAuthorizationEndpointThatIsNoAddress) {
  // Only the authorization endpoint matters here, because the call has to fail before it uses any
  // of the others.
  auto client = std::make_shared<DriveClient>(
      OAuthClientConfig{"id", std::nullopt}, DriveEndpoints{"not a url", "", "", "", "", "", ""}, HttpSettings{},
      new_credential_entry(std::make_shared<Store>(), "s", "a"), marlun::cloud::http::ClientSettings{});
  auto pending = begin_drive_sign_in(*client);
  ASSERT_FALSE(pending);
  EXPECT_TRUE(pending.error().is(CloudError::Kind::ConfigInvalid));
  // rfind with position 0 tests for a prefix. The rest of the message is left open.
  EXPECT_EQ(pending.error().message().rfind("địa chỉ đăng nhập sai: ", 0), 0u);
}

// Judges the request head alone, without a socket. Method and Host are checked first, then whether
// the target is a callback at all, then the state, and only after that the code or the error. An
// error without the right state is therefore WrongState and cannot end the sign-in.
TEST(SignInCallback, WhatEachRequestComesTo) {
  const std::uint16_t port = 4711;
  const std::string host = "\r\nHost: 127.0.0.1:4711\r\n\r\n";
  struct Case {
    std::string head;
    K kind;
    std::optional<CloudError> error;
  };
  // A callback needs the path "/" and a code or an error, so "/?state=S" is NotCallback even
  // though its state is right. The absolute form and "//evil.example/" are NotCallback too. The
  // state must match whole and be given once: neither SS nor S followed by T passes.
  const Case cases[] = {
      {"GET /?code=4%2Fabc&state=S HTTP/1.1" + host, K::Code, std::nullopt},
      {"GET /?state=S&code=c1&code=c2 HTTP/1.1" + host, K::Code, std::nullopt},
      {"GET /favicon.ico HTTP/1.1" + host, K::NotCallback, std::nullopt},
      {"GET / HTTP/1.1" + host, K::NotCallback, std::nullopt},
      {"GET /?state=S HTTP/1.1" + host, K::NotCallback, std::nullopt},
      {"GET /cb?code=c&state=S HTTP/1.1" + host, K::NotCallback, std::nullopt},
      {"GET //evil.example/?code=c&state=S HTTP/1.1" + host, K::NotCallback, std::nullopt},
      {"GET http://127.0.0.1:4711/?code=c&state=S HTTP/1.1" + host, K::NotCallback, std::nullopt},
      {"get /?code=c&state=S HTTP/1.1" + host, K::BadRequest, std::nullopt},
      {"POST /?code=c&state=S HTTP/1.1" + host, K::BadRequest, std::nullopt},
      {"GET" + host, K::BadRequest, std::nullopt},
      {"", K::BadRequest, std::nullopt},
      {"GET /?code=c&state=S HTTP/1.1\r\nHost: localhost:4711\r\n\r\n", K::BadRequest, std::nullopt},
      {"GET /?code=c&state=S HTTP/1.1\r\nHost: 127.0.0.1:4712\r\n\r\n", K::BadRequest, std::nullopt},
      {"GET /?code=c&state=S HTTP/1.1\r\n\r\n", K::BadRequest, std::nullopt},
      {"GET /?code=c&state=S HTTP/1.1\r\nHost: 127.0.0.1:4711\r\nHost: evil\r\n\r\n", K::BadRequest, std::nullopt},
      {"GET /?code=c&state=T HTTP/1.1" + host, K::WrongState, std::nullopt},
      {"GET /?code=c HTTP/1.1" + host, K::WrongState, std::nullopt},
      {"GET /?code=c&error=x&state=SS HTTP/1.1" + host, K::WrongState, std::nullopt},
      {"GET /?error=access_denied HTTP/1.1" + host, K::WrongState, std::nullopt},
      {"GET /?code=c&state= HTTP/1.1" + host, K::WrongState, std::nullopt},
      {"GET /?code=c&state=S&state=T HTTP/1.1" + host, K::WrongState, std::nullopt},
      {"GET /?error=access_denied&state=S HTTP/1.1" + host, K::Failed, CloudError::refused("access_denied")},
      {"GET /?error=access+denied%21%21&state=S HTTP/1.1" + host, K::Failed, CloudError::refused("accessdenied")},
      {"GET /?error=%21%3F&state=S HTTP/1.1" + host, K::Failed, CloudError::refused("unknown")},
      {"GET /?error=" + std::string(70, 'e') + "&state=S HTTP/1.1" + host, K::Failed,
       CloudError::refused(std::string(64, 'e'))},
      {"GET /?code=&state=S HTTP/1.1" + host, K::Failed, CloudError::refused("thiếu mã xác nhận")},
  };
  for (const Case& c : cases) {
    CallbackVerdict v = judge_callback_request(c.head, port, "S");
    EXPECT_EQ(v.kind, c.kind) << c.head;
    // An error is set for Failed and for no other kind. Its text is decoded and then filtered:
    // "access+denied%21%21" becomes accessdenied, "%21%3F" leaves nothing and becomes unknown, and
    // 70 letters are cut to 64.
    EXPECT_EQ(v.error, c.error) << c.head;
  }
  // The code is percent-decoded, so %2F arrives as a slash.
  EXPECT_EQ(judge_callback_request("GET /?code=4%2Fabc&state=S HTTP/1.1" + host, port, "S").code.view(), "4/abc");
  // When the code is given twice, the later one is used.
  EXPECT_EQ(judge_callback_request("GET /?state=S&code=c1&code=c2 HTTP/1.1" + host, port, "S").code.view(), "c2");
}

TEST(SignInCallback, ThePagesAreExact) {
  // Sizes in bytes, so any edit to a page fails here until its number is changed as well.
  EXPECT_EQ(kSignInSuccessPage.size(), 193u);
  EXPECT_EQ(kSignInFailurePage.size(), 178u);
  // An empty body still gets Content-Length: 0. The turned-away requests in the tests below are
  // compared with this same function.
  EXPECT_EQ(loopback_reply("404 Not Found", ""),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 0\r\nCache-Control: "
            "no-store\r\nConnection: close\r\n\r\n");
}

// One sign-in: the fake identity provider, a client and a browser script run
// beside finish_drive_sign_in.
struct SignIn {
  // The order of these members matters: the server is built from threads, and both google and
  // client need the server to have its address. Members are destroyed in reverse, so the server
  // goes before the threads it runs on.
  marlun::Threads threads;
  FakeServer server{threads};
  GoogleFake google;
  std::shared_ptr<Store> store = std::make_shared<Store>();
  std::shared_ptr<DriveClient> client = drive_client_at(server.base(), store);
  FakeClock fake;
  std::atomic<bool> cancel{false};
  std::vector<std::string> pages;  // what the browser was shown, in order
  DiagLog log;

  // The options decide how the provider behaves, such as leaving out a token or denying access,
  // and are fixed before any request is made.
  explicit SignIn(GoogleFakeOptions options = {}) : google(server, std::move(options)) {}

  // The authorization step as the browser sees it: the redirect's target on
  // the listener.
  std::string authorize(const PendingDriveSignIn& pending) {
    // Asks the provider with a client of its own, so the program's client does not take part in
    // this step. The redirect must come back as a 302 and not be followed, because the tests
    // decide when and how the listener gets it.
    marlun::cloud::http::Client browser(marlun::cloud::http::ClientSettings{});
    auto reply = browser.send(marlun::cloud::http::Request(marlun::cloud::http::Method::Get, pending.browser_url));
    if (!reply || reply->status() != 302) return {};
    const std::string location = reply->header("Location").value_or("");
    const std::size_t q = location.find('?');
    return q == std::string::npos ? "/" : "/" + location.substr(q);
  }

  // Runs the sign-in with `browse` playing the browser on its own thread.
  CloudResult<std::string> run(const std::function<void(std::uint16_t port, const std::string& callback)>& browse) {
    // The port and the callback are settled before the browser thread starts, so the script gets
    // both ready-made. finish_drive_sign_in then blocks this thread until the sign-in ends, while
    // the script runs beside it.
    auto pending = begin_drive_sign_in(*client);
    if (!pending) return std::unexpected(pending.error());
    const std::uint16_t port = port_of(*pending);
    const std::string callback = authorize(*pending);
    marlun::WorkerGroup group(threads);
    // The port and the callback are copied into the thread. The rest is captured by reference,
    // which is fine because the thread is waited for before this function returns.
    group.start("browser", [&, port, callback] { browse(port, callback); });
    const RetryClock clock = fake.clock();
    auto out = finish_drive_sign_in(*client, std::move(*pending), cancel, clock);
    // Must come before the return: the script writes to variables of the test, and the test reads
    // them as soon as run is back.
    group.wait();
    return out;
  }
  // For tests that care about the result and not about the browser: it delivers the callback once
  // and keeps the page.
  CloudResult<std::string> run_plain() {
    return run([this](std::uint16_t port, const std::string& callback) { pages.push_back(get(port, callback)); });
  }

  // No issued secret may show in what the program said or stored in the open.
  void expect_no_secret_in(const std::vector<std::string>& texts) {
    // Collects every refresh and access token the fake has issued so far, so call this after the
    // sign-in.
    std::vector<std::string> secrets = google.issued_refresh_tokens();
    for (auto& a : google.issued_access_tokens()) secrets.push_back(a);
    for (const auto& text : texts)
      for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
};

// Requests that are not the callback get a short answer with an empty body, and the wait goes on.
// The real callback is sent last and has to succeed all the same.
TEST(SignIn, StrayRequestsAreAnsweredAndTheCallbackStillSignsIn) {
  SignIn s;
  std::vector<std::string> strays;
  auto email = s.run([&](std::uint16_t port, const std::string& callback) {
    const int silent = ::socket(AF_INET, SOCK_STREAM, 0);  // says nothing: must not hold up the others
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    strays.push_back(get(port, "/favicon.ico"));
    strays.push_back(get(port, "/"));
    strays.push_back(
        send_raw(port, "get " + callback + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"));
    // A head of 17000 letters with no line end. The listener must give up at its size limit and
    // answer, instead of reading on.
    strays.push_back(send_raw(port, "GET /" + std::string(17000, 'a')));
    // The right callback with a foreign Host header, as a page that points its own name at this
    // machine would send it.
    strays.push_back(get(port, callback, "evil.example"));
    // No blank line ends this head; closing the sending side does. The listener judges what it
    // has, which gives 404 for the path and not 400.
    strays.push_back(send_raw(port, "GET /favicon.ico HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port), true));
    s.pages.push_back(get(port, callback));
    ::close(silent);
  });
  ASSERT_TRUE(email) << email.error().display();
  EXPECT_EQ(*email, "photographer@example.com");
  ASSERT_EQ(strays.size(), 6u);
  const char* want[] = {"HTTP/1.1 404 Not Found",   "HTTP/1.1 404 Not Found",   "HTTP/1.1 400 Bad Request",
                        "HTTP/1.1 400 Bad Request", "HTTP/1.1 400 Bad Request", "HTTP/1.1 404 Not Found"};
  for (std::size_t i = 0; i < strays.size(); ++i) {
    EXPECT_EQ(status_line(strays[i]), want[i]) << i;
    // The reply ends with the blank line after its headers, so no page is shown to whoever sent
    // the request.
    EXPECT_TRUE(strays[i].ends_with("\r\n\r\n")) << i << ": an empty body";
  }
  ASSERT_EQ(s.pages.size(), 1u);
  EXPECT_EQ(status_line(s.pages[0]), "HTTP/1.1 200 OK");
  EXPECT_TRUE(s.pages[0].ends_with(kSignInSuccessPage));

  // The session is whole: stored, cached, and the token kept an hour.
  const std::string refresh = s.google.issued_refresh_tokens().at(0);
  // The stored text is read back by the same function the program uses, then compared with the
  // token the fake really issued.
  auto stored = read_drive_session_text(s.store->entries.at(test_support::kDriveKey));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->refresh_token.view(), refresh);
  EXPECT_EQ(stored->email, "photographer@example.com");
  EXPECT_FALSE(stored->root_folder_id);
  EXPECT_EQ(s.client->session->refresh_token.view(), refresh);
  EXPECT_EQ(s.client->access_token->access_token.view(), s.google.issued_access_tokens().at(0));
  // Exact because the fake clock does not move by itself here.
  EXPECT_EQ(s.client->access_token->expires_at, s.fake.now() + 3600s);
  // With a usable ID token the address is already known, so the extra request must not be made.
  for (const auto& r : s.server.requests()) EXPECT_NE(r.target, "/v1/userinfo") << "the ID token named the address";
  s.expect_no_secret_in(s.log.seen());
}

// Each row is a full sign-in with its own server, store and client. The browser's page says only
// whether the callback was accepted: a refused code, a missing refresh token or a missing Drive
// permission shows up later, so those rows have a 200 and still fail.
TEST(SignIn, HowASignInEnds) {
  struct Case {
    const char* name;
    GoogleFakeOptions options;
    std::function<void(SignIn&, std::uint16_t, const std::string&)> browse;  // the plain callback when empty
    std::optional<CloudError> error;                                         // none: signed in
    const char* page_status;                                                 // what the browser saw last
    bool asks_userinfo = false;
    bool revokes = false;
  };
  GoogleFakeOptions no_drive;
  // Grants another Drive permission than the one asked for, so a check for the word "drive" alone
  // would be fooled.
  no_drive.scope = "openid email https://www.googleapis.com/auth/drive.readonly";
  GoogleFakeOptions denied;
  denied.deny_with = "access denied!!";
  GoogleFakeOptions no_refresh;
  no_refresh.send_refresh_token = false;
  GoogleFakeOptions no_id;
  no_id.send_id_token = false;
  GoogleFakeOptions broken_id;
  broken_id.broken_id_token = true;
  GoogleFakeOptions no_scope;
  // A reply without any scope counts as granted in full, unlike one that names a different scope.
  no_scope.scope.reset();
  GoogleFakeOptions other_email;
  other_email.email = "second@example.com";
  const Case cases[] = {
      {"a wrong state, then the right one",
       {},
       [](SignIn& s, std::uint16_t port, const std::string& callback) {
         // The wrong state comes first and must not end the wait, since the second request still
         // has to sign in.
         s.pages.push_back(get(port, with_wrong_state(callback)));
         EXPECT_EQ(s.pages.back(), loopback_reply("400 Bad Request", ""));
         s.pages.push_back(get(port, callback));
       },
       std::nullopt,
       "HTTP/1.1 200 OK"},
      {"access denied", denied, {}, CloudError::refused("accessdenied"), "HTTP/1.1 400 Bad Request"},
      {"drive not granted",
       no_drive,
       {},
       CloudError::refused("chưa cấp quyền Google Drive, hãy đăng nhập lại và đánh dấu ô Drive"),
       "HTTP/1.1 200 OK",
       false,
       true},
      {"no refresh token", no_refresh, {}, CloudError::refused("Google không trả refresh token"), "HTTP/1.1 200 OK"},
      {"no ID token", no_id, {}, std::nullopt, "HTTP/1.1 200 OK", true},
      {"an ID token that is not JSON", broken_id, {}, std::nullopt, "HTTP/1.1 200 OK", true},
      {"no scope in the reply", no_scope, {}, std::nullopt, "HTTP/1.1 200 OK"},
      {"a code the provider does not know",
       {},
       [](SignIn& s, std::uint16_t port, const std::string& callback) {
         std::string other = callback;
         // Inserts one character at the start of the code. The state stays correct, so the
         // listener accepts it and the provider is the one to refuse.
         const std::size_t at = other.find("code=") + 5;
         other.insert(at, "x");
         s.pages.push_back(get(port, other));
       },
       CloudError::refused("invalid_grant"),
       "HTTP/1.1 200 OK"},
  };
  for (const Case& c : cases) {
    SignIn s(c.options);
    // An earlier account stays signed in when the new sign-in fails.
    s.store->entries[test_support::kDriveKey] = R"({"refresh_token":"1//earlier","email":"old@example.com"})";
    auto email = s.run([&](std::uint16_t port, const std::string& callback) {
      // An empty function tests false, and such a row sends the plain callback.
      if (c.browse)
        c.browse(s, port, callback);
      else
        s.pages.push_back(get(port, callback));
    });
    ASSERT_FALSE(s.pages.empty()) << c.name;
    EXPECT_EQ(status_line(s.pages.back()), c.page_status) << c.name;
    bool asked = false;
    for (const auto& r : s.server.requests()) asked = asked || r.target == "/v1/userinfo";
    EXPECT_EQ(asked, c.asks_userinfo) << c.name;
    // A refresh token is given back only when Drive was not granted. The provider has already
    // issued it by then, and it would stay valid although the program never keeps it.
    EXPECT_EQ(!s.google.revoked().empty(), c.revokes) << c.name;
    if (c.revokes) {
      EXPECT_EQ(s.google.revoked(), s.google.issued_refresh_tokens()) << c.name;
    }
    if (c.error) {
      ASSERT_FALSE(email) << c.name;
      EXPECT_EQ(email.error(), *c.error) << c.name;
      // The failure page goes out only with a 400 that ended the sign-in; a wrong state gets an
      // empty 400 instead.
      if (std::string_view(c.page_status).ends_with("400 Bad Request")) {
        EXPECT_TRUE(s.pages.back().ends_with(kSignInFailurePage)) << c.name;
      }
      // The earlier account must be there letter for letter, which also rules out a write that was
      // undone afterwards in another form.
      EXPECT_EQ(s.store->entries.at(test_support::kDriveKey),
                R"({"refresh_token":"1//earlier","email":"old@example.com"})")
          << c.name;
      EXPECT_FALSE(s.client->access_token) << c.name;
      s.expect_no_secret_in({email.error().display()});
    } else {
      ASSERT_TRUE(email) << c.name << ": " << email.error().display();
      EXPECT_EQ(*email, "photographer@example.com") << c.name;
      EXPECT_EQ(read_drive_session_text(s.store->entries.at(test_support::kDriveKey))->refresh_token.view(),
                s.google.issued_refresh_tokens().at(0))
          << c.name;
    }
    s.expect_no_secret_in(s.log.seen());
  }
}

// The store is written before the caches are replaced. In the other order, a failing keyring would
// leave the program working with an account that is gone at the next start.
TEST(SignIn, AFailedStoreWriteLeavesTheCachesAsTheyWere) {
  SignIn s;
  {
    std::lock_guard lock(s.store->mutex);
    s.store->entries[test_support::kDriveKey] = R"({"refresh_token":"1//earlier","email":"old@example.com"})";
  }
  // Reads the earlier session through the client, so that its cache is filled and there is
  // something to compare at the end.
  ASSERT_TRUE(drive_refresh_token(*s.client));
  store_drive_access_token(*s.client, SecretText("old-access"), s.fake.now() + 1h);
  // Set only now, because the read above still needs a working store.
  s.store->fail_with = "the keyring is locked";
  auto email = s.run_plain();
  ASSERT_FALSE(email);
  EXPECT_TRUE(email.error().is(CloudError::Kind::CredentialStore));
  EXPECT_EQ(s.client->session->email, "old@example.com");
  EXPECT_EQ(s.client->access_token->access_token.view(), "old-access");
}

TEST(SignIn, CancelAndDeadlineEndTheWait) {
  {
    SignIn s;
    // Raised before the wait begins, so it must end without any request arriving.
    s.cancel = true;
    EXPECT_EQ(s.run([](std::uint16_t, const std::string&) {}).error(), CloudError::cancelled());
  }
  {
    SignIn s;
    std::string stray;
    auto out = s.run([&](std::uint16_t port, const std::string&) {
      // Getting an answer first shows that the listener was already serving when the flag went up,
      // which makes this a cancel in the middle of a wait.
      stray = get(port, "/favicon.ico");
      s.cancel = true;
    });
    EXPECT_EQ(out.error(), CloudError::cancelled());
    EXPECT_EQ(status_line(stray), "HTTP/1.1 404 Not Found");
  }
  {
    SignIn s;
    // Every reading of the clock moves it 10 s: the 300 s wait ends after
    // about thirty polls, whatever the real time.
    s.fake.step_per_reading = std::chrono::nanoseconds(10s).count();
    EXPECT_EQ(s.run([](std::uint16_t, const std::string&) {}).error(), CloudError::timeout());
  }
}

// Forged callbacks arrive both before the real one and at the same time. They must be turned away
// with the same empty 400, must not end the wait, and must not lead to a code exchange.
TEST(SignIn, ForgedCallbacksNeitherEndNorTakeOverTheSignIn) {
  SignIn s;
  const std::string turned_away = loopback_reply("400 Bad Request", "");
  std::vector<std::string> before, beside;
  // Two signals between the threads: the counter holds the real callback back until 20 forgeries
  // have been answered, and signed_in tells the forger when to stop.
  std::atomic<int> sent_beside{0};
  std::atomic<bool> signed_in{false};
  auto email = s.run([&](std::uint16_t port, const std::string& callback) {
    const auto forged = forgeries(callback);
    // Five rounds of the seven variants, 35 requests, so a limit on wrong tries would be noticed.
    for (int round = 0; round < 5; ++round)
      for (const auto& f : forged) before.push_back(get(port, f));
    // A second thread besides the browser's own, so forged and real requests reach the listener
    // together.
    marlun::WorkerGroup forger(s.threads);
    ASSERT_TRUE(forger.try_start("forger", [&] {
      for (std::size_t i = 0; !signed_in; ++i) {
        // The modulo goes through the variants in a circle for as long as the loop runs.
        beside.push_back(get(port, forged[i % forged.size()]));
        ++sent_beside;
      }
    }));
    while (sent_beside < 20) std::this_thread::yield();
    s.pages.push_back(get(port, callback));
    // Set after the page has been read in full, so the forger is still sending while the real
    // callback is handled.
    signed_in = true;
    // beside is a local of the test that the forger appends to without a lock, so it may be read
    // only after this.
    forger.wait();
  });
  ASSERT_TRUE(email) << email.error().display();
  EXPECT_EQ(*email, "photographer@example.com");
  ASSERT_EQ(s.pages.size(), 1u);
  EXPECT_TRUE(s.pages[0].ends_with(kSignInSuccessPage));
  for (const auto& reply : before) EXPECT_EQ(reply, turned_away);
  // The first 20 were sent while the listener was surely open, so each needs a real answer. Later
  // ones may be empty.
  for (std::size_t i = 0; i < 20; ++i) EXPECT_EQ(beside.at(i), turned_away) << i;
  // Those sent after the sign-in ended found nothing listening.
  for (const auto& reply : beside)
    if (!reply.empty()) {
      EXPECT_EQ(reply, turned_away);
    }
  int exchanges = 0;
  // Adds one for each request to /token. A single one means that only the real code was exchanged.
  for (const auto& r : s.server.requests()) exchanges += r.target == "/token";
  EXPECT_EQ(exchanges, 1) << "no forged code reached the provider";
}

// Being busy with forgeries must not extend the wait: the deadline holds even if a new request is
// always there to be answered.
TEST(SignIn, ASignInWithOnlyForgedCallbacksEndsAtItsDeadline) {
  SignIn s;
  // The clock moves 10 s at each reading, so the 300 s are used up by the listener's own polling.
  s.fake.step_per_reading = std::chrono::nanoseconds(10s).count();
  std::vector<std::string> replies;
  std::size_t kinds = 0;
  auto out = s.run([&](std::uint16_t port, const std::string& callback) {
    const auto forged = forgeries(callback);
    kinds = forged.size();
    for (std::size_t i = 0;; ++i) {
      std::string reply = get(port, forged[i % forged.size()]);
      // get returns an empty text once it cannot connect. That is how this loop learns that the
      // listener is gone, so it needs no flag.
      if (reply.empty()) break;
      replies.push_back(std::move(reply));
    }
  });
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), CloudError::timeout());
  // More replies than variants means that the list was gone through completely.
  EXPECT_GT(replies.size(), kinds) << "each forgery was turned away at least once";
  for (const auto& reply : replies) EXPECT_EQ(reply, loopback_reply("400 Bad Request", ""));
  EXPECT_FALSE(s.client->session);
}

// Connections that never finish a request must not use up the listener's places. All 40 stay open
// until the real callback has had its page.
TEST(SignIn, ConnectionsHeldOpenDoNotKeepTheBrowserOut) {
  SignIn s;
  auto email = s.run([&](std::uint16_t port, const std::string& callback) {
    // Silent ones and ones that stop half-way through their head, more than
    // the listener serves at once.
    std::vector<int> held;
    for (int i = 0; i < 40; ++i) {
      held.push_back(connect_to(port));
      // Every second connection sends the 11 bytes of an unfinished request line, so 20 are silent
      // and 20 stop half-way.
      if (i % 2 == 1) ::send(held.back(), "GET /?code=", 11, MSG_NOSIGNAL);
    }
    s.pages.push_back(get(port, callback));
    // Without a page the wait would go on unseen.
    if (status_line(s.pages.back()) != "HTTP/1.1 200 OK") s.cancel = true;
    for (int fd : held) ::close(fd);
  });
  ASSERT_TRUE(email) << email.error().display();
  EXPECT_TRUE(s.pages.at(0).ends_with(kSignInSuccessPage));
}

TEST(SignIn, TheListenerIsClosedOnceTheSignInEnds) {
  SignIn s;
  std::uint16_t port = 0;
  auto email = s.run([&](std::uint16_t p, const std::string& callback) {
    // Copied out because the port is known only inside the script and is needed after the sign-in.
    port = p;
    s.pages.push_back(get(p, callback));
  });
  ASSERT_TRUE(email);
  // An empty text here means that connecting failed, as get has no other reply to give.
  EXPECT_EQ(get(port, "/"), "") << "nothing listens any more";
}

}  // namespace
