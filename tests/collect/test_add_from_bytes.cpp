// The add-from-bytes route through the running server: a length-prefixed
// head, then the file written to disk as it arrives, never held whole; the
// limits judged before the body is read; a body cut short or stalled leaves
// no file behind; a refused client never gets "100 Continue".
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "collect/items.hpp"
#include "collect/server.hpp"
#include "core/base/sha256.hpp"
#include "core/base/threads.hpp"
#include "core/json/value.hpp"
#include "tests/collect/extension_server.hpp"
#include "tests/collect/fake_host.hpp"
#include "tests/support/raw_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::collect {
namespace bytes_route {

struct Answer {
  int status = 0;
  std::string raw;
  json::Value body;
};

Answer parse(const std::string& raw) {
  Answer a;
  a.raw = raw;
  // An interim answer, when there was one, stands before the final one.
  std::string_view last = raw;
  if (last.starts_with("HTTP/1.1 100 Continue\r\n\r\n")) last.remove_prefix(25);
  if (last.size() > 12) a.status = std::stoi(std::string(last.substr(9, 3)));
  const std::size_t end = last.find("\r\n\r\n");
  if (end != std::string_view::npos)
    if (auto v = json::parse_value(last.substr(end + 4))) a.body = std::move(*v);
  return a;
}

std::string framed(std::string_view head, std::string_view file) {
  const auto n = static_cast<std::uint32_t>(head.size());
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                  static_cast<char>(n)};
  return out.append(head).append(file);
}

// A file of `n` bytes that begins as a JPEG does, with bytes that differ.
std::string jpeg_of(std::size_t n) {
  std::string out("\xFF\xD8\xFF\xE0", 4);
  for (std::size_t i = out.size(); i < n; ++i) out.push_back(static_cast<char>((i * 131 + i / 977) & 0xFF));
  return out;
}

struct Server {
  testing::TempDir dir;
  Threads threads;
  std::shared_ptr<testing::FakeCollectHost> host = std::make_shared<testing::FakeCollectHost>();
  std::optional<CollectHandle> handle;
  std::filesystem::path downloads = dir / "Tải về";

  explicit Server(std::uint64_t max_file_bytes = 314'572'800,
                  std::chrono::milliseconds body_time = std::chrono::milliseconds(20'000),
                  std::chrono::milliseconds head_time = std::chrono::milliseconds(10'000)) {
    host->save_into(downloads);
    CollectConfig config = extension_config(dir);
    config.port_count = 1;
    config.max_file_bytes = max_file_bytes;
    CollectTimings timings;
    timings.body_time = body_time;
    timings.head_time = head_time;
    auto started = start_collect_server(config, host, threads, {}, timings);
    EXPECT_TRUE(started) << started.error().text;
    if (started) handle.emplace(std::move(*started));
  }
  std::string head(std::string_view extra, std::optional<std::uint64_t> length, std::string_view token = kToken) const {
    std::string out = fmt::format(
        "POST /api/v1/items/add-from-bytes HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: {}\r\n"
        "Authorization: Bearer {}\r\n{}",
        handle->port(), kExtension, token, extra);
    if (length) out += fmt::format("Content-Length: {}\r\n", *length);
    return out + "\r\n";
  }
  Answer post(std::string_view body, std::string_view extra = "") {
    return parse(testing::exchange(handle->port(), head(extra, body.size()) + std::string(body)).value_or(""));
  }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(downloads)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::uint64_t in_flight() const { return handle->server()->fetch.in_flight_bytes->load(); }
};

std::string text_of(const json::Value& v) { return json::to_json(v); }

TEST(CollectBytes, AFileLargerThanTheWindowIsStreamedToDiskWithItsHead) {
  Server s;
  const std::string file = jpeg_of(3 * 1024 * 1024 + 17);
  const std::string head =
      R"({"mime":"Image/JPEG; q=1","title":"Chợ đêm","sourceUrl":"https://img.example/a.jpg","tags":["x"],"rating":4})";
  const std::string body = framed(head, file);
  // The client waits for the interim answer before it sends a byte of the body.
  testing::RawClient c(s.handle->port());
  ASSERT_TRUE(c.send(s.head("Expect: 100-Continue\r\n", body.size())));
  EXPECT_EQ(c.read_exactly(25), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(c.send(body));
  const Answer a = parse(c.read_all().value_or(""));
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(text_of(a.body), R"({"duplicates":0,"failed":0,"results":[{"fileName":"Chợ đêm.jpg","id":101,"ok":true,)"
                             R"("url":"https://img.example/a.jpg"}],"saved":1})");
  EXPECT_EQ(s.files(), std::vector<std::string>{"Chợ đêm.jpg"});
  EXPECT_EQ(testing::read_file(s.downloads / "Chợ đêm.jpg"), file);
  ASSERT_EQ(s.host->added.size(), 1u);
  EXPECT_EQ(s.host->added[0].second.tags, std::vector<std::string>{"x"});
  EXPECT_EQ(s.host->added[0].second.rating, std::optional<std::uint8_t>(4));
  EXPECT_EQ(s.in_flight(), 0u);

  // Again: the library knows it, the new copy goes.
  s.host->duplicate_of_url = "img.example";
  const Answer again = s.post(body);
  EXPECT_EQ(text_of(again.body), R"({"duplicates":1,"failed":0,"results":[{"duplicate":true,"id":7,"ok":true,)"
                                 R"("url":"https://img.example/a.jpg"}],"saved":0})");
  EXPECT_EQ(s.files(), std::vector<std::string>{"Chợ đêm.jpg"});
}

TEST(CollectBytes, TheLengthsAndTheHeadAreJudgedAsTheRouteSays) {
  Server s(/*max_file_bytes=*/1000);
  const std::string jpg = jpeg_of(10);
  const std::string big_head = R"({"mime":"image/jpeg","note":")" + std::string(262'144 - 31, 'n') + R"("})";
  ASSERT_EQ(big_head.size(), 262'144u);
  struct Case {
    std::string name;
    std::string body;
    std::string extra;
    int status;
    std::string reply;  // "" for a saved file
  };
  const std::vector<Case> cases = {
      {"head length 0", framed("", jpg), "", 400, R"({"error":"bad head length"})"},
      {"largest head", framed(big_head, "\xFF"), "", 200, ""},
      {"head past the bound", framed(big_head + " ", "\xFF"), "", 400, R"({"error":"bad head length"})"},
      {"no file byte", framed(R"({"mime":"image/png"})", ""), "", 400, R"({"error":"bad head length"})"},
      {"no head", "ab", "", 400, R"({"error":"missing head"})"},
      {"empty", "", "", 400, R"({"error":"missing head"})"},
      {"head cut", framed(R"({"mime":"image/png"})", "").substr(0, 10), "", 400, R"({"error":"bad head length"})"},
      {"not a picture", framed(R"({"mime":"application/octet-stream"})", jpg), "", 415,
       R"({"error":"not an image or video"})"},
      {"array head", framed(R"(["image/png"])", jpg), "", 400,
       R"({"error":"bad JSON: invalid type: sequence, expected struct BytesHead at line 1 column 0"})"},
      {"head repeats a key", framed(R"({"mime":"image/png","mime":"image/png"})", jpg), "", 400,
       R"({"error":"bad JSON: duplicate field `mime` at line 1 column 26"})"},
      {"rating 6", framed(R"({"mime":"image/png","rating":6})", jpg), "", 400, R"({"error":"rating must be 0..5"})"},
      {"file past the limit", framed(R"({"mime":"image/png"})", std::string(1001, 'x')), "", 413,
       R"x({"error":"file too large (limit 1000 bytes)"})x"},
      {"chunked", framed(R"({"mime":"image/png"})", jpg), "Transfer-Encoding: chunked\r\n", 411,
       R"({"error":"chunked bodies are not supported"})"},
  };
  for (const Case& c : cases) {
    const Answer a = s.post(c.body, c.extra);
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.raw;
    if (!c.reply.empty()) {
      EXPECT_EQ(text_of(a.body), c.reply) << c.name;
    }
  }
  // Only the largest head saved its one byte, as "video" with the type's extension.
  EXPECT_EQ(s.files(), std::vector<std::string>{"video.jpg"});
  EXPECT_EQ(s.in_flight(), 0u);

  struct LengthCase {
    std::string name;
    std::optional<std::string> length;
    int status;
    std::string reply;
  };
  const std::vector<LengthCase> lengths = {
      {"missing", std::nullopt, 411, R"({"error":"Content-Length required"})"},
      {"empty", "", 411, R"({"error":"Content-Length required"})"},
      {"plus alone", "+", 411, R"({"error":"Content-Length required"})"},
      {"minus", "-5", 411, R"({"error":"Content-Length required"})"},
      {"beyond 64 bits", "18446744073709551616", 411, R"({"error":"Content-Length required"})"},
      {"past file and head", "263149", 413, R"x({"error":"file too large (limit 1000 bytes)"})x"},
      {"zero", "+0", 400, R"({"error":"missing head"})"},
  };
  for (const LengthCase& c : lengths) {
    std::string head = fmt::format(
        "POST /api/v1/items/add-from-bytes HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: {}\r\n"
        "Authorization: Bearer {}\r\n",
        s.handle->port(), kExtension, kToken);
    if (c.length) head += fmt::format("Content-Length: {}\r\n", *c.length);
    const Answer a = parse(testing::exchange(s.handle->port(), head + "\r\n").value_or(""));
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.raw;
    EXPECT_EQ(text_of(a.body), c.reply) << c.name;
  }
}

TEST(CollectBytes, ARefusedRequestGetsItsAnswerWithoutAnInterimOne) {
  Server s(/*max_file_bytes=*/1000);
  struct Case {
    std::string name;
    std::string token;
    std::uint64_t length;
    std::function<void()> arrange;
    int status;
  };
  const std::vector<Case> cases = {
      {"bad token", "tok-wrong", 100, [] {}, 401},
      {"too large", std::string(kToken), 400'000, [] {}, 413},
      {"no folder", std::string(kToken), 100, [&] { s.host->download_dir.reset(); }, 409},
      {"budget spent", std::string(kToken), 100,
       [&] {
         s.host->save_into(s.downloads);
         s.handle->server()->fetch.in_flight_budget = 50;
       },
       503},
  };
  for (const Case& c : cases) {
    c.arrange();
    // The body is never sent: the answer must come without it.
    testing::RawClient client(s.handle->port());
    ASSERT_TRUE(client.send(s.head("Expect: 100-continue\r\n", c.length, c.token)));
    const std::string raw = client.read_all().value_or("");
    EXPECT_FALSE(raw.starts_with("HTTP/1.1 100")) << c.name << ": " << raw;
    EXPECT_EQ(parse(raw).status, c.status) << c.name << ": " << raw;
  }
  EXPECT_EQ(s.in_flight(), 0u);
  EXPECT_TRUE(s.files().empty());
}

TEST(CollectBytes, ABodyCutShortOrStalledLeavesNoFile) {
  Server s(314'572'800, std::chrono::milliseconds(400));
  const std::string body = framed(R"({"mime":"video/mp4","name":"clip"})", jpeg_of(200'000));
  struct Case {
    std::string name;
    bool close_early;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"cut", true, "download failed: body ended early"},
      {"stalled", false, "download failed: request body timeout"},
  };
  for (const Case& c : cases) {
    testing::RawClient client(s.handle->port());
    ASSERT_TRUE(client.send(s.head("", body.size())));
    ASSERT_TRUE(client.send(std::string_view(body).substr(0, 150'000)));
    if (c.close_early) client.shut_write();
    const Answer a = parse(client.read_all().value_or(""));
    ASSERT_EQ(a.status, 200) << c.name << ": " << a.raw;
    EXPECT_EQ(text_of(a.body), fmt::format(R"({{"duplicates":0,"failed":1,"results":[{{"error":"{}","ok":false,)"
                                           R"("url":""}}],"saved":0}})",
                                           c.error))
        << c.name;
    EXPECT_TRUE(s.files().empty()) << c.name;
  }
  // A head that stalls is answered too, and nothing was reserved past the request.
  testing::RawClient client(s.handle->port());
  ASSERT_TRUE(client.send(s.head("", body.size())));
  ASSERT_TRUE(client.send(std::string_view(body).substr(0, 10)));
  EXPECT_EQ(text_of(parse(client.read_all().value_or("")).body), R"({"error":"body ended early"})");
  EXPECT_EQ(s.in_flight(), 0u);
  EXPECT_TRUE(s.host->added.empty());
}

TEST(CollectBytes, AFileForAFolderTheHostRefusesIsNeverWritten) {
  Server s;
  s.host->locked_folders = {3};
  const std::string body =
      framed(R"({"mime":"image/jpeg","sourceUrl":"https://img.example/a.jpg","vfolderIds":[3]})", jpeg_of(1000));
  testing::RawClient client(s.handle->port());
  ASSERT_TRUE(client.send(s.head("", body.size()) + body));
  const Answer a = parse(client.read_all().value_or(""));
  EXPECT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(text_of(a.body), R"({"duplicates":0,"failed":1,"results":[{"error":"folder is locked","ok":false,)"
                             R"("url":"https://img.example/a.jpg"}],"saved":0})");
  EXPECT_TRUE(s.files().empty());
  EXPECT_TRUE(s.host->added.empty());
  EXPECT_EQ(s.in_flight(), 0u);
}

// However long a body may take at most, a small one that stalls has the
// head's time and a second per MiB: it cannot keep its slot for minutes.
TEST(CollectBytes, AStalledSmallBodyHasTheHeadsTime) {
  Server s(314'572'800, std::chrono::hours(1), std::chrono::milliseconds(300));
  const std::string body = framed(R"({"mime":"video/mp4","name":"clip"})", jpeg_of(200'000));
  testing::RawClient client(s.handle->port());
  ASSERT_TRUE(client.send(s.head("", body.size())));
  ASSERT_TRUE(client.send(std::string_view(body).substr(0, 150'000)));
  const Answer a = parse(client.read_all().value_or(""));
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.body.find("results")->as_array()[0].find("error")->as_string(), "download failed: request body timeout");
  EXPECT_TRUE(s.files().empty());
}

// The whole body's time is the body's own and a second per full 10 MiB,
// however short the head's: 130 s for 100 MiB.
TEST(CollectBytes, TheBodysTimeGrowsASecondPerFullTenMib) {
  CollectServer server;
  server.head_time = std::chrono::seconds(10);
  constexpr std::uint64_t kTenMiB = 10'485'760;
  struct Case {
    std::uint64_t bytes;
    std::int64_t secs;
  };
  for (const Case c : {Case{0, 120}, Case{kTenMiB - 1, 120}, Case{kTenMiB, 121}, Case{100 * 1024 * 1024, 130},
                       Case{314'572'800 + 4 + 65'536, 150}})
    EXPECT_EQ(add_from_bytes_time(server, c.bytes), std::chrono::seconds(c.secs)) << c.bytes;
}

// A body that keeps coming, however slowly, has the whole of that time: sent
// in pieces for longer than the head's time, it is saved; one that stops is
// cut off the head's time after its last bytes.
TEST(CollectBytes, ABodyThatKeepsComingHasTheWholeTime) {
  Server s(314'572'800, std::chrono::milliseconds(20'000), std::chrono::milliseconds(400));
  const std::string body = framed(R"({"mime":"video/mp4","name":"slow"})", jpeg_of(64'000));
  testing::RawClient client(s.handle->port());
  ASSERT_TRUE(client.send(s.head("", body.size())));
  const auto began = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < body.size(); at += 8'000) {
    ASSERT_TRUE(client.send(std::string_view(body).substr(at, 8'000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  const Answer a = parse(client.read_all().value_or(""));
  EXPECT_GT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1'000));
  ASSERT_EQ(a.status, 200) << a.raw;
  EXPECT_EQ(a.body.find("saved")->to_i64(), 1) << a.raw;
  EXPECT_EQ(s.files().size(), 1u);
}

TEST(CollectBytes, StoppingTheServerEndsAStreamingRequest) {
  Server s;
  const std::string body = framed(R"({"mime":"image/jpeg"})", jpeg_of(100'000));
  testing::RawClient client(s.handle->port());
  ASSERT_TRUE(client.send(s.head("", body.size())));
  ASSERT_TRUE(client.send(std::string_view(body).substr(0, 50'000)));
  // Wait until the worker holds the request, then stop under it.
  for (int i = 0; i < 200 && s.in_flight() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(s.in_flight(), 0u);
  s.handle->stop();
  // The worker wakes to the stop, removes its working file and lets go of its bytes.
  for (int i = 0; i < 300 && s.in_flight() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(s.in_flight(), 0u);
  EXPECT_TRUE(s.files().empty());
}

}  // namespace bytes_route
}  // namespace marlun::collect
