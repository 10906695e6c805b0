// The bridge on real loopback sockets, with a host the test scripts: the
// line's limits, the silent refusals, the busy answer, requests one at a
// time under their deadline, and the discovery file's life.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <condition_variable>
#include <fstream>
#include <latch>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "ai/bridge.hpp"
#include "core/base/threads.hpp"
#include "tests/support/raw_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::ai {
namespace {

using marlun::testing::RawClient;
using marlun::testing::TempDir;

// Answers done with the number of ids; while `hold` is set, each call waits
// until the test opens the gate.
class FakeHost final : public AiConfirmHost {
 public:
  BridgeReply confirm_ai_edit_request(const std::string& library, const EditRequest& request,
                                      std::chrono::steady_clock::time_point) override {
    std::unique_lock lock(mutex);
    ++calls;
    ++inside;
    most_inside = std::max(most_inside, inside);
    libraries.push_back(library);
    requests.push_back(request);
    changed.notify_all();
    changed.wait(lock, [&] { return !hold; });
    --inside;
    return BridgeReply::done(request.ids.size());
  }
  void wait_calls(int n) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return calls >= n; });
  }
  void release() {
    std::lock_guard lock(mutex);
    hold = false;
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  bool hold = false;
  int calls = 0;
  int inside = 0;
  int most_inside = 0;
  std::vector<std::string> libraries;
  std::vector<EditRequest> requests;
};

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class AiBridgeTest : public ::testing::Test {
 protected:
  void start(AiBridgeSettings settings = {}) {
    auto started = start_ai_bridge(dir / "data", host, threads, {}, settings);
    ASSERT_TRUE(started) << started.error();
    bridge = std::move(*started);
    auto info = parse_bridge_info(read_file(bridge->file()));
    ASSERT_TRUE(info) << info.error();
    token = info->token;
  }
  std::string line(std::string_view request, std::uint32_t v = 1, std::string tok = {}) {
    return fmt::format(R"({{"v":{},"token":"{}","library":"Lib","request":{}}})", v, tok.empty() ? token : tok,
                       request);
  }
  std::optional<std::string> ask(std::string_view bytes) { return marlun::testing::exchange(bridge->port(), bytes); }

  // The host and the bridge end before the threads they run on.
  TempDir dir;
  Threads threads;
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::unique_ptr<AiBridgeHandle> bridge;
  std::string token;
};

constexpr std::string_view kRate = R"(["setRating",[3,1,3,2,1],4])";

TEST_F(AiBridgeTest, LinesAndTheirAnswers) {
  start();
  const std::string ok = line(kRate);
  const std::string padded_max = ok + std::string(kMaxLineBytes - ok.size(), ' ');
  struct Case {
    const char* name;
    std::string bytes;
    std::string reply;  // empty: closed without a word
  };
  const std::vector<Case> cases = {
      {"one line", ok + "\n", "{\"status\":\"done\",\"changed\":3}\n"},
      {"CRLF", ok + "\r\n", "{\"status\":\"done\",\"changed\":3}\n"},
      {"65,536 bytes", padded_max + "\n", "{\"status\":\"done\",\"changed\":3}\n"},
      {"65,537 bytes", padded_max + " \n", ""},
      {"no line feed", ok, ""},
      {"two lines", ok + "\n" + line(R"(["setRating",[1],4])") + "\n", "{\"status\":\"done\",\"changed\":3}\n"},
      {"not UTF-8", line(R"(["addTags",[1],["\xff"]])") + "\n", ""},
      {"malformed", "{\"v\":1,\n", ""},
      {"wrong token", line(kRate, 1, std::string(64, '0')) + "\n", ""},
      {"wrong token, v 2", line(kRate, 2, std::string(64, '0')) + "\n", ""},
      {"upper-case token",
       line(kRate, 1,
            [&] {
              std::string t = token;
              for (char& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
              return t;
            }()) +
           "\n",
       ""},
      {"v 2", line(kRate, 2) + "\n",
       "{\"status\":\"error\",\"message\":\"protocol 2 not supported; update Marlun\"}\n"},
  };
  for (const Case& c : cases) {
    RawClient client(bridge->port());
    ASSERT_TRUE(client.connected());
    client.send(c.bytes);
    client.shut_write();
    EXPECT_EQ(client.read_all(), std::optional<std::string>(c.reply)) << c.name;
  }
  ASSERT_FALSE(host->requests.empty());
  EXPECT_EQ(host->requests.front().ids, (std::vector<std::int64_t>{3, 1, 2}));
  EXPECT_EQ(host->libraries.front(), "Lib");
}

TEST_F(AiBridgeTest, FifthConnectionIsBusyAtOnceAndRequestsGoOneAtATime) {
  start();
  host->hold = true;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<RawClient>(bridge->port()));
    clients.back()->send(line(kRate) + "\n");
  }
  host->wait_calls(1);
  // Four in service, the others waiting for the request lock: no slot left.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  RawClient fifth(bridge->port());
  fifth.send(line(kRate) + "\n");
  EXPECT_EQ(fifth.read_all(),
            std::optional<std::string>(
                "{\"status\":\"error\",\"message\":\"Marlun is busy with other AI requests; try again\"}\n"));
  host->release();
  for (auto& c : clients) EXPECT_EQ(c->read_all(), std::optional<std::string>("{\"status\":\"done\",\"changed\":3}\n"));
  EXPECT_EQ(host->calls, 4);
  EXPECT_EQ(host->most_inside, 1);
}

// Idlers that have shown no token hold no slot: a new line is answered
// beside them, and past the bound of unfinished lines the oldest idler is
// closed without a word, long before its own time is up.
TEST_F(AiBridgeTest, IdlersGiveWayToANewConnectionAndATrickleIsCut) {
  AiBridgeSettings settings;
  settings.request_time = std::chrono::milliseconds(2'000);
  settings.max_unfinished = 4;
  start(settings);
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(std::make_unique<RawClient>(bridge->port()));
    idle.back()->send("{");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto pushed = std::chrono::steady_clock::now();
  RawClient fresh(bridge->port());
  fresh.send(line(kRate) + "\n");
  EXPECT_EQ(fresh.read_all(), std::optional<std::string>("{\"status\":\"done\",\"changed\":3}\n"));
  RawClient fifth(bridge->port());
  fifth.send("{");
  EXPECT_EQ(idle.front()->read_all(), std::optional<std::string>(""));
  EXPECT_LT(std::chrono::steady_clock::now() - pushed, std::chrono::milliseconds(1'000));

  // A byte now and then does not renew the request's time, which the whole line spends.
  RawClient trickle(bridge->port());
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < 30 && trickle.send(" "); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(trickle.read_all(), std::optional<std::string>(""));
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
}

// Each receive of the line waits at most the receive time: a line whose
// pieces come closer than that is answered, however long it takes in all
// (within the request's time); a connection silent for longer, at its start
// or between two pieces, is closed without a word at that time.
TEST_F(AiBridgeTest, EachReceiveOfTheLineWaitsTheReceiveTime) {
  AiBridgeSettings settings;
  settings.receive_time = std::chrono::milliseconds(400);
  settings.request_time = std::chrono::milliseconds(5'000);
  start(settings);
  const std::string whole = line(kRate) + "\n";
  RawClient slow(bridge->port());
  const auto began = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < whole.size(); at += whole.size() / 8 + 1) {
    ASSERT_TRUE(slow.send(whole.substr(at, whole.size() / 8 + 1)));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(slow.read_all(), std::optional<std::string>("{\"status\":\"done\",\"changed\":3}\n"));
  EXPECT_GT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1'500));

  struct Case {
    const char* name;
    std::string before_silence;
  };
  for (const Case& c : {Case{"silent from the start", ""}, Case{"silent after a piece", whole.substr(0, 20)}}) {
    RawClient quiet(bridge->port());
    const auto t0 = std::chrono::steady_clock::now();
    if (!c.before_silence.empty()) {
      ASSERT_TRUE(quiet.send(c.before_silence));
    }
    EXPECT_EQ(quiet.read_all(), std::optional<std::string>("")) << c.name;
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, std::chrono::milliseconds(350)) << c.name;
    EXPECT_LT(took, std::chrono::milliseconds(2'000)) << c.name;
  }
}

TEST_F(AiBridgeTest, AWaitPastTheDeadlineIsDeclinedWithoutTheHost) {
  AiBridgeSettings settings;
  settings.request_time = std::chrono::milliseconds(400);
  start(settings);
  host->hold = true;
  RawClient first(bridge->port());
  first.send(line(kRate) + "\n");
  host->wait_calls(1);
  RawClient second(bridge->port());
  second.send(line(R"(["setRating",[1],4])") + "\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  host->release();
  EXPECT_EQ(first.read_all(), std::optional<std::string>("{\"status\":\"done\",\"changed\":3}\n"));
  EXPECT_EQ(
      second.read_all(),
      std::optional<std::string>(
          "{\"status\":\"declined\",\"reason\":\"no answer in time (another request was waiting for the user)\"}\n"));
  EXPECT_EQ(host->calls, 1);
}

TEST_F(AiBridgeTest, DiscoveryFileAndStop) {
  start();
  const std::filesystem::path file = bridge->file();
  EXPECT_EQ(file, dir / "data" / "ai-bridge.json");
  const std::string text = read_file(file);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\{"port":[0-9]+,"token":"[0-9a-f]{64}","pid":[0-9]+\})"))) << text;
  auto info = parse_bridge_info(text);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->port, bridge->port());
  EXPECT_EQ(info->pid, static_cast<std::uint32_t>(::getpid()));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A second instance takes the file over; the first leaves it at its stop.
  auto second = start_ai_bridge(dir / "data", host, threads);
  ASSERT_TRUE(second);
  EXPECT_NE((*second)->port(), bridge->port());
  const std::uint16_t first_port = bridge->port();
  bridge->stop();
  EXPECT_FALSE(RawClient(first_port).connected());
  auto still = parse_bridge_info(read_file(file));
  ASSERT_TRUE(still);
  EXPECT_EQ(still->port, (*second)->port());
  EXPECT_NE(still->token, token);

  // Rewritten by someone else with the same token: still ours to delete.
  std::ofstream(file, std::ios::trunc) << R"({"pid":1,"extra":[1,{"a":2}],"token":")" << still->token
                                       << R"(","port":1} )";
  (*second)->stop();
  EXPECT_FALSE(std::filesystem::exists(file));
}

// The program's end stops the bridge right after the host has answered (the
// exit declines the waiting request, then stops): that answer is written
// before the connection closes, and the port refuses from then on.
TEST_F(AiBridgeTest, AnAnswerOnItsWayWhenTheBridgeStopsIsWrittenFirst) {
  host->hold = true;
  start();
  const std::uint16_t port = bridge->port();
  RawClient agent(port);
  ASSERT_TRUE(agent.connected());
  ASSERT_TRUE(agent.send(line(kRate) + "\n"));
  host->wait_calls(1);
  host->release();
  bridge->stop();
  EXPECT_EQ(agent.read_all(), std::optional<std::string>("{\"status\":\"done\",\"changed\":3}\n"));
  EXPECT_FALSE(RawClient(port).connected());
}

TEST_F(AiBridgeTest, ArrayFormIsRecognisedAndAMissingFileIsQuiet) {
  start();
  std::ofstream(bridge->file(), std::ios::trunc) << "[1,\"" << token << "\",2]";
  bridge->stop();
  EXPECT_FALSE(std::filesystem::exists(bridge->file()));

  start();
  std::filesystem::remove(bridge->file());
  bridge->stop();
  EXPECT_FALSE(std::filesystem::exists(bridge->file()));

  // What is not a discovery file of ours stays.
  start();
  for (const std::string& other :
       {std::string("[1,\"") + token + "\"]", std::string("{\"port\":70000,\"token\":\"") + token + "\",\"pid\":1}",
        std::string("{\"port\":1,\"token\":\"") + token + "\",\"token\":\"x\",\"pid\":1}"}) {
    EXPECT_FALSE(parse_bridge_info(other).has_value()) << other;
  }
  std::ofstream(bridge->file(), std::ios::trunc) << "[1,\"" << token << "\"]";
  bridge->stop();
  EXPECT_TRUE(std::filesystem::exists(bridge->file()));
}

}  // namespace
}  // namespace marlun::ai
