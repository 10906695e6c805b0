// Credential entries over the fake store: the size limit, missing and empty
// secrets, trimming and deleting, bytes that are not UTF-8, the store's
// failures as texts, and how often the store was read.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "cloud/credentials.hpp"
#include "platform/os/credentials.hpp"

namespace marlun::cloud {
namespace {

using platform::FakeCredentialStore;

// A service name of the tests' own, so these entries have different keys from the ones the cloud
// layer uses.
constexpr std::string_view kService = "com.marlun.quarn.test";

// GoogleTest constructs a new fixture object for each test, so a planted secret or a failure set
// on the store does not reach the next test. The helpers stored and plant go straight to the
// store's map, past the functions under test, so a fault in those cannot hide itself.
class CredentialEntries : public ::testing::Test {
 protected:
  std::shared_ptr<FakeCredentialStore> store = std::make_shared<FakeCredentialStore>();
  // The lambda captures this and reads the store pointer when called. It is therefore valid just
  // as long as the fixture object, which outlives the test body.
  EntryMaker make = [this](std::string_view account) {
    return new_credential_entry(store, std::string(kService), std::string(account));
  };

  // Returns a copy, so the caller can compare it after the lock is released. An entry that is
  // absent gives nullopt, while one holding an empty secret gives an empty string; the tests on
  // deletion depend on that difference.
  std::optional<std::string> stored(std::string_view account) {
    std::lock_guard lock(store->mutex);
    auto it = store->entries.find({std::string(kService), std::string(account)});
    if (it == store->entries.end()) return std::nullopt;
    return it->second;
  }
  // Writes without the size limit or the trimming, which lets a test place empty secrets and bytes
  // that are not UTF-8.
  void plant(std::string_view account, std::string bytes) {
    std::lock_guard lock(store->mutex);
    store->entries[{std::string(kService), std::string(account)}] = std::move(bytes);
  }
};

TEST(AccessCodeEntries, TheCodesServiceAndTheAccountAsGiven) {
  const auto store = std::make_shared<FakeCredentialStore>();
  // The empty account is there to show that it is passed through and not replaced by "default".
  for (std::string_view account : {"a/1/2", ""}) {
    const CredentialEntry entry = new_access_code_entry(store, account);
    EXPECT_EQ(entry.service(), "com.marlun.quarn.proof-codes");
    EXPECT_EQ(entry.account(), account);
    // Comparing addresses shows that the entry works on the store it was given.
    EXPECT_EQ(&entry.store(), store.get());
  }
  ASSERT_TRUE(credential_store_write(new_access_code_entry(store, "a/1/2"), "K0de"));
  // Locked after the write has returned. Holding the mutex across a call into the store would
  // deadlock if that call takes it too.
  std::lock_guard lock(store->mutex);
  EXPECT_EQ(store->entries.at({"com.marlun.quarn.proof-codes", "a/1/2"}), "K0de");
}

TEST_F(CredentialEntries, WritesUpToTheLimitAndRefusesOneByteMore) {
  const CredentialEntry entry = make("default");
  // The limit is inclusive: kMaxSecretBytes bytes are accepted and one more is refused. Different
  // letters in the two texts make it visible which one the entry holds.
  const std::string at_limit(kMaxSecretBytes, 'a');
  ASSERT_TRUE(credential_store_write(entry, at_limit));
  EXPECT_EQ(stored("default"), at_limit);

  const auto over = credential_store_write(entry, std::string(kMaxSecretBytes + 1, 'b'));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), CloudError::credential_store("dữ liệu quá lớn"));
  EXPECT_EQ(over.error().display(), "lỗi kho khoá bảo mật: dữ liệu quá lớn");
  // Refused before the store was asked: the old secret stays.
  EXPECT_EQ(stored("default"), at_limit);
}

TEST_F(CredentialEntries, ReadsBackWhatWasWrittenAndTheSecondWriteWins) {
  const CredentialEntry entry = make("default");
  ASSERT_TRUE(credential_store_write(entry, "{\"refresh\":\"một\"}"));
  ASSERT_TRUE(credential_store_write(entry, "{\"refresh\":\"hai\"}"));
  const auto text = credential_store_read(entry);
  // The result has two levels: the outer one tells whether the store could be read, the inner one
  // whether the entry exists. Both must be tested before the secret is used.
  ASSERT_TRUE(text && *text);
  EXPECT_EQ((*text)->view(), "{\"refresh\":\"hai\"}");
  // Another account of the same service is another entry.
  EXPECT_FALSE(credential_store_read(make("album-7")).value().has_value());
}

TEST_F(CredentialEntries, MissingAndEmptySecrets) {
  const CredentialEntry never = make("never-written");
  const auto missing = credential_store_read(never);
  // A missing entry is a successful read with nothing in it, not an error. Deleting one succeeds
  // as well, so a caller need not check for it first.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  EXPECT_TRUE(credential_store_delete(never));
  EXPECT_TRUE(read_secret_entry(make, "never-written").value() == std::nullopt);

  plant("empty", "");
  const auto empty = credential_store_read(make("empty"));
  // At this level an empty secret still counts as present, unlike the result of read_secret_entry
  // below.
  ASSERT_TRUE(empty && *empty);
  EXPECT_TRUE((*empty)->empty());
  // The helper treats an empty secret as none.
  EXPECT_FALSE(read_secret_entry(make, "empty").value().has_value());
}

TEST_F(CredentialEntries, WriteOrDeleteTrimsOrDeletes) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> kept;  // none: the entry is gone
  };
  const Case cases[] = {
      {"  code-123 \t\n", "code-123"}, {"\u3000code 4\u00a0", "code 4"},  // Unicode white space, the blank inside kept
      {"   ", std::nullopt},           {"\u2003\n", std::nullopt},       {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    // Planted again in each round. Without an old value, a case that should delete would pass even
    // if the call did nothing.
    plant("album", "old");
    // The view points into c.text, which lives as long as the table. A case without text has to
    // arrive as nullopt and not as an empty view, so that both ways to delete are tried.
    const std::optional<std::string_view> text = c.text ? std::optional<std::string_view>(*c.text) : std::nullopt;
    ASSERT_TRUE(write_or_delete_secret_entry(make, "album", text)) << c.text.value_or("(none)");
    EXPECT_EQ(stored("album"), c.kept) << c.text.value_or("(none)");
  }
}

TEST_F(CredentialEntries, ReadsThatAreNotUtf8AreRefused) {
  // Three ways to be invalid: bytes that cannot occur in UTF-8, a lead byte at the end with its
  // continuation byte absent, and an encoded surrogate (U+D800), which has the right shape but is
  // forbidden.
  for (const std::string bytes : {"\xFF\xFE", "ok\xC3", "\xED\xA0\x80"}) {
    plant("foreign", bytes);
    const auto read = credential_store_read(make("foreign"));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), CloudError::credential_store("dữ liệu không phải UTF-8"));
    EXPECT_EQ(read_secret_entry(make, "foreign").error(), CloudError::credential_store("dữ liệu không phải UTF-8"));
  }
}

TEST_F(CredentialEntries, StoreFailuresNameTheOperation) {
  // Set before the calls, so that they all fail with one reason. The three display texts then
  // differ just in the word for the operation: "đọc" for read, "ghi" for write and "xoá" for
  // delete.
  store->fail_with = "Cannot autolaunch D-Bus without X11 $DISPLAY";
  const CredentialEntry entry = make("default");
  EXPECT_EQ(credential_store_read(entry).error().display(),
            "lỗi kho khoá bảo mật: Secret Service đọc lỗi: Cannot autolaunch D-Bus without X11 $DISPLAY");
  EXPECT_EQ(credential_store_write(entry, "x").error().display(),
            "lỗi kho khoá bảo mật: Secret Service ghi lỗi: Cannot autolaunch D-Bus without X11 $DISPLAY");
  EXPECT_EQ(credential_store_delete(entry).error().display(),
            "lỗi kho khoá bảo mật: Secret Service xoá lỗi: Cannot autolaunch D-Bus without X11 $DISPLAY");
  // The helpers pass the store's error on: a blank text deletes, so "xoá".
  EXPECT_EQ(write_or_delete_secret_entry(make, "default", " ").error().message(),
            "Secret Service xoá lỗi: Cannot autolaunch D-Bus without X11 $DISPLAY");
  EXPECT_EQ(write_or_delete_secret_entry(make, "default", "x").error().message(),
            "Secret Service ghi lỗi: Cannot autolaunch D-Bus without X11 $DISPLAY");
  EXPECT_EQ(read_secret_entry(make, "default").error().message(),
            "Secret Service đọc lỗi: Cannot autolaunch D-Bus without X11 $DISPLAY");
}

TEST_F(CredentialEntries, AStopEndsTheCallAsCancelled) {
  std::stop_source stop;
  // The stop is requested before the first call, so this covers a token that has already been
  // stopped on entry.
  stop.request_stop();
  const CredentialEntry entry = make("default");
  EXPECT_EQ(credential_store_read(entry, stop.get_token()).error(), CloudError::cancelled());
  EXPECT_EQ(credential_store_write(entry, "x", stop.get_token()).error(), CloudError::cancelled());
  EXPECT_EQ(credential_store_delete(entry, stop.get_token()).error(), CloudError::cancelled());
  // The cancelled write must leave nothing behind.
  EXPECT_EQ(stored("default"), std::nullopt);
}

TEST_F(CredentialEntries, TheFakeCountsEveryRead) {
  const CredentialEntry entry = make("default");
  ASSERT_TRUE(credential_store_write(entry, "s"));
  // Writing does not count as a read. The three counted later are the plain read, the helper's
  // read of an entry that does not exist, and the read that fails; the delete adds nothing.
  EXPECT_EQ(store->reads(), 0u);
  (void)credential_store_read(entry);
  (void)read_secret_entry(make, "other");
  store->fail_with = "down";
  (void)credential_store_read(entry);
  (void)credential_store_delete(entry);
  EXPECT_EQ(store->reads(), 3u);
}

TEST_F(CredentialEntries, NamesOfTheEntriesInUse) {
  // An entry is found by its service and account together. The literal names below pin both
  // constants, because a changed name would look up a different entry and secrets saved earlier
  // would no longer be found.
  const CredentialEntry drive = new_credential_entry(store, std::string(kDriveService), std::string(kDefaultAccount));
  EXPECT_EQ(drive.service(), "com.marlun.quarn.google-drive");
  EXPECT_EQ(drive.account(), "default");
  ASSERT_TRUE(credential_store_write(drive, "{}"));
  std::lock_guard lock(store->mutex);
  EXPECT_EQ(store->entries.count({"com.marlun.quarn.google-drive", "default"}), 1u);
}

}  // namespace
}  // namespace marlun::cloud
