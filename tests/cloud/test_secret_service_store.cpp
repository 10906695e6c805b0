// Credential entries on the real Secret Service: once in a private D-Bus
// session with a GNOME Keyring the test starts and unlocks itself, and once
// with no session bus at all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "cloud/credentials.hpp"
#include "platform/desktop/secret_service.hpp"
#include "tests/cloud/proof_fixtures.hpp"
#include "tests/support/keyring_session.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::cloud {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Handed to the keyring macro by both tests that need a private session, so the two must keep
// using the same name.
constexpr const char* kInSession = "MARLUN_TEST_KEYRING_SESSION";
// Kept apart from kProofService, which the pairing test uses because it checks the client's real
// entry.
constexpr std::string_view kKeyringService = "com.marlun.quarn.test";

TEST(SecretServiceStore, KeepsEntriesInAPrivateKeyring) {
  TempDir home;
  // Has to stay ahead of make_secret_service_store, so that the store meets the private bus and
  // not the one of the user's desktop.
  MARLUN_RUN_IN_KEYRING_SESSION(home.path(), kInSession)

  auto store = platform::make_secret_service_store();
  // The helpers that trim or delete take this maker and an account name instead of a finished
  // entry, so one maker serves default, album-1 and foreign.
  const EntryMaker make = [&](std::string_view account) {
    return new_credential_entry(store, std::string(kKeyringService), std::string(account));
  };
  const CredentialEntry entry = make("default");

  // An entry that does not exist is a successful read with an empty value, and deleting it
  // succeeds as well. Callers can therefore tell "nothing stored" from a keyring that failed.
  auto missing = credential_store_read(entry);
  ASSERT_TRUE(missing) << missing.error().display();
  EXPECT_FALSE(missing->has_value());
  ASSERT_TRUE(credential_store_delete(entry));

  // Exactly the largest size allowed must go in and come back whole.
  const std::string at_limit(kMaxSecretBytes, 's');
  ASSERT_TRUE(credential_store_write(entry, at_limit));
  auto first = credential_store_read(entry);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->view(), at_limit);

  // Overwritten, trimmed on the way in.
  ASSERT_TRUE(write_or_delete_secret_entry(make, "default", "  {\"token\":\"hai ✓\"}\n"));
  // Only the blanks around the text are trimmed; the one inside the token's value stays.
  auto second = read_secret_entry(make, "default");
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->view(), "{\"token\":\"hai ✓\"}");
  EXPECT_FALSE(read_secret_entry(make, "album-1").value().has_value());

  // Bytes another program stored there are refused, not repaired.
  ASSERT_TRUE(store->write(kKeyringService, "foreign", "\xFF\xFE"));
  EXPECT_EQ(credential_store_read(make("foreign")).error(), CloudError::credential_store("dữ liệu không phải UTF-8"));

  // A stop before the keyring answers: cancelled, and nothing written.
  std::stop_source stop;
  stop.request_stop();
  // The token is stopped before the call, and the read that follows proves that no entry was left
  // behind.
  EXPECT_EQ(credential_store_write(make("stopped"), "x", stop.get_token()).error(), CloudError::cancelled());
  EXPECT_FALSE(credential_store_read(make("stopped")).value().has_value());

  // A text of blanks trims to nothing, and that deletes the entry instead of storing an empty
  // secret.
  ASSERT_TRUE(write_or_delete_secret_entry(make, "default", " \t"));
  EXPECT_FALSE(credential_store_read(entry).value().has_value());
  // Deleting default must leave the other accounts alone: foreign is still there and still
  // unreadable.
  EXPECT_TRUE(read_secret_entry(make, "foreign").error().is(CloudError::Kind::CredentialStore));
}

TEST(SecretServiceStore, KeepsTheProofPairingForTheNextClient) {
  TempDir home;
  MARLUN_RUN_IN_KEYRING_SESSION(home.path(), kInSession)
  std::shared_ptr<platform::CredentialStore> store = platform::make_secret_service_store();
  test_support::ProofHarness h;
  // Each call makes a client with empty caches. The store is all they share, so whatever the
  // second one knows must have come through the keyring.
  const auto client_on_keyring = [&] {
    auto client = std::make_shared<ProofClient>(
        proof_http_settings(), new_credential_entry(store, std::string(kProofService), std::string(kDefaultAccount)),
        http::ClientSettings{});
    client->clock = h.clock.clock();
    return client;
  };
  // Must replace the harness's client before pair(), or the pairing would be saved to the
  // harness's own store.
  h.client = client_on_keyring();
  h.pair();
  // A client of a later run finds the pairing in the keyring.
  auto later = client_on_keyring();
  auto account = proof::current_proof_pairing(*later);
  ASSERT_TRUE(account && *account) << (account ? "not paired" : account.error().display());
  EXPECT_EQ((*account)->server_url, h.fake.server_url());
  auto me = proof::proof_api_get_me(*later);
  ASSERT_TRUE(me) << me.error().display();
  // The request carries the token issued at pairing, so the secret itself survived and not just
  // the account's details.
  EXPECT_EQ(h.server.requests().back().header("Authorization"), "Bearer " + h.fake.device_tokens().at(0));
  // Unpairing through the second client also has to remove the entry from the keyring.
  ASSERT_TRUE(proof::proof_api_unpair_device(*later).value());
  EXPECT_FALSE(
      credential_store_read(new_credential_entry(store, std::string(kProofService), "default")).value().has_value());
}

TEST(SecretServiceStore, WithoutASessionBusEveryCallFailsWithTheStoresText) {
  TempDir dir;
  // Points at a socket path that does not exist in the new folder, so connecting to the bus fails.
  // All four variables are set before the store is made.
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  // Sends the usual places for user files into the same folder, so that a fallback file would be
  // seen by the check at the end.
  testing::ScopedEnv home("HOME", dir.path().string());
  testing::ScopedEnv data("XDG_DATA_HOME", dir.path().string());
  testing::ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
  auto store = platform::make_secret_service_store();
  const CredentialEntry entry = new_credential_entry(store, std::string(kKeyringService), "default");

  const auto read = credential_store_read(entry);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().is(CloudError::Kind::CredentialStore));
  // display() puts the text of the error kind in front, while message(), used for the write and
  // the delete, starts with the store's own words.
  EXPECT_TRUE(read.error().display().starts_with("lỗi kho khoá bảo mật: Secret Service đọc lỗi: "))
      << read.error().display();
  const auto written = credential_store_write(entry, "secret");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().message().starts_with("Secret Service ghi lỗi: ")) << written.error().display();
  const auto removed = credential_store_delete(entry);
  ASSERT_FALSE(removed);
  EXPECT_TRUE(removed.error().message().starts_with("Secret Service xoá lỗi: ")) << removed.error().display();
  // Nothing fell back to a file in the user's folders.
  EXPECT_TRUE(testing::names_in(dir.path()).empty());
}

}  // namespace
}  // namespace marlun::cloud
