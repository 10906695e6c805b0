#pragma once
// The proofing client of a kill test's driver: a credential store of its own,
// no waits between attempts, paired with the fake by the run's invite.

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "cloud/proof/client/pairing.hpp"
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

}  // namespace marlun::app
