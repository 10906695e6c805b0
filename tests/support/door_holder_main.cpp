// marlun-door-holder PORT N SECONDS [spread]: another program of this
// computer that holds N heads of requests it never finishes on
// 127.0.0.1:PORT, each opened again as soon as the door closes it (and a
// connect not done in 200 ms begun again), for SECONDS; with "spread", each
// connection from an address of its own over 127/8. Its own process, so its
// descriptors are its own, as another account's would be. It says "open"
// once every connection has sent its first byte (or after a second, when
// the door takes no more), and at its end how many connections it made.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "core/base/threads.hpp"
#include "tests/support/door_holder.hpp"

namespace {
// Asked to end (SIGTERM): it still says how many it made.
std::atomic<bool> ending{false};
void on_term(int) { ending = true; }
}  // namespace

int main(int argc, char** argv) {
  const bool spread = argc == 5 && std::string_view(argv[4]) == "spread";
  if (argc != 4 && !spread) {
    std::fputs("usage: marlun-door-holder PORT N SECONDS [spread]\n", stderr);
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::strtoul(argv[1], nullptr, 10));
  const std::size_t n = std::strtoul(argv[2], nullptr, 10);
  const long seconds = std::strtol(argv[3], nullptr, 10);
  // Its own descriptors: one a connection, and room for the rest.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < n + 256) {
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? n + 256 : std::min<rlim_t>(n + 256, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  {
    marlun::Threads threads;
    namespace holders = marlun::testing::http_holders;
    marlun::testing::DoorHolder holder(threads, port, {spread ? holders::pressing_spread(n) : holders::pressing(n)});
    holder.wait_all_open(std::chrono::seconds(1));
    std::fputs("open\n", stdout);
    std::fflush(stdout);
    ::signal(SIGTERM, on_term);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!ending && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    holder.stop();
    std::printf("made %zu\n", holder.made());
  }
  return 0;
}
