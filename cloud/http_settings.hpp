#pragma once
// The transfer and retry constants of one cloud client.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace marlun::cloud {

struct HttpSettings {
  std::chrono::nanoseconds retry_base{std::chrono::seconds(1)};
  std::chrono::nanoseconds retry_max{std::chrono::seconds(32)};
  std::chrono::nanoseconds sign_in_timeout{std::chrono::seconds(300)};
  std::chrono::nanoseconds connect_timeout{std::chrono::seconds(15)};
  std::chrono::nanoseconds io_timeout{std::chrono::seconds(120)};
  std::size_t chunk_size = 8 * 1024 * 1024;
  std::size_t parallel_uploads = 3;
  // Retries after the first request: a call sends at most one more.
  std::uint32_t max_attempts = 8;
};

inline HttpSettings drive_http_settings() { return {}; }

inline HttpSettings proof_http_settings() {
  HttpSettings s;
  s.io_timeout = std::chrono::seconds(60);
  s.parallel_uploads = 12;
  return s;
}

}  // namespace marlun::cloud
