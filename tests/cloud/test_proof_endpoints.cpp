// Every studio endpoint against the fake proofing service: method, encoded
// path, headers, the exact body and the retry class in one table, then each
// endpoint's own edge cases.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/cloud/proof_fixtures.hpp"

namespace {

using namespace marlun::proof;
using marlun::cloud::test_support::ProofHarness;
using marlun::testing::fakes::CannedReply;
using marlun::testing::fakes::RecordedRequest;
namespace http = marlun::cloud::http;

// The body comes before the headers because most replies need only a status and a body. Without
// headers given, the canned reply names no Content-Type, which the evidence test relies on.
CannedReply route_reply(int status, std::string body = {},
                        std::vector<std::pair<std::string, std::string>> headers = {}) {
  return CannedReply{status, std::move(headers), std::move(body)};
}

// Picks the recorded requests whose target is exactly this one, query string included and still
// encoded. The method is not compared, so a GET and a PUT to one path are counted together;
// callers that reuse a path compare the count before and after their call.
std::vector<RecordedRequest> route_sends(ProofHarness& h, std::string_view target) {
  std::vector<RecordedRequest> out;
  for (auto& r : h.server.requests())
    if (r.target == target) out.push_back(std::move(r));
  return out;
}

// Each test gets its own harness, already paired and with one album on the fake service, so
// scripts and recorded requests do not carry over from one test to the next.
struct ProofPaired : ::testing::Test {
  ProofHarness h;
  std::string album;
  void SetUp() override {
    // Pairing comes first, because creating the album needs the server address and device token it
    // provides.
    h.pair();
    AlbumInput input;
    input.title = "Cưới An & Bình";
    auto created = proof_api_create_album(*h.client, input);
    // A fatal failure in SetUp makes the test framework skip the test body, so no test runs with
    // an empty album id.
    ASSERT_TRUE(created) << created.error().display();
    album = created->id;
  }
};

// Each row's first request is answered with a scripted 500. A call that may be repeated then sends
// a second request, which the fake answers itself; a call that may not stops after one and fails.
// The request is checked on its first sending.
TEST_F(ProofPaired, EveryRouteItsRequestAndRetryClass) {
  const std::string a = "/api/v1/studio/albums/" + album;
  const std::vector<std::string> ids = {"p1"};
  const std::vector<std::string> none;
  // The logo call is given no media type, so the "image/png" expected further down has to come
  // from these leading bytes.
  const std::uint8_t png[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 1, 2};
  AlbumInput input;
  input.title = "T";
  AlbumPatch patch;
  patch.print_limit = 12;
  // An inner empty optional means "clear this field" and is sent as null, while a field left alone
  // is not sent at all. Hence the body {"coverPhotoId":null,"printLimit":12}, with its keys in
  // alphabetical order rather than in the order set here.
  patch.cover_photo_id = std::optional<std::string>();
  BrandPatch brand;
  brand.hotline = std::optional<std::string>("0901");
  // Same rule as the cover photo: the brand body carries "zalo":null next to the hotline's text,
  // and no other brand field.
  brand.zalo = std::optional<std::string>();
  // Item id first, then the star: {7, 3} is sent as quarnItemId 7 with star 3.
  const std::vector<std::pair<std::int64_t, std::int64_t>> stars = {{7, 3}};
  PhotoInput photo;
  photo.quarn_item_id = 7;
  photo.file_name = "a.jpg";
  struct Row {
    // A pattern without the /api/v1 prefix, where "*" stands for one path segment; the target
    // below is the exact encoded path on the wire.
    const char* route;  // the script's route
    std::string method;
    std::string target;
    std::optional<std::string> body;  // none: no body and no Content-Type
    // Whether a 500 leads to a second request. It is false for the calls whose repetition could do
    // the work twice: creating an album, posting a message, sending a final round and reopening
    // one.
    bool retry_server_errors;
    // The calls return different result types, so each is wrapped to give a plain bool.
    std::function<bool()> call;  // whether it succeeded
    std::string accept = "application/json";
  };
  auto ok = [](const auto& result) { return result.has_value(); };
  // Several rows pass input that is changed on the way out. Negative positions and versions become
  // 0, so since -5 is sent as since=0. An empty cursor drops the query from the changes request.
  // Message text is trimmed, and a blank final message is left out, whereas an empty list of photo
  // ids is sent as []. The album is deleted in the last row, so the others run while it is there.
  const Row rows[] = {
      {"POST /studio/albums", "POST", "/api/v1/studio/albums",
       R"({"accessCode":null,"expiresAt":null,"package":{"currency":"","extraPrice":0,"includedCount":null},"permissions":{"download":"","generalNote":false,"photoNotes":false,"rating":false,"regions":false,"tags":[]},"selectionRule":{"kind":"","max":null,"min":null},"showFileNames":false,"theme":"","title":"T","watermarked":false})",
       false, [&] { return ok(proof_api_create_album(*h.client, input)); }},
      {"GET /studio/albums/*", "GET", "/api/v1/studio/albums/a+b%2Fc", std::nullopt, true,
       [&] { return ok(proof_api_get_album(*h.client, "a b/c")); }},
      {"PATCH /studio/albums/*", "PATCH", a, R"({"coverPhotoId":null,"printLimit":12})", true,
       [&] { return ok(proof_api_update_album(*h.client, album, patch)); }},
      {"POST /studio/albums/*/publish", "POST", a + "/publish", R"({"force":false})", true,
       [&] { return ok(proof_api_publish_album(*h.client, album, false)); }},
      {"GET /studio/changes", "GET", "/api/v1/studio/changes", std::nullopt, true,
       [&] { return ok(proof_api_get_changes(*h.client, "")); }},
      {"GET /studio/changes", "GET", "/api/v1/studio/changes?since=a+b%2F%3D", std::nullopt, true,
       [&] { return ok(proof_api_get_changes(*h.client, "a b/=")); }},
      {"PUT /studio/albums/*/photos", "PUT", a + "/photos",
       R"({"photos":[{"fileName":"a.jpg","quarnItemId":7,"quickHash":"","sortOrder":0,"thumbhash":"","variants":[]}]})",
       true, [&] { return ok(proof_api_put_photos(*h.client, album, std::span(&photo, 1))); }},
      {"POST /studio/albums/*/photos/confirm", "POST", a + "/photos/confirm", R"({"photoIds":["p1"]})", true,
       [&] { return ok(proof_api_confirm_photos(*h.client, album, ids)); }},
      {"GET /studio/albums/*/results", "GET", a + "/results?since=0", std::nullopt, true,
       [&] { return ok(proof_api_get_results(*h.client, album, -5)); }},
      {"GET /studio/albums/*/messages", "GET", a + "/messages", std::nullopt, true,
       [&] { return ok(proof_api_get_messages(*h.client, album, "")); }},
      {"POST /studio/albums/*/messages", "POST", a + "/messages", R"({"photoId":null,"text":"Chào chị"})", false,
       [&] { return ok(proof_api_post_message(*h.client, album, " \n Chào chị\t", std::nullopt)); }},
      {"POST /studio/albums/*/messages/read", "POST", a + "/messages/read", R"({"upTo":""})", true,
       [&] { return ok(proof_api_mark_messages_read(*h.client, album, "")); }},
      {"PATCH /studio/albums/*/stars", "PATCH", a + "/stars", R"({"items":[{"quarnItemId":7,"star":3}]})", true,
       [&] { return ok(proof_api_patch_stars(*h.client, album, stars)); }},
      {"PUT /studio/packages", "PUT", "/api/v1/studio/packages",
       R"({"extraPrice":5,"tiers":[{"id":"p1","includedCount":10,"name":" A ","price":100}]})", true,
       [&] {
         // The tier's name goes out as given, blanks included: trimming is part of judging its
         // length, not of what is sent.
         return ok(proof_api_set_packages(*h.client, PackageCatalog{{{"p1", " A ", 100, 10}}, 5}));
       }},
      {"GET /studio/packages", "GET", "/api/v1/studio/packages", std::nullopt, true,
       [&] { return ok(send_with_retry_package_list(*h.client, http::Method::Get, std::nullopt)); }},
      {"PUT /studio/brand", "PUT", "/api/v1/studio/brand", R"({"hotline":"0901","zalo":null})", true,
       [&] { return ok(proof_api_put_brand(*h.client, brand)); }},
      {"DELETE /studio/brand/logo", "DELETE", "/api/v1/studio/brand/logo", std::nullopt, true,
       [&] { return ok(send_with_retry_brand(*h.client, http::Method::Delete, "/studio/brand/logo", std::nullopt)); }},
      {"PUT /studio/albums/*/delivery", "PUT", a + "/delivery",
       R"({"bytes":0,"files":3,"scope":"final","url":"https://drive.google.com/drive/folders/x"})", true,
       [&] {
         return ok(proof_api_set_delivery(*h.client, album,
                                          DeliveryInput{"https://drive.google.com/drive/folders/x", "final", 3, 0}));
       }},
      {"POST /studio/albums/*/final/send", "POST", a + "/final/send", R"({"photoIds":[]})", false,
       [&] { return ok(proof_api_send_final(*h.client, album, std::span(none), "   ")); }},
      {"PUT /studio/albums/*/final/photos", "PUT", a + "/final/photos", R"({"photos":[]})", true,
       [&] { return ok(proof_api_put_final_photos(*h.client, album, {})); }},
      {"POST /studio/albums/*/final/confirm", "POST", a + "/final/confirm", R"({"photoIds":["p1"]})", true,
       [&] { return ok(proof_api_confirm_final_photos(*h.client, album, ids)); }},
      {"POST /studio/albums/*/final/reopen", "POST", a + "/final/reopen", "{}", false,
       [&] { return ok(proof_api_reopen_final(*h.client, album, std::nullopt)); }},
      {"GET /studio/albums/*/final", "GET", a + "/final", std::nullopt, true,
       [&] { return ok(proof_api_get_final(*h.client, album)); }},
      {"GET /studio/albums/*/final/log", "GET", a + "/final/log?after=0", std::nullopt, true,
       [&] { return ok(proof_api_get_final_log(*h.client, album, -3)); }},
      {"GET /studio/albums/*/final/photos/*/versions/*/evidence", "GET", a + "/final/photos/a+b/versions/0/evidence",
       std::nullopt, true, [&] { return ok(proof_api_get_evidence(*h.client, album, "a b", -1)); }, "image/jpeg"},
      {"PUT /studio/brand/logo", "PUT", "/api/v1/studio/brand/logo", std::string(png, png + sizeof png), true,
       [&] { return ok(proof_api_put_brand_logo(*h.client, png)); }},
      {"DELETE /studio/albums/*", "DELETE", a, std::nullopt, true,
       [&] { return ok(proof_api_delete_album(*h.client, album)); }},
  };
  // The token the fake issued when SetUp paired the client; each studio request must carry it.
  const std::string bearer = "Bearer " + h.fake.device_tokens().at(0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.method + " " + row.target);
    // Paths recur: SetUp has already posted to the albums path, and two rows share the packages
    // path. Only requests beyond this count belong to the row.
    const std::size_t before = route_sends(h, row.target).size();
    // One reply is scripted, so it meets the first request only, and a retry reaches the fake's
    // normal handling.
    h.fake.script(row.route, {route_reply(500, R"({"error":{"code":"boom","message":"nổ"}})")});
    const bool succeeded = row.call();
    const auto sent = route_sends(h, row.target);
    // Fatal, because the first new request is read by index below and that index would be past the
    // end if nothing had been sent.
    ASSERT_EQ(sent.size() - before, row.retry_server_errors ? 2u : 1u);
    // Only the calls sent once have a known outcome, the 500. For retried calls the number of
    // requests is what counts, since the fake's own answer depends on whether the ids in the row
    // exist.
    if (!row.retry_server_errors) {
      EXPECT_FALSE(succeeded);
    }
    const RecordedRequest& first = sent[before];
    EXPECT_EQ(first.method, row.method);
    EXPECT_EQ(first.header("Authorization"), bearer);
    EXPECT_EQ(first.header("Accept"), row.accept);
    EXPECT_EQ(first.body, row.body.value_or(""));
    // Deleting the logo uses the same path but has no body, so both conditions are needed to pick
    // the one image upload.
    const char* type = row.target.ends_with("/logo") && row.body ? "image/png" : "application/json";
    // Without a body the header must be absent, which comparing with none checks; an empty value
    // would not do.
    EXPECT_EQ(first.header("Content-Type"), row.body ? std::optional<std::string>(type) : std::nullopt);
  }
}

// The requests the service acts on and the client never retries: when the
// connection closes after the request and before its answer, the service got
// it once and the caller gets the network error, not a second request's answer.
TEST_F(ProofPaired, ALostAnswerToARequestSentOnceIsOneRequestAndANetworkError) {
  const std::string a = "/api/v1/studio/albums/" + album;
  AlbumInput input;
  input.title = "T";
  // The return type is written out because the two returns have different types and could not be
  // deduced to one.
  const auto error_of = [](const auto& result) -> std::optional<CloudError> {
    if (result) return std::nullopt;
    return result.error();
  };
  struct Row {
    const char* route;
    std::string target;
    std::function<std::optional<CloudError>()> call;
  };
  // The invite is issued inside the lambda, so it is created when its row runs. The album read
  // that opens the second row also shows that the lost pairing answer left the client's existing
  // pairing usable.
  const Row rows[] = {
      {"POST /studio/devices", "/api/v1/studio/devices",
       [&] { return error_of(proof_api_pair_device(*h.client, h.fake.server_url(), h.fake.issue_invite(), "Máy 2")); }},
      {"POST /studio/albums", "/api/v1/studio/albums",
       [&] { return error_of(proof_api_create_album(*h.client, input)); }},
      {"POST /studio/albums/*/messages", a + "/messages",
       [&] { return error_of(proof_api_post_message(*h.client, album, "Chào chị", std::nullopt)); }},
      {"POST /studio/albums/*/final/send", a + "/final/send",
       [&] { return error_of(proof_api_send_final(*h.client, album, std::nullopt, std::nullopt)); }},
      {"POST /studio/albums/*/final/reopen", a + "/final/reopen",
       [&] { return error_of(proof_api_reopen_final(*h.client, album, std::nullopt)); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.route);
    // A read first, so that the client holds a kept-alive connection.
    ASSERT_TRUE(proof_api_get_album(*h.client, album));
    // Counted anew for each row, because the albums path already holds the request from SetUp.
    const std::size_t before = route_sends(h, row.target).size();
    // The drop now meets a reused connection, a case in which some HTTP libraries send the request
    // again on their own; the count below would show that as 2.
    h.fake.script(row.route, {CannedReply{.drop = true}});
    const std::optional<CloudError> error = row.call();
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->is(CloudError::Kind::Network)) << error->display();
    EXPECT_EQ(route_sends(h, row.target).size() - before, 1u);
  }
}

// An empty answer is an error for calls that read a body, even with a success status. Marking
// messages read is the exception: it takes a 204 as done.
TEST_F(ProofPaired, AnEmptyReplyWhereABodyIsNeeded) {
  const std::vector<std::pair<std::int64_t, std::int64_t>> stars = {{1, 1}};
  h.fake.script("DELETE /studio/albums/*", {route_reply(204)});
  EXPECT_EQ(proof_api_delete_album(*h.client, album).error(), proof_empty_reply_error());
  h.fake.script("PATCH /studio/albums/*/stars", {route_reply(204)});
  EXPECT_EQ(proof_api_patch_stars(*h.client, album, stars).error(), proof_empty_reply_error());
  // Three answers in turn: a 204 passes, a 200 passes with any JSON, here [1], because its content
  // is not used, and a 200 with nothing in it fails.
  h.fake.script("POST /studio/albums/*/messages/read", {route_reply(204), route_reply(200, "[1]"), route_reply(200)});
  EXPECT_TRUE(proof_api_mark_messages_read(*h.client, album, "m1"));
  EXPECT_TRUE(proof_api_mark_messages_read(*h.client, album, "m1"));
  EXPECT_FALSE(proof_api_mark_messages_read(*h.client, album, "m1"));
  // An empty object is enough for a deletion; what it refused above was the lack of a body.
  h.fake.script("DELETE /studio/albums/*", {route_reply(200, "{}")});
  EXPECT_TRUE(proof_api_delete_album(*h.client, album));
}

// The service's answer is checked as well as the request: a well-formed 200 whose link fails the
// guest link rules gives the caller an error in place of the record.
TEST_F(ProofPaired, AnswersWithAddressesOffThePairedServerAreRefusedAfterA200) {
  const std::string slug(22, 'k');
  const std::string server = h.fake.server_url();
  // The address and the slug are separate arguments so that a reply can make them disagree.
  const auto album_json = [&](const std::string& url, const std::string& s) {
    return R"({"id":"x","slug":")" + s + R"(","url":")" + url +
           R"(","title":"t","status":"draft","hasAccessCode":false,"selectionRule":{"kind":"none","min":null,"max":null},"package":{"includedCount":null,"extraPrice":0,"currency":"VND"},"permissions":{"rating":true,"tags":[],"regions":false,"photoNotes":false,"generalNote":false,"download":"off"},"theme":"t","watermarked":false,"showFileNames":false,"expiresAt":null,"coverPhotoId":null,"eventDate":null,"createdAt":1,"updatedAt":1,"publishedAt":null})";
  };
  const CloudError refused = CloudError::untrusted_address("link khách không thuộc máy chủ đã ghép đôi");
  // The same machine and port under another host name. The origin is compared by name, so this
  // counts as a different server.
  const std::string off_host = "http://localhost:" + std::to_string(h.server.port()) + "/g/" + slug;
  const std::string off_port = "http://127.0.0.1:1/g/" + slug;
  // One good reply, then four that each break one rule: the host, the port, a slug of 21
  // characters that the record itself agrees with, and a well-formed link whose slug is not the
  // one in the record.
  h.fake.script("GET /studio/albums/*",
                {route_reply(200, album_json(server + "/g/" + slug, slug)),
                 route_reply(200, album_json(off_host, slug)), route_reply(200, album_json(off_port, slug)),
                 route_reply(200, album_json(server + "/g/" + slug.substr(1), slug.substr(1))),
                 route_reply(200, album_json(server + "/g/" + slug, std::string(22, 'z')))});
  EXPECT_TRUE(proof_api_get_album(*h.client, "x"));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(proof_api_get_album(*h.client, "x").error(), refused) << i;
  const auto published = [&](const std::string& url) {
    return route_reply(200, R"({"status":"published","url":")" + url + R"(","readyCount":0,"pendingCount":0})");
  };
  // The first link is on the wrong host. The second has the right server and slug but "/x/" where
  // "/g/" belongs.
  h.fake.script("POST /studio/albums/*/publish", {published(off_host), published(server + "/x/" + slug)});
  EXPECT_EQ(proof_api_publish_album(*h.client, album, true).error(), refused);
  EXPECT_EQ(proof_api_publish_album(*h.client, album, true).error(), refused);
  const auto sent = [&](const std::string& url) {
    return route_reply(200, R"({"round":1,"sent":0,"phase":"final","url":")" + url + R"("})");
  };
  // A slug of 23 characters, then a valid slug followed by a query.
  h.fake.script("POST /studio/albums/*/final/send",
                {sent(server + "/g/" + std::string(23, 'k')), sent(server + "/g/" + slug + "?q")});
  EXPECT_EQ(proof_api_send_final(*h.client, album, std::nullopt, std::nullopt).error(), refused);
  EXPECT_EQ(proof_api_send_final(*h.client, album, std::nullopt, std::nullopt).error(), refused);
}

// The two calls treat long lists differently: registering photos refuses more than 100, while
// confirming splits its ids into requests of 200 and joins the answers.
TEST_F(ProofPaired, RegistrationAndConfirmationBatches) {
  std::vector<PhotoInput> photos(101);
  EXPECT_EQ(proof_api_put_photos(*h.client, album, photos).error(), CloudError::invalid_data("tối đa 100 ảnh mỗi lần"));
  // The limit is checked before anything is sent, so not even the first 100 photos reach the
  // service.
  EXPECT_TRUE(route_sends(h, "/api/v1/studio/albums/" + album + "/photos").empty());
  photos.resize(100);
  // Distinct item ids make each of the 100 photos an item of its own.
  for (std::size_t i = 0; i < photos.size(); ++i) photos[i].quarn_item_id = static_cast<std::int64_t>(i);
  auto slots = proof_api_put_photos(*h.client, album, photos);
  ASSERT_TRUE(slots) << slots.error().display();
  EXPECT_EQ(slots->photos.size(), 100u);

  std::vector<std::string> ids;
  // Only 100 photos exist, so the ids run through them four and a half times. Repeats are kept,
  // which is why 450 ids give 450 answers.
  for (int i = 0; i < 450; ++i) ids.push_back(slots->photos[static_cast<std::size_t>(i % 100)].photo_id);
  auto ready = proof_api_confirm_photos(*h.client, album, ids);
  ASSERT_TRUE(ready) << ready.error().display();
  EXPECT_EQ(ready->photos.size(), 450u);
  const auto confirms = route_sends(h, "/api/v1/studio/albums/" + album + "/photos/confirm");
  ASSERT_EQ(confirms.size(), 3u);
  // Counts the commas. The body holds a single list, so n ids have n - 1 of them: batches of 200,
  // 200 and 50 give 199, 199 and 49.
  const auto count_ids = [](const std::string& body) { return std::count(body.begin(), body.end(), ','); };
  EXPECT_EQ(count_ids(confirms[0].body), 199);
  EXPECT_EQ(count_ids(confirms[1].body), 199);
  EXPECT_EQ(count_ids(confirms[2].body), 49);
  // No ids at all is not an error and gives an empty answer.
  EXPECT_EQ(proof_api_confirm_photos(*h.client, album, {}).value().photos.size(), 0u);
  // A failed later batch loses the whole answer.
  h.fake.script("POST /studio/albums/*/photos/confirm", {route_reply(200, R"({"photos":[]})"), route_reply(404)});
  EXPECT_EQ(proof_api_confirm_photos(*h.client, album, ids).error().status(), 404);

  std::vector<FinalPhotoInput> finals(1);
  // Filler spaces are replaced by 501 accented letters, one character over the limit. The limit
  // counts characters, as the accepted note of 500 below shows although its byte length is far
  // greater.
  finals[0].note = std::string(501 * 3, ' ').replace(0, 501 * 3, [] {
    std::string s;
    for (int i = 0; i < 501; ++i) s += "ệ";
    return s;
  }());
  EXPECT_EQ(proof_api_put_final_photos(*h.client, album, finals).error(),
            CloudError::invalid_data("ghi chú cho khách tối đa 500 ký tự"));
  // Cuts the whole last letter by its length in bytes. Cutting a single byte would leave a broken
  // UTF-8 sequence instead of 500 characters.
  finals[0].note.resize(finals[0].note.size() - std::string("ệ").size());
  EXPECT_TRUE(proof_api_put_final_photos(*h.client, album, finals));
}

// 1001 stars go out as 500, 500 and 1, and the result is the sum of the "updated" numbers in the
// three answers.
TEST_F(ProofPaired, StarsInBatchesOfFiveHundred) {
  std::vector<std::pair<std::int64_t, std::int64_t>> stars;
  // The remainder runs from 0 to 5, which covers every star allowed.
  for (int i = 0; i < 1001; ++i) stars.emplace_back(i, i % 6);
  // The middle batch reports one fewer than it was sent, so the sum 500 + 499 + 1 = 1000 shows
  // that the service's numbers are added, not the stars in the request.
  h.fake.script("PATCH /studio/albums/*/stars",
                {route_reply(200, R"({"updated":500})"), route_reply(200, R"({"updated":499})"),
                 route_reply(200, R"({"updated":1})")});
  EXPECT_EQ(proof_api_patch_stars(*h.client, album, stars).value(), 1000u);
  // A fraction, an answer that is not an object and a negative number each count as 0; none of
  // them fails the call.
  h.fake.script("PATCH /studio/albums/*/stars", {route_reply(200, R"({"updated":2.0})"), route_reply(200, "[]"),
                                                 route_reply(200, R"({"updated":-1})")});
  EXPECT_EQ(proof_api_patch_stars(*h.client, album, stars).value(), 0u);
  const std::size_t sent = route_sends(h, "/api/v1/studio/albums/" + album + "/stars").size();
  EXPECT_EQ(sent, 6u);
  // A star above the range, one below it, and a negative item id with a valid star. All three give
  // the same message.
  for (auto bad : {std::pair<std::int64_t, std::int64_t>{1, 6}, {1, -1}, {-1, 2}}) {
    auto with_bad = stars;
    // The bad pair stands last and would belong to the third batch. That nothing is sent shows the
    // whole list is checked before the first request.
    with_bad.push_back(bad);
    EXPECT_EQ(proof_api_patch_stars(*h.client, album, with_bad).error(),
              CloudError::invalid_data("sao studio phải từ 0 đến 5"));
  }
  EXPECT_EQ(route_sends(h, "/api/v1/studio/albums/" + album + "/stars").size(), sent);
}

TEST_F(ProofPaired, CallerInputChecksSendNothing) {
  std::string two_thousand;
  for (int i = 0; i < 2000; ++i) two_thousand += "ơ";
  // The count that must be unchanged after all the refusals below.
  const std::size_t before = h.server.requests().size();
  // The text is trimmed before it is measured, so blanks alone count as empty.
  EXPECT_EQ(proof_api_post_message(*h.client, album, " \n ", std::nullopt).error(),
            CloudError::invalid_data("tin nhắn từ 1 đến 2.000 ký tự"));
  EXPECT_EQ(proof_api_post_message(*h.client, album, two_thousand + "ơ", std::nullopt).error(),
            CloudError::invalid_data("tin nhắn từ 1 đến 2.000 ký tự"));
  EXPECT_EQ(proof_api_put_brand_logo(*h.client, {}).error(), CloudError::invalid_data("chưa chọn ảnh logo"));
  // 256 KB is 256 * 1024 = 262,144 bytes, and this is one more. The content is not an accepted
  // image either, so the message shows that size is judged before format.
  const std::vector<std::uint8_t> big(262'145, 0xFF);
  EXPECT_EQ(proof_api_put_brand_logo(*h.client, big).error(), CloudError::invalid_data("logo tối đa 256 KB"));
  const std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a'};
  // WebP files also begin with RIFF, so the first four bytes do not settle it; this one names a
  // different type after the length.
  const std::vector<std::uint8_t> riff = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '};
  // The two-byte logo stops one byte short of the JPEG start that is accepted below.
  for (const auto& logo : {gif, riff, std::vector<std::uint8_t>{0xFF, 0xD8}})
    EXPECT_EQ(proof_api_put_brand_logo(*h.client, logo).error(),
              CloudError::invalid_data("logo chỉ nhận PNG, JPEG hoặc WebP"));
  EXPECT_EQ(proof_api_set_packages(*h.client, PackageCatalog{{}, 1'000'000'001}).error(),
            CloudError::invalid_data("giá ảnh dư không hợp lệ"));
  // Both the link and the scope are wrong here, and the link's message is the one returned, so the
  // link is judged first.
  EXPECT_EQ(proof_api_set_delivery(*h.client, album, DeliveryInput{"http://drive.google.com/x", "Final", 1, 1}).error(),
            CloudError::invalid_data("link giao file phải là https://drive.google.com/…"));
  // With a good link the scope decides, and it is compared with case: "Final" is not "final".
  EXPECT_EQ(
      proof_api_set_delivery(*h.client, album, DeliveryInput{"https://drive.google.com/x", "Final", 1, 1}).error(),
      CloudError::invalid_data("phạm vi giao file chỉ nhận final hoặc final+originals"));
  EXPECT_EQ(h.server.requests().size(), before);
  // Exactly 2,000 characters pass. An empty photo id stays an empty string all the way to the
  // answer and is not turned into none.
  EXPECT_TRUE(proof_api_post_message(*h.client, album, two_thousand, "").value().photo_id ==
              std::optional<std::string>(""));
  // These three bytes are all the check needs to send the logo as image/jpeg.
  const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF};
  EXPECT_TRUE(proof_api_put_brand_logo(*h.client, jpeg));
  EXPECT_EQ(h.server.requests().back().header("Content-Type"), "image/jpeg");
  EXPECT_TRUE(proof_api_set_delivery(*h.client, album,
                                     DeliveryInput{"https://DRIVE.google.com:443/x", "final+originals", 0, 0}));
  // The link goes out as typed, with its capitals and port. Parsing serves only to judge it,
  // unlike a guest link, which comes back in the parser's form.
  EXPECT_NE(h.server.requests().back().body.find(R"("url":"https://DRIVE.google.com:443/x")"), std::string::npos);
}

TEST_F(ProofPaired, EvidenceMediaTypeAndSize) {
  const std::string four_mib(4 * 1024 * 1024, 'j');
  struct Case {
    CannedReply reply;
    // The size expected of an accepted image. It is an optional because 0 is a valid size here and
    // cannot also mean refusal.
    std::optional<std::size_t> bytes;  // none: refused with `error`
    CloudError error = CloudError::invalid_data("ảnh bằng chứng không phải JPEG");
  };
  // 4 MiB, or 4,194,304 bytes, is the largest image accepted. The type is compared without case
  // and up to the ";", with no trimming of a blank before it, so "image/jpeg ; q=1" is refused. An
  // empty image of the right type passes, while a 204 is refused for its missing type and not as
  // an empty reply.
  const Case cases[] = {
      {route_reply(200, four_mib, {{"Content-Type", "image/jpeg"}}), four_mib.size()},
      {route_reply(200, four_mib + "j", {{"Content-Type", "image/jpeg"}}), std::nullopt,
       CloudError::invalid_data("ảnh bằng chứng quá lớn")},
      {route_reply(200, "", {{"Content-Type", "IMAGE/JPEG; charset=x"}}), 0},
      {route_reply(200, "x", {{"Content-Type", "image/jpeg ; q=1"}}), std::nullopt},
      {route_reply(200, "x", {{"Content-Type", "image/jpg"}}), std::nullopt},
      {route_reply(200, "x", {{"Content-Type", "image/png"}}), std::nullopt},
      {route_reply(200, "x"), std::nullopt},
      {route_reply(204), std::nullopt},
  };
  for (const Case& c : cases) {
    h.fake.script("GET /studio/albums/*/final/photos/*/versions/*/evidence", {c.reply});
    auto got = proof_api_get_evidence(*h.client, album, "f1", 1);
    // Tests whether a size is given, not whether it is above zero, so the row with 0 bytes is
    // checked as accepted.
    if (c.bytes) {
      ASSERT_TRUE(got) << got.error().display();
      EXPECT_EQ(got->size(), *c.bytes);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

// Absent and null are different things in these records: an optional field may be missing, but
// null in its place can fail the whole answer.
TEST_F(ProofPaired, RepliesReadByTheirRecordsRules) {
  // The submissions are of three JSON kinds and all are kept. A missing "live" gives the default
  // with rev 0, "live":null is refused, and so is a repeated key.
  h.fake.script("GET /studio/albums/*/results",
                {route_reply(200, R"({"albumId":"a","since":0,"latestSeq":2,"submissions":[1,"x",{"k":[]}]})"),
                 route_reply(200, R"({"albumId":"a","since":0,"latestSeq":2,"live":null,"submissions":[]})"),
                 route_reply(200, R"({"albumId":"a","since":0,"latestSeq":2,"latestSeq":3,"submissions":[]})")});
  auto results = proof_api_get_results(*h.client, album, 0);
  ASSERT_TRUE(results) << results.error().display();
  EXPECT_EQ(results->submissions.size(), 3u);
  EXPECT_EQ(results->live.rev, 0);
  EXPECT_FALSE(proof_api_get_results(*h.client, album, 0));
  EXPECT_NE(proof_api_get_results(*h.client, album, 0).error().message().find("duplicate field `latestSeq`"),
            std::string::npos);
  h.fake.script("POST /studio/albums/*/final/reopen",
                {route_reply(200, R"({"reopenedAt":5})"), route_reply(200, R"({"approvedAt":null})"),
                 route_reply(409, R"({"error":{"code":"conflict","message":"chưa duyệt"}})")});
  // The note is only a no-break space, which counts as blank, so it is left out and the body is
  // {}. The missing "approvedAt" becomes none.
  EXPECT_EQ(proof_api_reopen_final(*h.client, album, " \u00a0").value(), (Reopened{std::nullopt, 5}));
  EXPECT_EQ(h.server.requests().back().body, "{}");
  EXPECT_NE(proof_api_reopen_final(*h.client, album, std::nullopt).error().message().find("missing field `reopenedAt`"),
            std::string::npos);
  // The code and message from the error body and the HTTP status all reach the caller.
  EXPECT_EQ(proof_api_reopen_final(*h.client, album, std::nullopt).error(),
            CloudError::proof_server("conflict", "chưa duyệt", 409));
  h.fake.script("POST /studio/albums/*/final/send",
                {route_reply(200, R"({"round":1,"sent":0,"phase":"final","url":")" + h.fake.server_url() + "/g/" +
                                      std::string(22, 'q') + R"(","notReady":null})")});
  // "notReady":null makes the reply unreadable, yet the request had already gone out, so its body
  // can still be checked: the message trimmed and no photoIds, since none were given.
  EXPECT_FALSE(proof_api_send_final(*h.client, album, std::nullopt, " hi "));
  EXPECT_EQ(h.server.requests().back().body, R"({"message":"hi"})");
}

// Runs the final stage in its real order on the fake: register, upload, send the round, review,
// then read the log, the state and the evidence.
TEST_F(ProofPaired, FinalLogPagesAndEvidenceFromTheFake) {
  // The space after the last escape ends it; without it the "e" that follows would be read as
  // another hex digit.
  const std::string jpeg = "\xFF\xD8\xFF evidence";
  FinalPhotoInput photo;
  photo.quarn_item_id = 9;
  photo.quick_hash = "q1";
  // Size and checksum are taken from the very bytes uploaded below, so the registration and the
  // upload agree.
  photo.variants.push_back(
      VariantInput{"preview", "jpeg", 1, 1, jpeg.size(), marlun::testing::fakes::fake_sha256_hex(jpeg)});
  auto slots = proof_api_put_final_photos(*h.client, album, std::span(&photo, 1));
  ASSERT_TRUE(slots) << slots.error().display();
  // Refers into `slots`, which has to outlive it.
  const FinalSlots& slot = slots->photos.at(0);
  std::atomic<bool> cancel{false};
  ASSERT_TRUE(proof_api_upload_to_ticket(*h.client, *slot.uploads.at(0).upload,
                                         {reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()}, {},
                                         cancel));
  ASSERT_TRUE(proof_api_send_final(*h.client, album, std::nullopt, std::nullopt));
  // Even turns ask for changes and odd ones approve. The last is turn 59, an approval, which the
  // verdict and the photo's state below depend on.
  for (int i = 0; i < 60; ++i) h.fake.review_final(album, slot.photo_id, slot.version, i % 2 ? "ok" : "changes");
  // Paging as the log command does it: from 0, after the last id while more.
  std::vector<FinalLogItem> all;
  std::int64_t after = 0;
  // The limit of ten pages ends the test even if the log kept saying there is more.
  for (int page = 0; page < 10; ++page) {
    auto got = proof_api_get_final_log(*h.client, album, after);
    ASSERT_TRUE(got) << got.error().display();
    all.insert(all.end(), got->items.begin(), got->items.end());
    // The order matters: an empty page ends the loop before back() is called, which would be
    // undefined if nothing had been read. An id that does not move forward also ends it, as the
    // same page would be asked for again.
    if (got->items.empty() || !got->more || all.back().id <= after) break;
    after = all.back().id;
  }
  // The round's line, the photo's own line with its version, then the reviews.
  ASSERT_EQ(all.size(), 62u);
  EXPECT_EQ(all.front().kind, "final.round_sent");
  EXPECT_EQ(all.front().photo_id, std::nullopt);
  EXPECT_EQ(all[1].kind, "final.round_sent");
  EXPECT_EQ(all[1].photo_id, slot.photo_id);
  EXPECT_EQ(all[1].version, slot.version);
  EXPECT_EQ(all.back().verdict, "ok");
  auto final = proof_api_get_final(*h.client, album);
  ASSERT_TRUE(final) << final.error().display();
  EXPECT_EQ(final->phase, "final");
  // Of the sixty reviews, the last one sets the photo's state.
  EXPECT_EQ(final->photos.at(0).state, "ok");
  auto evidence = proof_api_get_evidence(*h.client, album, slot.photo_id, slot.version);
  ASSERT_TRUE(evidence) << evidence.error().display();
  EXPECT_EQ(std::string(evidence->begin(), evidence->end()), jpeg);
  // Evidence belongs to one version, and the next version does not exist.
  EXPECT_EQ(proof_api_get_evidence(*h.client, album, slot.photo_id, slot.version + 1).error().status(), 404);
  // The list of items is required, and "more" may not be null.
  h.fake.script("GET /studio/albums/*/final/log",
                {route_reply(200, R"({"more":true})"), route_reply(200, R"({"items":[],"more":null})")});
  EXPECT_NE(proof_api_get_final_log(*h.client, album, 0).error().message().find("missing field `items`"),
            std::string::npos);
  EXPECT_FALSE(proof_api_get_final_log(*h.client, album, 0));
}

}  // namespace
