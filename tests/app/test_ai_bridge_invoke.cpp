// marlun-invoke runs the same set-up as the program: the AI bridge publishes
// its file, an agent on 127.0.0.1 is answered once the request has been
// approved through the tool's own command line from "main", a request left
// unanswered is declined at its (shortened) deadline, and at the end the
// file goes and the port refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ai/bridge.hpp"
#include "core/json/value.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/raw_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using marlun::testing::TempDir;
using marlun::testing::wait_for_line;

TEST(AiBridgeInvoke, AnAgentIsAnsweredAfterTheApprovalFromMain) {
#ifndef MARLUN_INVOKE
  // MARLUN_INVOKE is the program to start, set by the build; without it there is nothing to run.
  GTEST_SKIP() << "built without marlun-invoke";
#else
  TempDir tmp;
  fs::create_directories(tmp / "home");
  marlun::testing::TestLibrary lib;
  lib.plain_items(3);
  const fs::path fifo = tmp / "in";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opened for reading and writing so that the open does not wait for the tool, which starts
  // later. Close-on-exec matters: a copy inherited by the tool would keep its own input open, and
  // closing it here would never end the run.
  const int in = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(in, 0);
  auto send = [&](const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(in, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  };
  std::vector<std::string> env = marlun::testing::home_environment(tmp / "home");
  // Set for the whole run, so the approval of the first request has to arrive within it as well.
  env.push_back("MARLUN_AI_BRIDGE_DEADLINE_MS=1500");
  const pid_t pid = marlun::testing::spawn_with_files({MARLUN_INVOKE, "--data", (tmp / "data").string(), "--library",
                                                       lib.path().string(), "--events", "--no-scan", "--automation"},
                                                      env, fifo, tmp / "out");
  ASSERT_GT(pid, 0);

  send(R"({"cmd":"list_libraries"})");
  auto listed = marlun::json::parse_value(wait_for_line(tmp / "out", R"({"ok":[)"));
  ASSERT_TRUE(listed);
  std::string library;
  // The agent's request must name the open library exactly, so the name is taken from the entry
  // marked current.
  for (const auto& entry : listed->find("ok")->as_array())
    if (entry.find("current")->as_bool()) library = entry.find("name")->as_string();
  ASSERT_FALSE(library.empty());

  const fs::path file = tmp / "data" / "ai-bridge.json";
  // Waits up to 3000 × 10 ms = 30 s for the file. If it never appears, the check on info below
  // fails and prints the tool's stderr.
  for (int i = 0; i < 3000 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto info = marlun::ai::parse_bridge_info(marlun::testing::read_file(file));
  ASSERT_TRUE(info) << marlun::testing::read_file(tmp / "out.stderr");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The file holds the token that requests carry, so only its owner may read it. The mask leaves
  // out the file type bits.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Doubled braces are fmt's escape for one brace. Id 2 is given twice and the tag has spaces
  // around it, so the preview below must show 2 items and "Sky".
  const std::string request =
      fmt::format(R"({{"v":1,"token":"{}","library":"{}","request":{{"op":"addTags","ids":[1,2,2],"tags":[" Sky "]}}}})"
                  "\n",
                  info->token, library);

  marlun::testing::RawClient agent(info->port);
  ASSERT_TRUE(agent.connected());
  agent.send(request);
  // The closing quote in the pattern keeps ai-confirm-closed from matching.
  auto shown = marlun::json::parse_value(wait_for_line(tmp / "out", R"("event":"ai-confirm")"));
  ASSERT_TRUE(shown);
  const marlun::json::Value& payload = *shown->find("payload");
  EXPECT_EQ(payload.find("preview")->find("count")->as_uint(), 2u);
  EXPECT_EQ(payload.find("preview")->find("tags")->as_array().at(0).as_string(), "Sky");
  send(
      fmt::format(R"({{"cmd":"ai_confirm_answer","args":{{"id":{},"approve":true}}}})", payload.find("id")->as_uint()));
  // Compared with everything read from the connection, so a second line would fail as well.
  EXPECT_EQ(agent.read_all(), std::optional<std::string>("{\"status\":\"done\",\"changed\":2}\n"));
  EXPECT_FALSE(wait_for_line(tmp / "out", R"("event":"ai-confirm-closed","payload":1)").empty());

  // Nobody answers the next one: the shortened deadline declines it.
  marlun::testing::RawClient unanswered(info->port);
  // The same line as before, token included, so only the missing answer makes the outcome differ.
  unanswered.send(request);
  EXPECT_EQ(unanswered.read_all(),
            std::optional<std::string>("{\"status\":\"declined\",\"reason\":\"the user did not answer in time\"}\n"));
  // Ids count up within one run: the first request was 1, this one is 2.
  EXPECT_FALSE(wait_for_line(tmp / "out", R"("event":"ai-confirm-closed","payload":2)").empty());

  ::close(in);
  // The exit is awaited first, because the file and the port are expected to be gone only once the
  // tool has ended.
  EXPECT_EQ(marlun::testing::wait_exit_code(pid), 0) << marlun::testing::read_file(tmp / "out.stderr");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(marlun::testing::RawClient(info->port).connected());
  // One event each for items 1 and 2 from the approved request; the declined one added none.
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT COUNT(*) FROM events WHERE actor='ai:mcp'"), 2);
#endif
}

// The tool's end (its input closes) while a request waits for the user: the
// agent reads the declined line before its connection closes, and nothing
// changes.
TEST(AiBridgeInvoke, ARequestWaitingAtTheEndIsDeclinedBeforeItsConnectionCloses) {
#ifndef MARLUN_INVOKE
  GTEST_SKIP() << "built without marlun-invoke";
#else
  TempDir tmp;
  fs::create_directories(tmp / "home");
  marlun::testing::TestLibrary lib;
  lib.plain_items(2);
  const fs::path fifo = tmp / "in";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int in = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(in, 0);
  // No shortened deadline is set here, so the decline has to come from the end of the input and
  // not from a timeout.
  const pid_t pid = marlun::testing::spawn_with_files(
      {MARLUN_INVOKE, "--data", (tmp / "data").string(), "--library", lib.path().string(), "--events", "--no-scan"},
      marlun::testing::home_environment(tmp / "home"), fifo, tmp / "out");
  ASSERT_GT(pid, 0);
  const std::string list = "{\"cmd\":\"list_libraries\"}\n";
  ASSERT_EQ(::write(in, list.data(), list.size()), static_cast<ssize_t>(list.size()));
  auto listed = marlun::json::parse_value(wait_for_line(tmp / "out", R"({"ok":[)"));
  ASSERT_TRUE(listed);
  std::string library;
  for (const auto& entry : listed->find("ok")->as_array())
    if (entry.find("current")->as_bool()) library = entry.find("name")->as_string();
  const fs::path file = tmp / "data" / "ai-bridge.json";
  for (int i = 0; i < 3000 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto info = marlun::ai::parse_bridge_info(marlun::testing::read_file(file));
  ASSERT_TRUE(info) << marlun::testing::read_file(tmp / "out.stderr");
  marlun::testing::RawClient agent(info->port);
  ASSERT_TRUE(agent.connected());
  agent.send(fmt::format(R"({{"v":1,"token":"{}","library":"{}","request":{{"op":"setRating","ids":[1],"rating":5}}}})"
                         "\n",
                         info->token, library));
  // The input may close only after the confirmation is shown; earlier, the request might not be
  // waiting yet.
  ASSERT_FALSE(wait_for_line(tmp / "out", R"("event":"ai-confirm")").empty());
  ::close(in);
  // The reason tells the two endings apart: a timeout would read "the user did not answer in
  // time".
  EXPECT_EQ(agent.read_all(),
            std::optional<std::string>("{\"status\":\"declined\",\"reason\":\"the user pressed Decline\"}\n"));
  EXPECT_EQ(marlun::testing::wait_exit_code(pid), 0) << marlun::testing::read_file(tmp / "out.stderr");
  // Counted after the exit, so an edit written while the tool was ending would show up too.
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT COUNT(*) FROM events WHERE actor='ai:mcp'"), 0);
#endif
}

}  // namespace
