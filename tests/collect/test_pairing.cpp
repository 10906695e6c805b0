// Pairing with an injected clock, dice and timer: codes, attempts, expiry,
// the lockout and the token it ends with.
#include <gtest/gtest.h>

#include "collect/pairing.hpp"
#include "collect/server.hpp"
#include "core/base/sha256.hpp"
#include "core/json/value.hpp"
#include "tests/collect/fake_host.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::collect {
namespace {

using namespace std::chrono_literals;
using testing::FakeCollectHost;

struct Bench {
  testing::TempDir dir;
  std::shared_ptr<FakeCollectHost> host = std::make_shared<FakeCollectHost>();
  std::shared_ptr<CollectServer> server = std::make_shared<CollectServer>();
  SteadyTime now{std::chrono::hours(1)};
  unsigned char next_byte = 0;  // of the ids and tokens, never repeating
  std::vector<std::function<void()>> timers;

  Bench() {
    server->host = host;
    server->tokens_path = dir / "data" / "collect-tokens.json";
    server->world.now = [this] { return now; };
    server->world.wall_ms = [] { return std::int64_t{1'700'000'000'000}; };
    // Every code is 0x00003039, 12345; ids and tokens count on.
    server->world.random = [this](std::span<unsigned char> out) -> std::expected<void, std::string> {
      static constexpr unsigned char kCode[] = {0x00, 0x00, 0x30, 0x39};
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = out.size() == 4 ? kCode[i] : next_byte++;
      return {};
    };
    server->world.after = [this](std::chrono::milliseconds delay, std::function<void()> body) {
      EXPECT_EQ(delay, 120'020ms);
      timers.push_back(std::move(body));
    };
  }

  json::Value json_of(const CollectReply& r) { return r.body; }
  // A started pairing's id.
  std::string start(std::string_view body = R"({"clientName":"Chrome"})") {
    CollectReply r = handle_pair_start(*server, body);
    EXPECT_EQ(r.status, 200) << json::to_text(r.body);
    const json::Value* id = r.body.find("pairingId");
    return id ? id->as_string() : std::string();
  }
  CollectReply confirm(std::string_view id, std::string_view code) {
    return handle_pair_confirm(
        *server, json::to_text(json::Value::object({{"pairingId", json::Value(id)}, {"code", json::Value(code)}})));
  }
};

TEST(Pairing, StartShowsTheCodeAndConfirmGivesATokenWhoseHashIsKept) {
  Bench b;
  CollectReply started = handle_pair_start(*b.server, R"({"clientName":"Chrome on Linux"})");
  ASSERT_EQ(started.status, 200);
  EXPECT_EQ(started.body.find("expiresInSecs")->to_i64(), 120);
  const std::string id = started.body.find("pairingId")->as_string();
  EXPECT_EQ(id.size(), 22u);
  ASSERT_EQ(b.host->shown_codes().size(), 1u);
  EXPECT_EQ(b.host->shown_codes()[0].client, "Chrome on Linux");
  EXPECT_EQ(b.host->shown_codes()[0].code, "012345");

  CollectReply done = b.confirm(id, "  012345\t");
  ASSERT_EQ(done.status, 200) << json::to_text(done.body);
  EXPECT_EQ(json::to_text(done.body).find("\"clientName\":\"Chrome on Linux\",\"token\":"), 1u);
  const std::string token = done.body.find("token")->as_string();
  EXPECT_EQ(token.size(), 43u);
  EXPECT_EQ(b.host->closed_count(), 1);
  ASSERT_EQ(b.server->token_entries.size(), 1u);
  EXPECT_EQ(b.server->token_entries[0].hash, sha256_hex_of_bytes(token));
  const std::string file = testing::read_file(b.server->tokens_path);
  EXPECT_NE(file.find(sha256_hex_of_bytes(token)), std::string::npos);
  EXPECT_EQ(file.find(token), std::string::npos);
  // Used up: the same code again finds no pairing.
  EXPECT_EQ(b.confirm(id, "012345").status, 404);
}

TEST(Pairing, OnlyOnePairingWaitsAtATime) {
  Bench b;
  const std::string id = b.start();
  CollectReply second = handle_pair_start(*b.server, "{}");
  EXPECT_EQ(second.status, 409);
  EXPECT_EQ(json::to_text(second.body), R"({"error":"another pairing is in progress"})");
  EXPECT_EQ(b.confirm(id, "012345").status, 200);
}

TEST(Pairing, BodiesThatAreNotTheRecordAreBadJson) {
  Bench b;
  struct Case {
    std::string_view body;
    std::string_view error;
  };
  for (const Case c : {
           Case{"", "bad JSON: "},
           Case{"[1]", "bad JSON: invalid type: integer `1`, expected a string"},
           Case{"\"x\"", "bad JSON: invalid type: string \"x\", expected struct PairBody"},
           Case{R"({"clientName":"a","clientName":"b"})", "bad JSON: duplicate field `clientName` at line 1 column"},
       }) {
    CollectReply r = handle_pair_start(*b.server, c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_TRUE(r.body.find("error")->as_string().starts_with(c.error)) << r.body.find("error")->as_string();
  }
  const std::string id = b.start();
  // The code is text: a number would lose its leading zeros.
  CollectReply numeric = handle_pair_confirm(*b.server, R"({"pairingId":")" + id + R"(","code":12345})");
  EXPECT_EQ(numeric.status, 400);
  EXPECT_TRUE(numeric.body.find("error")->as_string().starts_with("bad JSON: invalid type: integer `12345`"));
  CollectReply missing = handle_pair_confirm(*b.server, R"({"pairingId":"x"})");
  EXPECT_TRUE(missing.body.find("error")->as_string().starts_with("bad JSON: missing field `code`"));
}

TEST(Pairing, ClientNamesAreCleaned) {
  struct Case {
    std::string_view given;
    std::string_view kept;
  };
  const std::string hundred(100, 'x');
  for (const Case c : {
           Case{"", "Tiện ích trình duyệt"},
           Case{"    ", "Tiện ích trình duyệt"},
           Case{"\x01\x02\x1f\x7f", "Tiện ích trình duyệt"},
           Case{"Ch\trome\n on\r Linux", "Chrome on Linux"},
           Case{"  Firefox  ", "Firefox"},
           Case{"\u202Eevil\u2066\u2069 name\u202A", "evil name"},
           Case{"a\u0085b\u009fc", "abc"},
           Case{hundred, std::string_view(hundred).substr(0, 64)},
           Case{"Trình duyệt Cốc Cốc", "Trình duyệt Cốc Cốc"},
       })
    EXPECT_EQ(clean_client_name(c.given), c.kept) << c.given;
}

TEST(Pairing, FourWrongCodesLeaveAttemptsAndTheFifthCancels) {
  Bench b;
  const std::string id = b.start();
  for (std::int64_t left : {4, 3, 2, 1}) {
    CollectReply r = b.confirm(id, "999999");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(json::to_text(r.body), R"({"attemptsLeft":)" + std::to_string(left) + R"(,"error":"wrong code"})");
  }
  CollectReply fifth = b.confirm(id, "999999");
  EXPECT_EQ(json::to_text(fifth.body), R"({"error":"wrong code 5 times, pairing cancelled"})");
  EXPECT_EQ(b.host->closed_count(), 1);
  EXPECT_EQ(b.confirm(id, "012345").status, 404);
  EXPECT_TRUE(b.server->token_entries.empty());
}

TEST(Pairing, AnIdThatDiffersInCaseOrLengthIsNoPairingAndNoFailure) {
  Bench b;
  const std::string id = b.start();
  std::string other_case = id;
  for (char& c : other_case)
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
      break;
    }
  ASSERT_NE(other_case, id);
  for (const std::string& wrong : {other_case, id.substr(0, 21), id + "A", std::string()})
    EXPECT_EQ(json::to_text(b.confirm(wrong, "012345").body),
              R"j({"error":"no such pairing (finished, expired or cancelled)"})j");
  EXPECT_TRUE(b.server->pairing.failures.empty());
  EXPECT_EQ(b.confirm(id, "012345").status, 200);
}

TEST(Pairing, AnExpiredCodeIsGoneAndTheTimerEndsItToo) {
  Bench b;
  const std::string id = b.start();
  b.now += 120s;
  // Before the timer: the code has expired and says so.
  EXPECT_EQ(json::to_text(b.confirm(id, "012345").body), R"({"error":"the code expired, press Connect again"})");
  EXPECT_EQ(b.host->closed_count(), 1);
  EXPECT_EQ(b.confirm(id, "012345").status, 404);
  ASSERT_EQ(b.timers.size(), 1u);
  b.timers[0]();  // already ended: nothing more
  EXPECT_EQ(b.host->closed_count(), 1);

  const std::string second = b.start();
  b.now += 120'020ms;
  b.timers[1]();
  EXPECT_EQ(b.host->closed_count(), 2);
  EXPECT_EQ(b.confirm(second, "012345").status, 404);
}

TEST(Pairing, ATimerLeavesANewerPairingAlone) {
  Bench b;
  const std::string first = b.start();
  ASSERT_EQ(b.confirm(first, "012345").status, 200);
  const std::string second = b.start();
  b.now += 121s;
  b.timers[0]();  // the first pairing's timer
  EXPECT_TRUE(b.server->pairing.pending.has_value());
  b.timers[1]();
  EXPECT_FALSE(b.server->pairing.pending.has_value());
}

TEST(Pairing, ThreeFailuresInAMinuteLockPairingForFiveMinutes) {
  Bench b;
  for (int i = 0; i < 3; ++i) {
    const std::string id = b.start();
    for (int k = 0; k < 5; ++k) b.confirm(id, "000000");
    b.now += 10s;
  }
  // The third failure came 10 s ago: 290 s left.
  CollectReply r = handle_pair_start(*b.server, "{}");
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(json::to_text(r.body), R"({"error":"too many failed pairings, try again in 290 s","retryAfterSecs":290})");
  EXPECT_EQ(b.confirm("whatever", "000000").status, 429);
  b.now += 289s + 500ms;  // 0.5 s left: at least 1
  EXPECT_EQ(handle_pair_start(*b.server, "{}").body.find("retryAfterSecs")->to_i64(), 1);
  b.now += 500ms;
  b.start();
}

TEST(Pairing, FailuresOlderThanTheWindowDoNotCount) {
  Bench b;
  for (int i = 0; i < 3; ++i) {
    const std::string id = b.start();
    for (int k = 0; k < 5; ++k) b.confirm(id, "000000");
    b.now += 31s;
  }
  EXPECT_EQ(handle_pair_start(*b.server, "{}").status, 200);
}

TEST(Pairing, ATokenFileThatCannotBeWrittenGivesNoTokenAndFreesPairing) {
  Bench b;
  testing::write_file(b.dir / "data", "a file where the folder should be");
  const std::string id = b.start();
  CollectReply r = b.confirm(id, "012345");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body.find("token"), nullptr);
  EXPECT_TRUE(r.body.find("error")->as_string().starts_with((b.dir / "data").string() + ": "));
  EXPECT_TRUE(b.server->token_entries.empty());
  b.start();
}

}  // namespace
}  // namespace marlun::collect
