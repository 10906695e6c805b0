#pragma once
// The proofing client as the tests make it: on the default account's pairing
// in a credential store, with the service's own HTTP rules unless a test asks
// for others.
#include <chrono>
#include <memory>
#include <string>

#include "cloud/clients.hpp"
#include "cloud/credentials.hpp"
#include "cloud/http_settings.hpp"
#include "platform/os/credentials.hpp"

namespace marlun::app {

inline std::shared_ptr<cloud::ProofClient> test_proof_client(
    std::shared_ptr<platform::CredentialStore> store, cloud::HttpSettings settings = cloud::proof_http_settings()) {
  return std::make_shared<cloud::ProofClient>(
      settings,
      cloud::new_credential_entry(std::move(store), std::string(cloud::kProofService),
                                  std::string(cloud::kDefaultAccount)),
      cloud::http::ClientSettings{std::chrono::seconds(5), std::chrono::seconds(10), {}});
}

// The service's own rules, but retries that wait a millisecond.
inline cloud::HttpSettings quick_retry_settings() {
  cloud::HttpSettings settings = cloud::proof_http_settings();
  settings.retry_base = std::chrono::milliseconds(1);
  settings.retry_max = std::chrono::milliseconds(1);
  return settings;
}

}  // namespace marlun::app
