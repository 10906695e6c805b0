#pragma once
// The proofing client of a kill test's driver: a credential store of its own,
// no waits between attempts, paired with the fake by the run's invite.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <memory>
#include <string>

#include "cloud/proof/client/pairing.hpp"
#include "core/database/library_db.hpp"
#include "platform/os/credentials.hpp"

namespace marlun::app {

inline std::expected<std::shared_ptr<cloud::ProofClient>, std::string> paired_driver_client(const std::string& server,
                                                                                            const std::string& invite) {
  auto client = std::make_shared<cloud::ProofClient>(
      cloud::proof_http_settings(),
      cloud::new_credential_entry(std::make_shared<platform::FakeCredentialStore>(), std::string(cloud::kProofService),
                                  std::string(cloud::kDefaultAccount)),
      cloud::http::ClientSettings{std::chrono::seconds(5), std::chrono::seconds(10), {}});
  client->clock.sleep = [](std::chrono::nanoseconds) {};
  if (auto paired = proof::proof_api_pair_device(*client, server, std::string(invite), "Máy trạm"); !paired)
    return std::unexpected(paired.error().display());
  return client;
}

// What both drivers start from, read from LIBRARY SERVER_URL INVITE ALBUM_ID:
// the library open and the client paired; else the exit code, said on stderr.
struct DriverStart {
  std::shared_ptr<LibraryDb> db;
  std::shared_ptr<cloud::ProofClient> client;
  std::string server;
  std::int64_t album_id = 0;
};

inline std::expected<DriverStart, int> start_driver(int argc, char** argv, const char* name) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s LIBRARY SERVER_URL INVITE ALBUM_ID\n", name);
    return std::unexpected(2);
  }
  auto db = open_library(argv[1]);
  if (!db) {
    std::fprintf(stderr, "library: %s\n", db.error().display().c_str());
    return std::unexpected(3);
  }
  auto client = paired_driver_client(argv[2], argv[3]);
  if (!client) {
    std::fprintf(stderr, "pairing: %s\n", client.error().c_str());
    return std::unexpected(4);
  }
  return DriverStart{std::move(*db), std::move(*client), argv[2], std::stoll(argv[4])};
}

}  // namespace marlun::app
