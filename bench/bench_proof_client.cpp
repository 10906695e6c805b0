// Ticket uploads through the proofing client's worker pool against curl's
// own parallel uploads of the same files to the same loopback server, in
// the same run: 500 generated variants of 100 KiB to 2 MiB, 12 at a time.
// The last line is `ratio: R`, our median time over curl's.

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/processes.hpp"
#include "cloud/proof/client/api.hpp"
#include "core/base/threads.hpp"
#include "platform/os/credentials.hpp"
#include "tests/support/fakes/http_fake.hpp"

namespace {

using namespace marlun;
using testing::fakes::CannedReply;
using testing::fakes::FakeOptions;
using testing::fakes::FakeServer;
using testing::fakes::RecordedRequest;

// A server that takes every upload and keeps it, as the service would.
FakeOptions server_options(std::size_t files) {
  FakeOptions o;
  // A run makes one PUT per file, so the ten extra requests are headroom above the expected count.
  o.max_requests = files + 10;
  o.lifetime = std::chrono::minutes(10);
  return o;
}

// The answer depends on the method alone, never on the path, so a PUT to any upload address counts
// as stored. Anything else gets 404 and shows up as a failed run. Both contestants use this
// routing, so the server's work per upload is the same for them.
void route_uploads(FakeServer& server) {
  server.otherwise([](const RecordedRequest& r) {
    return r.method == "PUT" ? CannedReply{200, {}, {}} : CannedReply{404, {}, {}};
  });
}

}  // namespace

int main(int argc, char** argv) {
  int files = 500, rounds = 3, workers = 12, seed = 7;
  std::optional<std::filesystem::path> data;
  if (!bench::read_options(
          argc, argv, {{"--files", &files}, {"--rounds", &rounds}, {"--workers", &workers}, {"--seed", &seed}}, data))
    return 2;
  bench::Scratch scratch(
      data.value_or(std::filesystem::temp_directory_path() / fmt::format("bench-proof-client-{}", ::getpid())));
  // A fixed seed gives the same sizes and bytes on repeated runs, so results can be compared
  // between runs.
  std::mt19937 random(static_cast<std::uint32_t>(seed));
  std::vector<std::string> variants;
  std::uint64_t total = 0;
  for (int i = 0; i < files; ++i) {
    // The remainder lies between 0 and 1948 KiB inclusive, so sizes run from 102400 to 2097152
    // bytes, exactly 100 KiB to 2 MiB.
    std::string bytes(100 * 1024 + random() % (1948 * 1024 + 1), '\0');
    for (std::size_t k = 0; k < bytes.size(); k += 4) bytes[k] = static_cast<char>(random());
    // The bytes are kept twice: curl reads these files from disk, while the client is handed the
    // strings in memory.
    std::ofstream(scratch.dir / fmt::format("v{}.jpg", i), std::ios::binary) << bytes;
    total += bytes.size();
    variants.push_back(std::move(bytes));
  }

  Threads threads;
  auto store = std::make_shared<platform::FakeCredentialStore>();
  cloud::HttpSettings settings = cloud::proof_http_settings();
  settings.parallel_uploads = static_cast<std::size_t>(workers);
  // Server start, credentials and ticket building are inside the timed call. The server is new in
  // every round and its address may differ, so the stored credential and the ticket URLs are
  // rebuilt from server.base().
  const auto ours = [&] {
    FakeServer server(threads, server_options(variants.size()));
    route_uploads(server);
    {
      // The inner scope releases the store's mutex before a client is built on the same store.
      std::lock_guard lock(store->mutex);
      store->entries[{std::string(cloud::kProofService), std::string(cloud::kDefaultAccount)}] =
          R"({"serverUrl":")" + server.base() + R"(","token":"mqd_bench"})";
    }
    cloud::ProofClient client(
        settings,
        cloud::new_credential_entry(store, std::string(cloud::kProofService), std::string(cloud::kDefaultAccount)),
        cloud::http::ClientSettings{});
    std::vector<proof::Upload> tickets;
    for (std::size_t i = 0; i < variants.size(); ++i)
      tickets.push_back(proof::Upload{
          "PUT", fmt::format("{}/api/v1/studio/uploads/t{}", server.base(), i), {{"Content-Type", "image/jpeg"}}, 0});
    // The items point into tickets, so this loop must not be merged with the one above: a
    // push_back that grows the vector would move the tickets and leave earlier pointers dangling.
    std::vector<proof::TicketUpload> items;
    for (std::size_t i = 0; i < variants.size(); ++i)
      items.push_back(proof::TicketUpload{
          &tickets[i], {reinterpret_cast<const std::uint8_t*>(variants[i].data()), variants[i].size()}});
    std::atomic<bool> cancel{false};
    std::atomic<std::uint64_t> sent{0};
    auto results = proof::proof_run_upload_workers(
        client, threads, items, [&](std::uint64_t n) { sent += n; }, cancel);
    for (const auto& r : results)
      if (!r) {
        std::fprintf(stderr, "upload failed: %s\n", r.error().display().c_str());
        return false;
      }
    // The callback's values are summed as increments. A round whose sum differs from the bytes
    // generated counts as failed, even when the uploads themselves succeeded.
    if (sent != total)
      std::fprintf(stderr, "progress reported %llu of %llu bytes\n", static_cast<unsigned long long>(sent.load()),
                   static_cast<unsigned long long>(total));
    return sent == total;
  };
  const auto reference = [&] {
    FakeServer server(threads, server_options(variants.size()));
    route_uploads(server);
    // The config is rewritten in each round because it contains the server's address. The inner
    // scope closes the stream, so the file is complete before curl opens it.
    const auto config = scratch.dir / "curl.conf";
    {
      std::ofstream out(config);
      for (std::size_t i = 0; i < variants.size(); ++i)
        out << fmt::format("upload-file = \"{}\"\nurl = \"{}/api/v1/studio/uploads/t{}\"\noutput = \"/dev/null\"\n",
                           (scratch.dir / fmt::format("v{}.jpg", i)).string(), server.base(), i);
    }
    // --fail turns an HTTP error into a failing exit status. The empty Expect header stops curl
    // from waiting for a 100 Continue, and --noproxy keeps loopback traffic away from a proxy set
    // in the environment.
    const bool ok = bench::run_quietly({"/usr/bin/curl", "--silent", "--fail", "--parallel", "--parallel-max",
                                        std::to_string(workers), "-H", "Content-Type: image/jpeg", "-H",
                                        "Expect:", "--noproxy", "*", "-K", config.string()});
    if (!ok) std::fprintf(stderr, "curl failed\n");
    return ok;
  };
  const double our_time = bench::time_median(rounds, ours);
  const double curl_time = bench::time_median(rounds, reference);
  // A negative median marks a failed run, so no ratio is printed from it.
  if (our_time < 0 || curl_time < 0) {
    std::fprintf(stderr, "bench-proof-client: a run failed\n");
    return 1;
  }
  std::printf("%-34s %10s %10s\n", "case", "seconds", "MiB/s");
  const double mib = static_cast<double>(total) / (1024.0 * 1024.0);
  std::printf("%-34s %10.3f %10.1f\n", fmt::format("proof_run_upload_workers ({})", workers).c_str(), our_time,
              mib / our_time);
  std::printf("%-34s %10.3f %10.1f\n", fmt::format("curl --parallel-max {} -T", workers).c_str(), curl_time,
              mib / curl_time);
  std::printf("files: %d, MiB: %.1f, rounds: %d (median)\n", files, mib, rounds);
  // Above 1 the client is slower than curl; 1.25 means it took a quarter longer.
  std::printf("ratio: %.2f\n", our_time / curl_time);
  return 0;
}
