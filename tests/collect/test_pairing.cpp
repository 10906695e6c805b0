// Pairing with an injected clock, dice and timers: codes, attempts, expiry,
// the lockout and the token it ends with; the prompt shared by requests that
// wait, and programs that ask in the extension's name.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "collect/pairing.hpp"
#include "collect/server.hpp"
#include "core/base/sha256.hpp"
#include "core/json/value.hpp"
#include "platform/os/socket_peer.hpp"
#include "tests/collect/askers.hpp"
#include "tests/collect/fake_host.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::collect {
namespace {

using namespace std::chrono_literals;
using testing::FakeCollectHost;

// A program of this account that cannot be seen.
platform::PeerProgram unseen() {
  platform::PeerProgram p;
  p.account = platform::PeerProgram::Account::Own;
  p.uid = 1000;
  p.identity = std::string(platform::kUnseenProgram);
  return p;
}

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
    server->tokens.reset(dir / "data" / "collect-tokens.json");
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
    if (auto shown = host->prompt()) first_shown.try_emplace(shown->code, now);
  }

  // The requests taken through ask(), by code, and when each code was first
  // seen on the prompt (as pass() looks).
  std::map<std::string, SteadyTime> taken;
  std::map<std::string, SteadyTime> first_shown;
  CollectReply ask(const platform::PeerProgram& asker, std::string_view body = R"({"clientName":"Chrome"})") {
    const std::string code = fmt::format("{:06}", next_code);
    CollectReply r = handle_pair_start(*server, body, asker);
    if (r.status == 200) taken.emplace(code, now);
    if (auto shown = host->prompt()) first_shown.try_emplace(shown->code, now);
    return r;
  }
  // Requests taken whose code was not up within `most` (or is not yet, `most` on).
  std::vector<std::string> taken_but_not_shown(std::chrono::milliseconds most) {
    std::vector<std::string> late;
    for (const auto& [code, asked] : taken) {
      auto shown = first_shown.find(code);
      if (shown == first_shown.end() ? now - asked > most : shown->second - asked > most) late.push_back(code);
    }
    return late;
  }
  std::string prompt_code() {
    auto shown = host->prompt();
    return shown ? shown->code : std::string();
  }
  std::string prompt_program() {
    auto shown = host->prompt();
    return shown ? shown->asker.path : std::string();
  }
  // Programs that have had a pairing fail.
  std::size_t failed_programs() {
    std::size_t n = 0;
    for (const auto& [program, r] : server->pairing.programs) n += r.last_failure ? 1 : 0;
    return n;
  }
  std::string prompt_asker() {
    auto shown = host->prompt();
    return shown ? shown->asker.identity : std::string();
  }
  // Steps of `step` until the prompt shows a code of `program` (as its path
  // or its identity tells), at most `most`.
  bool until_shown(std::string_view program, std::chrono::milliseconds most, std::chrono::milliseconds step = 100ms,
                   const std::function<void()>& meanwhile = {}) {
    const SteadyTime began = now;
    const auto shown = [&] { return prompt_program() == program || prompt_asker() == program; };
    while (!shown() && now - began < most) {
      if (meanwhile) meanwhile();
      pass(step);
    }
    return shown();
  }

  json::Value json_of(const CollectReply& r) { return r.body; }
  // A started pairing's id.
  std::string start(std::string_view body = R"({"clientName":"Chrome"})", std::string_view program = kBrowser) {
    return start_as(own_program(program), body);
  }
  std::string start_as(const platform::PeerProgram& asker, std::string_view body = R"({"clientName":"Chrome"})") {
    CollectReply r = handle_pair_start(*server, body, asker);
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
  CollectReply started = handle_pair_start(*b.server, R"({"clientName":"Chrome on Linux"})", own_program(kBrowser));
  ASSERT_EQ(started.status, 200);
  EXPECT_EQ(started.body.find("expiresInSecs")->to_i64(), 120);
  const std::string id = started.body.find("pairingId")->as_string();
  EXPECT_EQ(id.size(), 22u);
  ASSERT_EQ(b.host->shown_codes().size(), 1u);
  EXPECT_EQ(b.host->shown_codes()[0].client, "Chrome on Linux");
  EXPECT_EQ(b.host->shown_codes()[0].code, "012345");
  EXPECT_EQ(b.host->shown_codes()[0].asker.path, kBrowser);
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
  ASSERT_EQ(b.server->tokens.entries().size(), 1u);
  EXPECT_EQ(b.server->tokens.entries()[0].hash, sha256_hex_of_bytes(token));
  const std::string file = testing::read_file(b.server->tokens.path());
  EXPECT_NE(file.find(sha256_hex_of_bytes(token)), std::string::npos);
  EXPECT_EQ(file.find(token), std::string::npos);
  // Used up: the same code again finds no pairing.
  EXPECT_EQ(b.confirm(id, "012345").status, 404);
}

// Another program's request does not take a code off the screen at once: it
// waits, the prompt now says another program asked, and its own code is
// shown once the first is answered. A code it was never shown is not even
// compared.
TEST(Pairing, AnotherProgramsRequestWaitsForThePromptAndIsWarnedOf) {
  Bench b;
  const std::string first = b.start();
  const std::string second = b.start(R"({"clientName":"Firefox"})", "/usr/lib/firefox/firefox");
  ASSERT_EQ(b.host->shown_codes().size(), 2u);
  EXPECT_EQ(b.host->shown_codes()[1].code, "012345");
  EXPECT_TRUE(b.host->shown_codes()[1].others_asked);
  EXPECT_EQ(b.confirm(first, "012345").status, 200);
  EXPECT_EQ(b.host->prompt()->client, "Firefox");
  EXPECT_EQ(b.prompt_code(), "012346");
  EXPECT_EQ(b.prompt_program(), "/usr/lib/firefox/firefox");
  EXPECT_TRUE(b.host->prompt()->others_asked);
  EXPECT_EQ(b.confirm(second, "012346").status, 200);
  EXPECT_FALSE(b.host->prompt());

  // Tried before it was shown, even with its own code: never shown, never paired.
  const std::string shown = b.start();
  const std::string waiting = b.start("{}", kForger);
  EXPECT_EQ(json::to_text(b.confirm(waiting, "012348").body), R"({"attemptsLeft":4,"error":"wrong code"})");
  EXPECT_EQ(b.confirm(shown, "012347").status, 200);
  EXPECT_FALSE(b.host->prompt());
  EXPECT_EQ(b.confirm(waiting, "012348").status, 403);
  EXPECT_EQ(b.server->tokens.entries().size(), 3u);
}

// A program has one request waiting at most: asking again while it waits is
// told a pairing is in progress and changes nothing. Eight programs may wait;
// the next takes the place of one that guessed unseen, though never another
// account's the place of this account's.
TEST(Pairing, OneRequestWaitsPerProgramAndEightProgramsAtMost) {
  Bench b;
  const std::string first = b.start();
  for (int i = 0; i < 3; ++i) {
    CollectReply again = handle_pair_start(*b.server, "{}", own_program(kBrowser));
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(json::to_text(again.body), R"({"error":"another pairing is in progress"})");
  }
  EXPECT_EQ(b.host->shown_codes().size(), 1u);
  std::vector<std::string> ids{first};
  for (int i = 1; i < 8; ++i) {
    ids.push_back(b.start("{}", fmt::format("/usr/bin/p{}", i)));
    EXPECT_EQ(b.confirm(ids.back(), "000000").status, 403);
  }
  EXPECT_EQ(b.server->pairing.pending.size(), kMaxPendingPairings);
  EXPECT_EQ(handle_pair_start(*b.server, "{}", other_account(4321)).status, 409);
  b.start("{}", "/usr/bin/p8");
  EXPECT_EQ(b.server->pairing.pending.size(), kMaxPendingPairings);
  EXPECT_EQ(b.confirm(ids[1], "000000").status, 404);
  EXPECT_EQ(b.confirm(ids[0], "012345").status, 200);
  // Paired: the program may ask again.
  b.start();
}

// A code that pairs gives its place in the budget back: the user may pair
// one browser after another, each code shown at once.
TEST(Pairing, CodesThatPairLeaveTheBudgetToTheNext) {
  Bench b;
  for (int i = 0; i < 10; ++i) {
    const std::string id = b.start("{}", fmt::format("/opt/browser{}/chrome", i));
    ASSERT_EQ(b.prompt_program(), fmt::format("/opt/browser{}/chrome", i)) << i;
    EXPECT_EQ(b.confirm(id, b.prompt_code()).status, 200);
    b.pass(1s);
  }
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
    CollectReply r = handle_pair_start(*b.server, c.body, own_program(kBrowser));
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
  EXPECT_TRUE(b.server->tokens.entries().empty());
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
  EXPECT_EQ(b.failed_programs(), 0u);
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

// Three shown codes of one program that end unconfirmed in a minute lock that
// program out for five minutes, told how long it must wait; any other program is
// taken and shown meanwhile.
TEST(Pairing, ThreeFailuresOfAProgramInAMinuteLockItOutForFiveMinutes) {
  Bench b;
  for (int i = 0; i < 3; ++i) {
    const std::string id = b.start("{}", kForger);
    for (int k = 0; k < 5; ++k) b.confirm(id, "000000");
    b.now += 10s;
  }
  // The third failure came 10 s ago: 290 s left.
  CollectReply r = handle_pair_start(*b.server, "{}", own_program(kForger));
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(json::to_text(r.body), R"({"error":"too many failed pairings, try again in 290 s","retryAfterSecs":290})");
  EXPECT_EQ(b.confirm("whatever", "000000").status, 404);

  const std::string ours = b.start();
  EXPECT_EQ(b.prompt_code(), "012348");
  EXPECT_EQ(b.prompt_program(), kBrowser);
  EXPECT_TRUE(b.host->prompt()->others_asked);
  EXPECT_EQ(b.confirm(ours, "012348").status, 200);

  b.now += 289s + 500ms;  // 0.5 s left: at least 1
  EXPECT_EQ(handle_pair_start(*b.server, "{}", own_program(kForger)).body.find("retryAfterSecs")->to_i64(), 1);
  b.now += 500ms;
  // Its own three failed codes still fill a failing program's share of the
  // budget of new codes, until the first leaves at 400 s: it is told so, and
  // then its code is shown at once.
  EXPECT_EQ(json::to_text(handle_pair_start(*b.server, "{}", own_program(kForger)).body),
            R"({"error":"too many failed pairings, try again in 80 s","retryAfterSecs":80})");
  b.pass(80s);
  b.start("{}", kForger);
  EXPECT_EQ(b.prompt_program(), kForger);
  EXPECT_EQ(b.prompt_code(), "012349");
}

TEST(Pairing, FailuresOlderThanTheWindowDoNotLockAProgramOut) {
  Bench b;
  for (int i = 0; i < 3; ++i) {
    const std::string id = b.start("{}", kForger);
    for (int k = 0; k < 5; ++k) b.confirm(id, "000000");
    b.now += 31s;
  }
  // No lockout (its 269 s would be left): only the budget of new codes holds
  // it back, until the first of its three leaves at 400 s.
  CollectReply r = handle_pair_start(*b.server, "{}", own_program(kForger));
  EXPECT_EQ(r.body.find("retryAfterSecs")->to_i64(), 307) << json::to_text(r.body);
  b.pass(307s);
  b.start("{}", kForger);
}

// A forger: another program sends the extension's name and five wrong codes,
// again and again, before and while the user pairs. The extension's code is
// shown at once, and it pairs with what the user reads off the prompt; the
// forger is locked out and gets nothing.
TEST(Pairing, AForgerInALoopDoesNotKeepTheExtensionOut) {
  Bench b;
  std::map<int, int> forger_answers;
  const auto forge = [&] {
    CollectReply started = handle_pair_start(*b.server, R"({"clientName":"Chrome"})", own_program(kForger));
    ++forger_answers[started.status];
    const json::Value* id = started.body.find("pairingId");
    for (int k = 0; id && k < 5; ++k) ++forger_answers[b.confirm(id->as_string(), "999999").status];
  };
  for (int i = 0; i < 20; ++i) {
    forge();
    b.pass(1ms);
  }
  forger_answers.clear();

  const SteadyTime pressed = b.now;
  const std::string ours = b.start(R"({"clientName":"Chrome"})");
  ASSERT_TRUE(b.until_shown(kBrowser, 10s, 10ms, forge));
  const std::string read = b.prompt_code();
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
  EXPECT_EQ(b.server->tokens.entries().size(), 1u);
  EXPECT_GT(forger_answers[429], 0);
  EXPECT_EQ(forger_answers[200] + forger_answers[403], 0);
}

// Quiet forgers: one asks every 20 ms and never guesses, holding what it can;
// one asks every 10 s; each also from a new copy of itself under a new name
// for every request, as one program with all its copies. None keeps the
// extension's code off the prompt for more than a few seconds after the user
// presses Connect, every request taken has its code up within the first look,
// and the prompt names the program each code is for.
TEST(Pairing, QuietForgersDoNotKeepTheExtensionsCodeOffThePrompt) {
  struct Attack {
    const char* name;
    std::chrono::milliseconds every;
    bool copies;
    std::chrono::minutes before;  // at it before the user presses Connect
  };
  for (const Attack attack : {Attack{"every 20 ms", 20ms, false, 1min}, Attack{"every 10 s", 10s, false, 1min},
                              Attack{"every 20 ms, each time a new copy", 20ms, true, 15min},
                              Attack{"every 10 s, each time a new copy", 10s, true, 15min}}) {
    SCOPED_TRACE(attack.name);
    Bench b;
    SteadyTime last_ask = b.now - attack.every;
    int copies = 0;
    std::map<int, int> forger_answers;
    const auto forge = [&] {
      if (b.now - last_ask < attack.every) return;
      last_ask = b.now;
      const platform::PeerProgram forger =
          attack.copies ? own_program(fmt::format("/tmp/forger-{}", copies++), platform::kUnplacedProgram)
                        : own_program(kForger);
      const CollectReply r = b.ask(forger);
      ++forger_answers[r.status];
      // Held back by the budget of new codes, it is told when to ask again.
      if (r.status == 429) {
        EXPECT_LE(r.body.find("retryAfterSecs")->to_i64(), 400);
      }
    };
    const SteadyTime began = b.now;
    while (b.now - began < attack.before) {
      forge();
      b.pass(20ms);
    }
    // Its codes have been shown, each named with the program that asked.
    ASSERT_FALSE(b.host->shown_codes().empty());
    const std::string last_shown = b.host->shown_codes().back().asker.path;
    EXPECT_TRUE(attack.copies ? last_shown.starts_with("/tmp/forger-") : last_shown == kForger) << last_shown;
    const SteadyTime pressed = b.now;
    CollectReply started = b.ask(own_program(kBrowser));
    ASSERT_EQ(started.status, 200) << json::to_text(started.body);
    const std::string ours = started.body.find("pairingId")->as_string();
    ASSERT_TRUE(b.until_shown(kBrowser, 10s, 20ms, forge));
    const auto shown_after = b.now - pressed;
    EXPECT_LE(shown_after, 5s);
    EXPECT_TRUE(b.host->prompt()->others_asked);
    const std::string read = b.prompt_code();
    // Typing it, five seconds under the same forger.
    for (int i = 0; i < 250; ++i) {
      forge();
      b.pass(20ms);
    }
    CollectReply done = b.confirm(ours, read);
    ASSERT_EQ(done.status, 200) << json::to_text(done.body);
    std::printf("[pairing] a forger asking %s: the extension's code up %.2f s after Connect, paired after %.2f s\n",
                attack.name, std::chrono::duration<double>(shown_after).count(),
                std::chrono::duration<double>(b.now - pressed).count());
    // The forger was taken again and again, and every request taken had its
    // code on the prompt within the first look.
    EXPECT_GT(forger_answers[200], 0);
    EXPECT_EQ(b.taken_but_not_shown(5s + 20ms), std::vector<std::string>{});
    // The names its copies used are not kept one by one.
    EXPECT_LE(b.server->pairing.programs.size(), 3u);
  }
}

// Eight programs of the system's own (a shell, interpreters, a downloader)
// that each ask again as soon as their last request has ended, never
// guessing, hold few waiting places: a request is taken only when its code can
// be up within a first look. Each has failed by the time the user presses
// Connect, and the extension's request is taken instead of being told that a
// pairing is in progress, shown, and pairs.
TEST(Pairing, ProgramsThatFailAndAskAgainDoNotKeepANewcomerOut) {
  Bench b;
  std::vector<std::string> forgers;
  for (int i = 0; i < 8; ++i) forgers.push_back(fmt::format("/usr/bin/forger-{}", i));
  std::map<int, int> forger_answers;
  const auto forge = [&] {
    for (const std::string& f : forgers) ++forger_answers[b.ask(own_program(f)).status];
  };
  for (int i = 0; i < 12'000; ++i) {
    forge();
    b.pass(100ms);
  }
  forge();
  ASSERT_GT(b.failed_programs(), 0u);
  const SteadyTime pressed = b.now;
  CollectReply started = b.ask(own_program(kBrowser));
  ASSERT_EQ(started.status, 200) << json::to_text(started.body);
  const std::string ours = started.body.find("pairingId")->as_string();
  ASSERT_TRUE(b.until_shown(kBrowser, 10s, 100ms, forge));
  EXPECT_LE(b.now - pressed, 5s);
  const std::string read = b.prompt_code();
  for (int i = 0; i < 50; ++i) {
    forge();
    b.pass(100ms);
  }
  // Their asking meanwhile never pushed the extension's request out.
  EXPECT_EQ(b.confirm(ours, read).status, 200);
  EXPECT_GT(forger_answers[200], 0);
  EXPECT_GT(forger_answers[409], 0);
  EXPECT_EQ(b.taken_but_not_shown(5s + 100ms), std::vector<std::string>{});
}

// A program that asks and then holds its request quietly keeps the prompt
// only for a first look: the extension's request, made meanwhile, is shown
// then; codes shown before take turns, and stay good while they wait, so a
// user who read one can still type it.
TEST(Pairing, AHeldRequestGivesWayToANewcomerAndTheyTakeTurns) {
  Bench b;
  const std::string held = b.start(R"({"clientName":"Chrome"})", kForger);
  b.pass(1s);
  const std::string ours = b.start(R"({"clientName":"Chrome"})");
  EXPECT_EQ(b.prompt_code(), "012345");
  b.pass(3'999ms);
  EXPECT_EQ(b.prompt_code(), "012345");
  b.pass(1ms);
  EXPECT_EQ(b.prompt_code(), "012346");
  EXPECT_EQ(b.prompt_program(), kBrowser);
  EXPECT_TRUE(b.host->prompt()->others_asked);
  b.pass(14'999ms);
  EXPECT_EQ(b.prompt_code(), "012346");
  b.pass(1ms);
  EXPECT_EQ(b.prompt_code(), "012345");
  b.pass(15s);
  EXPECT_EQ(b.prompt_code(), "012346");
  b.pass(15s);
  // Off the prompt, still good.
  EXPECT_EQ(b.prompt_code(), "012345");
  EXPECT_EQ(b.confirm(ours, "012346").status, 200);
  EXPECT_EQ(b.prompt_code(), "012345");
  // Giving way is no failure.
  EXPECT_EQ(b.failed_programs(), 0u);
}

// A guesser that waits like a person and guesses only once its code is on
// the prompt, from one program or from a new program file for every request:
// at most four new codes are shown in 400 s, so an hour of it allows no more
// compared guesses than 36 codes of five guesses each, 180 an hour.
TEST(Pairing, GuessingLikeAPersonGetsAtMost180GuessesAnHour) {
  for (const bool fresh_programs : {false, true}) {
    SCOPED_TRACE(fresh_programs);
    Bench b;
    std::size_t evaluated = 0;
    std::size_t programs = 0;
    const SteadyTime began = b.now;
    while (b.now - began < 1h) {
      const SteadyTime asked = b.now;
      const std::string program = fresh_programs ? fmt::format("/tmp/g{}", programs++) : std::string(kForger);
      CollectReply started = handle_pair_start(*b.server, "{}", own_program(program));
      const json::Value* id = started.body.find("pairingId");
      if (!id) {
        b.pass(1s);
        continue;
      }
      // It even sees when its code is on the prompt, and guesses only then;
      // a request whose time ran out first is made again.
      while (b.prompt_program() != program && b.now - asked < 120s && b.now - began < 1h) b.pass(100ms);
      if (b.prompt_program() != program || b.now - began >= 1h) continue;
      for (int k = 0; k < 5; ++k) {
        ASSERT_NE(b.confirm(id->as_string(), "999999").status, 200);
        ++evaluated;
      }
    }
    std::printf("[pairing] a person-paced guesser (%s): %zu guesses compared in an hour\n",
                fresh_programs ? "a new program each time" : "one program", evaluated);
    EXPECT_LE(evaluated, 180u);
    EXPECT_GT(evaluated, 0u);
    EXPECT_TRUE(b.server->tokens.entries().empty());
  }
}

// A sandboxed browser process of this account that cannot be seen asks while
// another account's request waits: each other account is an asker of its
// own, sharing no waiting place and no failure count with this account, and
// its request waiting for the prompt gives way to this account's.
TEST(Pairing, AnotherAccountNeverCrowdsOutThisAccountsProgramThatCannotBeSeen) {
  Bench b;
  const std::string theirs = b.start_as(other_account(4321));
  EXPECT_EQ(b.host->prompt()->asker.uid, 4321u);
  const std::string ours = b.start_as(unseen());
  ASSERT_FALSE(ours.empty());
  ASSERT_TRUE(b.until_shown(platform::kUnseenProgram, 5s));
  EXPECT_EQ(b.confirm(ours, b.prompt_code()).status, 200);

  // Its failures lock out that account alone; what their codes took of the
  // budget of new codes leaves its last to this account: a second account,
  // an asker of its own, is told to wait, this account is shown at once.
  EXPECT_EQ(b.confirm(theirs, "000000").status, 403);
  for (int round = 0; round < 3; ++round) {
    const std::string id = round == 0 ? theirs : b.start_as(other_account(4321));
    for (int k = round == 0 ? 1 : 0; k < 5; ++k) b.confirm(id, "000000");
  }
  EXPECT_EQ(b.server->pairing.programs.at("account 4321").locked_until.has_value(), true);
  EXPECT_EQ(handle_pair_start(*b.server, "{}", other_account(4322)).status, 429);
  const std::string again = b.start_as(unseen());
  EXPECT_EQ(b.prompt_asker(), platform::kUnseenProgram);
  EXPECT_EQ(b.confirm(again, b.prompt_code()).status, 200);

  // Another account's request, or one of a connection whose account could
  // not be told, is not taken while this account's code is up; still
  // waiting for its first showing behind another of theirs, it gives way to
  // this account's; this account's never does to another's.
  for (const platform::PeerProgram& waiting_asker : {other_account(4323), platform::PeerProgram()}) {
    SCOPED_TRACE(waiting_asker.identity);
    Bench c;
    c.start();  // the browser's, on the prompt
    EXPECT_EQ(handle_pair_start(*c.server, "{}", waiting_asker).status, 409);
    Bench d;
    d.start_as(other_account(4325));  // on the prompt
    const std::string waiting = d.start_as(waiting_asker);
    const std::string ours_again = d.start_as(unseen());
    EXPECT_EQ(d.prompt_asker(), platform::kUnseenProgram);
    EXPECT_EQ(d.confirm(waiting, "000000").status, 404);
    EXPECT_EQ(handle_pair_start(*d.server, "{}", other_account(4324)).status, 409);
    EXPECT_EQ(d.confirm(ours_again, d.prompt_code()).status, 200);
  }
}

// Another account asks to pair once a second and never types a code: the
// browser's every press still has its code on the prompt at once, not a
// first look later, and there it stays, whatever the other account asks
// meanwhile, until the user types it however slowly, or it expires.
TEST(Pairing, AQuietOtherAccountNeitherDelaysNorReplacesThisAccountsCode) {
  Bench b;
  std::map<int, int> theirs;
  const auto quiet = [&] { ++theirs[handle_pair_start(*b.server, "{}", other_account(4321)).status]; };
  quiet();
  for (int round = 0; round < 15; ++round) {
    SCOPED_TRACE(round);
    for (int s = 0; s < 3; ++s) {
      quiet();
      b.pass(1s);
    }
    const std::string id = b.start();
    ASSERT_EQ(b.prompt_program(), kBrowser);
    const std::string code = b.prompt_code();
    // The user reads it and types it 2 to 30 s later; the other account asks on.
    for (int s = 0; s < 2 + 2 * round; ++s) {
      quiet();
      b.pass(1s);
      ASSERT_EQ(b.prompt_code(), code);
    }
    EXPECT_EQ(b.confirm(id, code).status, 200);
  }
  // Not typed at all, it stays up until it expires.
  b.start();
  const std::string code = b.prompt_code();
  for (int s = 0; s < 119; ++s) {
    quiet();
    b.pass(1s);
    ASSERT_EQ(b.prompt_code(), code) << s;
  }
  b.pass(2s);
  EXPECT_NE(b.prompt_code(), code);
  EXPECT_EQ(b.server->tokens.entries().size(), 15u);
  EXPECT_GT(theirs[409], 0);
}

// The extension asks again after its own pairings failed and filled its share
// of the budget of new codes. A request that is taken has its code up within
// the first look; one the budget holds back is told when to ask again, and
// then it is shown at once.
TEST(Pairing, ARequestTakenHasItsCodeUpWithinAFirstLookOrIsToldWhenToAskAgain) {
  Bench b;
  for (int i = 0; i < 3; ++i) {
    b.start();
    b.pass(121s);  // not typed: it expires, a failure of the browser's
  }
  EXPECT_EQ(b.failed_programs(), 1u);
  CollectReply held = handle_pair_start(*b.server, "{}", own_program(kBrowser));
  EXPECT_EQ(json::to_text(held.body), R"({"error":"too many failed pairings, try again in 37 s","retryAfterSecs":37})");
  EXPECT_FALSE(b.host->prompt());
  b.pass(36s);
  EXPECT_EQ(handle_pair_start(*b.server, "{}", own_program(kBrowser)).body.find("retryAfterSecs")->to_i64(), 1);
  b.pass(1s);
  const std::string id = b.start();
  EXPECT_EQ(b.prompt_program(), kBrowser);
  EXPECT_EQ(b.confirm(id, b.prompt_code()).status, 200);

  // A program that has not failed lately still has the fourth new code.
  Bench c;
  for (int i = 0; i < 3; ++i) {
    c.start("{}", kForger);
    c.pass(121s);
  }
  EXPECT_EQ(handle_pair_start(*c.server, "{}", own_program(kForger)).status, 429);
  c.start();
  EXPECT_EQ(c.prompt_program(), kBrowser);

  // A newer request would come up only after the next one's first look: it is
  // told another pairing is in progress, and taken once that one is up.
  Bench d;
  const std::string browser = d.start();
  d.start("{}", "/usr/bin/second");
  EXPECT_EQ(handle_pair_start(*d.server, "{}", own_program("/usr/bin/third")).status, 409);
  d.pass(5s);
  EXPECT_EQ(d.prompt_program(), "/usr/bin/second");
  d.start("{}", "/usr/bin/third");
  d.pass(5s);
  EXPECT_EQ(d.prompt_program(), "/usr/bin/third");
  EXPECT_EQ(d.confirm(browser, "012345").status, 200);
}

// The user presses Connect and does not type the code: it expires, and the
// browser has failed lately. Meanwhile other accounts ask every 20 ms, one
// quietly and one with five wrong codes for each id, or a connection whose
// account cannot be told does: their codes count in a budget of their own.
// The browser's next press has its code on the prompt within a first look
// and pairs; so does a second browser after it, and the first browser's
// press after another code left to expire.
TEST(Pairing, OtherAccountsNeverTakeAPlaceOfTheBudgetThisAccountsBrowserNeeds) {
  struct Attack {
    const char* name;
    std::vector<platform::PeerProgram> askers;
    bool guesses;
  };
  const std::vector<Attack> attacks = {
      {"a quiet account", {other_account(4321)}, false},
      {"a guessing account", {other_account(4321)}, true},
      {"a quiet and a guessing account", {other_account(4321), other_account(4322)}, true},
      {"connections of no known account", {platform::PeerProgram()}, true},
  };
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.name);
    Bench b;
    std::map<int, int> answers;
    std::size_t turn = 0;
    const auto forge = [&] {
      const platform::PeerProgram& asker = attack.askers[turn++ % attack.askers.size()];
      // Of two accounts the first stays quiet; a lone one guesses when the row says so.
      const bool guessing = attack.guesses && (attack.askers.size() == 1 || turn % 2 == 0);
      CollectReply r = handle_pair_start(*b.server, R"({"clientName":"Chrome"})", asker);
      ++answers[r.status];
      if (const json::Value* id = r.body.find("pairingId"); id && guessing)
        for (int k = 0; k < 5; ++k) ++answers[b.confirm(id->as_string(), "999999").status];
    };
    const auto run = [&](std::chrono::milliseconds d) {
      for (const SteadyTime end = b.now + d; b.now < end;) {
        forge();
        b.pass(20ms);
      }
    };
    // The browser presses Connect, shows its code within a first look, and
    // the user types it five seconds later.
    const auto pairs = [&](std::string_view browser) {
      CollectReply r = b.ask(own_program(browser));
      EXPECT_EQ(r.status, 200) << browser << ": " << json::to_text(r.body);
      if (r.status != 200 || !b.until_shown(browser, 5s, 20ms, forge)) return false;
      const std::string read = b.prompt_code();
      run(5s);
      return b.confirm(r.body.find("pairingId")->as_string(), read).status == 200;
    };
    run(30s);
    b.start();  // never typed
    run(125s);
    ASSERT_EQ(b.failed_programs() > 0, true);
    EXPECT_TRUE(pairs(kBrowser));
    run(10s);
    EXPECT_TRUE(pairs("/usr/lib/firefox/firefox"));
    CollectReply untyped = b.ask(own_program(kBrowser));
    EXPECT_EQ(untyped.status, 200) << json::to_text(untyped.body);
    run(125s);
    EXPECT_TRUE(pairs(kBrowser));
    EXPECT_EQ(b.server->tokens.entries().size(), 3u);
    EXPECT_LE(b.server->pairing.foreign_codes.size(), kForeignCodesPerWindow);
    EXPECT_GT(answers[200], 0);
    EXPECT_GT(answers[409] + answers[429], 0);
    EXPECT_EQ(answers[403] > 0, attack.guesses);
  }
}

// Held back by the budget of new codes, an asker that never failed is told
// there were too many pairing requests; one whose own pairings failed, that
// there were too many failed pairings. Both learn when to ask again.
TEST(Pairing, TheBudgetsRefusalSaysWhetherThisAskerFailed) {
  Bench b;
  for (int i = 0; i < 3; ++i) {
    b.start("{}", kForger);
    b.pass(121s);  // shown, not typed: a failure of the forger's
  }
  b.start("{}", "/usr/bin/fourth");
  struct Case {
    platform::PeerProgram asker;
    std::string_view words;
    int secs;  // the fourth code leaves first for one that never failed
  };
  for (const Case& c : {Case{own_program("/usr/bin/fifth"), "too many pairing requests", 37},
                        Case{own_program(kForger), "too many failed pairings", 158}}) {
    const CollectReply r = handle_pair_start(*b.server, "{}", c.asker);
    EXPECT_EQ(r.status, 429) << c.asker.path;
    EXPECT_EQ(json::to_text(r.body),
              fmt::format(R"({{"error":"{}, try again in {} s","retryAfterSecs":{}}})", c.words, c.secs, c.secs));
  }
  // Other accounts' budget of their own: three, and then the same words,
  // once this account's code on the prompt has expired.
  b.pass(121s);
  for (int i = 0; i < 3; ++i) {
    b.start_as(other_account(5000 + static_cast<std::uint32_t>(i)));
    b.pass(5s);  // up after the first look, the next may be taken
  }
  const CollectReply foreign = handle_pair_start(*b.server, "{}", other_account(5999));
  EXPECT_EQ(json::to_text(foreign.body).substr(0, 50), R"({"error":"too many pairing requests, try again in )");
}

TEST(Pairing, ATokenFileThatCannotBeWrittenGivesNoTokenAndFreesPairing) {
  Bench b;
  testing::write_file(b.dir / "data", "a file where the folder should be");
  const std::string id = b.start();
  CollectReply r = b.confirm(id, "012345");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body.find("token"), nullptr);
  EXPECT_TRUE(r.body.find("error")->as_string().starts_with((b.dir / "data").string() + ": "));
  EXPECT_TRUE(b.server->tokens.entries().empty());
  b.start();
}

}  // namespace
}  // namespace marlun::collect
