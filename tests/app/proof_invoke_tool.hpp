#pragma once
// marlun-invoke against the fake proofing service over HTTPS: the fake in
// this process with its test authority (MARLUN_PROOF_CA), the tool fed
// through a FIFO inside the keyring session the test was rerun in, and its
// answers and events read line by line. Needs MARLUN_INVOKE.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/threads.hpp"
#include "tests/support/fakes/http_fake.hpp"
#include "tests/support/fakes/proof_fake.hpp"
#include "tests/support/fakes/test_certificate.hpp"
#include "tests/support/piped_program.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {

#ifdef MARLUN_INVOKE

inline constexpr std::string_view kAccessCode = "Kh4ch-9x";

namespace invoke_tool {
namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// The fake service over HTTPS and marlun-invoke talking to it through a FIFO,
// inside the keyring session the test was rerun in.
class ProofTool {
 public:
  explicit ProofTool(const fs::path& home) : home_(home), server_(threads_, options()), fake_(server_) {
    write_file(home_ / "proof-ca.pem", tls_.ca_pem);
  }

  testing::fakes::FakeServer& server() { return server_; }
  testing::fakes::ProofFake& fake() { return fake_; }
  fs::path out() const { return home_ / "out.txt"; }
  std::string stderr_text() const { return read_file(out().string() + ".stderr"); }

  bool start(const fs::path& data, bool scan = false) {
    std::vector<std::string> env = testing::home_environment(home_);
    std::erase_if(env, [](const std::string& e) { return e.starts_with("DBUS_SESSION_BUS_ADDRESS="); });
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      env.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + bus);
    env.push_back("XDG_RUNTIME_DIR=" + std::string(std::getenv("XDG_RUNTIME_DIR")));
    env.push_back("MARLUN_PROOF_CA=" + (home_ / "proof-ca.pem").string());
    env.push_back("HOST=studio-linux");
    // A run after an earlier one starts on a new input and a new output.
    seen_ = 0;
    std::vector<std::string> argv = {MARLUN_INVOKE, "--data", data.string(), "--events", "--automation"};
    if (!scan) argv.push_back("--no-scan");
    return program_.start(argv, env, home_ / "in.fifo", out());
  }
  void send(const std::string& line) { ASSERT_TRUE(program_.send(line + "\n")) << line; }
  // The next line holding `what`, past the lines awaited already.
  std::string await_line(std::string_view what) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string text = read_file(out());
      const auto at = text.find(what, seen_);
      if (at != std::string::npos) {
        const auto begin = text.rfind('\n', at);
        const std::size_t from = begin == std::string::npos ? 0 : begin + 1;
        const std::size_t end = text.find('\n', at);
        seen_ = end == std::string::npos ? text.size() : end;
        return text.substr(from, end - from);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "(not seen: " + std::string(what) + ")\n" + read_file(out()) + stderr_text();
  }
  int finish() { return program_.finish(); }
  // The same within `limit`; none, and the tool killed, when it is still running then.
  std::optional<int> finish_within(std::chrono::seconds limit) { return program_.finish_within(limit); }
  void pair() {
    const std::string url = fake_.server_url();
    ASSERT_TRUE(url.starts_with("https://"));
    send(fmt::format(R"({{"cmd":"proof_pair_invite","args":{{"serverUrl":"{}/","inviteCode":"{}"}}}})", url, invite_));
    EXPECT_EQ(await_line(R"({"ok":)"),
              fmt::format(R"({{"ok":{{"serverUrl":"{}","deviceId":"d2","studioName":"Studio Mây"}}}})", url));
  }
  void create_album(const std::string& ids, std::int64_t cover) {
    send(fmt::format(
        R"({{"cmd":"proof_create_album","args":{{"ids":[{}],"req":{{"album":{{"title":"Cưới An","accessCode":"{}",)"
        R"("selectionRule":{{"kind":"none"}},"package":{{"extraPrice":0,"currency":"VND"}},"permissions":{{)"
        R"("rating":true,"tags":[],"regions":true,"photoNotes":true,"generalNote":true,"download":"off"}},)"
        R"("theme":"gray","watermarked":false,"showFileNames":false}},"coverItemId":{}}}}}}})",
        ids, kAccessCode, cover));
  }
  // No code in stderr, nor in an event outside the report that the main page alone hears.
  void expect_codes_kept() {
    const std::string err = stderr_text();
    EXPECT_EQ(err.find(invite_), std::string::npos);
    EXPECT_EQ(err.find(kAccessCode), std::string::npos);
    const std::string text = read_file(out());
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = std::min(text.find('\n', at), text.size());
      const std::string line = text.substr(at, end - at);
      if (line.starts_with(R"({"event":)")) {
        EXPECT_EQ(line.find(invite_), std::string::npos) << line;
        if (!line.starts_with(R"({"event":"proof://done")")) {
          EXPECT_EQ(line.find(kAccessCode), std::string::npos) << line;
        }
      }
      at = end + 1;
    }
  }
  const std::string& invite() const { return invite_; }

 private:
  testing::fakes::FakeOptions options() {
    testing::fakes::FakeOptions o;
    o.tls = tls_;
    o.max_requests = 2000;
    o.lifetime = std::chrono::minutes(5);
    return o;
  }

  fs::path home_;
  testing::fakes::TestCertificate tls_ = testing::fakes::make_test_certificate();
  Threads threads_;
  testing::fakes::FakeServer server_;
  testing::fakes::ProofFake fake_;
  std::string invite_ = fake_.issue_invite();
  testing::PipedProgram program_;
  std::size_t seen_ = 0;
};

}  // namespace invoke_tool

using invoke_tool::ProofTool;

#endif

}  // namespace marlun::app
