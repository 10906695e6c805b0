// marlun-fake-google: the fake Google sign-in and Drive endpoints on
// 127.0.0.1 for end-to-end runs and the drive benchmark. Prints its base address on the first line of standard
// output, serves until its lifetime or request limit is reached (or it is
// killed), and with --endpoints writes the MARLUN_GOOGLE_ENDPOINTS file.

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/base/threads.hpp"
#include "tests/support/fakes/drive_fake.hpp"
#include "tests/support/fakes/fake_main.hpp"
#include "tests/support/fakes/google_fake.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: marlun-fake-google [--email ADDRESS] [--expires-in SECONDS] [--no-id-token] [--no-refresh-token]\n"
    "                          [--scope TEXT] [--deny CODE] [--lifetime SECONDS] [--max-requests N]\n"
    "                          [--endpoints FILE] [--refuse-email ADDRESS] [--faults SEED PERCENT]\n"
    "                          [--answer-delay MS] [--web-origin URL]\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace marlun::testing::fakes;
  GoogleFakeOptions google;
  FakeOptions server;
  // Both bounds are set before the option loop, so that --max-requests and --lifetime, taken by
  // take_bound_option(), replace them.
  server.max_requests = 1000000;
  server.lifetime = std::chrono::minutes(10);
  std::string endpoints_file;
  DriveFakeOptions drive;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> faults;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An option given last without its value matches no branch here and reaches
    // take_bound_option(), which also refuses it, so the program prints the usage and exits with
    // 2.
    const bool has_value = i + 1 < argc;
    std::uint64_t n = 0;
    if (arg == "--no-id-token") {
      google.send_id_token = false;
    } else if (arg == "--no-refresh-token") {
      google.send_refresh_token = false;
    } else if (arg == "--email" && has_value) {
      google.email = argv[++i];
    } else if (arg == "--scope" && has_value) {
      google.scope = argv[++i];
    } else if (arg == "--deny" && has_value) {
      google.deny_with = argv[++i];
    } else if (arg == "--refuse-email" && has_value) {
      // Each use adds one more address, while a repeated --email or --scope replaces the earlier
      // value.
      drive.refused_emails.insert(argv[++i]);
    } else if (arg == "--faults" && i + 2 < argc && parse_count(argv[i + 1], n)) {
      // This option takes two values, hence the check on i + 2. A seed that isn't a number fails
      // this condition and ends in the usage text through the last branch; the percentage has its
      // own check inside.
      std::uint64_t percent = 0;
      if (!parse_count(argv[i + 2], percent)) {
        std::fputs(kUsage.data(), stderr);
        return 2;
      }
      faults.emplace(n, percent);
      i += 2;
    } else if (arg == "--web-origin" && has_value) {
      google.web_origin = argv[++i];
    } else if (arg == "--endpoints" && has_value) {
      endpoints_file = argv[++i];
    } else if (arg == "--answer-delay" && has_value && parse_count(argv[i + 1], n)) {
      // Slow uploads, so that an end-to-end run can cancel one midway.
      drive.answer_delay = std::chrono::milliseconds(n);
      ++i;
    } else if (arg == "--expires-in" && has_value && parse_count(argv[i + 1], n)) {
      google.expires_in = n;
      ++i;
    } else if (!take_bound_option(argc, argv, i, server)) {
      std::fputs(kUsage.data(), stderr);
      return 2;
    }
  }
  marlun::Threads threads;
  FakeServer fake(threads, server);
  // The fakes come after the server whose routes they fill, and are destroyed before it, in
  // reverse order.
  GoogleFake routes(fake, google);
  DriveFake drive_routes(fake, routes, drive);
  // The percentage becomes a fraction: "--faults 7 5" passes seed 7 and 0.05.
  if (faults) drive_routes.random_faults(faults->first, static_cast<double>(faults->second) / 100.0);
  if (!endpoints_file.empty()) {
    // The file is complete before the address is printed, so a script that waits for the first
    // output line can read it at once.
    std::ofstream out(endpoints_file, std::ios::binary | std::ios::trunc);
    out << routes.endpoints_json() << '\n';
    if (!out.flush()) {
      std::fprintf(stderr, "marlun-fake-google: cannot write %s\n", endpoints_file.c_str());
      return 1;
    }
  }
  std::printf("%s\n", fake.base().c_str());
  // Standard output into a pipe is buffered in full; without the flush a waiting parent would see
  // no address until the program ends.
  std::fflush(stdout);
  serve_until_bounds(fake, server);
  return 0;
}
