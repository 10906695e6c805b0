// The access-token cache, its refresh, revocation and sign-out against a
// scripted token endpoint on an injected clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "cloud/oauth/session.hpp"
#include "cloud/oauth/tokens.hpp"
#include "core/base/threads.hpp"
#include "tests/cloud/cloud_fixtures.hpp"
#include "tests/support/fakes/http_fake.hpp"

namespace {

using namespace marlun::cloud;
using namespace std::chrono_literals;
using marlun::SecretText;
using marlun::cloud::test_support::drive_client_at;
using marlun::cloud::test_support::FakeClock;
using marlun::testing::fakes::CannedReply;
using marlun::testing::fakes::FakeServer;
using marlun::testing::fakes::RecordedRequest;
using Store = marlun::platform::FakeCredentialStore;

CannedReply json_reply(int status, std::string body) {
  return {status, {{"Content-Type", "application/json"}}, std::move(body)};
}

// The members depend on their order: the server is built on the threads, the client on the
// server's address and the store, and the clock on the fake. They are destroyed in reverse, so the
// client goes before the server and the server before its threads.
struct Signed {
  marlun::Threads threads;
  FakeServer server{threads};
  std::shared_ptr<Store> store = std::make_shared<Store>();
  std::shared_ptr<DriveClient> client = drive_client_at(server.base(), store);
  FakeClock fake;
  RetryClock clock = fake.clock();
  std::atomic<bool> cancel{false};
  // The entry is written after the client was built. That works because the client reads the store
  // when a session is first needed and not when it is made.
  explicit Signed(bool signed_in = true) {
    if (signed_in) store->entries[test_support::kDriveKey] = R"({"refresh_token":"1//stored","email":"a@b"})";
  }
  // Counts exact matches of the target, so revocation requests are left out; each comparison adds
  // 0 or 1.
  std::size_t token_requests() const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.target == "/token";
    return n;
  }
};

TEST(TokenResponse, ReadOnlyAsOneObjectOfTheListedTypes) {
  struct Case {
    const char* text;
    bool ok;
  };
  // Only "access_token" is required. Null in an optional field means absent, and unknown keys may
  // hold anything. A lifetime must be a whole number that is not negative, so -1, 1.5 and "60"
  // fail the whole reply. A repeated known key fails as well, unlike in the stored session, where
  // the last one wins. Spaces around the object are fine, a second object after it is not.
  const Case cases[] = {
      {R"({"access_token":"a","expires_in":3599,"scope":"s","token_type":"Bearer","id_token":"x.y.z"})", true},
      {R"(  {"access_token":"a","expires_in":null,"refresh_token":null,"id_token":null,"scope":null}  )", true},
      {R"({"access_token":"a","unknown":{"deep":[1,2,{"x":null}]}})", true},
      {R"({"expires_in":10})", false},
      {R"({"access_token":5})", false},
      {R"({"access_token":"a","expires_in":-1})", false},
      {R"({"access_token":"a","expires_in":1.5})", false},
      {R"({"access_token":"a","expires_in":"60"})", false},
      {R"({"access_token":"a","access_token":"b"})", false},
      {R"({"access_token":"a","scope":"x","scope":"y"})", false},
      {R"(["a",3600])", false},
      {R"({"access_token":"a"} {"access_token":"b"})", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_token_response_text(c.text).has_value(), c.ok) << c.text;
}

TEST(TokenResponse, MissingOrNullLifetimeIsAnHourAndHugeOnesAreCappedAtADay) {
  // A fixed starting point keeps the sums exact and independent of when the test runs.
  const auto t0 = std::chrono::steady_clock::time_point(5s);
  EXPECT_EQ(token_expiry(t0, std::nullopt), t0 + 3600s);
  EXPECT_EQ(token_expiry(t0, 120), t0 + 120s);
  // Without the cap, the largest 64-bit number of seconds would overflow the clock's signed
  // duration and the expiry would be meaningless.
  EXPECT_EQ(token_expiry(t0, std::numeric_limits<std::uint64_t>::max()), t0 + 24h);
  // Null is read as no lifetime, which the first expectation above turns into an hour.
  EXPECT_FALSE(parse_token_response_text(R"({"access_token":"a","expires_in":null})")->expires_in.has_value());
}

TEST(ClientCredentials, TheSecretOnlyWhenThereIsOne) {
  FormFields form{{"grant_type", "refresh_token"}};
  // Without a secret the field is left out altogether and not sent empty.
  append_client_credentials(form, {"id", std::nullopt});
  EXPECT_EQ(form, (FormFields{{"grant_type", "refresh_token"}, {"client_id", "id"}}));
  append_client_credentials(form, {"id2", std::string("s")});
  EXPECT_EQ(form.back(), (std::pair<std::string, std::string>{"client_secret", "s"}));
}

TEST(AccessToken, ACachedTokenIsUsedUntilAMinuteBeforeItsEnd) {
  Signed s;
  s.server.on("POST", "/token",
              [](const RecordedRequest&) { return json_reply(200, R"({"access_token":"fresh","expires_in":3600})"); });
  // With 61 seconds left the token is still used; with exactly 60, as set below, it is refreshed.
  // A token taken from the cache therefore has more than a minute left for the request it is meant
  // for.
  store_drive_access_token(*s.client, SecretText("cached"), s.fake.now() + 61s);
  EXPECT_EQ(refresh_drive_access_token(*s.client, s.cancel, s.clock)->view(), "cached");
  EXPECT_EQ(s.token_requests(), 0u);
  store_drive_access_token(*s.client, SecretText("cached"), s.fake.now() + 60s);
  EXPECT_EQ(refresh_drive_access_token(*s.client, s.cancel, s.clock)->view(), "fresh");
  ASSERT_EQ(s.token_requests(), 1u);
  const RecordedRequest r = s.server.requests().back();
  // The whole body is compared, so the field order counts too: the grant, the stored token with
  // its slashes as %2F, then the client's credentials.
  EXPECT_EQ(r.body, "grant_type=refresh_token&refresh_token=1%2F%2Fstored&client_id=client-1.apps&client_secret=shh");
  EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
  // The fake clock has not moved since the refresh, so the expiry can be compared exactly.
  EXPECT_EQ(s.client->access_token->expires_at, s.fake.now() + 3600s);
}

TEST(AccessToken, TwoWorkersAtOnceCauseOneRefreshAndShareItsToken) {
  Signed s;
  std::atomic<int> serial{0};
  s.server.on("POST", "/token", [&](const RecordedRequest&) {
    // Slow enough that the second caller arrives while the first waits here.
    std::this_thread::sleep_for(200ms);
    // Numbering the tokens makes a second refresh visible: it would hand out "t2".
    return json_reply(200, "{\"access_token\":\"t" + std::to_string(++serial) + "\"}");
  });
  // Each worker writes only its own element, chosen by the i it captured by value, and the strings
  // are read after the group's wait, so they need no lock.
  std::string got[2];
  {
    marlun::WorkerGroup group(s.threads);
    for (int i = 0; i < 2; ++i)
      group.start("token",
                  [&, i] { got[i] = std::string(refresh_drive_access_token(*s.client, s.cancel, s.clock)->view()); });
    group.wait();
  }
  // The caller that waited has to look at the cache again once the first refresh is done. If it
  // trusted what it saw before waiting, it would send a second request.
  EXPECT_EQ(s.token_requests(), 1u);
  EXPECT_EQ(got[0], "t1");
  EXPECT_EQ(got[1], "t1");
  // No "expires_in": kept an hour.
  EXPECT_EQ(s.client->access_token->expires_at, s.fake.now() + 3600s);
}

TEST(AccessToken, RefreshFailuresByKind) {
  struct Case {
    const char* name;
    std::vector<CannedReply> replies;
    // In this table cancelled() does not stand for a failure: it marks the row whose refresh is
    // expected to succeed.
    CloudError error;
    std::size_t requests;
  };
  // "invalid_grant" decides before the status does, so even in a 500 it is final after one
  // request. Other error codes are passed on as they are, and a body without one becomes
  // "HTTP400". A 503 is tried again, four requests in all, and then the message in the last
  // reply's body is reported.
  const Case cases[] = {
      {"invalid_grant in a 500 is final",
       {json_reply(500, R"({"error":"invalid_grant"})")},
       CloudError::session_expired(),
       1},
      {"invalid_grant in a 400",
       {json_reply(400, R"({"error":"invalid_grant","error_description":"Bad"})")},
       CloudError::session_expired(),
       1},
      {"an error code of letters",
       {json_reply(400, R"({"error":"unauthorized_client"})")},
       CloudError::refused("unauthorized_client"),
       1},
      {"a body that is not JSON", {{400, {}, "<html>nope</html>"}}, CloudError::refused("HTTP400"), 1},
      {"an unreadable success",
       {json_reply(200, R"({"token":"x"})")},
       CloudError::refused("phản hồi token không hợp lệ"),
       1},
      {"overloaded, then fine",
       {json_reply(503, "{}"), json_reply(200, R"({"access_token":"ok"})")},
       CloudError::cancelled(),
       2},
      {"overloaded to the end",
       {json_reply(503, "{}"), json_reply(503, "{}"), json_reply(503, "{}"),
        json_reply(503, R"({"error":{"message":"busy"}})")},
       CloudError::drive_http(503, "busy"),
       4},
  };
  for (const Case& c : cases) {
    // A new server, store and client for each row, so request counts, cached tokens and ended
    // marks do not carry over.
    Signed s;
    s.server.queue("POST", "/token", c.replies);
    auto token = refresh_drive_access_token(*s.client, s.cancel, s.clock);
    EXPECT_EQ(s.token_requests(), c.requests) << c.name;
    if (c.error == CloudError::cancelled()) {
      ASSERT_TRUE(token) << c.name;
      EXPECT_EQ(token->view(), "ok");
      continue;
    }
    ASSERT_FALSE(token) << c.name;
    EXPECT_EQ(token.error(), c.error) << c.name;
    // A failed refresh must leave no token behind that a later call could take from the cache.
    EXPECT_FALSE(s.client->access_token) << c.name;
    EXPECT_TRUE(s.store->entries.contains(test_support::kDriveKey)) << c.name << ": an expired session is not deleted";
    // Only Google's own end of the sign-in asks for a new one, and the store keeps it for the next start.
    const bool ended = c.error == CloudError::session_expired();
    // True for the two invalid_grant rows only. An overloaded server, a refused client or an
    // unreadable reply says nothing about the sign-in, so those must not ask the user for a new
    // one.
    EXPECT_EQ(drive_sign_in_ended(*s.client).value(), ended) << c.name;
    EXPECT_EQ(s.store->entries[test_support::kDriveKey].find(R"("ended":true)") != std::string::npos, ended) << c.name;
  }
}

TEST(AccessToken, NotSignedInOrCancelledSendsNothing) {
  Signed out(false);
  EXPECT_EQ(refresh_drive_access_token(*out.client, out.cancel, out.clock).error(), CloudError::not_signed_in());
  Signed s;
  // There is a stored session here, so it is the cancel flag, looked at before the first request,
  // that stops the call.
  s.cancel = true;
  EXPECT_EQ(refresh_drive_access_token(*s.client, s.cancel, s.clock).error(), CloudError::cancelled());
  EXPECT_TRUE(out.server.requests().empty());
  EXPECT_TRUE(s.server.requests().empty());
}

TEST(AccessToken, ANewRefreshTokenInTheReplyLeavesTheStoredSessionAlone) {
  Signed s;
  s.server.queue("POST", "/token", {json_reply(200, R"({"access_token":"a","refresh_token":"1//rotated"})")});
  // A copy, because it is compared with the entry as it stands after the refresh.
  const std::string before = s.store->entries[test_support::kDriveKey];
  ASSERT_TRUE(refresh_drive_access_token(*s.client, s.cancel, s.clock));
  EXPECT_EQ(s.store->entries[test_support::kDriveKey], before);
  // The session in memory keeps the old token as well, so memory and store still agree.
  EXPECT_EQ(drive_refresh_token(*s.client)->view(), "1//stored");
}

TEST(AccessToken, ForgettingEmptiesTheSlot) {
  Signed s;
  store_drive_access_token(*s.client, SecretText("cached"), s.fake.now() + 1h);
  // The token had an hour left; forgetting does not depend on its expiry.
  forget_drive_access_token(*s.client);
  EXPECT_FALSE(s.client->access_token);
}

TEST(Revocation, AnErrorStatusIsTriedOnceMoreWithTheTokenInTheQuery) {
  Signed s;
  // Replies are given in the order queued: the first attempt gets the 400 and the second the 200.
  s.server.queue("POST", "/revoke", {json_reply(400, R"({"error":"unsupported_token_type"})"), json_reply(200, "{}")});
  EXPECT_TRUE(revoke_drive_token(*s.client, "1//a b"));
  const auto requests = s.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/revoke");
  // The first attempt carries the token in the form body. A space becomes %20 and not a plus sign,
  // in the body as in the query below.
  EXPECT_EQ(requests[0].body, "token=1%2F%2Fa%20b");
  EXPECT_EQ(requests[1].target, "/revoke?token=1%2F%2Fa%20b");
  EXPECT_EQ(requests[1].body, "");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/x-www-form-urlencoded");
  // The second attempt has no body but still states a length of zero, as some servers refuse a
  // POST without one.
  EXPECT_EQ(requests[1].header("Content-Length"), "0");

  Signed twice;
  // One more attempt is the limit: after a second error status the revocation has failed.
  twice.server.queue("POST", "/revoke", {json_reply(400, "{}"), json_reply(400, "{}")});
  EXPECT_FALSE(revoke_drive_token(*twice.client, "t"));
}

TEST(Revocation, ATransportFailureIsNotTriedAgain) {
  Signed s;
  // With the server stopped there is no HTTP status at all, only a failed connection.
  s.server.stop();
  EXPECT_FALSE(revoke_drive_token(*s.client, "t"));
}

TEST(SignOut, RevokesDeletesAndForgets) {
  Signed s;
  s.server.queue("POST", "/revoke", {json_reply(200, "{}")});
  // Loads the session into the client first; otherwise finding it empty at the end would prove
  // nothing.
  ASSERT_TRUE(drive_refresh_token(*s.client));
  store_drive_access_token(*s.client, SecretText("cached"), s.fake.now() + 1h);
  // The value tells whether the token was revoked, which is separate from whether the sign-out
  // itself succeeded.
  EXPECT_EQ(sign_out_of_drive(*s.client).value(), true);
  EXPECT_EQ(s.server.requests().at(0).body, "token=1%2F%2Fstored");
  EXPECT_FALSE(s.store->entries.contains(test_support::kDriveKey));
  EXPECT_FALSE(s.client->session);
  EXPECT_FALSE(s.client->access_token);
}

TEST(SignOut, NotSignedInStillClearsEverythingAndSaysNotRevoked) {
  Signed s(false);
  // An access token can be in the cache with no stored session behind it, and signing out has to
  // clear that too.
  store_drive_access_token(*s.client, SecretText("cached"), s.fake.now() + 1h);
  EXPECT_EQ(sign_out_of_drive(*s.client).value(), false);
  EXPECT_TRUE(s.server.requests().empty());
  EXPECT_FALSE(s.client->access_token);
}

TEST(SignOut, ACorruptSessionCanStillBeSignedOutOf) {
  Signed s;
  // No token can be read from this text, so there is nothing to revoke and the result is false.
  // The entry must be deleted all the same, or a damaged session could not be removed by signing
  // out.
  s.store->entries[test_support::kDriveKey] = "not json";
  EXPECT_EQ(sign_out_of_drive(*s.client).value(), false);
  EXPECT_FALSE(s.store->entries.contains(test_support::kDriveKey));
}

TEST(SignOut, AFailedDeletionReturnsTheErrorAndKeepsTheSession) {
  Signed s;
  s.server.queue("POST", "/revoke", {json_reply(200, "{}")});
  ASSERT_TRUE(drive_refresh_token(*s.client));
  store_drive_access_token(*s.client, SecretText("cached"), s.fake.now() + 1h);
  // Set only after the session was loaded, so the token is known and can be revoked, and it is the
  // deletion that fails.
  s.store->fail_with = "locked";
  auto out = sign_out_of_drive(*s.client);
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().is(CloudError::Kind::CredentialStore));
  // The entry is still in the store, so the client keeps its session and token to match it, and
  // the sign-out can be called again.
  EXPECT_TRUE(s.client->session);
  EXPECT_TRUE(s.client->access_token);
}

}  // namespace
