// marlun-final-driver: one final delivery for the kill test, in a process of
// its own so that a test can kill it at any moment. It pairs with the fake
// proofing service through the real client (every run brings its own
// invite), renders the real web copies and prints the reply as one line.
//
// usage: marlun-final-driver LIBRARY SERVER_URL INVITE ALBUM_ID

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "app/commands/finals/final_send.hpp"
#include "app/commands/proof/publish_start.hpp"
#include "core/base/threads.hpp"
#include "core/database/library_db.hpp"
#include "tests/app/driver_client.hpp"

int main(int argc, char** argv) {
  using namespace marlun;
  auto start = app::start_driver(argc, argv, "marlun-final-driver");
  if (!start) return start.error();
  Threads threads;
  app::FinalJobEnv env;
  env.client = start->client;
  env.db = start->db.get();
  env.album_id = start->album_id;
  env.workers = &threads;
  env.cpus = 4;
  env.renderer = app::web_copy_proof_renderer(decode::DecodeEnv{nullptr, 2, nullptr, &threads});
  env.closing = [] { return false; };
  env.now_ms = [&] { return start->db->now_ms(); };
  const auto result = app::run_proof_final_job(env);
  if (result)
    std::printf("sent=%lld round=%lld failed=%zu error=-\n", static_cast<long long>(result->sent),
                static_cast<long long>(result->round), result->failed.size());
  else
    std::printf("sent=0 round=0 failed=0 error=%s\n", result.error().c_str());
  return 0;
}
