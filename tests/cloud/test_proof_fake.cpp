// The fake proofing service's own behaviour, which the later proof tests
// and the end-to-end runs rely on: its control routes, its limits and TLS.
#include <gtest/gtest.h>

#include <string>

#include "cloud/proof/client/addresses.hpp"
#include "core/json/value.hpp"
#include "tests/cloud/proof_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace marlun::proof;
using marlun::cloud::test_support::ProofHarness;
namespace http = marlun::cloud::http;
namespace json = marlun::json;

// Adds the control side to the harness. Control requests go through their own plain client with
// the token header, so they need no pairing and leave the client under test, h.client, untouched.
struct Controlled : ProofHarness {
  http::Client agent{http::ClientSettings{}};
  // A control request; the reply's status and body.
  std::pair<int, std::string> control(http::Method method, const std::string& path, const std::string& body = {},
                                      const std::string& token = "control-token") {
    // The address is built on server.base(), so control routes sit at the root of the server and
    // outside the API's own path.
    http::Request request(method, server.base() + "/control/" + path);
    request.header("X-Control-Token", token);
    if (!body.empty()) request.json(body);
    auto reply = agent.send(std::move(request));
    // A request that got no reply returns status 0, which no HTTP answer carries, so every status
    // expectation below fails on it; the error text takes the place of the body.
    if (!reply) return {0, reply.error().message};
    const int status = reply->status();
    // A body that cannot be read becomes an empty string, while the status is still reported.
    return {status, reply->read_text().value_or("")};
  }
};

TEST(ProofFakeControl, ScriptsWhatTheLaterTestsNeed) {
  Controlled h;
  // The route exists and is used with the right token on the next line, so the 401 here comes from
  // the token alone.
  EXPECT_EQ(h.control(http::Method::Post, "invites", "", "wrong").first, 401);
  auto [status, invite] = h.control(http::Method::Post, "invites");
  ASSERT_EQ(status, 200);
  const std::string code = json::parse_value(invite).value().find("code")->as_string();
  EXPECT_TRUE(is_invite_code(code));
  // This test pairs through the API call itself instead of h.pair(), and the album calls further
  // down run on this pairing. The code is copied because the next check sends it again.
  ASSERT_TRUE(proof_api_pair_device(*h.client, h.fake.server_url(), std::string(code), "M"));
  // An invite is redeemed once; the second time it is known as used.
  EXPECT_EQ(proof_api_pair_device(*h.client, h.fake.server_url(), std::string(code), "M").error().code(),
            "invite_used");
  // A code as a user types it, in lower case and groups, is the same code.
  const std::string fresh =
      json::parse_value(h.control(http::Method::Post, "invites").second).value().find("code")->as_string();
  // Stands in for the first three characters of the code, which the loop skips. The rest keeps its
  // case and gets a dash before every fourth character: QXMABCDEFGH would become qxm-ABCD-EFGH.
  std::string typed = "qxm";
  for (std::size_t i = 3; i < fresh.size(); ++i)
    typed += (i - 3) % 4 == 0 ? "-" + fresh.substr(i, 1) : fresh.substr(i, 1);
  EXPECT_TRUE(proof_api_pair_device(*h.client, h.fake.server_url(), std::move(typed), "M"));
  // A code that was not issued gives a different error from one already redeemed, so the two cases
  // can be told apart.
  EXPECT_EQ(proof_api_pair_device(*h.client, h.fake.server_url(), "QXM99999999999999999999", "M").error().code(),
            "invite_invalid");
  auto album = proof_api_create_album(*h.client, AlbumInput{});
  ASSERT_TRUE(album) << album.error().display();

  // The rounds route takes a short form and builds the stored submission from it: what is sent as
  // "device" is read back below as "deviceId", and the sequence number is given by the fake.
  EXPECT_EQ(
      h.control(
           http::Method::Post, "albums/" + album->id + "/rounds",
           R"({"hearts":[1,2],"prints":[2],"tags":[{"id":"t"}],"notes":[],"regions":[],"device":"c9","digest":"dg"})")
          .first,
      200);
  // The last argument is an exclusive lower bound on the sequence number: 0 returns the round
  // numbered 1, and 1 further down returns nothing.
  auto results = proof_api_get_results(*h.client, album->id, 0);
  ASSERT_TRUE(results) << results.error().display();
  ASSERT_EQ(results->submissions.size(), 1u);
  EXPECT_EQ(results->submissions[0].find("deviceId")->as_string(), "c9");
  EXPECT_EQ(results->latest_seq, 1);
  EXPECT_TRUE(proof_api_get_results(*h.client, album->id, 1).value().submissions.empty());

  EXPECT_EQ(
      h.control(http::Method::Post, "albums/" + album->id + "/messages", R"({"text":"Em chọn xong","photoId":null})")
          .first,
      200);
  // The scripted message named no author, yet it is stored as the client's and counts as unread
  // for the studio.
  auto messages = proof_api_get_messages(*h.client, album->id, std::nullopt);
  ASSERT_TRUE(messages);
  EXPECT_EQ(messages->unread, 1);
  EXPECT_EQ(messages->messages.at(0).author, "client");

  // With a count of 1 the refusal is used up by the first put, so the same call right after it
  // succeeds. An empty photo list is enough for both.
  EXPECT_EQ(h.control(http::Method::Post, "refuse", R"({"route":"photos","count":1,"status":409})").first, 200);
  EXPECT_EQ(proof_api_put_photos(*h.client, album->id, {}).error().status(), 409);
  EXPECT_TRUE(proof_api_put_photos(*h.client, album->id, {}));

  // A scripted route is named by method and path without the /api/v1 prefix that the log shows.
  // The reply body is JSON held in a JSON string, hence the escaped quotes.
  EXPECT_EQ(h.control(http::Method::Post, "script",
                      R"({"route":"GET /studio/me","replies":[{"status":400,"body":"{\"error\":{\"code\":\"x\"}}"}]})")
                .first,
            200);
  // The scripted error has a code but no message, so the expected text is the fallback built from
  // the status, "HTTP 400".
  EXPECT_EQ(proof_api_get_me(*h.client).error(), CloudError::proof_server("x", "HTTP 400", 400));

  // Approval has to come first: the first reopen below takes it back, and the second then finds
  // nothing approved and gets "conflict".
  EXPECT_EQ(h.control(http::Method::Post, "albums/" + album->id + "/final/approve").first, 200);
  auto final = proof_api_get_final(*h.client, album->id);
  ASSERT_TRUE(final) << final.error().display();
  EXPECT_TRUE(final->approved_at);
  EXPECT_TRUE(proof_api_reopen_final(*h.client, album->id, "Sửa lại giúp em"));
  EXPECT_EQ(proof_api_reopen_final(*h.client, album->id, std::nullopt).error().code(), "conflict");

  auto [log_status, log] = h.control(http::Method::Get, "log");
  ASSERT_EQ(log_status, 200);
  // Shows that the log does hold the program's requests; without this, the two absences checked
  // next would also pass on an empty log.
  EXPECT_NE(log.find("/api/v1/studio/me"), std::string::npos);
  EXPECT_EQ(log.find("/control/"), std::string::npos);
  EXPECT_EQ(log.find("mqd_"), std::string::npos) << "the log never shows a token";
}

// The end-to-end runs script a client's submission as the service stores it,
// read each album's photos and the studio's packages back, and slow the
// uploads down.
TEST(ProofFakeControl, SubmissionsAsGivenTheAlbumsViewAndSlowUploads) {
  Controlled h;
  h.pair();
  AlbumInput input;
  input.title = "Cưới Lan";
  auto album = proof_api_create_album(*h.client, input);
  ASSERT_TRUE(album) << album.error().display();
  // Unlike the rounds route, this one takes the whole submission, with its sequence number given
  // by the caller. Number 1 lies above the 0 asked for below, so it is returned.
  EXPECT_EQ(h.control(http::Method::Post, "albums/" + album->id + "/submissions",
                      R"({"seq":1,"submittedAt":5,"photos":[{"photoId":"p","heart":true}]})")
                .first,
            200);
  auto results = proof_api_get_results(*h.client, album->id, 0);
  ASSERT_TRUE(results) << results.error().display();
  ASSERT_EQ(results->submissions.size(), 1u);
  EXPECT_TRUE(results->submissions[0].find("photos")->is_array());
  EXPECT_EQ(h.control(http::Method::Post, "albums/nope/submissions", "{}").first, 404);

  auto [status, albums] = h.control(http::Method::Get, "albums");
  ASSERT_EQ(status, 200);
  const json::Value view = json::parse_value(albums).value();
  ASSERT_EQ(view.as_array().size(), 1u);
  EXPECT_EQ(view.as_array()[0].find("id")->as_string(), album->id);
  EXPECT_EQ(view.as_array()[0].find("title")->as_string(), "Cưới Lan");
  // The submission above names photo "p", but no photo was ever put in the album, so the view
  // stays empty: it lists the album's own photos, not those a submission mentions.
  EXPECT_TRUE(view.as_array()[0].find("photos")->as_array().empty());
  // A delay of 0 checks that the route accepts its body without slowing the test.
  EXPECT_EQ(h.control(http::Method::Post, "slow", R"({"ms":0})").first, 200);
  auto [studio_status, studio] = h.control(http::Method::Get, "studio");
  ASSERT_EQ(studio_status, 200);
  // Compared as exact text, so key order and spacing count as well as the values. Nothing has been
  // set on the studio yet, so these are the fake's starting values.
  EXPECT_EQ(studio, R"({"brand":{},"packages":{"extraPrice":0,"tiers":[]}})");
}

// The end-to-end runs read back the delivery links the program recorded, each
// as it was stored, in order.
TEST(ProofFakeControl, DeliveriesAsRecorded) {
  Controlled h;
  h.pair();
  auto album = proof_api_create_album(*h.client, AlbumInput{});
  ASSERT_TRUE(album) << album.error().display();
  // An album without deliveries answers with an empty list; only an unknown album gives the 404
  // checked at the end.
  EXPECT_EQ(h.control(http::Method::Get, "albums/" + album->id + "/deliveries").second, "[]");
  // The two deliveries differ in every field, so a swapped order, or a second one replacing the
  // first, would show below.
  for (const DeliveryInput& d : {DeliveryInput{"https://drive.google.com/drive/folders/a", "final", 3, 30},
                                 DeliveryInput{"https://drive.google.com/drive/folders/b", "final+originals", 5, 50}}) {
    auto stored = proof_api_set_delivery(*h.client, album->id, d);
    ASSERT_TRUE(stored) << stored.error().display();
  }
  auto [status, text] = h.control(http::Method::Get, "albums/" + album->id + "/deliveries");
  ASSERT_EQ(status, 200);
  const json::Value list = json::parse_value(text).value();
  ASSERT_EQ(list.as_array().size(), 2u);
  EXPECT_EQ(list.as_array()[0].find("url")->as_string(), "https://drive.google.com/drive/folders/a");
  EXPECT_EQ(list.as_array()[1].find("scope")->as_string(), "final+originals");
  EXPECT_EQ(list.as_array()[1].find("files")->to_i64().value(), 5);
  EXPECT_EQ(h.control(http::Method::Get, "albums/nope/deliveries").first, 404);
}

TEST(ProofFakeControl, ACutReplyNeverReadsAsAnAnswerAndIsUsedOnce) {
  ProofHarness h;
  h.pair();
  // The head announces 500 bytes but the body holds only 5, so the reply can never be complete.
  h.fake.script("GET /studio/me",
                {marlun::testing::fakes::CannedReply{200, {{"Content-Length", "500"}}, "{\"stu", true}});
  // Whether the break shows while the head is read (no reply: tried again)
  // or while the body is (an answer that cannot be read: not tried again)
  // is the connection's timing; an answer made of the cut body never is.
  auto me = proof_api_get_me(*h.client);
  std::size_t sent = 0;
  // Adds 1 for each request to this exact target, so retries are counted and the pairing request
  // is not.
  for (const auto& r : h.server.requests()) sent += r.target == "/api/v1/studio/me";
  if (me) {
    // A success can only come from a second try, answered normally because the one scripted reply
    // was spent on the first.
    EXPECT_EQ(sent, 2u);
  } else {
    EXPECT_TRUE(me.error().display().starts_with("lỗi mạng: đọc phản hồi lỗi: ")) << me.error().display();
    EXPECT_EQ(sent, 1u);
  }
  // Whichever branch ran, the script is now empty and the next call gets the fake's normal answer.
  EXPECT_TRUE(proof_api_get_me(*h.client));
}

TEST(ProofFakeOrigin, AServerPathAndAnswersOffTheOrigin) {
  marlun::testing::fakes::ProofFakeOptions options;
  options.server_path = "/p";
  ProofHarness h(options);
  h.pair();
  // The closing quote in the search text makes sure the stored address ends right after /p, with
  // the server path kept and nothing added.
  EXPECT_TRUE(h.stored()->find(h.server.base() + "/p\"") != std::string::npos);
  auto album = proof_api_create_album(*h.client, AlbumInput{});
  ASSERT_TRUE(album) << album.error().display();
  EXPECT_TRUE(album->url.starts_with(h.server.base() + "/p/g/"));
  const std::string file = "\xFF\xD8\xFF";
  PhotoInput photo;
  // Size and hash are computed from the same bytes that are uploaded below, so the declared
  // variant and the upload agree.
  photo.variants.push_back(
      VariantInput{"thumb", "jpeg", 1, 1, file.size(), marlun::testing::fakes::fake_sha256_hex(file)});
  auto slots = proof_api_put_photos(*h.client, album->id, std::span(&photo, 1));
  ASSERT_TRUE(slots) << slots.error().display();
  std::atomic<bool> cancel{false};
  // A view, not a copy: both uploads below read from file, which must stay alive and unchanged
  // until the end.
  const std::span<const std::uint8_t> bytes{reinterpret_cast<const std::uint8_t*>(file.data()), file.size()};
  ASSERT_TRUE(proof_api_upload_to_ticket(*h.client, *slots->photos[0].uploads[0].upload, bytes, {}, cancel));

  // The same server answering with another origin: a name for the same
  // loopback address is still another origin.
  options.foreign_origin = "http://localhost:" + std::to_string(h.server.port());
  options.guest_links_off_origin = true;
  options.tickets_off_origin = true;
  // Changes the running fake after pairing, so the client still holds the first origin and
  // compares the new answers with it.
  h.fake.set_options(options);
  EXPECT_EQ(proof_api_create_album(*h.client, AlbumInput{}).error(),
            CloudError::untrusted_address("link khách không thuộc máy chủ đã ghép đôi"));
  // A different item id keeps this put from being a repeat of the first one.
  photo.quarn_item_id = 2;
  slots = proof_api_put_photos(*h.client, album->id, std::span(&photo, 1));
  // The put itself succeeds even though its ticket points elsewhere; the origin is checked only
  // when the ticket is used.
  ASSERT_TRUE(slots);
  // Taken after the put, so only the upload could raise it. The foreign origin uses this server's
  // own port, so an upload that was sent would be counted here; an equal count means it was
  // refused before sending.
  const std::size_t before = h.server.requests().size();
  EXPECT_EQ(proof_api_upload_to_ticket(*h.client, *slots->photos[0].uploads[0].upload, bytes, {}, cancel).error(),
            CloudError::untrusted_address("vé tải lên không thuộc máy chủ đã ghép đôi"));
  EXPECT_EQ(h.server.requests().size(), before);
}

TEST(ProofFakeLimits, StopsAfterItsRequestLimit) {
  // The limit of 3 is spent exactly: one request for pairing and two for the calls that must
  // succeed.
  ProofHarness h({}, {.tls = std::nullopt, .max_requests = 3, .lifetime = std::chrono::seconds(30)});
  h.client = marlun::cloud::test_support::proof_client(h.store, h.clock, marlun::cloud::test_support::quick_settings());
  h.pair();
  EXPECT_TRUE(proof_api_get_me(*h.client));
  EXPECT_TRUE(proof_api_get_me(*h.client));  // the third request, answered, then the server stops
  // Nothing answers the fourth request, so the error is of the network kind and not a status from
  // the service.
  auto after = proof_api_get_me(*h.client);
  ASSERT_FALSE(after);
  EXPECT_TRUE(after.error().is(CloudError::Kind::Network)) << after.error().display();
}

TEST(ProofFakeTls, PairsOverTlsWithTheTestAuthorityOnly) {
  // Declared before the harness and so destroyed after it, which keeps ca.pem on disk for as long
  // as the client that names it exists.
  marlun::testing::TempDir dir;
  auto certificate = marlun::testing::fakes::make_test_certificate();
  marlun::testing::write_file(dir / "ca.pem", certificate.ca_pem);
  ProofHarness h({}, {.tls = certificate, .max_requests = 50, .lifetime = std::chrono::seconds(30)});
  ASSERT_TRUE(h.fake.server_url().starts_with("https://127.0.0.1:"));
  // Without the authority the certificate is refused and nothing is stored.
  auto refused = proof_api_pair_device(*h.client, h.fake.server_url(), h.fake.issue_invite(), "M");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(CloudError::Kind::Network)) << refused.error().display();
  EXPECT_FALSE(h.stored());
  // Same store and same credential entry as before, but now with the test authority in the second
  // group of settings. The lambda is called on the spot, so its reference to dir is used only
  // here.
  h.client = std::make_shared<marlun::cloud::ProofClient>(
      marlun::cloud::proof_http_settings(),
      marlun::cloud::new_credential_entry(h.store, std::string(marlun::cloud::kProofService),
                                          std::string(marlun::cloud::kDefaultAccount)),
      [&] {
        http::ClientSettings s;
        s.connect_timeout = std::chrono::seconds(5);
        s.io_timeout = std::chrono::seconds(10);
        s.extra_ca_file = dir / "ca.pem";
        return s;
      }());
  // This client is built directly and not through proof_client, which takes the clock as an
  // argument, so the harness clock has to be set by hand before pairing.
  h.client->clock = h.clock.clock();
  h.pair();
  auto me = proof_api_get_me(*h.client);
  ASSERT_TRUE(me) << me.error().display();
  EXPECT_EQ(me->studio.name, "Studio Mây");
}

}  // namespace
