// marlun-fake-proof: the fake proofing service on 127.0.0.1 for end-to-end
// runs. Prints its server address on the first line of standard output and
// the control token on the second, then serves until its lifetime or
// request limit is reached (or it is killed). With --tls FILE it speaks
// TLS with a certificate of a fresh test authority, whose certificate it
// writes to FILE for MARLUN_PROOF_CA.

#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

#include "core/base/threads.hpp"
#include "tests/support/fakes/fake_main.hpp"
#include "tests/support/fakes/proof_fake.hpp"
#include "tests/support/fakes/test_certificate.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: marlun-fake-proof [--server-path PATH] [--studio NAME] [--control-token TEXT] [--tls CA_FILE]\n"
    "                         [--ticket-lifetime SECONDS] [--lifetime SECONDS] [--max-requests N]\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace marlun::testing::fakes;
  ProofFakeOptions proof;
  FakeOptions server;
  server.max_requests = 10000;
  server.lifetime = std::chrono::minutes(10);
  std::string ca_file;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    std::uint64_t n = 0;
    if (arg == "--server-path" && has_value) {
      proof.server_path = argv[++i];
    } else if (arg == "--studio" && has_value) {
      proof.studio_name = argv[++i];
    } else if (arg == "--control-token" && has_value) {
      proof.control_token = argv[++i];
    } else if (arg == "--tls" && has_value) {
      ca_file = argv[++i];
    } else if (arg == "--ticket-lifetime" && has_value && parse_count(argv[i + 1], n)) {
      proof.ticket_lifetime_ms = static_cast<std::int64_t>(n) * 1000;
      ++i;
    } else if (!take_bound_option(argc, argv, i, server)) {
      std::fputs(kUsage.data(), stderr);
      return 2;
    }
  }
  if (!ca_file.empty()) {
    // The program's own certificate, trusted through the file it writes.
    server.tls = make_test_certificate();
    std::ofstream out(ca_file, std::ios::binary | std::ios::trunc);
    out << server.tls->ca_pem;
    if (!out.flush()) {
      std::fprintf(stderr, "marlun-fake-proof: cannot write %s\n", ca_file.c_str());
      return 1;
    }
  }
  marlun::Threads threads;
  FakeServer fake(threads, server);
  ProofFake routes(fake, proof);
  std::printf("%s\n%s\n", routes.server_url().c_str(), proof.control_token.c_str());
  std::fflush(stdout);
  serve_until_bounds(fake, server);
  return 0;
}
