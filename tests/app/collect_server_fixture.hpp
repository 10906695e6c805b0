#pragma once
// The collect server's application tests share one fixture: the application
// started over a test's own home and data folder, with the test's extension
// admitted, its events recorded, and calls to the door as that extension.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/assembly/headless_app.hpp"
#include "app/runtime/collect_state.hpp"
#include "app/runtime/state.hpp"
#include "collect/auth.hpp"
#include "core/base/sha256.hpp"
#include "platform/desktop/notify.hpp"
#include "tests/support/diag_lines.hpp"
#include "tests/support/raw_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {

inline constexpr std::string_view kTestOrigin = "chrome-extension://testtesttesttesttesttesttesttest";
inline constexpr std::string_view kPairedToken = "tok-paired-0123456789";
inline constexpr std::string_view kClosedLock = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA";

// What the desktop was told, from whichever thread told it.
class SeenNotifications final : public platform::Notifier {
 public:
  using Shown = platform::RecordingNotifier::Shown;
  std::expected<void, std::string> show(const std::string& title, const std::string& body) override {
    std::lock_guard lock(mutex_);
    shown_.push_back({title, body});
    arrived_.notify_all();
    return {};
  }
  // What came once `count` have, or after ten seconds.
  std::vector<Shown> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return shown_.size() >= count; });
    return shown_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Shown> shown_;
};

struct Seen {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<std::pair<std::string, std::string>> take() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
};

class CollectServerApp : public ::testing::Test {
 protected:
  void start(bool servers) {
    SetupOptions options{tmp_ / "data"};
    options.servers = servers;
    options.test_settings = true;
    marlun::testing::DiagLines lines;
    auto started = app_.start(options);
    stderr_ = lines.stderr_text();
    said_ = lines.said();
    ASSERT_TRUE(started.has_value()) << started.error();
  }
  std::string line(const std::string& text) { return app_.call_line(text); }
  // Events reach the pages through the main loop.
  std::vector<std::pair<std::string, std::string>> events() {
    app_.shell().run_pending();
    return seen_.take();
  }
  std::uint16_t port() {
    auto* collect = app_.app().states().try_get<CollectState>();
    return collect && collect->port ? *collect->port : 0;
  }
  // A client paired in an earlier run, kept in the data folder.
  void pair_before_start() {
    std::filesystem::create_directories(tmp_ / "data");
    std::ofstream(tmp_ / "data" / collect::kTokensFileName)
        << collect::token_file_text({{sha256_hex_of_bytes(kPairedToken), "Chrome", 1}});
  }
  std::string post_paired(std::string_view path, const std::string& body) {
    return testing::exchange(port(), fmt::format("POST {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: {}\r\n"
                                                 "Authorization: Bearer {}\r\nContent-Length: {}\r\n\r\n{}",
                                                 path, port(), kTestOrigin, kPairedToken, body.size(), body))
        .value_or("");
  }
  std::int64_t item_count(std::string_view where = "1") {
    SessionHandle session = app_.app().app_state()->session();
    const std::string sql = fmt::format("SELECT COUNT(*) FROM items WHERE {}", where);
    auto n = session->db().read([&](db::Connection& c) { return c.query_scalar<std::int64_t>(sql); });
    return n.value_or(-1);
  }
  // Whether the library's opening (which watches the folders it finds) ended within 30 s.
  bool opened() {
    for (int i = 0; i < 3000; ++i) {
      const auto running = app_.app().jobs().running();
      if (std::find(running.begin(), running.end(), "open-library") == running.end()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::string post(std::string_view path, const std::string& body) {
    return testing::exchange(port(), fmt::format("POST {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: {}\r\n"
                                                 "Content-Length: {}\r\n\r\n{}",
                                                 path, port(), kTestOrigin, body.size(), body))
        .value_or("");
  }

  testing::TempDir tmp_;
  // The default download folder lies under the test's own Pictures.
  bool pictures_ = std::filesystem::create_directories(tmp_ / "home" / "Pictures");
  testing::ScopedEnv home_{"HOME", (tmp_ / "home").string()};
  testing::ScopedEnv config_{"XDG_CONFIG_HOME", (tmp_ / "home" / ".config").string()};
  testing::ScopedEnv origins_{"MARLUN_COLLECT_ORIGINS",
                              std::string(" https://nope.example , ") + std::string(kTestOrigin)};
  // A range of the door's own: the program's 41620..41629 is also taken by
  // every marlun-invoke other suites run at the same time, which would move
  // the door on and make its first port a matter of luck.
  testing::ScopedEnv first_port_{"MARLUN_COLLECT_FIRST_PORT", std::to_string(testing::free_port_run(10))};
  Seen seen_;
  std::shared_ptr<SeenNotifications> notes_ = std::make_shared<SeenNotifications>();
  HeadlessApp app_{[this](std::string_view name, std::string_view payload) {
                     std::lock_guard lock(seen_.mutex);
                     seen_.events.emplace_back(name, payload);
                   },
                   {},
                   [this] {
                     Services s;
                     s.notifier = notes_;
                     return s;
                   }()};
  // What the start wrote on standard error, and every line it emitted as it reads.
  std::string stderr_;
  std::vector<std::string> said_;
};

}  // namespace marlun::app
