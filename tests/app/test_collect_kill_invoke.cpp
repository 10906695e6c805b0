// marlun-invoke killed with SIGKILL in the middle of a 50 MiB add-from-bytes:
// the download folder holds the cut file only under a hidden working name of
// the killed process, never under a final one; the restart clears it (and
// leaves a running process's alone), the same upload is saved under the
// first name, and no working file is an item.
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/database/sqlite.hpp"
#include "core/json/value.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/raw_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using marlun::testing::http_body;
using marlun::testing::names_in;
using marlun::testing::TempDir;
using marlun::testing::wait_for_line;

#ifdef MARLUN_INVOKE

constexpr std::string_view kOrigin = "chrome-extension://killkillkillkillkillkillkillkill";
// 52,428,800 bytes: the first run is sent half, 26,214,400, and is killed once at least a quarter,
// 13,107,200, is in the working file.
constexpr std::size_t kFileBytes = 50u * 1024 * 1024;

// The program with its input held open by the test, as a running program.
struct Program {
  // -1 means there is no process left to wait for.
  pid_t pid = -1;
  int input = -1;
  // Stays 0 when the listening line never came; a constructor cannot use ASSERT, so the test
  // checks this before its first request.
  std::uint16_t port = 0;

  // The pipe and output files carry the run's name, while home and data are shared, so a second
  // run meets the library and pairing the first one left.
  Program(const fs::path& tmp, const std::string& run) {
    const fs::path fifo = tmp / ("in-" + run);
    ::mkfifo(fifo.c_str(), 0600);
    // O_RDWR lets the open return with no reader present. O_CLOEXEC keeps this descriptor out of
    // the child, which would otherwise hold a writer on its own input and never see it end.
    input = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    std::vector<std::string> env = marlun::testing::home_environment(tmp / "home");
    env.push_back("MARLUN_COLLECT_ORIGINS=" + std::string(kOrigin));
    pid = marlun::testing::spawn_with_files(
        {MARLUN_INVOKE, "--data", (tmp / "data").string(), "--events", "--no-scan", "--automation"}, env, fifo,
        tmp / ("out-" + run));
    const std::string listening = wait_for_line(tmp / ("out-" + run + ".stderr"), "[collect] 127.0.0.1:");
    if (!listening.empty()) port = static_cast<std::uint16_t>(std::stoi(listening.substr(listening.rfind(':') + 1)));
  }
  // The input is closed before the wait, because its end is what tells the program to finish; the
  // other way round, the wait could hang.
  ~Program() {
    if (input >= 0) ::close(input);
    if (pid > 0) marlun::testing::wait_exit_code(pid);
  }
  // Builds the head only, and callers append the body. The length is the caller's word, so it can
  // promise more than is sent, which is how the upload is left half done. An empty token leaves
  // out the Authorization line, as the pairing calls need.
  std::string request(std::string_view method, std::string_view path, std::string_view token,
                      std::size_t length) const {
    std::string head =
        fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: {}\r\n", method, path, port, kOrigin);
    if (!token.empty()) head += fmt::format("Authorization: Bearer {}\r\n", token);
    return head + fmt::format("Content-Length: {}\r\n\r\n", length);
  }
};

// Puts the JSON's length before it as four bytes, highest first: 38 characters give 00 00 00 26 in
// hex, 42 bytes in all.
std::string framed_head() {
  const std::string head = R"({"mime":"video/mp4","name":"clip.mp4"})";
  const auto n = static_cast<std::uint32_t>(head.size());
  return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                     static_cast<char>(n)} +
         head;
}

TEST(CollectKillInvoke, AKilledUploadLeavesOnlyAHiddenWorkingFileWhichTheRestartClears) {
  TempDir tmp;
  fs::create_directories(tmp / "home");
  std::string token;
  fs::path downloads;
  std::string working;
  const std::string head = framed_head();
  std::string file(kFileBytes, '\0');
  // The length 8 is needed because the literal starts with zero bytes and would otherwise be read
  // as empty. It is split after \x18 because the f of ftyp is a hex digit and would join the
  // escape.
  file.replace(0, 8,
               std::string("\0\0\0\x18"
                           "ftyp",
                           8));
  // Marks one byte in each 4096 with its block number, past the eight header bytes: index 8 gets
  // 0, index 4104 gets 1, and the values repeat after 256 blocks.
  for (std::size_t i = 8; i < file.size(); i += 4096) file[i] = static_cast<char>(i >> 12);
  {
    Program first(tmp.path(), "1");
    ASSERT_GT(first.port, 0) << marlun::testing::read_file(tmp / "out-1.stderr");
    const std::string pair = R"({"clientName":"Kill"})";
    auto started = marlun::json::parse_value(
        http_body(marlun::testing::exchange(first.port, first.request("POST", "/api/v1/pair", "", pair.size()) + pair)
                      .value_or("")));
    ASSERT_TRUE(started && started->find("pairingId"));
    auto event = marlun::json::parse_value(wait_for_line(tmp / "out-1", R"("event":"collect-pairing")"));
    ASSERT_TRUE(event && event->find("payload"));
    const std::string confirm = R"({"pairingId":")" + started->find("pairingId")->as_string() + R"(","code":")" +
                                event->find("payload")->find("code")->as_string() + "\"}";
    auto confirmed = marlun::json::parse_value(
        http_body(marlun::testing::exchange(first.port,
                                            first.request("POST", "/api/v1/pair/confirm", "", confirm.size()) + confirm)
                      .value_or("")));
    ASSERT_TRUE(confirmed && confirmed->find("token"));
    token = confirmed->find("token")->as_string();

    // Half of the file, then the program dies while it waits for the rest.
    marlun::testing::RawClient upload(first.port);
    // Promises 42 + 52,428,800 bytes; only the frame and half the file follow, so the request
    // stays open until the kill.
    ASSERT_TRUE(upload.send(first.request("POST", "/api/v1/items/add-from-bytes", token, head.size() + file.size())));
    ASSERT_TRUE(upload.send(head));
    ASSERT_TRUE(upload.send(std::string_view(file).substr(0, kFileBytes / 2)));
    auto status = marlun::json::parse_value(http_body(
        marlun::testing::exchange(first.port, first.request("GET", "/api/v1/status", token, 0)).value_or("")));
    ASSERT_TRUE(status && status->find("downloadDir") && status->find("downloadDir")->is_string());
    downloads = status->find("downloadDir")->as_string();
    // For pid 4321 this matches names such as .clip.mp4.marlun-4321-0.tmp, whatever stands between
    // the last dash and .tmp.
    const std::string mark = ".clip.mp4.marlun-" + std::to_string(first.pid) + "-";
    std::uintmax_t written = 0;
    for (int i = 0; i < 2000 && written < kFileBytes / 4; ++i) {
      for (const std::string& name : names_in(downloads))
        if (name.starts_with(mark) && name.ends_with(".tmp")) working = name;
      std::error_code ec;
      written = working.empty() ? 0 : fs::file_size(downloads / working, ec);
      // On failure file_size returns the largest value, which would end the loop as if enough had
      // been written.
      if (ec) written = 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(written, kFileBytes / 4) << "the upload never reached the disk: "
                                       << ::testing::PrintToString(names_in(downloads));
    ASSERT_EQ(::kill(first.pid, SIGKILL), 0);
    EXPECT_EQ(marlun::testing::wait_exit_code(first.pid), 128 + SIGKILL);
    // Already waited for above; the destructor must not wait for the same pid again.
    first.pid = -1;
  }
  EXPECT_EQ(names_in(downloads), std::vector<std::string>{working});
  // Another running process's download in the same folder (this one stands for it).
  const std::string running = ".other.jpg.marlun-" + std::to_string(::getpid()) + "-0.tmp";
  // Written before the second start so that its clearing meets the file; the pid in the name is
  // this test's own, alive throughout.
  marlun::testing::write_file(downloads / running, "being written");

  Program second(tmp.path(), "2");
  ASSERT_GT(second.port, 0) << marlun::testing::read_file(tmp / "out-2.stderr");
  // Gives the clearing about ten seconds, as it may still be under way when the port is announced;
  // the comparison below decides, not the loop.
  for (int i = 0; i < 1000 && fs::exists(downloads / working); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(names_in(downloads), std::vector<std::string>{running});
  // Uses the token from the killed run, so the pairing has to outlive SIGKILL too.
  const std::string reply =
      marlun::testing::exchange(
          second.port,
          second.request("POST", "/api/v1/items/add-from-bytes", token, head.size() + file.size()) + head + file)
          .value_or("");
  auto saved = marlun::json::parse_value(http_body(reply));
  ASSERT_TRUE(saved && saved->find("saved")) << reply.substr(0, 300);
  EXPECT_EQ(saved->find("saved")->to_i64(), 1) << reply.substr(0, 300);
  EXPECT_EQ(saved->find("results")->as_array()[0].find("fileName")->as_string(), "clip.mp4");
  EXPECT_EQ(names_in(downloads), (std::vector<std::string>{running, "clip.mp4"}));
  EXPECT_EQ(fs::file_size(downloads / "clip.mp4"), kFileBytes);
  // Read-only, since the second program is still running on this library.
  auto db = marlun::db::Connection::open((tmp / "data" / "library.sqlite").string(), SQLITE_OPEN_READONLY);
  ASSERT_TRUE(db) << db.error().display();
  // A failed query counts as -1, which matches neither expected count, so it cannot pass for an
  // empty result.
  EXPECT_EQ(db->query_scalar<std::int64_t>("SELECT COUNT(*) FROM items WHERE name LIKE '%.tmp'").value_or(-1), 0);
  EXPECT_EQ(db->query_scalar<std::int64_t>("SELECT COUNT(*) FROM items WHERE name = 'clip.mp4'").value_or(-1), 1);
}

#endif

}  // namespace
