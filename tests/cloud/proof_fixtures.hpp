#pragma once
// What the proofing client's tests share: the fake proofing service on a
// loopback port, a client aimed at it on an injected clock, and pairing.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "cloud/proof/client/api.hpp"
#include "cloud/proof/client/pairing.hpp"
#include "cloud/proof/client/request.hpp"
#include "core/base/threads.hpp"
#include "tests/cloud/cloud_fixtures.hpp"
#include "tests/support/fakes/proof_fake.hpp"

namespace marlun::cloud {
// Failures show the error's own text.
inline void PrintTo(const CloudError& e, std::ostream* os) { *os << e.display(); }
}  // namespace marlun::cloud

namespace marlun::cloud::test_support {

inline const std::pair<std::string, std::string> kProofKey{std::string(kProofService), std::string(kDefaultAccount)};

// The proofing client's own constants but for the waits, which the fake
// clock runs in no time.
inline std::shared_ptr<ProofClient> proof_client(std::shared_ptr<platform::FakeCredentialStore> store, FakeClock& clock,
                                                 HttpSettings settings = proof_http_settings()) {
  auto client = std::make_shared<ProofClient>(
      settings, new_credential_entry(std::move(store), std::string(kProofService), std::string(kDefaultAccount)),
      http::ClientSettings{std::chrono::seconds(5), std::chrono::seconds(10), {}});
  client->clock = clock.clock();
  client->wall_clock = [] { return system_unix_ms(); };
  return client;
}

struct ProofHarness {
  explicit ProofHarness(testing::fakes::ProofFakeOptions options = {}, testing::fakes::FakeOptions server_options = {})
      : server(threads, server_options), fake(server, std::move(options)) {}

  // Pairs through the fake's own invite; the device's token comes back.
  void pair() {
    auto account = proof::proof_api_pair_device(*client, fake.server_url(), fake.issue_invite(), "Máy trạm");
    ASSERT_TRUE(account) << account.error().display();
  }
  std::optional<std::string> stored() {
    std::lock_guard lock(store->mutex);
    auto it = store->entries.find(kProofKey);
    return it == store->entries.end() ? std::nullopt : std::optional(it->second);
  }
  void put(std::string text) {
    std::lock_guard lock(store->mutex);
    store->entries[kProofKey] = std::move(text);
  }
  // Requests the test made, control and pairing ones left out.
  std::vector<testing::fakes::RecordedRequest> studio_requests() {
    std::vector<testing::fakes::RecordedRequest> out;
    for (auto& r : server.requests())
      if (r.target.find("/api/v1/studio/") != std::string::npos &&
          r.target.find("/studio/devices") == std::string::npos)
        out.push_back(std::move(r));
    return out;
  }

  Threads threads;
  testing::fakes::FakeServer server;
  testing::fakes::ProofFake fake;
  std::shared_ptr<platform::FakeCredentialStore> store = std::make_shared<platform::FakeCredentialStore>();
  FakeClock clock;
  std::shared_ptr<ProofClient> client = proof_client(store, clock);
};

}  // namespace marlun::cloud::test_support
