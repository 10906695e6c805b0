// The collect server's door on real sockets: raw requests in, the status,
// headers and body that come back; the embed page; start-up and revoking.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "collect/gate.hpp"
#include "collect/server.hpp"
#include "core/base/sha256.hpp"
#include "core/base/threads.hpp"
#include "tests/collect/extension_server.hpp"
#include "tests/collect/fake_host.hpp"
#include "tests/support/diag_lines.hpp"
#include "tests/support/raw_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::collect {
namespace {

using testing::exchange;

// One answer taken apart, headers kept in the order they came. Names and values stay exactly as
// the server spelled them, so the tests also pin the spelling.
struct Reply {
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Compares names byte for byte and gives the first match. An absent header is nullopt rather
  // than an empty string, which lets a test demand that a header was not sent at all.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return v;
    return std::nullopt;
  }
};

// Cuts at the first blank line, then splits the head into lines. Without a blank line the whole
// text counts as head and the body is empty. An empty text, which is what a failed exchange
// becomes, gives an empty status line, so it shows up as a mismatch in the caller's check.
Reply parse_reply(const std::string& raw) {
  Reply r;
  const std::size_t end = raw.find("\r\n\r\n");
  const std::string head = raw.substr(0, end);
  r.body = end == std::string::npos ? "" : raw.substr(end + 4);
  std::size_t at = 0;
  // The head has lost the line end of its last header, so that line runs to head.size() and the
  // step past it ends the loop. With "A\r\nB: c" (7 bytes) the lines start at 0 and 3, and the
  // next start, 9, is past the end.
  for (bool first = true; at <= head.size(); first = false) {
    std::size_t eol = head.find("\r\n", at);
    if (eol == std::string::npos) eol = head.size();
    const std::string line = head.substr(at, eol - at);
    at = eol + 2;
    if (first) {
      r.status_line = line;
      continue;
    }
    const std::size_t colon = line.find(": ");
    r.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
  }
  return r;
}

// A running server with what it works on. Members are destroyed in reverse order, so the handle
// goes first, while the host, the threads and the directory it was started with still exist. A new
// member the server uses belongs above the handle.
struct Server {
  testing::TempDir dir;
  Threads threads;
  std::shared_ptr<testing::FakeCollectHost> host = std::make_shared<testing::FakeCollectHost>();
  std::optional<CollectHandle> handle;

  // By default the server already knows kToken. With false it starts with no paired client, and
  // the test has to obtain a token through pairing.
  explicit Server(bool paired = true) {
    CollectConfig config = extension_config(dir, paired);
    config.port_count = 1;
    auto started = start_collect_server(config, host, threads);
    EXPECT_TRUE(started) << started.error().text;
    // A constructor cannot use the ASSERT macros, so a failed start is recorded with EXPECT and
    // the handle stays empty.
    if (started) handle.emplace(std::move(*started));
  }
  std::uint16_t port() const { return handle->port(); }
  // Opens a new connection for each request, since the server closes after its answer. A failed
  // exchange turns into an empty Reply instead of an exception.
  Reply send(const std::string& request) { return parse_reply(exchange(port(), request).value_or("")); }
};

// The extra headers must each bring their own line end, because only the blank line's is added
// here: "Host: localhost\r\n" gives a complete head. A caller may also pass headers, a blank line
// and a body in one string; the last line end then falls after the body.
std::string request(std::string_view method, std::string_view path, std::string_view extra_headers) {
  return fmt::format("{} {} HTTP/1.1\r\n{}\r\n", method, path, extra_headers);
}

// Asks as a program with no Origin and no token would, to see whether an unpaired caller still
// gets through.
std::string ping_status(std::uint16_t port) {
  return parse_reply(testing::exchange(port, request("GET", "/api/v1/ping", "Host: localhost\r\n")).value_or(""))
      .status_line;
}

// Rows that break two rules at once show which check comes first. A foreign Origin on an unknown
// path without a token is 403, so the origin is judged before the token; the same path without an
// Origin is 401, so the token is judged before the route. Only with a good token does an unknown
// method or path become 404.
TEST(CollectGate, TheChecksRunInTheirOrder) {
  Server s;
  const std::string host = fmt::format("Host: 127.0.0.1:{}\r\n", s.port());
  const std::string ext = fmt::format("Origin: {}\r\n", kExtension);
  const std::string evil = "Origin: https://evil.example\r\n";
  const std::string bearer = fmt::format("Authorization: Bearer {}\r\n", kToken);
  // cors says whether the answer must name the extension as allowed origin. Where it is false, the
  // header must be missing, not merely different.
  struct Case {
    std::string method, path, headers;
    std::string status_line, body;
    bool cors;
  };
  // Some rules are easy to lose here. A refused Host still carries CORS for the extension, so that
  // it can read the error. "Bearer" and "bearer" pass but "BEARER" does not, and blanks around the
  // token are dropped. Methods are case-sensitive, so "get" finds no route, and a query is cut off
  // before the path is matched.
  const Case cases[] = {
      {"GET", "/api/v1/ping", host, "HTTP/1.1 200 OK", R"({"app":"marlun-quarn"})", false},
      {"GET", "/api/v1/ping", host + ext, "HTTP/1.1 200 OK", R"({"app":"marlun-quarn"})", true},
      {"GET", "/api/v1/ping", host + evil, "HTTP/1.1 403 Forbidden", R"({"error":"origin not allowed"})", false},
      {"GET", "/api/v1/ping", "Host: evil.example\r\n" + ext, "HTTP/1.1 403 Forbidden", R"({"error":"forbidden host"})",
       true},
      {"GET", "/api/v1/ping", ext, "HTTP/1.1 403 Forbidden", R"({"error":"forbidden host"})", true},
      {"OPTIONS", "/api/v1/items/add-from-urls", host + ext, "HTTP/1.1 204 No Content", "", true},
      {"OPTIONS", "/api/v1/items/add-from-urls", host, "HTTP/1.1 403 Forbidden", R"({"error":"origin not allowed"})",
       false},
      {"POST", "/api/v1/pair", host + "Content-Length: 2\r\n\r\n{}", "HTTP/1.1 403 Forbidden",
       R"({"error":"origin not allowed"})", false},
      {"POST", "/api/v1/nowhere", host + evil, "HTTP/1.1 403 Forbidden", R"({"error":"origin not allowed"})", false},
      {"POST", "/api/v1/nowhere", host, "HTTP/1.1 401 Unauthorized", R"({"error":"not paired or invalid token"})",
       false},
      {"GET", "/api/v1/status", host + "Authorization: BEARER " + std::string(kToken) + "\r\n",
       "HTTP/1.1 401 Unauthorized", R"({"error":"not paired or invalid token"})", false},
      {"GET", "/api/v1/status", host + "Authorization: Bearer\r\n", "HTTP/1.1 401 Unauthorized",
       R"({"error":"not paired or invalid token"})", false},
      {"GET", "/api/v1/status", host + "Authorization: Bearer tok-0123456788\r\n", "HTTP/1.1 401 Unauthorized",
       R"({"error":"not paired or invalid token"})", false},
      {"GET", "/api/v1/status", host + "Authorization: Bearer  " + std::string(kToken) + " \r\n", "HTTP/1.1 200 OK",
       R"({"appVersion":"0.1.0","downloadDir":null,"downloadDirAuto":false,"libraryName":"Ảnh nhà"})", false},
      {"GET", "/api/v1/status", host + ext + "authorization: bearer " + std::string(kToken) + "\r\n", "HTTP/1.1 200 OK",
       R"({"appVersion":"0.1.0","downloadDir":null,"downloadDirAuto":false,"libraryName":"Ảnh nhà"})", true},
      {"GET", "/api/v1/tags", host + bearer, "HTTP/1.1 200 OK", R"({"tags":[]})", false},
      {"PUT", "/api/v1/status", host + bearer, "HTTP/1.1 404 Not Found", R"({"error":"not found"})", false},
      {"HEAD", "/api/v1/status", host + bearer, "HTTP/1.1 404 Not Found", R"({"error":"not found"})", false},
      {"get", "/api/v1/status", host + bearer, "HTTP/1.1 404 Not Found", R"({"error":"not found"})", false},
      {"get", "/api/v1/status", host, "HTTP/1.1 401 Unauthorized", R"({"error":"not paired or invalid token"})", false},
      {"GET", "/api/v1/ping?x=1", host, "HTTP/1.1 200 OK", R"({"app":"marlun-quarn"})", false},
  };
  for (const Case& c : cases) {
    const Reply r = s.send(request(c.method, c.path, c.headers));
    SCOPED_TRACE(c.method + " " + c.path + " " + c.headers);
    EXPECT_EQ(r.status_line, c.status_line);
    EXPECT_EQ(r.body, c.body);
    // The length is in bytes. The library name in the status rows has letters outside ASCII, which
    // take several bytes each in UTF-8, so a count of characters would come out short. The 204 row
    // expects "0".
    EXPECT_EQ(r.header("Content-Length"), std::to_string(c.body.size()));
    EXPECT_EQ(r.header("Connection"), "close");
    // Expected on refusals and on requests without an Origin too: the answer depends on that
    // header, so a cache must not hand one origin's copy to another.
    EXPECT_EQ(r.header("Vary"), "Origin");
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), c.cors ? std::optional<std::string>(kExtension) : std::nullopt);
    // These three go with each answer that allows the extension, plain GETs and errors included,
    // not just with the answer to OPTIONS.
    if (c.cors) {
      EXPECT_EQ(r.header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
      EXPECT_EQ(r.header("Access-Control-Allow-Headers"), "Authorization, Content-Type");
      EXPECT_EQ(r.header("Access-Control-Max-Age"), "600");
    }
  }
}

// No Origin is sent, so the Host alone decides. The port may be left out, but if given it must be
// this server's, written plainly.
TEST(CollectGate, TheHostMustNameThisServer) {
  Server s;
  const std::string p = std::to_string(s.port());
  struct Case {
    std::string host;
    bool passes;
  };
  for (const Case& c : {Case{"127.0.0.1:" + p, true}, Case{"LOCALHOST:" + p, true}, Case{"localhost", true},
                        Case{"  127.0.0.1  ", true}, Case{"127.0.0.1:" + std::to_string(s.port() + 1), false},
                        Case{"127.0.0.1:0" + p, false}, Case{"127.0.0.1:+" + p, false}, Case{"[::1]:" + p, false},
                        Case{"localhost.:" + p, false}, Case{"127.0.0.2:" + p, false}, Case{"evil.example", false},
                        Case{"127.0.0.1:", false}}) {
    const Reply r = s.send(request("GET", "/api/v1/ping", "Host: " + c.host + "\r\n"));
    EXPECT_EQ(r.status_line, c.passes ? "HTTP/1.1 200 OK" : "HTTP/1.1 403 Forbidden") << c.host;
  }
}

// A head that cannot be parsed gets its 400 or 431 before Host and Origin are looked at: the rows
// with no Host header are not answered 403, and the row with the extension's Origin gets no CORS
// header.
TEST(CollectGate, MalformedHeadsAreAnsweredBeforeAnyCheck) {
  Server s;
  const std::string ext = fmt::format("Origin: {}\r\n", kExtension);
  struct Case {
    std::string raw;
    std::string status_line, body;
  };
  // Two blanks after the method make the request line bad, as does a target without a leading
  // slash. HTTP/1.0 itself is accepted: that row fails on its header, not on its request line.
  // Bytes that are not UTF-8 have an error text of their own. The last row never ends its head, so
  // the size alone must trigger the answer; a server waiting for the blank line would not give it.
  const Case cases[] = {
      {"GET /api/v1/ping HTTP/2\r\nHost: localhost\r\n\r\n", "HTTP/1.1 400 Bad Request",
       R"({"error":"bad request line"})"},
      {"GET  /api/v1/ping HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 400 Bad Request",
       R"({"error":"bad request line"})"},
      {"GET api HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request", R"({"error":"bad request line"})"},
      {"GET /x\r\n\r\n", "HTTP/1.1 400 Bad Request", R"({"error":"bad request line"})"},
      {"GET /api/v1/ping HTTP/1.0\r\nHost: localhost\r\n" + ext + "no colon here\r\n\r\n", "HTTP/1.1 400 Bad Request",
       R"({"error":"bad header"})"},
      {"GET /api/v1/ping HTTP/1.1\r\nHost: \xff\xfe\r\n\r\n", "HTTP/1.1 400 Bad Request", R"({"error":"bad request"})"},
      {"GET /api/v1/ping HTTP/1.1\r\nX: " + std::string(17000, 'a'), "HTTP/1.1 431 Request Header Fields Too Large",
       R"({"error":"request headers too large"})"},
  };
  for (const Case& c : cases) {
    const Reply r = s.send(c.raw);
    // Cut to 60 characters because one row is longer than 17000 and would flood the failure
    // message.
    EXPECT_EQ(r.status_line, c.status_line) << c.raw.substr(0, 60);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), std::nullopt);
  }
  // Names lose their blanks and case, values their blanks.
  EXPECT_EQ(s.send("GET /api/v1/ping HTTP/1.1\r\n HOST :  localhost \r\n\r\n").status_line, "HTTP/1.1 200 OK");
}

// All but the last row are refused on the headers alone, with no body sent. The Origin is the
// extension's and the Host is right, so the status comes from the length and not from an earlier
// check.
TEST(CollectGate, PairingBodiesAreSmallAndSizedByContentLength) {
  Server s;
  const std::string head =
      fmt::format("POST /api/v1/pair HTTP/1.1\r\nHost: localhost:{}\r\nOrigin: {}\r\n", s.port(), kExtension);
  struct Case {
    std::string headers, body;
    std::string status_line;
  };
  // A missing length is 411 even when Transfer-Encoding is given. The run of nines does not fit in
  // 64 bits and counts as malformed, 400, not as too large. 16385 is 16 KiB and one byte, and is
  // 413.
  const Case cases[] = {
      {"Transfer-Encoding: identity\r\n", "", "HTTP/1.1 411 Length Required"},
      {"Content-Length: -1\r\n", "", "HTTP/1.1 400 Bad Request"},
      {"Content-Length: 12abc\r\n", "", "HTTP/1.1 400 Bad Request"},
      {"Content-Length: \r\n", "", "HTTP/1.1 400 Bad Request"},
      {"Content-Length: +\r\n", "", "HTTP/1.1 400 Bad Request"},
      {"Content-Length: 99999999999999999999999\r\n", "", "HTTP/1.1 400 Bad Request"},
      {"Content-Length: 16385\r\n", "", "HTTP/1.1 413 Payload Too Large"},
      {"Content-Length: 5\r\n", "{}", "HTTP/1.1 400 Bad Request"},  // ends early
  };
  for (const Case& c : cases) {
    // Uses the client directly instead of Server::send, because the row whose body ends early
    // needs the sending side closed by hand.
    testing::RawClient client(s.port());
    ASSERT_TRUE(client.send(head + c.headers + "\r\n" + c.body));
    // Tells the server that no more bytes come. In the last row it has 2 of 5 bytes; without this
    // it would go on waiting for the other 3 and the answer would be a timeout instead of 400.
    client.shut_write();
    const Reply r = parse_reply(client.read_all().value_or(""));
    EXPECT_EQ(r.status_line, c.status_line) << c.headers;
  }
  // "+2" is 2, and what comes past the length is not read.
  const Reply ok = s.send(head + "Content-Length: +2\r\n\r\n{}garbage");
  EXPECT_EQ(ok.status_line, "HTTP/1.1 200 OK") << ok.body;
  EXPECT_EQ(ok.header("Access-Control-Allow-Origin"), std::string(kExtension));
}

// The value is matched without regard to case: "100-Continue" here, "100-continue" in the tests
// further down. The body is held back until the interim line has arrived, as a real client would
// do.
TEST(CollectGate, ExpectContinueGetsTheInterimLineOnce) {
  Server s;
  testing::RawClient client(s.port());
  ASSERT_TRUE(
      client.send(fmt::format("POST /api/v1/pair HTTP/1.1\r\nHost: localhost\r\nOrigin: {}\r\nExpect: "
                              "100-Continue\r\nContent-Length: 2\r\n\r\n",
                              kExtension)));
  // The status line is 21 characters, and the two line ends make 25. Reading exactly that many
  // leaves the final answer untouched for the read below.
  EXPECT_EQ(client.read_exactly(25), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(client.send("{}"));
  const std::string raw = client.read_all().value_or("");
  // The rest must begin with the final status, so a second interim line would fail here.
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 200 OK\r\n")) << raw;
}

// Each request carries a foreign Origin, yet the good paths get their page: the embed pages are
// not under the origin check that guards the API.
TEST(CollectGate, EmbedPagesForTheirShapesOnly) {
  Server s;
  const std::string host = fmt::format("Host: localhost:{}\r\n", s.port());
  // player is the address the frame must load; nullopt means that the path has to be answered 404.
  struct Case {
    std::string path;
    std::optional<std::string> player;
  };
  // For YouTube an id of 8 characters passes, while 3 and 21 do not. The start has at most 7
  // digits here: 9999999 passes and 12345678 does not, 0 is left out of the address, and an empty
  // start after a slash is refused. Vimeo takes digits only, 5 pass and 2 do not, and it has no
  // start part. A quote in an id is refused, since the id ends up inside the src attribute. A
  // query is dropped first.
  const Case cases[] = {
      {"/embed/youtube/Ab_9-xYz/42",
       "https://www.youtube-nocookie.com/embed/Ab_9-xYz?autoplay=1&rel=0&playsinline=1&start=42"},
      {"/embed/youtube/Ab_9-xYz/0", "https://www.youtube-nocookie.com/embed/Ab_9-xYz?autoplay=1&rel=0&playsinline=1"},
      {"/embed/youtube/Ab_9-xYz", "https://www.youtube-nocookie.com/embed/Ab_9-xYz?autoplay=1&rel=0&playsinline=1"},
      {"/embed/youtube/Ab_9-xYz/9999999?t=1",
       "https://www.youtube-nocookie.com/embed/Ab_9-xYz?autoplay=1&rel=0&playsinline=1&start=9999999"},
      {"/embed/vimeo/12345", "https://player.vimeo.com/video/12345?dnt=1"},
      {"/embed/youtube/abc", std::nullopt},
      {"/embed/youtube/Ab_9-xYz/", std::nullopt},
      {"/embed/youtube/Ab_9-xYz/12345678", std::nullopt},
      {"/embed/youtube/Ab_9\"xYz", std::nullopt},
      {"/embed/youtube/abcdefghijklmnopqrstu", std::nullopt},
      {"/embed/vimeo/12a45", std::nullopt},
      {"/embed/vimeo/12", std::nullopt},
      {"/embed/vimeo/12345/1", std::nullopt},
      {"/embed/", std::nullopt},
      {"/embed//youtube", std::nullopt},
  };
  for (const Case& c : cases) {
    const Reply r = s.send(request("GET", c.path, host + "Origin: https://evil.example\r\n"));
    SCOPED_TRACE(c.path);
    if (!c.player) {
      EXPECT_EQ(r.status_line, "HTTP/1.1 404 Not Found");
      EXPECT_EQ(r.body, R"({"error":"not found"})");
      continue;
    }
    EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
    // The page is the same whatever the Origin, so unlike the API answers it neither varies by it
    // nor allows one.
    EXPECT_EQ(r.header("Vary"), std::nullopt);
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), std::nullopt);
    EXPECT_EQ(r.header("Content-Security-Policy"),
              "default-src 'none'; style-src 'unsafe-inline'; script-src 'none'; frame-src "
              "https://www.youtube-nocookie.com https://player.vimeo.com; frame-ancestors app://localhost; base-uri "
              "'none'; form-action 'none'");
    // The text around the address pins both of its ends. Without the closing quote, the rows that
    // expect no start would also match an address that goes on with "&start=".
    EXPECT_NE(r.body.find("<iframe src=\"" + *c.player + "\" allow="), std::string::npos) << r.body;
  }
  // A foreign Host finds no page, not a refusal.
  EXPECT_EQ(s.send(request("GET", "/embed/youtube/Ab_9-xYz", "Host: evil.example\r\n")).status_line,
            "HTTP/1.1 404 Not Found");
}

// Walks the whole life of a token in order: ask to pair, read the code, confirm with id and code,
// use the token, revoke it. Each step needs a value from the one before, hence the ASSERTs, which
// stop the test where the chain breaks.
TEST(CollectGate, PairingOverTheWireThenTheTokenWorksUntilRevoked) {
  Server s(false);
  const std::string head = fmt::format("Host: 127.0.0.1:{}\r\nOrigin: {}\r\n", s.port(), kExtension);
  // Content-Length is taken from the body itself, so a changed body needs no other edit.
  auto post = [&](std::string_view path, const std::string& body) {
    return s.send(fmt::format("POST {} HTTP/1.1\r\n{}Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
                              path, head, body.size(), body));
  };
  const Reply started = post("/api/v1/pair", R"({"clientName":"Chrome"})");
  ASSERT_EQ(started.status_line, "HTTP/1.1 200 OK") << started.body;
  auto parsed = json::parse_value(started.body);
  ASSERT_TRUE(parsed);
  const std::string id = parsed->find("pairingId")->as_string();
  ASSERT_EQ(s.host->shown_codes().size(), 1u);
  // The code is read from the fake host, standing for the user who sees it in the application, and
  // not from the answer to the client.
  const std::string code = s.host->shown_codes()[0].code;
  // The id and the code are pasted into the JSON unescaped, which works as long as neither holds a
  // quote or a backslash.
  const Reply done = post("/api/v1/pair/confirm", R"({"pairingId":")" + id + R"(","code":")" + code + R"("})");
  ASSERT_EQ(done.status_line, "HTTP/1.1 200 OK") << done.body;
  const std::string token = json::parse_value(done.body)->find("token")->as_string();

  const std::string status =
      request("GET", "/api/v1/status", fmt::format("Host: localhost\r\nAuthorization: Bearer {}\r\n", token));
  EXPECT_EQ(s.send(status).status_line, "HTTP/1.1 200 OK");
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group and others.
  EXPECT_EQ(testing::mode_of(s.dir / "collect-tokens.json") & 0777, 0600u);
  // Revoking has to reach both the file and the running server: the file is gone, and the very
  // request that was answered 200 is 401 without a restart.
  ASSERT_TRUE(clear_collect_tokens(*s.handle->server()));
  EXPECT_FALSE(std::filesystem::exists(s.dir / "collect-tokens.json"));
  EXPECT_EQ(s.send(status).status_line, "HTTP/1.1 401 Unauthorized");
  // Nothing left to delete is no error.
  EXPECT_TRUE(clear_collect_tokens(*s.handle->server()));
}

// Heads still arriving hold no slot in service: beside 40 of them a ping is
// answered, and each, once finished, is answered in full. Once 32 requests
// are in service (here four paired clients' bodies, eight each), the next
// connection is told busy without CORS even from the extension, and as soon
// as one of the 32 is done the next connection is served again.
TEST(CollectGate, TheThirtyThirdConnectionIsBusyWithoutCors) {
  testing::TempDir dir;
  Threads threads;
  std::vector<std::string> tokens;
  std::vector<TokenEntry> entries;
  for (int i = 0; i < 4; ++i) {
    // Four clients are needed because one client's bodies may hold just eight slots; 4 times 8
    // fills the 32.
    tokens.push_back(fmt::format("tok-client-{}", i));
    entries.push_back(TokenEntry{sha256_hex_of_bytes(tokens.back()), fmt::format("Client {}", i), 1});
  }
  // The file keeps SHA-256 hashes, so the plain tokens stay in the vector for the requests below.
  // It has to exist before the start, which is when the server reads it.
  testing::write_file(dir / "collect-tokens.json", token_file_text(entries));
  auto host = std::make_shared<testing::FakeCollectHost>();
  CollectConfig config = extension_config(dir, false);
  // Left at their defaults, so the numbers in this test follow the server's own bounds and must
  // change with them.
  CollectTimings timings;
  auto started = start_collect_server(config, host, threads, {}, timings);
  ASSERT_TRUE(started);
  const std::string ping = request("GET", "/api/v1/ping", fmt::format("Host: localhost\r\nOrigin: {}\r\n", kExtension));
  std::vector<std::unique_ptr<testing::RawClient>> sending;
  // 40 is more than the 32 slots: if an unfinished head took one, the ping below would be told
  // busy. The request breaks off inside the path, and the later piece completes "/api/v1/ping".
  for (int i = 0; i < 40; ++i) {
    sending.push_back(std::make_unique<testing::RawClient>(started->port()));
    ASSERT_TRUE(sending.back()->send("GET /api/v1/pi"));
  }
  EXPECT_EQ(parse_reply(exchange(started->port(), ping).value_or("")).status_line, "HTTP/1.1 200 OK");
  for (auto& c : sending) {
    ASSERT_TRUE(c->send("ng HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    EXPECT_EQ(parse_reply(c->read_all().value_or("")).status_line, "HTTP/1.1 200 OK");
  }

  std::vector<std::unique_ptr<testing::RawClient>> bodies;
  for (const std::string& token : tokens)
    for (int i = 0; i < 8; ++i) {
      bodies.push_back(std::make_unique<testing::RawClient>(started->port()));
      ASSERT_TRUE(bodies.back()->send(
          fmt::format("POST /api/v1/items/add-from-urls HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer "
                      "{}\r\nExpect: 100-continue\r\nContent-Length: 1000\r\n\r\n",
                      token)));
      // The interim line proves that the server has judged this head and is waiting for its body,
      // so the slot is taken. Without this wait the pings below could arrive before all 32 are
      // counted.
      ASSERT_EQ(bodies.back()->read_exactly(25), "HTTP/1.1 100 Continue\r\n\r\n");
    }
  // Asked three times, since a refused connection must neither take a slot nor free one.
  for (int i = 0; i < 3; ++i) {
    const Reply busy = parse_reply(exchange(started->port(), ping).value_or(""));
    EXPECT_EQ(busy.status_line, "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(busy.body, R"({"error":"busy, try again"})");
    EXPECT_EQ(busy.header("Access-Control-Allow-Origin"), std::nullopt);
  }
  // A thousand blanks fill the declared length but are no JSON, so the request ends with 400 and
  // gives its slot back without adding anything.
  ASSERT_TRUE(bodies[0]->send(std::string(1000, ' ')));
  EXPECT_EQ(parse_reply(bodies[0]->read_all().value_or("")).status_line, "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(parse_reply(exchange(started->port(), ping).value_or("")).status_line, "HTTP/1.1 200 OK");
}

// A program holds the door with heads it never finishes (one byte each).
// They take no slot from the paired extension, whose status and other
// requests are answered at once. Past the bound of unfinished heads, each
// newcomer pushes out the oldest, told it took too long, however young.
TEST(CollectGate, StalledHeadsTakeNoSlotAndOnlyTheOldestGivesWay) {
  testing::TempDir dir;
  Threads threads;
  testing::write_file(dir / "collect-tokens.json",
                      token_file_text({TokenEntry{sha256_hex_of_bytes(kToken), "Chrome", 1}}));
  auto host = std::make_shared<testing::FakeCollectHost>();
  // Makes the host report success for the reveal request, which is then answered with "ok" true.
  host->reveal_answer = true;
  CollectConfig config = extension_config(dir, false);
  CollectTimings timings;
  // The 40 and one request of the extension's on its way.
  timings.max_unfinished = 41;
  auto started = start_collect_server(config, host, threads, {}, timings);
  ASSERT_TRUE(started);
  const std::uint16_t port = started->port();
  std::vector<std::unique_ptr<testing::RawClient>> stalled;
  for (int i = 0; i < 40; ++i) {
    stalled.push_back(std::make_unique<testing::RawClient>(port));
    // A single byte is enough to count as a head under way, and the rest of "GET" can follow
    // later.
    ASSERT_TRUE(stalled.back()->send("G"));
  }
  const std::string paired =
      fmt::format("Host: 127.0.0.1:{}\r\nOrigin: {}\r\nAuthorization: Bearer {}\r\n", port, kExtension, kToken);
  const std::string reveal = R"({"ids":[7]})";
  // One limit of two seconds covers the three requests together. Had they waited for the stalled
  // heads to time out, they would go past it. The steady clock does not jump when the system time
  // is set.
  const auto wall = std::chrono::steady_clock::now();
  // body is just the beginning of the expected answer, so the status row need not repeat the
  // host's other fields.
  struct Ask {
    std::string request;
    std::string body;
  };
  for (const Ask& ask : {
           Ask{request("GET", "/api/v1/status", paired), R"({"appVersion":"0.1.0")"},
           Ask{request("GET", "/api/v1/tags", paired), R"({"tags":[]})"},
           Ask{fmt::format("POST /api/v1/items/reveal HTTP/1.1\r\n{}Content-Length: {}\r\n\r\n{}", paired,
                           reveal.size(), reveal),
               R"({"ok":true})"},
       }) {
    const Reply r = parse_reply(testing::exchange(port, ask.request).value_or(""));
    EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK") << ask.request;
    EXPECT_TRUE(r.body.starts_with(ask.body)) << r.body;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - wall, std::chrono::seconds(2));
  // Shows that the request reached the host with its id, and was not merely answered.
  EXPECT_EQ(host->revealed, std::vector<std::int64_t>{7});
  // Three more heads: the two oldest give way.
  testing::RawClient later1(port), later2(port), later3(port);
  // 40 stalled heads and these three make 43, two over the bound of 41, so exactly stalled[0] and
  // stalled[1] are pushed out.
  ASSERT_TRUE(later1.send("G") && later2.send("G") && later3.send("G"));
  for (int i = 0; i < 2; ++i) {
    const Reply late = parse_reply(stalled[i]->read_all().value_or(""));
    EXPECT_EQ(late.status_line, "HTTP/1.1 408 Request Timeout");
    EXPECT_EQ(late.body, R"({"error":"request timeout"})");
  }
  // The others were kept: finished, they are answered.
  for (std::size_t i = 2; i < stalled.size(); i += 7) {
    // Completes the "G" sent at the beginning. The step of 7 samples indexes 2, 9, 16, 23, 30 and
    // 37, from the oldest survivor to nearly the youngest.
    ASSERT_TRUE(stalled[i]->send("ET /api/v1/ping HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    EXPECT_EQ(parse_reply(stalled[i]->read_all().value_or("")).status_line, "HTTP/1.1 200 OK") << i;
  }
}

// Sixty-four clients send their whole requests at once: 32 of them have
// connected but are not yet read when the other 32 come, each with its
// request. None is cut short as if it had stalled: the later ones are served
// beside the silent ones, which are served in turn. Sent all at once, every
// request is served or told busy, never late.
TEST(CollectGate, SixtyFourWholeRequestsAtOnceAreServedOrBusyNeverLate) {
  testing::TempDir dir;
  Threads threads;
  CollectConfig config = extension_config(dir);
  CollectTimings timings;
  auto started = start_collect_server(config, std::make_shared<testing::FakeCollectHost>(), threads, {}, timings);
  ASSERT_TRUE(started);
  const std::uint16_t port = started->port();
  const std::string status =
      request("GET", "/api/v1/status", fmt::format("Host: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n", port, kToken));
  std::vector<std::unique_ptr<testing::RawClient>> first;
  // These connect and send nothing yet. If a silent connection took a slot, they would fill all 32
  // and the requests below would be told busy.
  for (int i = 0; i < 32; ++i) first.push_back(std::make_unique<testing::RawClient>(port));
  std::map<std::string, int> answers;
  // One after another, each on its own connection. Counting by status line makes a failure print
  // whichever other answers came back, and how many.
  for (int i = 0; i < 32; ++i) ++answers[parse_reply(testing::exchange(port, status).value_or("")).status_line];
  EXPECT_EQ(answers, (std::map<std::string, int>{{"HTTP/1.1 200 OK", 32}}));
  answers.clear();
  // All are sent before any answer is read, so the 32 compete with one another. They come from one
  // client, yet none may be told busy: those beyond its share of slots wait their turn.
  for (auto& c : first) ASSERT_TRUE(c->send(status));
  for (auto& c : first) ++answers[parse_reply(c->read_all().value_or("")).status_line];
  EXPECT_EQ(answers, (std::map<std::string, int>{{"HTTP/1.1 200 OK", 32}}));

  answers.clear();
  std::vector<std::unique_ptr<testing::RawClient>> all;
  for (int i = 0; i < 64; ++i) {
    all.push_back(std::make_unique<testing::RawClient>(port));
    ASSERT_TRUE(all.back()->send(status));
  }
  for (auto& c : all) ++answers[parse_reply(c->read_all().value_or("")).status_line];
  // With 64 at once some may be refused, but no fewer than 32 must be served.
  EXPECT_GE(answers["HTTP/1.1 200 OK"], 32);
  answers.erase("HTTP/1.1 200 OK");
  answers.erase("HTTP/1.1 503 Service Unavailable");
  // The two permitted answers have been erased, so whatever is left, a 408 for one, is wrong. The
  // message is evaluated only on failure, when the map has a first entry to name.
  EXPECT_TRUE(answers.empty()) << answers.begin()->first;
}

// A paired client's bodies, however slow, hold only its share of the slots:
// its next one waits for one of them, nothing of it read (no "100
// Continue"), and is served as soon as one is given back; past the waiting
// bound it is told busy at once (readably, with CORS). Meanwhile another
// client, paired or not, is served, and its own quick reads still are.
TEST(CollectGate, APairedClientHoldsOnlyItsShareOfTheSlots) {
  testing::TempDir dir;
  Threads threads;
  constexpr std::string_view kOther = "tok-other-client";
  testing::write_file(dir / "collect-tokens.json",
                      token_file_text({TokenEntry{sha256_hex_of_bytes(kToken), "Chrome", 1},
                                       TokenEntry{sha256_hex_of_bytes(kOther), "Firefox", 2}}));
  CollectConfig config = extension_config(dir, false);
  CollectTimings timings;
  // Eight bodies in service and two waiting make ten, so the eleventh is the first to be refused.
  timings.max_waiting_per_client = 2;
  auto started = start_collect_server(config, std::make_shared<testing::FakeCollectHost>(), threads, {}, timings);
  ASSERT_TRUE(started);
  const std::uint16_t port = started->port();
  // Just the head, with a promise of 1000 bytes. Each sender keeps its slot until the test chooses
  // to send the body.
  const std::string slow = fmt::format(
      "POST /api/v1/items/add-from-urls HTTP/1.1\r\nHost: localhost\r\nOrigin: {}\r\nAuthorization: Bearer "
      "{}\r\nExpect: 100-continue\r\nContent-Length: 1000\r\n\r\n",
      kExtension, kToken);
  std::vector<std::unique_ptr<testing::RawClient>> holders;
  for (int i = 0; i < 8; ++i) {
    holders.push_back(std::make_unique<testing::RawClient>(port));
    ASSERT_TRUE(holders.back()->send(slow));
    // Judged and counted: its body is awaited.
    ASSERT_EQ(holders.back()->read_exactly(25), "HTTP/1.1 100 Continue\r\n\r\n") << i;
  }
  // The ninth and tenth wait; the eleventh is one too many.
  testing::RawClient ninth(port), tenth(port);
  ASSERT_TRUE(ninth.send(slow) && tenth.send(slow));
  const Reply eleventh = parse_reply(testing::exchange(port, slow).value_or(""));
  EXPECT_EQ(eleventh.status_line, "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(eleventh.body, R"({"error":"busy, try again"})");
  // Unlike the busy answer of a full server, this one names the extension: the head had to be read
  // to know whose share is used up, so the Origin is known as well.
  EXPECT_EQ(eleventh.header("Access-Control-Allow-Origin"), std::string(kExtension));
  // Silence is the proof that it waits: an interim line or a busy answer within 300 ms would make
  // the connection readable.
  EXPECT_FALSE(ninth.readable_within(std::chrono::milliseconds(300)));
  const auto status = [&](std::string_view token) {
    return parse_reply(
               testing::exchange(port, request("GET", "/api/v1/status",
                                               fmt::format("Host: localhost\r\nAuthorization: Bearer {}\r\n", token)))
                   .value_or(""))
        .status_line;
  };
  EXPECT_EQ(status(kOther), "HTTP/1.1 200 OK");
  // This client's share for bodies is full, but a read does not count against it.
  EXPECT_EQ(status(kToken), "HTTP/1.1 200 OK");
  EXPECT_EQ(ping_status(port), "HTTP/1.1 200 OK");
  std::string other_slow = slow;
  // The same request with the other client's token. It gets its interim line at once, so the limit
  // belongs to the client and not to the route.
  other_slow.replace(other_slow.find(kToken), kToken.size(), kOther);
  testing::RawClient other(port);
  ASSERT_TRUE(other.send(other_slow));
  EXPECT_EQ(other.read_exactly(25), "HTTP/1.1 100 Continue\r\n\r\n");
  // A body that ends gives its slot back: to the oldest waiting, then the next.
  ASSERT_TRUE(holders[0]->send(std::string(1000, ' ')));
  EXPECT_EQ(parse_reply(holders[0]->read_all().value_or("")).status_line, "HTTP/1.1 400 Bad Request");
  // The ninth moves up because it came first. One ended body frees one slot, so the tenth must
  // still be silent below.
  EXPECT_EQ(ninth.read_exactly(25), "HTTP/1.1 100 Continue\r\n\r\n");
  EXPECT_FALSE(tenth.readable_within(std::chrono::milliseconds(100)));
  ASSERT_TRUE(holders[1]->send(std::string(1000, ' ')));
  EXPECT_EQ(parse_reply(holders[1]->read_all().value_or("")).status_line, "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(tenth.read_exactly(25), "HTTP/1.1 100 Continue\r\n\r\n");
  // Six of the first holders, the ninth and the tenth make eight again. With the ninth ended and
  // nobody waiting, a new request takes the free place without delay.
  ASSERT_TRUE(ninth.send(std::string(1000, ' ')));
  EXPECT_EQ(parse_reply(ninth.read_all().value_or("")).status_line, "HTTP/1.1 400 Bad Request");
  testing::RawClient again(port);
  ASSERT_TRUE(again.send(slow));
  EXPECT_EQ(again.read_exactly(25), "HTTP/1.1 100 Continue\r\n\r\n");
}

// Nine saves sent at once by one paired client: the ninth waits for one of
// the eight and is saved, none is told busy.
// The extension's server whose host keeps each save, or each read of the
// status, in its worker until the test lets them go; whatever fails, they
// go before the server does.
struct HoldingServer {
  testing::TempDir dir;
  Threads threads;
  std::shared_ptr<testing::FakeCollectHost> host = std::make_shared<testing::FakeCollectHost>();
  std::optional<CollectHandle> started;
  // The holds are set before the server starts, so no request can slip past them. A failed start
  // leaves started empty, which the tests check first.
  HoldingServer(bool saves, bool reads) {
    host->save_into(dir / "downloads");
    host->hold_saves = saves;
    host->hold_reads = reads;
    if (auto s = start_collect_server(extension_config(dir), host, threads)) started.emplace(std::move(*s));
  }
  ~HoldingServer() {
    // Must come before the reset: workers still held by the host would otherwise be stuck while
    // the server is taken down. It lets held reads go as well as saves.
    host->release_saves();
    started.reset();
  }
  HoldingServer(const HoldingServer&) = delete;
  HoldingServer& operator=(const HoldingServer&) = delete;
};

TEST(CollectGate, APairedClientsNinthSaveAtOnceWaitsForOneOfItsEight) {
  HoldingServer server(true, false);
  ASSERT_TRUE(server.started);
  testing::FakeCollectHost* const host = server.host.get();
  const std::uint16_t port = server.started->port();
  const std::string data =
      R"({"dataBase64":"iVBORw0KGgpwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBw","mime":"image/png"})";
  const std::string save = fmt::format(
      "POST /api/v1/items/add-from-data HTTP/1.1\r\nHost: localhost\r\nOrigin: {}\r\nAuthorization: Bearer "
      "{}\r\nContent-Length: {}\r\n\r\n{}",
      kExtension, kToken, data.size(), data);
  std::vector<std::unique_ptr<testing::RawClient>> saves;
  // All nine are sent before any answer is read; waiting for the first would block, because the
  // host holds it.
  for (int i = 0; i < 9; ++i) {
    saves.push_back(std::make_unique<testing::RawClient>(port));
    ASSERT_TRUE(saves.back()->send(save));
  }
  ASSERT_TRUE(host->wait_held_saves(8));
  // Eight being held does not yet show that the ninth is not coming. The pause gives it time to
  // arrive wrongly, and the count must still be 8 afterwards.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(host->held_saves(), 8);
  // Lets the eight finish, after which the ninth gets a slot and runs through without being held.
  host->release_saves();
  std::map<std::string, int> answers;
  for (auto& c : saves) ++answers[parse_reply(c->read_all().value_or("")).status_line];
  EXPECT_EQ(answers, (std::map<std::string, int>{{"HTTP/1.1 200 OK", 9}}));
  EXPECT_EQ(host->added.size(), 9u);
}

// A paired client's reads hold a share of the slots of their own, apart
// from its saves: forty status requests at once wait for the eight of that
// share, none told busy, and a save of the same client meanwhile is served
// at once.
TEST(CollectGate, APairedClientsReadsWaitForTheirShareAndItsSavesGoBeside) {
  HoldingServer server(false, true);
  ASSERT_TRUE(server.started);
  testing::FakeCollectHost* const host = server.host.get();
  const std::uint16_t port = server.started->port();
  const std::string paired =
      fmt::format("Host: localhost\r\nOrigin: {}\r\nAuthorization: Bearer {}\r\n", kExtension, kToken);
  std::vector<std::unique_ptr<testing::RawClient>> reads;
  // Five times the share of eight: 8 are held in the host and 32 wait, which must fit within the
  // default waiting bound.
  for (int i = 0; i < 40; ++i) {
    reads.push_back(std::make_unique<testing::RawClient>(port));
    ASSERT_TRUE(reads.back()->send(request("GET", "/api/v1/status", paired)));
  }
  ASSERT_TRUE(host->wait_held_reads(8));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(host->held_reads(), 8);
  const std::string data =
      R"({"dataBase64":"iVBORw0KGgpwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBw","mime":"image/png"})";
  const std::string save = fmt::format("POST /api/v1/items/add-from-data HTTP/1.1\r\n{}Content-Length: {}\r\n\r\n{}",
                                       paired, data.size(), data);
  // Sent while eight reads are still held, and the test waits for its answer before letting them
  // go. If saves and reads shared one allowance, this would wait behind them.
  EXPECT_EQ(parse_reply(testing::exchange(port, save).value_or("")).status_line, "HTTP/1.1 200 OK");
  // Despite its name this also frees the held reads; the 40 answers below could not arrive
  // otherwise.
  host->release_saves();
  std::map<std::string, int> answers;
  for (auto& c : reads) ++answers[parse_reply(c->read_all().value_or("")).status_line];
  EXPECT_EQ(answers, (std::map<std::string, int>{{"HTTP/1.1 200 OK", 40}}));
}

// A body has the head's time, and a second more for each MiB it declares,
// but never more than the body's own bound: a paired client trickling a
// small body gives its slot back as soon as a slow head would.
TEST(CollectGate, ABodyHasTheHeadsTimeAndASecondPerMib) {
  // Never started: the calculation is given the server for its head_time, which is the one field
  // set here.
  CollectServer server;
  server.head_time = std::chrono::seconds(10);
  constexpr std::uint64_t kMiB = 1024 * 1024;
  struct Case {
    std::uint64_t bytes;
    std::int64_t secs;
  };
  // Whole MiB count, rounded down: one byte short of a MiB adds nothing. 64 MiB give 10 + 64 = 74
  // seconds, 110 MiB reach the bound of 120 exactly, and 300 MiB would give 310 but stay at 120.
  // The largest 64-bit size must also end at the bound and not overflow.
  for (const Case c : {Case{0, 10}, Case{kMiB - 1, 10}, Case{kMiB, 11}, Case{64 * kMiB, 74}, Case{110 * kMiB, 120},
                       Case{300 * kMiB, 120}, Case{UINT64_MAX, 120}})
    EXPECT_EQ(collect_body_time(server, c.bytes, std::chrono::seconds(120)), std::chrono::seconds(c.secs)) << c.bytes;

  testing::TempDir dir;
  Threads threads;
  CollectConfig config = extension_config(dir);
  CollectTimings timings;
  timings.head_time = std::chrono::milliseconds(300);
  // Set so high that it cannot be what ends the request. The 100 bytes declared below are less
  // than a MiB, so the body has 300 ms.
  timings.body_time = std::chrono::hours(1);
  auto started = start_collect_server(config, std::make_shared<testing::FakeCollectHost>(), threads, {}, timings);
  ASSERT_TRUE(started);
  testing::RawClient trickle(started->port());
  // Sends 8 of the 100 bytes; the doubled brace is how fmt writes a single one. The sending side
  // stays open, so time is what ends this request, not an early end of the body.
  ASSERT_TRUE(
      trickle.send(fmt::format("POST /api/v1/items/add-from-urls HTTP/1.1\r\nHost: localhost\r\n"
                               "Authorization: Bearer {}\r\nContent-Length: 100\r\n\r\n{{\"items\"",
                               kToken)));
  const Reply late = parse_reply(trickle.read_all().value_or(""));
  EXPECT_EQ(late.status_line, "HTTP/1.1 408 Request Timeout");
  EXPECT_EQ(late.body, R"({"error":"request timeout"})");
}

TEST(CollectStart, TheTokenFileDecidesWhetherAndWithWhomItStarts) {
  Threads threads;
  auto host = std::make_shared<testing::FakeCollectHost>();
  // Port 0 lets the system choose a free port, so the servers started here, which stay up until
  // the end of the test, do not collide.
  auto start_in = [&](const std::filesystem::path& dir) {
    CollectConfig config;
    config.data_dir = dir;
    config.first_port = 0;
    return start_collect_server(config, host, threads);
  };
  testing::TempDir missing;
  auto a = start_in(missing.path());
  ASSERT_TRUE(a);
  // A missing file is the normal first start: the server runs with no paired clients.
  EXPECT_TRUE(a->server()->tokens.entries().empty());

  testing::TempDir garbled;
  testing::write_file(garbled / "collect-tokens.json", "not json");
  auto b = start_in(garbled.path());
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->server()->tokens.entries().empty());
  // Unreadable content counts as no clients, but the start must leave the file as it was and not
  // write an empty list over it.
  EXPECT_EQ(testing::read_file(garbled / "collect-tokens.json"), "not json");

  testing::TempDir blocked;
  // A directory under the file's name is something that exists but cannot be read as a file. That
  // stops the start, where a missing or garbled file does not.
  std::filesystem::create_directory(blocked / "collect-tokens.json");
  auto c = start_in(blocked.path());
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind, CollectStartError::Kind::StateDir);
  // Only the beginning is compared; the reason after the path is left open.
  EXPECT_TRUE(c.error().text.starts_with("state dir: " + (blocked / "collect-tokens.json").string() + ": "))
      << c.error().text;
}

// A start says where the door listens: an information event with the port,
// which standard error leaves to the application's own start line.
TEST(CollectStart, AStartSaysWhereItListens) {
  Threads threads;
  testing::TempDir dir;
  CollectConfig config;
  config.data_dir = dir.path();
  config.first_port = 0;
  // Has to exist before the start, or the event would be gone before anything collects it.
  marlun::testing::DiagLines lines;
  auto started = start_collect_server(config, std::make_shared<testing::FakeCollectHost>(), threads);
  ASSERT_TRUE(started);
  const std::vector<marlun::testing::DiagLines::Kept> kept = lines.kept();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].level, diag::Level::Info);
  EXPECT_EQ(kept[0].tag, "[collect]");
  // The port is the one actually bound, not the configured 0.
  EXPECT_EQ(kept[0].text, fmt::format("quarn-collect listening on 127.0.0.1 port={}", started->port()));
  EXPECT_EQ(lines.stderr_text(), "");
}

// The text names the range's own first and last ports, as the window
// writes them: a count of 0 tries the first port alone.
TEST(CollectStart, AWholeBusyRangeIsNoFreePortNamingItsLastPort) {
  Threads threads;
  testing::TempDir dir;
  for (const std::uint16_t count : {0, 1, 3}) {
    SCOPED_TRACE(count);
    std::vector<std::unique_ptr<testing::PortBlocker>> held;
    // The range needs neighbouring ports, and the system picks just the first. With 3 and a first
    // port of 40000, 40001 and 40002 must be free too; if one is taken, the search begins again
    // elsewhere, up to 50 times. A count of 0 still holds one port. The type is named in std::max
    // because a 16-bit count and a plain 1 differ in type.
    for (int attempt = 0; attempt < 50 && held.size() < std::max<std::uint16_t>(count, 1); ++attempt) {
      held.clear();
      held.push_back(std::make_unique<testing::PortBlocker>(0));
      while (held.back()->ok() && held.size() < std::max<std::uint16_t>(count, 1))
        held.push_back(
            std::make_unique<testing::PortBlocker>(static_cast<std::uint16_t>(held[0]->port() + held.size())));
      // The blocker that failed is the last one in the list. Dropping them all makes the size 0,
      // so the loop tries again, and after the last attempt the check below finds the list empty.
      if (!held.back()->ok()) held.clear();
    }
    ASSERT_FALSE(held.empty());
    CollectConfig config;
    config.data_dir = dir.path();
    config.first_port = held[0]->port();
    // The count goes in as it is, 0 included, so the server's own reading of 0 is what gets
    // tested.
    config.port_count = count;
    auto started = start_collect_server(config, std::make_shared<testing::FakeCollectHost>(), threads);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text,
              fmt::format("no free port in 127.0.0.1:{}..{}", held[0]->port(), held.back()->port()));
  }
}

}  // namespace
}  // namespace marlun::collect
