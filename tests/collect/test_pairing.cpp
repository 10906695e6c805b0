// Pairing with an injected clock, dice and timers: codes, attempts, expiry,
// the lockout and the token it ends with; the prompt shared by requests that
// wait, and programs that ask in the extension's name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>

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
  struct Timer {
    SteadyTime due;
    std::function<void()> body;
  };

  testing::TempDir dir;
  std::shared_ptr<FakeCollectHost> host = std::make_shared<FakeCollectHost>();
  std::shared_ptr<CollectServer> server = std::make_shared<CollectServer>();
  SteadyTime now{std::chrono::hours(1)};
  std::uint64_t next_draw = 0;  // of the ids and tokens, never repeating
  std::uint32_t next_code = 12345;
  std::vector<Timer> timers;

  Bench() {
    server->host = host;
    server->tokens_path = dir / "data" / "collect-tokens.json";
    server->world.now = [this] { return now; };
    server->world.wall_ms = [] { return std::int64_t{1'700'000'000'000}; };
    // The codes are 012345, 012346, ...; ids and tokens count on.
    server->world.random = [this](std::span<unsigned char> out) -> std::expected<void, std::string> {
      if (out.size() == 4) {
        const std::uint32_t c = next_code++;
        for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(c >> (24 - 8 * i));
        return {};
      }
      const std::uint64_t draw = next_draw++;
      for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>(i < 8 ? draw >> (8 * i) : i);
      return {};
    };
    server->world.after = [this](std::chrono::milliseconds delay, std::function<void()> body) {
      timers.push_back({now + delay, std::move(body)});
    };
  }

  // Runs the timers that are due, earliest first, as the loop would.
  void run_due() {
    for (;;) {
      auto next =
          std::min_element(timers.begin(), timers.end(), [](const Timer& a, const Timer& b) { return a.due < b.due; });
      if (next == timers.end() || next->due > now) return;
      std::function<void()> body = std::move(next->body);
      timers.erase(next);
      body();
    }
  }
  void pass(std::chrono::milliseconds d) {
    now += d;
    run_due();
  }
  std::string prompt_code() {
    auto shown = host->prompt();
    return shown ? shown->code : std::string();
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
  EXPECT_FALSE(b.host->shown_codes()[0].others_asked);
  // The one timer ends the code just after its time.
  ASSERT_EQ(b.timers.size(), 1u);
  EXPECT_EQ(b.timers[0].due - b.now, 120'020ms);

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

// A second request does not take the code off the screen: it waits, the
// prompt now says another program asked, and its own code is shown once the
// first is answered. A code it was never shown is not even compared.
TEST(Pairing, ASecondRequestWaitsForThePromptAndIsWarnedOf) {
  Bench b;
  const std::string first = b.start();
  const std::string second = b.start(R"({"clientName":"Firefox"})");
  ASSERT_EQ(b.host->shown_codes().size(), 2u);
  EXPECT_EQ(b.host->shown_codes()[1].code, "012345");
  EXPECT_TRUE(b.host->shown_codes()[1].others_asked);
  EXPECT_EQ(b.confirm(first, "012345").status, 200);
  EXPECT_EQ(b.host->prompt()->client, "Firefox");
  EXPECT_EQ(b.prompt_code(), "012346");
  EXPECT_TRUE(b.host->prompt()->others_asked);
  EXPECT_EQ(b.confirm(second, "012346").status, 200);
  EXPECT_FALSE(b.host->prompt());

  // Tried before it was shown, even with its own code: never shown, never paired.
  const std::string shown = b.start();
  const std::string waiting = b.start();
  EXPECT_EQ(json::to_text(b.confirm(waiting, "012348").body), R"({"attemptsLeft":4,"error":"wrong code"})");
  EXPECT_EQ(b.confirm(shown, "012347").status, 200);
  EXPECT_FALSE(b.host->prompt());
  EXPECT_EQ(b.confirm(waiting, "012348").status, 403);
  EXPECT_EQ(b.server->token_entries.size(), 3u);
}

// At most eight wait; with eight quiet ones the next is told a pairing is in
// progress, but one that guessed unseen makes room.
TEST(Pairing, EightMayWaitAndAGuesserMakesRoom) {
  Bench b;
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i) ids.push_back(b.start());
  CollectReply ninth = handle_pair_start(*b.server, "{}");
  EXPECT_EQ(ninth.status, 409);
  EXPECT_EQ(json::to_text(ninth.body), R"({"error":"another pairing is in progress"})");
  b.confirm(ids[3], "000000");
  b.start();
  EXPECT_EQ(b.confirm(ids[3], "000000").status, 404);
  EXPECT_EQ(b.confirm(ids[0], "012345").status, 200);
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
  b.pass(20ms);  // already ended: nothing more
  EXPECT_EQ(b.host->closed_count(), 1);

  const std::string second = b.start();
  b.pass(120'019ms);
  EXPECT_EQ(b.host->closed_count(), 1);
  b.pass(1ms);
  EXPECT_EQ(b.host->closed_count(), 2);
  EXPECT_EQ(b.confirm(second, "012346").status, 404);
}

TEST(Pairing, ATimerLeavesANewerPairingAlone) {
  Bench b;
  const std::string first = b.start();
  ASSERT_EQ(b.confirm(first, "012345").status, 200);
  b.now += 1s;
  const std::string second = b.start();
  b.pass(119'020ms);  // the first pairing's time
  EXPECT_EQ(b.server->pairing.pending.size(), 1u);
  EXPECT_EQ(b.prompt_code(), "012346");
  b.pass(1s);
  EXPECT_TRUE(b.server->pairing.pending.empty());
  EXPECT_FALSE(b.host->prompt());
}

// Three shown codes that end unconfirmed in a minute lock pairing for five
// minutes. A request is still taken, but its code is shown only once it has
// waited quietly; a code tried before that is told to wait, as a lockout is.
TEST(Pairing, ThreeFailuresInAMinuteLockPairingForFiveMinutes) {
  Bench b;
  for (int i = 0; i < 3; ++i) {
    const std::string id = b.start();
    for (int k = 0; k < 5; ++k) b.confirm(id, "000000");
    b.now += 10s;
  }
  // The third failure came 10 s ago: 290 s left.
  const std::string guesser = b.start();
  EXPECT_FALSE(b.host->prompt());
  CollectReply r = b.confirm(guesser, "000000");
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(json::to_text(r.body), R"({"error":"too many failed pairings, try again in 290 s","retryAfterSecs":290})");
  EXPECT_EQ(b.confirm(guesser, "000000").status, 404);
  EXPECT_EQ(b.confirm("whatever", "000000").status, 404);

  const std::string quiet = b.start();
  b.pass(1'999ms);
  EXPECT_FALSE(b.host->prompt());
  b.pass(1ms);
  EXPECT_EQ(b.prompt_code(), "012349");
  EXPECT_EQ(b.confirm(quiet, "012349").status, 200);

  b.now += 287s + 500ms;  // 0.5 s left: at least 1
  EXPECT_EQ(b.confirm(b.start(), "000000").body.find("retryAfterSecs")->to_i64(), 1);
  b.now += 500ms;
  b.start();
  EXPECT_EQ(b.prompt_code(), "012351");
}

TEST(Pairing, FailuresOlderThanTheWindowDoNotCount) {
  Bench b;
  for (int i = 0; i < 3; ++i) {
    const std::string id = b.start();
    for (int k = 0; k < 5; ++k) b.confirm(id, "000000");
    b.now += 31s;
  }
  b.start();
  EXPECT_EQ(b.prompt_code(), "012348");
}

// A forger: another program sends the extension's name and five wrong codes,
// again and again, before and while the user pairs. The extension, with the
// code the user reads off the prompt, pairs within seconds; the forger is
// told to wait and gets nothing.
TEST(Pairing, AForgerInALoopDoesNotKeepTheExtensionOut) {
  Bench b;
  std::map<int, int> forger_answers;
  const auto forge = [&] {
    CollectReply started = handle_pair_start(*b.server, R"({"clientName":"Chrome"})");
    ++forger_answers[started.status];
    const json::Value* id = started.body.find("pairingId");
    for (int k = 0; id && k < 5; ++k) ++forger_answers[b.confirm(id->as_string(), "999999").status];
  };
  for (int i = 0; i < 20; ++i) {
    forge();
    b.pass(1ms);
  }
  ASSERT_TRUE(b.server->pairing.locked_until.has_value());
  forger_answers.clear();

  const SteadyTime pressed = b.now;
  const std::string ours = b.start(R"({"clientName":"Chrome"})");
  // The user waits for the code, the forger goes on.
  while (!b.host->prompt() && b.now - pressed < 10s) {
    forge();
    b.pass(10ms);
  }
  const std::string read = b.prompt_code();
  ASSERT_FALSE(read.empty());
  EXPECT_TRUE(b.host->prompt()->others_asked);
  // Typing it takes a few seconds, under the same loop.
  for (int i = 0; i < 500; ++i) {
    forge();
    b.pass(10ms);
  }
  EXPECT_EQ(b.prompt_code(), read);
  CollectReply done = b.confirm(ours, read);
  ASSERT_EQ(done.status, 200) << json::to_text(done.body);
  EXPECT_LT(b.now - pressed, 10s);
  EXPECT_EQ(b.server->token_entries.size(), 1u);
  // Each forged request was taken, and every guess told to wait.
  EXPECT_EQ(forger_answers[409], 0);
  EXPECT_GT(forger_answers[429], 0);
  EXPECT_EQ(forger_answers[403], 0);
}

// A program that asks and then holds its request quietly keeps the prompt
// only for its turn: the extension's request, made meanwhile, is taken and
// shown, and the one that held it gives way.
TEST(Pairing, AHeldRequestGivesWayToTheNextAfterItsTurn) {
  Bench b;
  const std::string held = b.start(R"({"clientName":"Chrome"})");
  b.pass(5s);
  const std::string ours = b.start(R"({"clientName":"Chrome"})");
  EXPECT_EQ(b.prompt_code(), "012345");
  b.pass(9'999ms);
  EXPECT_EQ(b.prompt_code(), "012345");
  b.pass(1ms);
  EXPECT_EQ(b.prompt_code(), "012346");
  EXPECT_TRUE(b.host->prompt()->others_asked);
  EXPECT_EQ(b.confirm(held, "012345").status, 404);
  EXPECT_EQ(b.confirm(ours, "012346").status, 200);
  // Giving way untouched is no failure.
  EXPECT_TRUE(b.server->pairing.failures.empty());
}

// A program that waits like a person before it guesses is shown like one;
// but once pairing is locked each failure holds the next code back, so an
// hour of it allows no more guesses than a lockout that refused everyone
// did: fifteen every five minutes, 180 an hour.
TEST(Pairing, GuessingLikeAPersonIsNoFasterThanALockout) {
  Bench b;
  std::size_t evaluated = 0;
  const SteadyTime began = b.now;
  while (b.now - began < 1h) {
    const SteadyTime asked = b.now;
    const std::string id = b.start();
    // It even sees when its code is on the prompt, and guesses only then;
    // a request whose time ran out first is made again.
    while (b.prompt_code().empty() && b.now - asked < 120s) b.pass(100ms);
    if (b.prompt_code().empty()) continue;
    for (int k = 0; k < 5; ++k) {
      ASSERT_NE(b.confirm(id, "999999").status, 200);
      ++evaluated;
    }
  }
  std::printf("[pairing] a person-paced guesser: %zu guesses compared in an hour\n", evaluated);
  EXPECT_LE(evaluated, 180u);
  EXPECT_TRUE(b.server->token_entries.empty());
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
