// marlun-proof-driver: one run of the publish job for the kill tests, in a
// process of its own so that a test can kill it at any moment. It pairs with
// the fake proofing service through the real client (the invite is single
// use, so every run brings its own), renders the real web copies, sets the
// cover, makes the zoom images after the done report and prints that
// report as one line.
//
// usage: marlun-proof-driver LIBRARY SERVER_URL INVITE ALBUM_ID

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "app/commands/proof/publish_start.hpp"
#include "app/commands/proof/zoom_job.hpp"
#include "cloud/proof/client/api.hpp"
#include "core/base/threads.hpp"
#include "core/database/library_db.hpp"
#include "tests/app/driver_client.hpp"

int main(int argc, char** argv) {
  using namespace marlun;
  auto start = app::start_driver(argc, argv, "marlun-proof-driver");
  if (!start) return start.error();
  Threads threads;
  const std::shared_ptr<cloud::ProofClient> client = start->client;

  app::ProofJobEnv e;
  e.db = start->db;
  e.library_key = "00000000000000aa";
  e.album_id = start->album_id;
  e.cancel = std::make_shared<std::atomic<bool>>(false);
  e.service = app::client_proof_service(client, threads);
  e.paired_server = start->server;
  e.renderer = app::web_copy_proof_renderer(decode::DecodeEnv{nullptr, 2, nullptr, &threads});
  e.workers = &threads;
  e.cpus = 4;
  e.now = std::chrono::steady_clock::now;
  e.progress = [](const app::ProofProgress&) {};
  std::string line;
  e.done = [&](const app::ProofDone& d) {
    std::string failed;
    for (const auto& f : d.failed) failed += fmt::format("{}{}: {}", failed.empty() ? "" : "; ", f.name, f.error);
    line = fmt::format("published={} ready={} total={} failed=[{}] error={}\n", d.published ? 1 : 0, d.ready, d.total,
                       failed, d.error.value_or("-"));
  };
  e.albums_changed = [] {};
  e.read_code = [](const std::string&) { return std::nullopt; };
  e.apply_cover = app::client_album_cover_step(e.db, client, e.album_id);
  e.zoom = app::run_proof_zoom_jobs;
  app::run_proof_job(e);
  std::fputs(line.c_str(), stdout);
  return line.empty() ? 5 : 0;
}
