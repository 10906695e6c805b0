// The proof state: the pairing gate, the server guard, the access codes and
// their cache, and the one job slot.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/commands/proof/proof_state.hpp"
#include "cloud/credentials.hpp"
#include "cloud/proof/client/pairing.hpp"
#include "platform/os/credentials.hpp"
#include "tests/app/test_app.hpp"

namespace marlun::app {
namespace {

// The tests call the proof state's functions directly on an application whose credential store is
// a fake one held by the fixture. Through that store a test plants a pairing with `pair`, looks
// past the cache with `stored_code`, or makes calls fail, and then checks what the state answers.
// The services, the cloud setup and the tests share `store_`, while the state that `proof()`
// returns belongs to the application.
class ProofStateTest : public ::testing::Test {
 protected:
  ProofStateTest() : test_(services()) {}

  Services services() {
    Services s;
    s.credentials = store_;
    auto setup = std::make_shared<cloud::CloudSetup>();
    setup->credentials = store_;
    setup_ = setup;
    s.cloud = setup;
    return s;
  }
  // Writes the serialized pairing straight into the store under its lock. The state is not told,
  // so a client that already holds a pairing keeps it until that is reset.
  void pair(std::string_view server) {
    cloud::ProofPairing p{std::string(server), "dev-1", SecretText("mqd_secret-token"), "Studio An"};
    std::lock_guard lock(store_->mutex);
    store_->entries[{std::string(cloud::kProofService), "default"}] =
        std::string(proof::serialize_proof_pairing(p).view());
  }
  Proof& proof() { return *test_.app.states().try_get<Proof>(); }
  std::optional<std::string> stored_code(const std::string& key) {
    std::lock_guard lock(store_->mutex);
    auto it = store_->entries.find({std::string(cloud::kProofCodesService), key});
    if (it == store_->entries.end()) return std::nullopt;
    return it->second;
  }

  // Member order matters: `test_` is built last, through `services()`, which reads `store_` and
  // assigns `setup_`. Were either declared after `test_`, it would be used before its own
  // construction.
  std::shared_ptr<platform::FakeCredentialStore> store_ = std::make_shared<platform::FakeCredentialStore>();
  std::shared_ptr<const cloud::CloudSetup> setup_;
  testing::TestApp test_;
};

TEST_F(ProofStateTest, TheGateGivesThePairingWithoutItsTokenOrTheReasonThereIsNone) {
  auto none = require_proof_pairing(test_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "proof-not-paired");
  EXPECT_NE(proof().client.client, nullptr);  // built all the same

  // No reset is needed here: the failed call above left no pairing behind, so the next one finds
  // the new entry.
  pair("https://proof.example");
  auto paired = proof_client_for_request(test_);
  ASSERT_TRUE(paired) << paired.error();
  EXPECT_EQ(paired->pairing, (cloud::ProofAccount{"https://proof.example", "dev-1", "Studio An"}));
  EXPECT_EQ(paired->client, proof().client.client);

  store_->entries[{std::string(cloud::kProofService), "default"}] = "{not json";
  // The call above left its pairing in the client, so it is dropped to make the gate read the
  // broken entry.
  proof().client.client->pairing.reset();
  auto broken = require_proof_pairing(test_);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error(), "proof-not-paired");
  EXPECT_EQ(broken.error().find("mqd_"), std::string::npos);
}

TEST_F(ProofStateTest, AnAlbumOfAnotherServerIsRefusedBeforeAnyRequest) {
  const cloud::ProofAccount paired{"https://proof.example", "d", "s"};
  struct Case {
    std::string_view album_server;
    bool refused;
  } cases[] = {{"https://proof.example", false}, {"https://proof.example/", false},    {"https://other.example", true},
               {"http://proof.example", true},   {"https://proof.example:8443", true}, {"", true},
               {"javascript:alert(1)", true}};
  for (const auto& c : cases) {
    // A value means refusal and carries the message, so an empty result lets the album through. A
    // trailing slash makes no difference, but another scheme, host or port does.
    auto r = check_album_server(paired, c.album_server);
    EXPECT_EQ(r.has_value(), c.refused) << c.album_server;
  }
  EXPECT_EQ(check_album_server(paired, "https://other.example"),
            "Album này thuộc máy chủ Proof khác (https://other.example); hãy ghép đôi lại với máy chủ đó.");
}

TEST_F(ProofStateTest, OneServerIsOneServerHoweverItsAddressIsWritten) {
  // Letter case in scheme and host, default ports, outer spaces and trailing slashes are ignored.
  // Path case still counts, and names are not resolved, so `localhost` differs from its numeric
  // form. Two empty addresses do not match either: being written alike is not enough when the
  // address is unusable.
  struct Case {
    std::string_view paired, album;
    bool same;
  } cases[] = {
      {"http://127.0.0.1:8080", "HTTP://127.0.0.1:8080", true},
      {"https://proof.example", "HTTPS://Proof.EXAMPLE", true},
      {"https://proof.example", "https://proof.example:443", true},
      {"https://proof.example:443", "https://proof.example/", true},
      {"http://localhost", "http://LOCALHOST:80", true},
      {"https://proof.example", " https://proof.example// ", true},
      {"https://proof.example/p", "HTTPS://proof.example:443/p/", true},
      {"https://bücher.example", "https://xn--bcher-kva.example", true},
      {"https://proof.example/p", "https://proof.example/P", false},
      {"https://proof.example/p", "https://proof.example", false},
      {"https://proof.example/p", "https://proof.example/p/q", false},
      {"https://proof.example", "https://proof.example:80", false},
      {"http://127.0.0.1:8080", "https://127.0.0.1:8080", false},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8081", false},
      {"http://127.0.0.1:8080", "http://localhost:8080", false},
      {"", "", false},
      {"HTTP://proof.example", "http://proof.example", false},  // plain http only to this computer
  };
  for (const auto& c : cases) {
    EXPECT_EQ(!check_album_server(cloud::ProofAccount{std::string(c.paired), "d", "s"}, c.album), c.same)
        << c.paired << " / " << c.album;
    // Swapping the sides has to give the same answer, so neither address may be treated more
    // loosely than the other.
    EXPECT_EQ(!check_album_server(cloud::ProofAccount{std::string(c.album), "d", "s"}, c.paired), c.same)
        << c.album << " / " << c.paired;
  }
}

TEST_F(ProofStateTest, CodesAreStoredTrimmedAndCachedAsTheStoreLastSaidThroughThisProcess) {
  const std::string key = access_code_key("00000000000000aa", 12, 1718000000000);
  EXPECT_EQ(key, "00000000000000aa/12/1718000000000");
  EXPECT_EQ(access_code_key("K", -1, 0), "K/-1/0");

  ASSERT_TRUE(write_access_code_secret(proof(), *setup_, key, "  K0de-7 \n"));
  EXPECT_EQ(stored_code(key), "K0de-7");
  EXPECT_EQ(read_access_code_secret(proof(), *setup_, key), "K0de-7");

  // A code that is blank after trimming removes the entry instead of storing an empty string.
  ASSERT_TRUE(write_access_code_secret(proof(), *setup_, key, " \t "));
  EXPECT_EQ(stored_code(key), std::nullopt);
  EXPECT_EQ(read_access_code_secret(proof(), *setup_, key), std::nullopt);

  // A key read once as missing stays missing, whatever another program writes.
  const std::string other = access_code_key("00000000000000aa", 13, 5);
  // The count is taken before the first lookup: two lookups then add one read, because a miss is
  // cached like a code.
  const auto reads = store_->reads();
  EXPECT_EQ(read_access_code_secret(proof(), *setup_, other), std::nullopt);
  store_->entries[{std::string(cloud::kProofCodesService), other}] = "late";
  EXPECT_EQ(read_access_code_secret(proof(), *setup_, other), std::nullopt);
  EXPECT_EQ(store_->reads(), reads + 1);

  // A store that fails keeps the cache as it was.
  ASSERT_TRUE(write_access_code_secret(proof(), *setup_, other, "abcd"));
  store_->fail_with = "locked";
  EXPECT_FALSE(write_access_code_secret(proof(), *setup_, other, "wxyz"));
  EXPECT_EQ(read_access_code_secret(proof(), *setup_, other), "abcd");
  // And a read that fails counts as no code.
  const std::string third = access_code_key("00000000000000aa", 14, 5);
  EXPECT_EQ(read_access_code_secret(proof(), *setup_, third), std::nullopt);
}

TEST_F(ProofStateTest, OneJobAtATimeHoldsTheSlotUntilItIsCleared) {
  EXPECT_EQ(busy_proof_album(proof()), std::nullopt);
  EXPECT_FALSE(cancel_proof_job(proof()));
  auto first = claim_proof_job(proof(), 7);
  ASSERT_TRUE(first);
  // A claim hands back the job's cancel flag, still unset. The refused claim for album 8 below
  // disturbs neither that flag nor the album shown as busy.
  EXPECT_FALSE(first.value()->load());
  auto second = claim_proof_job(proof(), 8);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "proof-busy");
  EXPECT_EQ(busy_proof_album(proof()), 7);
  EXPECT_TRUE(cancel_proof_job(proof()));
  EXPECT_TRUE(first.value()->load());
  EXPECT_EQ(busy_proof_album(proof()), 7);  // cancelling leaves it running
  clear_proof_job(proof());
  auto third = claim_proof_job(proof(), 8);
  ASSERT_TRUE(third);
  // The earlier cancellation does not carry over: the new claim's flag starts unset.
  EXPECT_FALSE(third.value()->load());
}

}  // namespace
}  // namespace marlun::app
