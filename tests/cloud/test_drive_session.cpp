// The stored drive session: its exact text, its lenient reading, and when the
// store is asked and written.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "cloud/oauth/session.hpp"
#include "tests/cloud/cloud_fixtures.hpp"

namespace {

using namespace marlun::cloud;
using marlun::SecretText;
using marlun::cloud::test_support::DiagLog;
using marlun::cloud::test_support::drive_client_at;
using Store = marlun::platform::FakeCredentialStore;

// Each test gets its own empty store and a client on it, so neither the entries nor the session a
// client keeps can pass from one test to the next. Tests write raw text behind the client's back,
// then check both what the accessors return and what text the store ends up with.
struct Fixture {
  std::shared_ptr<Store> store = std::make_shared<Store>();
  // Never asked over the network here.
  std::shared_ptr<DriveClient> client = drive_client_at("http://127.0.0.1:9", store);
  // Replaces the entry without telling the client, so a session the client has already loaded
  // stays in use. That gap is what lets a test tell a kept session from a fresh read.
  void put(std::string text) {
    std::lock_guard lock(store->mutex);
    store->entries[test_support::kDriveKey] = std::move(text);
  }
  // Copies the text out while the lock is held. A missing entry gives nullopt, which is different
  // from an entry with empty text.
  std::optional<std::string> stored() {
    std::lock_guard lock(store->mutex);
    auto it = store->entries.find(test_support::kDriveKey);
    return it == store->entries.end() ? std::nullopt : std::optional(it->second);
  }
};

TEST(DriveSessionText, WrittenCompactInKeyOrderWithNullFolders) {
  DriveSession s{SecretText("1//0g\"x\\y\n"), "an@é.vn", std::nullopt, std::nullopt};
  // Absent folder fields are written as null and not left out, so the set of keys here does not
  // depend on whether a folder is known.
  EXPECT_EQ(
      serialize_drive_session(s).view(),
      R"({"email":"an@é.vn","refresh_token":"1//0g\"x\\y\n","root_folder_id":null,"root_folder_name":null,"v":1})");
  s.root_folder_id = "abc";
  s.root_folder_name = "Ảnh cưới";
  EXPECT_EQ(
      serialize_drive_session(s).view(),
      R"({"email":"an@é.vn","refresh_token":"1//0g\"x\\y\n","root_folder_id":"abc","root_folder_name":"Ảnh cưới","v":1})");
  // Reading the text back has to undo the escapes: the token must compare equal to the original
  // with its real quote, backslash and newline.
  auto back = read_drive_session_text(serialize_drive_session(s).view());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->refresh_token.view(), s.refresh_token.view());
  EXPECT_EQ(back->root_folder_name, s.root_folder_name);
}

// A sign-in that Google ended is kept so with the session, after its email,
// and only then: the text of every other session stays as it was.
TEST(DriveSessionText, AnEndedSignInIsKeptWithTheSession) {
  // The last member is the ended flag. Its key sorts between "email" and "refresh_token", which is
  // why it appears in the middle of the text.
  DriveSession s{SecretText("r"), "a@b.vn", std::string("f"), std::string("N"), true};
  EXPECT_EQ(serialize_drive_session(s).view(),
            R"({"email":"a@b.vn","ended":true,"refresh_token":"r","root_folder_id":"f","root_folder_name":"N","v":1})");
  auto back = read_drive_session_text(serialize_drive_session(s).view());
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->sign_in_ended);
  // Only a JSON true counts as ended. A missing key, false, "yes" and 1 all read as not ended, and
  // none of them makes the session unreadable, which the unchecked dereference below relies on.
  for (const char* text : {R"({"refresh_token":"r"})", R"({"refresh_token":"r","ended":false})",
                           R"({"refresh_token":"r","ended":"yes"})", R"({"refresh_token":"r","ended":1})"})
    EXPECT_FALSE(read_drive_session_text(text)->sign_in_ended) << text;
}

// Google refused a refresh token: the session that still holds it says so,
// in memory and in the store; a session that a new sign-in stored meanwhile
// is left alone.
TEST(DriveSessionStore, AnEndedSignInIsMarkedOnlyOnTheSessionWhoseTokenWasRefused) {
  Fixture f;
  // The stored token is "new", as if the user had signed in again while a request with "old" was
  // still on its way.
  f.put(R"({"email":"a@b.vn","refresh_token":"new","root_folder_id":null,"root_folder_name":null,"v":1})");
  EXPECT_FALSE(drive_sign_in_ended(*f.client).value());
  // "old" is not the token of this session, so the call changes nothing. Marking without comparing
  // tokens would end a sign-in that has only just been made.
  mark_drive_sign_in_ended(*f.client, SecretText("old"));
  EXPECT_FALSE(drive_sign_in_ended(*f.client).value());
  // The whole key must be absent, since a session that has not ended is written without "ended"
  // and not with false.
  EXPECT_EQ(f.stored()->find("ended"), std::string::npos);
  mark_drive_sign_in_ended(*f.client, SecretText("new"));
  EXPECT_TRUE(drive_sign_in_ended(*f.client).value());
  EXPECT_EQ(
      *f.stored(),
      R"({"email":"a@b.vn","ended":true,"refresh_token":"new","root_folder_id":null,"root_folder_name":null,"v":1})");
  // Another client on the same store, as after a restart.
  const auto again = drive_client_at("http://127.0.0.1:9", f.store);
  // This client has loaded nothing yet, so its answer can only come from the stored text.
  EXPECT_TRUE(drive_sign_in_ended(*again).value());
  // An ended session still names its account; the mark does not turn it into "not signed in".
  EXPECT_EQ(signed_in_drive_email(*again).value(), "a@b.vn");
}

TEST(DriveSessionText, ReadLenientlyButNeverWithoutARefreshToken) {
  // When ok is false the columns after it are not looked at.
  struct Case {
    const char* text;
    bool ok;
    const char* email;
    std::optional<std::string> id;
    std::optional<std::string> name;
  };
  // A folder id with a missing, null or empty name gets the name "Marlun Quarn". Without a usable
  // id no name is filled in: the id 5 is dropped to nullopt while "N" beside it is kept. An empty
  // id stays an empty string. Values of the wrong type, unknown keys and another "v" are
  // tolerated, but a missing closing brace, an array or an empty refresh token is not.
  const Case cases[] = {
      {R"({"refresh_token":"r"})", true, "", std::nullopt, std::nullopt},
      {R"({"refresh_token":"r","root_folder_id":"f"})", true, "", "f", "Marlun Quarn"},
      {R"({"refresh_token":"r","root_folder_id":"f","root_folder_name":null})", true, "", "f", "Marlun Quarn"},
      {R"({"refresh_token":"r","root_folder_id":"f","root_folder_name":""})", true, "", "f", "Marlun Quarn"},
      {R"({"refresh_token":"r","root_folder_id":"","root_folder_name":"N"})", true, "", "", "N"},
      {R"({"refresh_token":"r","root_folder_id":5,"root_folder_name":"N"})", true, "", std::nullopt, "N"},
      {R"({"refresh_token":"r","email":7,"v":2,"extra":{"a":[1]}})", true, "", std::nullopt, std::nullopt},
      {R"({"refresh_token":"old","email":"a@b","refresh_token":"new"})", true, "a@b", std::nullopt, std::nullopt},
      {R"({"refresh_token":""})", false, "", std::nullopt, std::nullopt},
      {R"({"refresh_token":null,"email":"a@b"})", false, "", std::nullopt, std::nullopt},
      {R"(["refresh_token","r"])", false, "", std::nullopt, std::nullopt},
      {R"({"refresh_token":"r")", false, "", std::nullopt, std::nullopt},
      {"", false, "", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto s = read_drive_session_text(c.text);
    ASSERT_EQ(s.has_value(), c.ok) << c.text;
    // The check above has already established that an empty result was expected here, so there is
    // nothing to compare.
    if (!s) continue;
    EXPECT_EQ(s->email, c.email) << c.text;
    EXPECT_EQ(s->root_folder_id, c.id) << c.text;
    EXPECT_EQ(s->root_folder_name, c.name) << c.text;
  }
  // Of two equal keys the last one wins. The table only shows that such a text is accepted, as it
  // has no column for the token.
  EXPECT_EQ(read_drive_session_text(R"({"refresh_token":"old","refresh_token":"new"})")->refresh_token.view(), "new");
}

TEST(DriveSessionStore, WithoutAnEntryEveryCallAsksTheStoreAndSeesALaterSignIn) {
  Fixture f;
  // Only the token accessor treats a missing entry as an error. The email and the folder name
  // succeed with nullopt, so a caller can tell "nobody signed in" from a store that failed.
  EXPECT_EQ(drive_refresh_token(*f.client).error(), CloudError::not_signed_in());
  EXPECT_EQ(signed_in_drive_email(*f.client).value(), std::nullopt);
  EXPECT_EQ(saved_drive_folder_name(*f.client).value(), std::nullopt);
  EXPECT_EQ(drive_folder_name_or_default(*f.client), "Marlun");
  // Four calls made four reads: the absence of an entry is not remembered, or the sign-in stored
  // next would go unseen by this client.
  EXPECT_EQ(f.store->reads(), 4u);
  f.put(R"({"refresh_token":"r","email":"a@b","root_folder_id":"f","root_folder_name":"Show"})");
  EXPECT_EQ(signed_in_drive_email(*f.client).value(), "a@b");
  EXPECT_EQ(drive_refresh_token(*f.client)->view(), "r");
  EXPECT_EQ(drive_folder_name_or_default(*f.client), "Show");
  // The three calls since the entry was put added one read, 4 + 1 = 5.
  EXPECT_EQ(f.store->reads(), 5u) << "a loaded session is kept";
}

TEST(DriveSessionStore, ACorruptEntryFailsEveryAccessorAndCachesNothing) {
  Fixture f;
  // Well-formed JSON, but a session without a usable refresh token counts as corrupt.
  f.put(R"({"refresh_token":""})");
  const CloudError corrupt = CloudError::credential_store("dữ liệu phiên đăng nhập hỏng");
  EXPECT_EQ(drive_refresh_token(*f.client).error(), corrupt);
  EXPECT_EQ(signed_in_drive_email(*f.client).error(), corrupt);
  EXPECT_EQ(saved_drive_folder_name(*f.client).error(), corrupt);
  // This accessor has no way to report an error, so it falls back to the default name even when
  // the session cannot be read.
  EXPECT_EQ(drive_folder_name_or_default(*f.client), "Marlun");
  // The folder can only be saved into a session that was read, and reading fails here. The stored
  // text is what shows that no new session was made up in its place.
  save_drive_root_folder(*f.client, "id", "name");
  EXPECT_EQ(f.stored(), R"({"refresh_token":""})") << "nothing was written over it";
  f.put(R"({"refresh_token":"r"})");
  // The same client succeeds once the text is good, so the earlier failure was not kept.
  EXPECT_TRUE(drive_refresh_token(*f.client));
}

TEST(DriveSessionStore, AStoreThatCannotBeReadIsTheError) {
  Fixture f;
  {
    std::lock_guard lock(f.store->mutex);
    f.store->fail_with = "org.freedesktop.Secret.Error.IsLocked";
  }
  auto token = drive_refresh_token(*f.client);
  ASSERT_FALSE(token);
  // A locked store must not look like a missing sign-in, which would send the user to sign in
  // again for nothing.
  EXPECT_TRUE(token.error().is(CloudError::Kind::CredentialStore));
  {
    std::lock_guard lock(f.store->mutex);
    f.store->fail_with.clear();
  }
  f.put(R"({"refresh_token":"r"})");
  EXPECT_TRUE(drive_refresh_token(*f.client)) << "the failure was not cached";
}

TEST(DriveSessionStore, TheRootFolderIsWrittenOnlyWhenItChanges) {
  Fixture f;
  f.put(R"({"refresh_token":"r","email":"a@b","extra":1})");
  save_drive_root_folder(*f.client, "f1", "Show");
  // The text is built anew from the session's known fields: "extra" is gone, "v" has been added
  // and the keys are in order.
  EXPECT_EQ(f.stored(), R"({"email":"a@b","refresh_token":"r","root_folder_id":"f1","root_folder_name":"Show","v":1})");
  // This is no readable session, yet the client does not notice, because it works from the one it
  // has loaded. Any write would replace the word, so finding it unchanged proves that none took
  // place.
  f.put("sentinel");
  save_drive_root_folder(*f.client, "f1", "Show");
  EXPECT_EQ(f.stored(), "sentinel") << "the same folder twice writes once";
  // A new name under the same id is a change too. The email and token written over the sentinel
  // come from memory, not from the store.
  save_drive_root_folder(*f.client, "f1", "Renamed");
  EXPECT_EQ(f.stored(),
            R"({"email":"a@b","refresh_token":"r","root_folder_id":"f1","root_folder_name":"Renamed","v":1})");
  forget_drive_root_folder(*f.client);
  // Forgetting sets both folder fields to null and leaves the sign-in itself in place.
  EXPECT_EQ(f.stored(), R"({"email":"a@b","refresh_token":"r","root_folder_id":null,"root_folder_name":null,"v":1})");
  f.put("sentinel");
  forget_drive_root_folder(*f.client);
  EXPECT_EQ(f.stored(), "sentinel") << "nothing to forget writes nothing";
}

TEST(DriveSessionStore, AFailedWriteWarnsAndKeepsTheNewFolderForThisRun) {
  Fixture f;
  f.put(R"({"refresh_token":"r"})");
  // Loads the session while the store still works. Without this the save below would already fail
  // at reading and would have no session to put the folder in.
  ASSERT_TRUE(drive_refresh_token(*f.client));
  DiagLog log;
  {
    std::lock_guard lock(f.store->mutex);
    f.store->fail_with = "no keyring";
  }
  save_drive_root_folder(*f.client, "f1", "Show");
  // The store still fails at this point, so "Show" can only come from the session in memory, which
  // took the folder although the write failed.
  EXPECT_EQ(saved_drive_folder_name(*f.client).value(), "Show");
  const auto lines = log.seen();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("quarn-cloud: could not save root folder id"), std::string::npos);
  EXPECT_NE(lines[0].find("no keyring"), std::string::npos);
  // The warning names the cause but must not quote the session's text, which would put the refresh
  // token in the log. The key name is looked for as the sign of that.
  EXPECT_EQ(lines[0].find("refresh_token"), std::string::npos);
}

TEST(DriveSessionStore, ASessionTooBigForTheStoreIsAFailedWrite) {
  Fixture f;
  f.put(R"({"refresh_token":"r"})");
  DiagLog log;
  // A name of 3000 bytes makes the session's text larger than the fake store accepts for one
  // entry.
  save_drive_root_folder(*f.client, "f1", std::string(3000, 'n'));
  // The earlier entry survives whole, so the refresh token is still there for the next start.
  EXPECT_EQ(f.stored(), R"({"refresh_token":"r"})");
  EXPECT_EQ(log.seen().size(), 1u);
}

}  // namespace
