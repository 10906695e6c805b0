#pragma once
// What the fake servers' programs share: the options that bound them, and
// serving until those bounds are reached.

#include <charconv>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <thread>

#include "tests/support/fakes/http_fake.hpp"

namespace marlun::testing::fakes {

inline bool parse_count(std::string_view s, std::uint64_t& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// "--lifetime SECONDS" or "--max-requests N" at argv[i]; moves past its value.
inline bool take_bound_option(int argc, char** argv, int& i, FakeOptions& server) {
  const std::string_view arg = argv[i];
  std::uint64_t n = 0;
  if (i + 1 >= argc || !parse_count(argv[i + 1], n)) return false;
  if (arg == "--lifetime")
    server.lifetime = std::chrono::seconds(n);
  else if (arg == "--max-requests")
    server.max_requests = n;
  else
    return false;
  ++i;
  return true;
}

// Until the lifetime ends or the request limit is reached (or the program is killed).
inline void serve_until_bounds(const FakeServer& fake, const FakeOptions& server) {
  const auto end = std::chrono::steady_clock::now() + server.lifetime;
  while (std::chrono::steady_clock::now() < end && fake.requests().size() < server.max_requests)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

}  // namespace marlun::testing::fakes
