// marlun-invoke runs the same set-up as the program: its collect server
// listens, the pairing code reaches its --events output, and revoking
// through its command line closes the door again.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/json/value.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/raw_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using marlun::testing::http_body;
using marlun::testing::TempDir;
using marlun::testing::wait_for_line;

constexpr std::string_view kOrigin = "chrome-extension://invokeinvokeinvokeinvokeinvokeab";

TEST(CollectInvoke, PairsWithTheCodeFromTheEventsAndRevokesFromTheCommandLine) {
  TempDir tmp;
  fs::create_directories(tmp / "home");
  const fs::path fifo = tmp / "in";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Held open first, read-write so the open does not wait for a reader: the
  // child's open of the other end then returns at once (posix_spawn waits for
  // it), and closing this is the end of the tool's input.
  const int in = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(in, 0);
  std::vector<std::string> env = marlun::testing::home_environment(tmp / "home");
  env.push_back("MARLUN_COLLECT_ORIGINS=" + std::string(kOrigin));
  const pid_t pid = marlun::testing::spawn_with_files(
      {MARLUN_INVOKE, "--data", (tmp / "data").string(), "--events", "--no-scan", "--automation"}, env, fifo,
      tmp / "out");
  ASSERT_GT(pid, 0);

  const std::string listening = wait_for_line(tmp / "out.stderr", "[collect] 127.0.0.1:");
  ASSERT_FALSE(listening.empty()) << marlun::testing::read_file(tmp / "out.stderr");
  const auto port = static_cast<std::uint16_t>(std::stoi(listening.substr(listening.rfind(':') + 1)));
  auto post = [&](std::string_view path, const std::string& body) {
    return http_body(marlun::testing::exchange(
                         port, fmt::format("POST {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: {}\r\nContent-Length: "
                                           "{}\r\n\r\n{}",
                                           path, port, kOrigin, body.size(), body))
                         .value_or(""));
  };
  auto started = marlun::json::parse_value(post("/api/v1/pair", R"({"clientName":"Firefox"})"));
  ASSERT_TRUE(started && started->find("pairingId"));
  const std::string event = wait_for_line(tmp / "out", R"("event":"collect-pairing")");
  auto line = marlun::json::parse_value(event);
  ASSERT_TRUE(line && line->find("payload")) << event;
  EXPECT_EQ(line->find("payload")->find("client")->as_string(), "Firefox");
  const std::string code = line->find("payload")->find("code")->as_string();
  auto confirmed = marlun::json::parse_value(
      post("/api/v1/pair/confirm",
           R"({"pairingId":")" + started->find("pairingId")->as_string() + R"(","code":")" + code + "\"}"));
  ASSERT_TRUE(confirmed && confirmed->find("token"));
  const std::string status =
      fmt::format("GET /api/v1/status HTTP/1.1\r\nHost: localhost:{}\r\nAuthorization: Bearer {}\r\n\r\n", port,
                  confirmed->find("token")->as_string());
  EXPECT_TRUE(marlun::testing::exchange(port, status).value_or("").starts_with("HTTP/1.1 200 OK"));

  const std::string revoke = "{\"cmd\":\"revoke_collect_tokens\"}\n";
  ASSERT_EQ(::write(in, revoke.data(), revoke.size()), static_cast<ssize_t>(revoke.size()));
  EXPECT_FALSE(wait_for_line(tmp / "out", R"({"ok":null})").empty());
  EXPECT_TRUE(marlun::testing::exchange(port, status).value_or("").starts_with("HTTP/1.1 401 Unauthorized"));
  ::close(in);
  EXPECT_EQ(marlun::testing::wait_exit_code(pid), 0) << marlun::testing::read_file(tmp / "out.stderr");
}

}  // namespace
