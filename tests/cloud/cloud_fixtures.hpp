#pragma once
// What the cloud tests share: a retry clock that moves only when told, the
// diagnostics a test saw, and a drive client aimed at a fake server.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/clients.hpp"
#include "cloud/retry.hpp"
#include "core/base/diag.hpp"
#include "platform/os/credentials.hpp"

namespace marlun::cloud::test_support {

// Where the fake store keeps the drive session.
inline const std::pair<std::string, std::string> kDriveKey{std::string(kDriveService), std::string(kDefaultAccount)};

// A clock that moves only when the driver sleeps (or a test moves it); the
// fake server's thread may read it too.
struct FakeClock {
  std::atomic<std::int64_t> ns{0};
  std::uint16_t draw = 0;
  std::function<void(FakeClock&)> after_sleep;
  // Added to the time at every reading, for waits that only poll it.
  std::int64_t step_per_reading = 0;

  std::chrono::nanoseconds elapsed() const { return std::chrono::nanoseconds(ns.load()); }
  std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::time_point(elapsed()); }
  RetryClock clock() {
    return RetryClock{[this] {
                        return std::chrono::steady_clock::time_point(
                            std::chrono::nanoseconds(ns.fetch_add(step_per_reading) + step_per_reading));
                      },
                      [this](std::chrono::nanoseconds d) {
                        ns += d.count();
                        if (after_sleep) after_sleep(*this);
                      },
                      [this] { return draw; },
                      {}};
  }
};

// Collects what the cloud code reports while it lives.
struct DiagLog {
  std::mutex mutex;
  std::vector<std::string> lines;
  DiagLog() {
    marlun::diag::set_receiver([this](const marlun::diag::Line& line) {
      std::lock_guard lock(mutex);
      lines.push_back(marlun::diag::said(line));
    });
  }
  ~DiagLog() { marlun::diag::set_receiver({}); }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

// Fast retries, so a test of a failing endpoint ends in milliseconds of
// its injected clock.
inline HttpSettings quick_settings() {
  HttpSettings s;
  s.retry_base = std::chrono::milliseconds(10);
  s.retry_max = std::chrono::milliseconds(80);
  s.max_attempts = 3;
  return s;
}

// A drive client whose every endpoint is under `base`.
inline std::shared_ptr<DriveClient> drive_client_at(const std::string& base,
                                                    std::shared_ptr<platform::FakeCredentialStore> store,
                                                    HttpSettings settings = quick_settings()) {
  auto endpoints = parse_drive_endpoints_json("{\"auth\":\"" + base + "\",\"token\":\"" + base + "\",\"revoke\":\"" +
                                              base + "\",\"userinfo\":\"" + base + "\",\"drive\":\"" + base +
                                              "\",\"upload\":\"" + base + "\",\"web\":\"" + base + "\"}");
  return std::make_shared<DriveClient>(
      OAuthClientConfig{"client-1.apps", std::string("shh")}, endpoints.value(), settings,
      new_credential_entry(std::move(store), std::string(kDriveService), std::string(kDefaultAccount)),
      http::ClientSettings{std::chrono::seconds(5), std::chrono::seconds(10), {}});
}

}  // namespace marlun::cloud::test_support
