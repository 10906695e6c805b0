/*
 * Drives the HTTP client against in-process fake servers and checks both ends: what the server
 * recorded and what the caller got back. A test typically starts Threads, then a FakeServer with
 * its replies, then a Client, sends its requests by move and reads server.requests() afterwards.
 * That order of declaration matters, since the client is then destroyed first, and the server
 * before the threads it was given. Streamed uploads and expected bodies draw on one byte formula,
 * so they can be compared byte for byte. The helpers sit in an unnamed namespace, and the last two
 * tests use them from outside it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "cloud/http/client.hpp"
#include "core/base/threads.hpp"
#include "tests/support/fakes/http_fake.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace marlun::cloud::http;
using marlun::testing::ScopedEnv;
using marlun::testing::TempDir;
using marlun::testing::fakes::CannedReply;
using marlun::testing::fakes::FakeOptions;
using marlun::testing::fakes::FakeServer;
using marlun::testing::fakes::RecordedRequest;

// Long enough never to be what ends a test; the time-out tests set their own.
ClientSettings patient() { return {std::chrono::seconds(10), std::chrono::seconds(30), std::nullopt}; }

// A 200 without extra headers. Its default body "done" tells an ordinary answer from the "?" that
// the tests put in place of a failed read_text().
CannedReply ok(std::string body = "done") { return {200, {}, std::move(body)}; }

// Waits for `done`, at most ten seconds; false when it never came.
template <class F>
bool wait_for(F done) {
  // The steady clock keeps a change of the system time from cutting the wait short or stretching
  // it. The condition is tested before the deadline, so one that already holds returns true at
  // once.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The i / 251 term breaks the 256-byte period that i * 31 alone would have: byte 0 is 0, but byte
// 256 is (7936 + 1) & 0xFF = 1. A block that is repeated, lost or shifted in transit therefore
// shows up in a comparison.
char pattern(std::uint64_t i) { return static_cast<char>((i * 31 + i / 251) & 0xFF); }
std::string pattern_text(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = pattern(i);
  return s;
}

// A generated body, pulled in pieces; optionally stops after a number of bytes.
class PatternReader final : public BodyReader {
 public:
  explicit PatternReader(std::uint64_t size) : size_(size) {}
  // Compared with `given` before a read, not in the middle of one, so the bytes handed out can
  // pass this mark by up to one buffer.
  std::optional<std::uint64_t> stop_after;
  HttpError stop_with = HttpError::cancelled();
  // Advances with every read and is never rewound, so a reader serves one upload. Tests also read
  // it to see how far a transfer got.
  std::uint64_t given = 0;

  // Fills as much of dest as the remaining size allows and returns that count, with 0 once
  // everything has been given. For size 10 and a buffer of 8 the calls return 8, 2 and then 0. The
  // stop is checked first, so a stopped reader reports its error and not an end of body.
  std::expected<std::size_t, HttpError> read(std::span<char> dest) override {
    if (stop_after && given >= *stop_after) return std::unexpected(stop_with);
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(dest.size(), size_ - given));
    for (std::size_t i = 0; i < n; ++i) dest[i] = pattern(given + i);
    given += n;
    return n;
  }

 private:
  std::uint64_t size_;
};

// The recorded headers with these names, in the order they arrived.
std::vector<std::pair<std::string, std::string>> only(const RecordedRequest& r, const std::set<std::string>& names) {
  // Repeated headers are all kept, so comparing with a one-element list also proves that no second
  // copy was sent. Names must match exactly, including their case.
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& h : r.headers)
    if (names.contains(h.first)) out.push_back(h);
  return out;
}

// Runs each way of giving a body through one client and compares the request on the server's side.
// Sharing the client means that a method, body or header left over from one case would show up in
// the next.
TEST(HttpClient, EachMethodAndBodyArrivesAsSent) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* label;
    Method method;
    const char* wire;
    std::function<void(Request&)> body;
    std::string sent;                           // the body the server must see
    std::optional<std::string> content_type;    // none: no such header at all
    std::optional<std::string> content_length;  // none: no such header at all
  };
  // The token holds characters that mean something in a form: '/', '+', '=' and a space must all
  // arrive percent-encoded, the space as %20 and not as '+'. The field with an empty value must
  // still appear, as "empty=".
  const Fields form{{"grant_type", "refresh_token"}, {"refresh_token", "1//0g+a/b=c d"}, {"empty", ""}};
  const std::string form_text = "grant_type=refresh_token&refresh_token=1%2F%2F0g%2Ba%2Fb%3Dc%20d&empty=";
  // Declared outside the table because the last case captures it by reference. It is drained by
  // that one use.
  PatternReader reader(3000);
  // Lengths count bytes, not characters: the JSON text has 13 characters, but its é takes two
  // bytes in UTF-8, which gives 14. A PUT or POST without a body announces a length of 0, while
  // GET and DELETE send no length at all.
  const Case cases[] = {
      {"get", Method::Get, "GET", nullptr, "", std::nullopt, std::nullopt},
      {"delete", Method::Delete, "DELETE", nullptr, "", std::nullopt, std::nullopt},
      {"post json", Method::Post, "POST", [](Request& r) { r.json(R"({"a":[1,"é"]})"); }, R"({"a":[1,"é"]})",
       "application/json", "14"},
      {"post form", Method::Post, "POST", [&](Request& r) { r.form(form); }, form_text,
       "application/x-www-form-urlencoded", std::to_string(form_text.size())},
      {"patch form", Method::Patch, "PATCH", [&](Request& r) { r.form(form); }, form_text,
       "application/x-www-form-urlencoded", std::to_string(form_text.size())},
      {"put text without a type", Method::Put, "PUT", [](Request& r) { r.body("plain bytes\n"); }, "plain bytes\n",
       std::nullopt, "12"},
      {"put with nothing", Method::Put, "PUT", nullptr, "", std::nullopt, "0"},
      {"post with nothing", Method::Post, "POST", nullptr, "", std::nullopt, "0"},
      {"put from a reader", Method::Put, "PUT", [&](Request& r) { r.body_from(reader, 3000); }, pattern_text(3000),
       std::nullopt, "3000"},
  };
  marlun::Threads threads;
  FakeServer server(threads);
  server.otherwise([](const RecordedRequest&) { return ok(); });
  Client client(patient());
  for (const auto& c : cases) {
    Request r(c.method, server.base() + "/files/1?fields=id");
    r.header("X-First", "1");
    // The secret has to reach the wire as its plain text, in its place among the other headers.
    r.header("Authorization", SecretText(std::string("Bearer ya29.secret")));
    // libcurl drops a header written as a name and a colon with nothing after it, so an empty
    // value needs its own form to arrive at all.
    r.header("X-Empty", "");
    r.header("X-Third", "three");
    if (c.body) c.body(r);
    auto reply = client.send(std::move(r));
    ASSERT_TRUE(reply.has_value()) << c.label << ": " << reply.error().message;
    EXPECT_EQ(reply->status(), 200) << c.label;
    EXPECT_EQ(reply->read_text().value_or("?"), "done") << c.label;

    // The server keeps the requests of all cases so far, so the newest one belongs to this case.
    auto seen = server.requests();
    ASSERT_FALSE(seen.empty()) << c.label;
    const RecordedRequest& got = seen.back();
    EXPECT_EQ(got.method, c.wire) << c.label;
    EXPECT_EQ(got.target, "/files/1?fields=id") << c.label;
    EXPECT_EQ(got.body, c.sent) << c.label;
    EXPECT_EQ(got.header("Content-Type"), c.content_type) << c.label;
    EXPECT_EQ(got.header("Content-Length"), c.content_length) << c.label;
    EXPECT_EQ(got.header("User-Agent"), "MarlunStudio/0.1.0") << c.label;
    // Only what was asked for: no "Accept: */*", no wait for "100-continue".
    EXPECT_EQ(got.header("Accept"), std::nullopt) << c.label;
    EXPECT_EQ(got.header("Expect"), std::nullopt) << c.label;
    const std::vector<std::pair<std::string, std::string>> ordered{
        {"X-First", "1"}, {"Authorization", "Bearer ya29.secret"}, {"X-Empty", ""}, {"X-Third", "three"}};
    // Checks values and order together, and that none of the four was doubled.
    EXPECT_EQ(only(got, {"X-First", "Authorization", "X-Empty", "X-Third"}), ordered) << c.label;
  }
}

// Both body helpers set a content type of their own. Here the caller's header is set before the
// helper runs, and it must neither be replaced nor be sent alongside a second one.
TEST(HttpClient, TheCallersContentTypeAndAcceptWin) {
  marlun::Threads threads;
  FakeServer server(threads);
  server.otherwise([](const RecordedRequest&) { return ok(); });
  Client client(patient());
  Request r(Method::Post, server.base() + "/drive/v3/files");
  r.header("Accept", "application/json");
  r.header("Content-Type", "application/json; charset=UTF-8");
  r.json("{}");
  ASSERT_TRUE(client.send(std::move(r)).has_value());
  Request f(Method::Post, server.base() + "/token");
  f.header("Content-Type", "text/plain");
  const std::vector<std::pair<std::string, std::string>> fields{{"a", "b"}};
  f.form(fields);
  ASSERT_TRUE(client.send(std::move(f)).has_value());

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  // A list of exactly two entries: a default Content-Type added next to the caller's would make it
  // three.
  EXPECT_EQ(only(seen[0], {"Accept", "Content-Type"}),
            (std::vector<std::pair<std::string, std::string>>{{"Accept", "application/json"},
                                                              {"Content-Type", "application/json; charset=UTF-8"}}));
  EXPECT_EQ(only(seen[1], {"Content-Type"}),
            (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "text/plain"}}));
  EXPECT_EQ(seen[1].body, "a=b");
}

// Redirects are results for the caller to handle. If the client followed one, the fallback below
// would answer 200 and a further request would be recorded.
TEST(HttpClient, ARedirectComesBackToTheCaller) {
  marlun::Threads threads;
  FakeServer server(threads);
  server.queue("GET", "/moved", {{302, {{"Location", "/elsewhere"}}, "see there"}});
  // Google's resumable uploads use 308 to say which bytes have arrived, in a Range header and
  // without a Location. The caller needs that header to know where to go on.
  server.queue("PUT", "/upload", {{308, {{"Range", "bytes=0-99"}}, ""}});
  server.otherwise([](const RecordedRequest&) { return ok(); });
  Client client(patient());

  auto moved = client.send(Request(Method::Get, server.base() + "/moved"));
  ASSERT_TRUE(moved.has_value()) << moved.error().message;
  EXPECT_EQ(moved->status(), 302);
  // Header lookup ignores case: "Location" is found as "location" here, and "Range" as "RANGE"
  // below.
  EXPECT_EQ(moved->header("location"), "/elsewhere");
  EXPECT_EQ(moved->read_text().value_or("?"), "see there");

  Request put(Method::Put, server.base() + "/upload");
  put.body("x");
  auto resumed = client.send(std::move(put));
  ASSERT_TRUE(resumed.has_value()) << resumed.error().message;
  EXPECT_EQ(resumed->status(), 308);
  EXPECT_EQ(resumed->header("RANGE"), "bytes=0-99");
  EXPECT_EQ(resumed->header("X-Missing"), std::nullopt);

  auto seen = server.requests();
  // One request for each send, so neither reply set off another.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/moved");
  EXPECT_EQ(seen[1].target, "/upload");
}

// The two ways to read a body treat length differently. An error body is cut at its limit and
// returned as it is, while an ordinary reply over its limit fails as a whole, so a caller never
// takes a truncated reply for a complete one.
TEST(HttpClient, BodyLimits) {
  // Longer than the error limit, and not valid UTF-8, so it also shows that an error body is
  // returned without the text check that read_text() makes.
  const std::string error_body = pattern_text(70000);
  marlun::Threads threads;
  FakeServer server(threads);
  server.on("GET", "/error", [&](const RecordedRequest&) { return CannedReply{500, {}, error_body}; });
  server.on("GET", "/short-error", [&](const RecordedRequest&) { return CannedReply{404, {}, "gone"}; });
  // Exactly the limit is still accepted; the route below adds the single byte that is too much.
  server.on("GET", "/at-limit", [](const RecordedRequest&) { return ok(std::string(kReplyLimit, 'a')); });
  server.on("GET", "/over-limit", [](const RecordedRequest&) { return ok(std::string(kReplyLimit + 1, 'a')); });
  // In UTF-8 the byte 0xE9 opens a three-byte sequence. Here nothing follows it, so the body is
  // not valid text.
  server.on("GET", "/latin1", [](const RecordedRequest&) { return ok("caf\xe9"); });
  Client client(patient());

  auto error = client.send(Request(Method::Get, server.base() + "/error"));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->status(), 500);
  std::string cut = error->read_error_body();
  EXPECT_EQ(cut.size(), kErrorBodyLimit);
  EXPECT_EQ(cut, error_body.substr(0, kErrorBodyLimit));
  EXPECT_EQ(client.send(Request(Method::Get, server.base() + "/short-error"))->read_error_body(), "gone");

  auto at = client.send(Request(Method::Get, server.base() + "/at-limit"))->read_text();
  ASSERT_TRUE(at.has_value()) << at.error().message;
  EXPECT_EQ(at->size(), kReplyLimit);
  auto over = client.send(Request(Method::Get, server.base() + "/over-limit"))->read_text();
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind, HttpError::Kind::TooLong);
  // The limit appears in the message in bytes: 10 * 1024 * 1024 = 10485760.
  EXPECT_EQ(over.error().message, "reply longer than 10485760 bytes");

  auto latin1 = client.send(Request(Method::Get, server.base() + "/latin1"))->read_text();
  ASSERT_FALSE(latin1.has_value());
  EXPECT_EQ(latin1.error().kind, HttpError::Kind::NotText);
}

// Covers the ways a pulled body can end: complete, stopped by an error from the reader, or short
// of the announced length.
TEST(HttpClient, AReaderBodyIsPulledWholeAndCanStopTheUpload) {
  marlun::Threads threads;
  FakeServer server(threads);
  server.otherwise([](const RecordedRequest& r) { return ok(std::to_string(r.body.size())); });
  Client client(patient());
  // The odd 17 bytes keep the size from being a multiple of a power-of-two buffer, so the last
  // read is a partial one.
  constexpr std::uint64_t kSize = 3 * 1024 * 1024 + 17;

  PatternReader whole(kSize);
  Request put(Method::Put, server.base() + "/whole");
  put.body_from(whole, kSize);
  auto reply = client.send(std::move(put));
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  // The server answers with the number of body bytes it received, so this checks the length from
  // its side, and the next line from the reader's.
  EXPECT_EQ(reply->read_text().value_or("?"), std::to_string(kSize));
  EXPECT_EQ(whole.given, kSize);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, pattern_text(kSize));

  // A cancel, and a failure of the reader's own, a megabyte into 64.
  struct Stop {
    HttpError with;
    HttpError::Kind kind;
    std::string message;
  };
  // The reader's error must come back unchanged, with its kind and message, and not be replaced by
  // a general transport failure.
  const Stop stops[] = {{HttpError::cancelled(), HttpError::Kind::Cancelled, "cancelled"},
                        {{HttpError::Kind::Body, "cannot read /photos/a.jpg: Input/output error (os error 5)"},
                         HttpError::Kind::Body,
                         "cannot read /photos/a.jpg: Input/output error (os error 5)"}};
  for (const auto& s : stops) {
    PatternReader stopping(64 * 1024 * 1024);
    stopping.stop_after = 1024 * 1024;
    stopping.stop_with = s.with;
    Request big(Method::Put, server.base() + "/stopped");
    big.body_from(stopping, 64 * 1024 * 1024);
    auto stopped = client.send(std::move(big));
    ASSERT_FALSE(stopped.has_value()) << s.message;
    EXPECT_EQ(stopped.error().kind, s.kind);
    EXPECT_EQ(stopped.error().message, s.message);
    // The upload has to end close to the mark at 1 MiB. Pulling on through the announced 64 MiB
    // and reporting the error afterwards would fail here.
    EXPECT_LT(stopping.given, 2u * 1024 * 1024);
  }
  // Neither stopped upload reached the server whole.
  EXPECT_EQ(server.requests().size(), 1u);

  // A reader that ends early fails the request instead of hanging it.
  PatternReader short_reader(10);
  Request shorter(Method::Put, server.base() + "/short");
  // One byte more is announced than the reader holds, so its return of 0 comes while the server
  // still expects data.
  shorter.body_from(short_reader, 11);
  auto cut = client.send(std::move(shorter));
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().kind, HttpError::Kind::Body);
  EXPECT_EQ(cut.error().message, "the body ended after 10 of 11 bytes");
}

// Covers the flag raised before the send and the flag raised in the middle of it. The second needs
// another thread, because send() blocks the one that calls it.
TEST(HttpClient, TheCancelFlagEndsARequestThatWaits) {
  marlun::Threads threads;
  FakeServer server(threads);
  server.hold("GET", "/slow");
  server.otherwise([](const RecordedRequest&) { return ok(); });
  Client client(patient());

  // Raised before: nothing is sent.
  std::atomic<bool> raised{true};
  Request early(Method::Get, server.base() + "/fast");
  // An atomic cannot be copied, so the request refers to the caller's flag, which must outlive the
  // send.
  early.cancel_on(raised);
  auto none = client.send(std::move(early));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind, HttpError::Kind::Cancelled);

  // Raised while the server keeps silent.
  std::atomic<bool> cancel{false};
  marlun::WorkerGroup canceller(threads);
  canceller.start("cancel", [&] {
    // Waiting until the request is recorded makes sure that the cancel falls into the wait for a
    // reply and not before the connection. The result is ignored on purpose: the flag is raised
    // even after a failed wait, so the main thread is not left waiting.
    wait_for([&] { return !server.requests().empty(); });
    cancel = true;
  });
  Request slow(Method::Get, server.base() + "/slow");
  slow.cancel_on(cancel);
  auto waited = client.send(std::move(slow));
  canceller.wait();
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error().kind, HttpError::Kind::Cancelled);
  // A single record also proves that the early request to /fast was never sent.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/slow");
}

// The application's stop ends a transfer the way the cancel flag does, so an
// exit never waits on a peer that keeps silent.
TEST(HttpClient, TheStopEndsARequestThatWaits) {
  // The held route never answers, so only the stop, or the much longer time-out, can end the first
  // request.
  marlun::Threads threads;
  FakeServer server(threads);
  server.hold("GET", "/slow");
  Client client(patient());
  std::stop_source stop;
  marlun::WorkerGroup stopper(threads);
  stopper.start("stop", [&] {
    wait_for([&] { return !server.requests().empty(); });
    stop.request_stop();
  });
  Request slow(Method::Get, server.base() + "/slow");
  slow.stop_on(stop.get_token());
  auto waited = client.send(std::move(slow));
  stopper.wait();
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error().kind, HttpError::Kind::Cancelled);

  // A token that is already stopped must refuse a new request. Had it been sent, the held route
  // would have led to a time-out, which is a Transport error and not Cancelled.
  Request after(Method::Get, server.base() + "/slow");
  after.stop_on(stop.get_token());
  auto none = client.send(std::move(after));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind, HttpError::Kind::Cancelled);
}

// Silence is watched in both directions, with a message for each: a server that accepts the
// request but never replies, and one that never takes the body.
TEST(HttpClient, SilenceEndsARequestAfterTheTimeOut) {
  marlun::Threads threads;
  FakeServer server(threads);
  server.hold("GET", "/silent");
  server.hold("PUT", "/unread");
  // The second setting is the limit on silence, and both expected messages quote its 300 ms.
  Client client({std::chrono::seconds(10), std::chrono::milliseconds(300), std::nullopt});

  auto silent = client.send(Request(Method::Get, server.base() + "/silent"));
  ASSERT_FALSE(silent.has_value());
  EXPECT_EQ(silent.error().kind, HttpError::Kind::Transport);
  EXPECT_EQ(silent.error().message, "no data received for 300 ms");

  // The server never reads the body: sending stalls once the socket buffers are full.
  constexpr std::uint64_t kSize = 48ull * 1024 * 1024;
  PatternReader reader(kSize);
  Request put(Method::Put, server.base() + "/unread");
  put.body_from(reader, kSize);
  auto unread = client.send(std::move(put));
  // The streamed text is evaluated only when the assertion fails, which is when a reply exists to
  // be dereferenced.
  ASSERT_FALSE(unread.has_value()) << unread->status();
  EXPECT_EQ(unread.error().message, "no data sent for 300 ms");
  EXPECT_LT(reader.given, kSize);
}

// Two fakes play the server and the proxy, and their different bodies tell which one answered. The
// request counts confirm that the other one saw nothing.
TEST(HttpClient, OnlyOtherHostsGoThroughTheEnvironmentsProxy) {
  marlun::Threads threads;
  FakeServer target(threads);
  target.otherwise([](const RecordedRequest&) { return ok("direct"); });
  FakeServer proxy(threads);
  proxy.otherwise([](const RecordedRequest&) { return ok("proxied"); });
  // libcurl reads this variable in lower case only, unlike the other proxy variables, so the
  // spelling matters.
  ScopedEnv http_proxy("http_proxy", proxy.base());
  ScopedEnv https_proxy("HTTPS_PROXY", proxy.base());
  // Emptied in both spellings, so that an exemption set on the machine running the tests cannot be
  // what sends the first request direct.
  ScopedEnv no_proxy("no_proxy", "");
  ScopedEnv no_proxy_upper("NO_PROXY", "");
  Client client(patient());

  auto direct = client.send(Request(Method::Get, target.base() + "/token"));
  ASSERT_TRUE(direct.has_value()) << direct.error().message;
  EXPECT_EQ(direct->read_text().value_or("?"), "direct");
  EXPECT_TRUE(proxy.requests().empty());
  EXPECT_EQ(target.requests().size(), 1u);

  // A name only the proxy knows.
  auto proxied = client.send(Request(Method::Get, "http://example.invalid/v1/userinfo"));
  ASSERT_TRUE(proxied.has_value()) << proxied.error().message;
  EXPECT_EQ(proxied->read_text().value_or("?"), "proxied");
  ASSERT_EQ(proxy.requests().size(), 1u);
  // A proxy receives the whole address as the request target, where a server addressed directly
  // gets just the path.
  EXPECT_EQ(proxy.requests()[0].target, "http://example.invalid/v1/userinfo");
  EXPECT_EQ(target.requests().size(), 1u);
}

// The same rule for a host given by name: localhost must be recognised without any help from
// no_proxy.
TEST(HttpClient, LocalhostNeverGoesThroughTheProxy) {
  marlun::Threads threads;
  FakeServer target(threads);
  target.otherwise([](const RecordedRequest&) { return ok("direct"); });
  FakeServer proxy(threads);
  proxy.otherwise([](const RecordedRequest&) { return ok("proxied"); });
  ScopedEnv http_proxy("http_proxy", proxy.base());
  ScopedEnv no_proxy("no_proxy", "");
  ScopedEnv no_proxy_upper("NO_PROXY", "");
  Client client(patient());
  // Built from the port, because server.base() would give the numeric address instead of the name.
  auto direct = client.send(Request(Method::Get, "http://localhost:" + std::to_string(target.port()) + "/studio/me"));
  ASSERT_TRUE(direct.has_value()) << direct.error().message;
  EXPECT_EQ(direct->read_text().value_or("?"), "direct");
  EXPECT_TRUE(proxy.requests().empty());
}

// Starts a TLS server with a certificate made for the test and connects with different sets of
// trusted certificates. Trust must come from the matching CA file and not merely from having one.
TEST(HttpClient, TlsNeedsTheExtraCertificate) {
  auto certificate = marlun::testing::fakes::make_test_certificate();
  TempDir dir;
  marlun::testing::write_file(dir / "ca.pem", certificate.ca_pem);
  // A second call makes an unrelated authority. Its file is well formed, so the refusal below is
  // about trust and not about parsing.
  marlun::testing::write_file(dir / "other-ca.pem", marlun::testing::fakes::make_test_certificate().ca_pem);
  marlun::Threads threads;
  FakeOptions options;
  options.tls = certificate;
  FakeServer server(threads, options);
  server.otherwise([](const RecordedRequest&) { return ok("secure"); });
  ASSERT_TRUE(server.base().starts_with("https://127.0.0.1:"));

  struct Case {
    const char* label;
    std::optional<std::filesystem::path> ca;
    bool accepted;
  };
  const Case cases[] = {{"system certificates only", std::nullopt, false},
                        {"another test CA", dir / "other-ca.pem", false},
                        {"the server's CA", dir / "ca.pem", true}};
  for (const auto& c : cases) {
    // The CA file is part of the settings, so each case needs its own client. This also rules out
    // reusing a connection that another case opened.
    Client client({std::chrono::seconds(10), std::chrono::seconds(30), c.ca});
    auto reply = client.send(Request(Method::Get, server.base() + "/secure"));
    if (!c.accepted) {
      ASSERT_FALSE(reply.has_value()) << c.label;
      EXPECT_EQ(reply.error().kind, HttpError::Kind::Transport) << c.label;
      // The kind alone would also fit a refused connection. The word in the message ties the
      // failure to the certificate check.
      EXPECT_NE(reply.error().message.find("certificate"), std::string::npos)
          << c.label << ": " << reply.error().message;
      continue;
    }
    ASSERT_TRUE(reply.has_value()) << c.label << ": " << reply.error().message;
    EXPECT_EQ(reply->read_text().value_or("?"), "secure");
  }
  // The refused handshakes ended before any HTTP was exchanged, so the accepted case alone is
  // recorded.
  EXPECT_EQ(server.requests().size(), 1u);

  // Construction does not report the absent file. The error comes from send(), and it names the
  // path.
  Client missing({std::chrono::seconds(10), std::chrono::seconds(30), dir / "absent.pem"});
  auto refused = missing.send(Request(Method::Get, server.base() + "/secure"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "cannot load the certificates in " + (dir / "absent.pem").string());
}

// Kept connections belong to a client and are not shared between clients. The server numbers
// connections, so equal values mean reuse.
TEST(HttpClient, AClientKeepsItsConnectionsForTheNextRequest) {
  marlun::Threads threads;
  FakeServer server(threads);
  server.otherwise([](const RecordedRequest&) { return ok(); });
  Client one(patient());
  Client two(patient());
  for (Client* c : {&one, &one, &two, &one}) {
    auto reply = c->send(Request(Method::Get, server.base() + "/ping"));
    ASSERT_TRUE(reply.has_value());
    // Reading each body to its end leaves nothing pending on the connection before the next turn.
    ASSERT_TRUE(reply->read_text().has_value());
  }
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].connection, seen[1].connection);
  EXPECT_NE(seen[2].connection, seen[0].connection);
  // The other client's request in between must not have cost the first one its connection.
  EXPECT_EQ(seen[3].connection, seen[0].connection);

  // Several threads through one client at once.
  constexpr int kThreads = 6, kEach = 5;
  // Counts successes across the workers. It is atomic because six threads add to it, and the
  // comparison with 30 is left to the main thread.
  std::atomic<int> good{0};
  {
    marlun::WorkerGroup group(threads);
    for (int t = 0; t < kThreads; ++t)
      group.start("sender", [&, t] {
        for (int i = 0; i < kEach; ++i) {
          Request r(Method::Post, server.base() + "/echo");
          // Gives each request its own body: the fourth one of thread 2 sends 203.
          r.json(std::to_string(t * 100 + i));
          auto reply = one.send(std::move(r));
          if (reply && reply->read_text().has_value()) ++good;
        }
      });
    group.wait();
  }
  EXPECT_EQ(good.load(), kThreads * kEach);
  // The four pings plus 6 * 5 = 30 make 34, so no request was lost or sent twice.
  EXPECT_EQ(server.requests().size(), 4u + kThreads * kEach);
}

// Faulty requests must fail before anything is transmitted. A line break inside a header value
// would end that header, and the rest would be read as another header of the sender's making.
TEST(HttpClient, RefusesWhatCannotBeSentSafely) {
  marlun::Threads threads;
  FakeServer server(threads);
  server.otherwise([](const RecordedRequest&) { return ok(); });
  Client client(patient());
  struct Case {
    const char* label;
    std::function<Request()> make;
    std::string message;
  };
  // The secret gets the same check as a plain value, and a bare line feed is refused just like a
  // full CR LF pair.
  const Case cases[] = {
      {"line break in a value",
       [&] {
         Request r(Method::Get, server.base() + "/x");
         r.header("X-Note", "a\r\nInjected: yes");
         return r;
       },
       "refusing a malformed header"},
      {"line break in a secret",
       [&] {
         Request r(Method::Get, server.base() + "/x");
         r.header("Authorization", SecretText(std::string("Bearer a\nb")));
         return r;
       },
       "refusing a malformed header"},
      {"colon in a name",
       [&] {
         Request r(Method::Get, server.base() + "/x");
         r.header("X-A: b", "c");
         return r;
       },
       "refusing a malformed header"},
      {"not an address", [] { return Request(Method::Get, "no address"); }, "bad address: Bad scheme"},
      {"another scheme", [] { return Request(Method::Get, "ftp://127.0.0.1:1/"); },
       "Protocol \"ftp\" not supported or disabled in libcurl"},
  };
  for (const auto& c : cases) {
    // Building the request succeeds even with bad input, and the fault is reported by send().
    // Callers therefore have one place to check.
    auto reply = client.send(c.make());
    ASSERT_FALSE(reply.has_value()) << c.label;
    EXPECT_EQ(reply.error().kind, HttpError::Kind::Transport) << c.label;
    EXPECT_EQ(reply.error().message, c.message) << c.label;
  }
  // Checked once after the loop, so it covers all the cases.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace

// A peer that handled a request and lost the connection before answering
// must not get it a second time: the transport's own resend on a kept
// connection would duplicate a pairing, a message or an album.
TEST(HttpClient, ARequestThatIsNotAReadIsNeverSentTwiceByTheTransport) {
  PatternReader reader(2000);
  struct Case {
    const char* label;
    Method method;
    const char* wire;
    std::function<void(Request&)> body;
  };
  const Case cases[] = {
      {"post json", Method::Post, "POST", [](Request& r) { r.json(R"({"text":"hello"})"); }},
      {"post with nothing", Method::Post, "POST", nullptr},
      {"put text", Method::Put, "PUT", [](Request& r) { r.body("bytes"); }},
      {"put from a reader", Method::Put, "PUT", [&](Request& r) { r.body_from(reader, 2000); }},
      {"patch", Method::Patch, "PATCH", [](Request& r) { r.json("{}"); }},
      {"delete", Method::Delete, "DELETE", nullptr},
  };
  for (const auto& c : cases) {
    // A new server and client for each case, so that the warm-up below always makes the connection
    // that the write could reuse.
    marlun::Threads threads;
    FakeServer server(threads);
    server.on("GET", "/ping", [](const RecordedRequest&) { return ok(); });
    // Drops the connection without an answer after the request has been recorded, which is what
    // makes a resend countable.
    server.otherwise([](const RecordedRequest&) { return CannedReply{.drop = true}; });
    Client client(patient());
    // A kept-alive connection first: the resend happens only on a reused one.
    auto warm = client.send(Request(Method::Get, server.base() + "/ping"));
    ASSERT_TRUE(warm.has_value()) << c.label;
    // The body is read to the end and the reply destroyed before the next send, so that nothing of
    // this exchange still holds the connection.
    ASSERT_TRUE(warm->read_text().has_value()) << c.label;
    { auto drop = std::move(*warm); }

    // A reader that has been used up would end the upload at 0 of 2000 bytes with a Body error,
    // not the Transport error expected here.
    reader = PatternReader(2000);
    Request r(c.method, server.base() + "/once");
    if (c.body) c.body(r);
    auto reply = client.send(std::move(r));
    ASSERT_FALSE(reply.has_value()) << c.label;
    EXPECT_EQ(reply.error().kind, HttpError::Kind::Transport) << c.label;
    // A resend happens inside the call, so the count is final here.
    auto seen = server.requests();
    int sent = 0;
    for (const auto& s : seen)
      if (s.target == "/once") {
        ++sent;
        EXPECT_EQ(s.method, c.wire) << c.label;
      }
    EXPECT_EQ(sent, 1) << c.label;
  }
}

// Reads may still ride a kept connection: only what is not a read pays for
// a fresh one.
TEST(HttpClient, ReadsKeepTheirConnectionWhileWritesOpenTheirOwn) {
  marlun::Threads threads;
  FakeServer server(threads);
  server.otherwise([](const RecordedRequest&) { return ok(); });
  Client client(patient());
  // The final read only has to succeed after a write. Which connection it takes is left open, as
  // more than one may be available by then.
  const Method order[] = {Method::Get, Method::Get, Method::Post, Method::Get};
  for (Method m : order) {
    auto reply = client.send(Request(m, server.base() + "/x"));
    ASSERT_TRUE(reply.has_value()) << reply.error().message;
    ASSERT_TRUE(reply->read_text().has_value());
  }
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].connection, seen[0].connection);
  EXPECT_NE(seen[2].connection, seen[1].connection);
}
