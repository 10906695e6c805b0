// The publish job against the fake proofing service on a loopback port,
// through the real proofing client: what lands on the service, a second run
// that sends nothing twice, refused and retried registrations, expired and
// foreign tickets, lost and cut uploads, a slow peer left on cancel, split
// confirmations, a sign-in lost mid-job, the server guard and the album a
// cut-off run left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app/commands/proof/publish_start.hpp"
#include "cloud/proof/client/api.hpp"
#include "cloud/proof/client/pairing.hpp"
#include "core/base/sha256.hpp"
#include "core/proof/albums.hpp"
#include "platform/os/credentials.hpp"
#include "tests/app/proof_service_fixture.hpp"
#include "tests/support/fakes/proof_fake.hpp"
#include "tests/support/jpeg_encoder.hpp"

namespace marlun::app {
namespace {

using testing::fakes::CannedReply;

// Twelve photos in two kinds and two formats make 48 stored variants, each of which must be stored
// once. The second half puts two finished photos back to a state a kill can leave and checks that
// the job takes them up again without sending bytes the service already holds.
TEST_F(ProofJobService, EveryVariantLandsOnceWithItsHashAndASecondRunSendsNothingAgain) {
  const std::int64_t id = make_album(12);
  const ProofDone done = run(id);
  ASSERT_TRUE(done.published) << done.error.value_or("");
  EXPECT_EQ(done.ready, 12u);
  EXPECT_EQ(states(id), (std::map<std::string, std::int64_t>{{"ready", 12}}));
  const auto photos = list_proof_photos(*lib_.db, id);
  for (const auto& p : *photos) {
    ASSERT_TRUE(p.remote_id);
    for (std::string_view kind : {"grid", "view"})
      for (std::string_view format : {"avif", "jpeg"}) {
        const auto stored = fake_.stored(*p.remote_id, std::string(kind), std::string(format));
        ASSERT_TRUE(stored) << *p.remote_id << kind << format;
        // The renderer is called again on the same path, so the comparison rests on it giving the
        // same bytes each time. With one kind asked for, index 0 holds the avif. Only grid avif is
        // compared byte for byte here; the other variants are checked for presence and store
        // count.
        const auto expected = small_render(*p.path, std::vector<ProofVariantKind>{ProofVariantKind::grid});
        if (kind == "grid" && format == "avif") {
          EXPECT_EQ(*stored, std::string(expected->variants[0].bytes.begin(), expected->variants[0].bytes.end()));
        }
        EXPECT_EQ(fake_.store_count(*p.remote_id, std::string(kind), std::string(format)), 1u);
      }
    // The row must hold the hash of the bytes the service really has, so the local record and the
    // remote copy are tied together and not merely both present.
    EXPECT_NE(p.variants_json->find(sha256_hex_of_bytes(*fake_.stored(*p.remote_id, "view", "jpeg"))),
              std::string::npos);
  }

  // A kill left two photos half-way: they are taken up again and register as the same photos.
  lib_.sql(fmt::format("UPDATE proof_photos SET state='uploading' WHERE album_id={} AND sort_order<2", id));
  // Counted just before the second run, so the comparison below sees only what that run adds.
  const auto puts_before = studio_requests("/photos");
  const ProofDone again = run(id);
  EXPECT_TRUE(again.published);
  EXPECT_EQ(again.ready, 12u);
  // More registration requests prove that the job did go back to the service for the two photos.
  // The store count of 1 then means the bytes were recognised, not that nothing was tried.
  EXPECT_GT(studio_requests("/photos"), puts_before);
  for (const auto& p : *photos) EXPECT_EQ(fake_.store_count(*p.remote_id, "grid", "jpeg"), 1u);
}

// A 403 on registration concerns the whole album, not one photo: the run ends with an error and
// its photos stay queued for a later run instead of being marked failed.
TEST_F(ProofJobService, AQuotaRefusalStopsTheRunWithTheServicesText) {
  const std::string bodies[] = {
      R"({"error":{"code":"quota_albums","message":"hết số album"}})",
      R"({"error":{"code":"quota_bytes","message":"hết dung lượng"}})",
      R"({"error":{"code":"quota_bytes","message":"studio hết chỗ","details":{"scope":"studio"}}})",
  };
  // The expected text is the status plus the service's message. The error code and the studio
  // scope do not show in it, so both quota_bytes replies differ only by their message.
  const std::string texts[] = {"máy chủ Marlun Proof báo lỗi 403: hết số album",
                               "máy chủ Marlun Proof báo lỗi 403: hết dung lượng",
                               "máy chủ Marlun Proof báo lỗi 403: studio hết chỗ"};
  for (std::size_t i = 0; i < std::size(bodies); ++i) {
    const std::int64_t id = make_album(3);
    // One canned refusal per album: the run has to end on it, as no second 403 is scripted to meet
    // another attempt.
    fake_.script("PUT /studio/albums/*/photos", {CannedReply{403, {{"Content-Type", "application/json"}}, bodies[i]}});
    const ProofDone done = run(id);
    EXPECT_EQ(done.error, texts[i]);
    EXPECT_FALSE(done.published);
    EXPECT_EQ(states(id), (std::map<std::string, std::int64_t>{{"queued", 3}}));
  }
}

TEST_F(ProofJobService, AnAlbumOfAnotherServerSendsNoRequest) {
  const std::int64_t id = make_album(2);
  // Taken after the album is made, so earlier traffic does not count. All requests on the server
  // are compared, not only those of the studio.
  const auto before = server_.requests().size();
  const ProofDone done = run(id, "https://proof.other.example");
  EXPECT_EQ(done.error, fmt::format("Album này thuộc máy chủ Proof khác ({}); hãy ghép đôi lại với máy chủ đó.",
                                    fake_.server_url()));
  EXPECT_EQ(server_.requests().size(), before);

  // The paired server written otherwise is the album's own.
  const std::string own = "HTTP://" + fake_.server_url().substr(std::string_view("http://").size()) + "/";
  const ProofDone published = run(id, own);
  EXPECT_TRUE(published.published) << published.error.value_or("");
  EXPECT_EQ(states(id), (std::map<std::string, std::int64_t>{{"ready", 2}}));
}

// The refusal arrives at confirmation, when photos have already been registered and uploaded.
// Losing the sign-in ends the run with one error, and the photos caught by it must remain usable
// for the next run.
TEST_F(ProofJobService, ASignInLostMidJobQueuesThePhotosAndReportsOnce) {
  const std::int64_t id = make_album(60);
  fake_.script("POST /studio/albums/*/photos/confirm",
               {CannedReply{401,
                            {{"Content-Type", "application/json"}},
                            R"({"error":{"code":"unauthorized","message":"device revoked"}})"}});
  const ProofDone done = run(id);
  ASSERT_TRUE(done.error);
  // A lost sign-in is reported as an error; cancelled is kept for a stop that was asked for.
  EXPECT_FALSE(done.cancelled);
  EXPECT_FALSE(done.published);
  const auto s = states(id);
  // No photo may be left uploading, and none may be blamed with failed for what is a fault of the
  // session. How far the others got depends on timing, so either queued or encoding is accepted
  // below.
  EXPECT_FALSE(s.contains("uploading"));
  EXPECT_FALSE(s.contains("failed"));
  EXPECT_TRUE(s.contains("queued") || s.contains("encoding"));
}

TEST_F(ProofJobService, RealWebCopiesWithAWatermarkAreSentAndAnUnreadableFileFailsAlone) {
  const std::int64_t id = lib_.album(album_settings_text(), "Cưới", 1718000000000);
  // The inner json() makes SQLite store the watermark as an object; without it json_set would
  // store the text as a quoted string. Doubled braces are fmt's escape for single ones.
  lib_.sql(
      fmt::format("UPDATE proof_albums SET server_url='{}', settings_json=json_set(settings_json,'$.watermark',"
                  "json('{{\"text\":\"Marlun\",\"image\":null,\"pos\":\"tile\",\"opacity\":0.4,"
                  "\"scale\":0.1,\"margin\":0.02,\"color\":[255,255,255]}}')) WHERE id={}",
                  fake_.server_url(), id));
  lib_.add(900, "real/a.jpg");
  lib_.add(901, "real/broken.jpg");
  // At 1600 x 1200 the height is what limits the grid: 400/1200 is a smaller scale than 800/1600,
  // giving 533 x 400. That is why the record is searched for a height of 400 below.
  const auto jpeg = testing::encode_jpeg(testing::JpegEncodeSpec{.width = 1600, .height = 1200});
  // Truncating replaces whatever the path held, so the real decoder meets exactly these bytes.
  std::ofstream(lib_.root / "real/a.jpg", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  std::ofstream(lib_.root / "real/broken.jpg", std::ios::binary | std::ios::trunc) << "not a picture at all";
  lib_.photo(id, 900, 0);
  lib_.photo(id, 901, 1);

  // The real renderer takes the place of the small one, so decoding, the watermark and both
  // encoders take part in this run.
  const ProofDone done = run(id, {}, web_copy_proof_renderer(decode::DecodeEnv{nullptr, 2, nullptr, &threads_}));
  EXPECT_FALSE(done.published);
  ASSERT_EQ(done.failed.size(), 1u);
  // The report calls the photo p901.jpg although the file on disk is real/broken.jpg.
  EXPECT_EQ(done.failed[0].name, "p901.jpg");
  EXPECT_FALSE(done.failed[0].error.empty());
  EXPECT_EQ(done.ready, 1u);
  const auto photos = list_proof_photos(*lib_.db, id);
  // Photo 900 was added with sort order 0, so it is the first row.
  const auto& ok = (*photos)[0];
  ASSERT_TRUE(ok.remote_id);
  for (std::string_view kind : {"grid", "view"})
    for (std::string_view format : {"avif", "jpeg"})
      EXPECT_TRUE(fake_.stored(*ok.remote_id, std::string(kind), std::string(format))) << kind << format;
  const auto grid = fake_.stored(*ok.remote_id, "grid", "jpeg");
  ASSERT_TRUE(grid && grid->size() > 3);
  // The cast matters where char is signed: 0xFF would otherwise read as -1 and never equal 255.
  EXPECT_EQ(static_cast<unsigned char>((*grid)[0]), 0xFF);
  // The grid fits 800 x 400; the view is never enlarged.
  EXPECT_NE(ok.variants_json->find(R"("height":400,"kind":"grid")"), std::string::npos) << *ok.variants_json;
  // Both searches lean on the key order of the record, with height right before kind and kind
  // right before sha256. Writing the keys in another order would fail them although the content is
  // the same.
  EXPECT_NE(ok.variants_json->find(R"("kind":"view","sha256")"), std::string::npos);
}

TEST_F(ProofJobService, TicketsThatExpireOnceAreRegisteredAgainAndThePhotosGoUp) {
  const std::int64_t id = make_album(2);
  // Three refusals are fewer than the eight uploads of two photos, so some variants may get
  // through on their first ticket. Those must not be stored again after the new registration,
  // which the counts at the end check.
  fake_.refuse_uploads(3, 403);  // the service's own word that the tickets ran out
  const ProofDone done = run(id);
  ASSERT_TRUE(done.published) << done.error.value_or("");
  EXPECT_EQ(done.ready, 2u);
  EXPECT_EQ(requests_of("PUT", "/photos"), 2u);  // the registration and one more for the expired tickets
  for (const auto& p : rows(id))
    for (std::string_view kind : {"grid", "view"})
      for (std::string_view format : {"avif", "jpeg"})
        EXPECT_EQ(fake_.store_count(*p.remote_id, std::string(kind), std::string(format)), 1u) << kind << format;
}

// When one photo meets both a network failure and an expired ticket, the network failure decides.
// New tickets would not bring back the variant that ran out of attempts, so the job must not
// register again.
TEST_F(ProofJobService, ANetworkFailureBesideAnExpiryFailsThePhotoWithTheNetworkTextAndNoReRegistration) {
  const std::int64_t id = make_album(1);
  use_settings(settings_with(1, 1));  // one upload at a time, in slot order: grid avif first
  CannedReply dropped;
  dropped.drop = true;
  // With two attempts per upload, both drops fall on grid avif. The refusal set up next therefore
  // meets a later variant of the same photo.
  fake_.script("PUT /studio/uploads/*", {dropped, dropped});  // both attempts of the first upload
  fake_.refuse_uploads(1, 403);                               // the second one's ticket ran out
  const ProofDone done = run(id);
  EXPECT_FALSE(done.published);
  ASSERT_EQ(done.failed.size(), 1u);
  EXPECT_NE(done.failed[0].error, cloud::CloudError::upload_ticket_expired().display());
  EXPECT_TRUE(done.failed[0].error.starts_with("lỗi mạng: ")) << done.failed[0].error;
  // A count of one is the proof that no second registration took place.
  EXPECT_EQ(requests_of("PUT", "/photos"), 1u);
  const auto photo = rows(id).at(0);
  EXPECT_EQ(photo.state, "failed");
  // The row and the run's report must carry the same text.
  EXPECT_EQ(photo.error, done.failed[0].error);
}

TEST_F(ProofJobService, AVariantLostOnTheServerFailsThePhotoAndTheNextRunSendsOnlyThat) {
  const std::int64_t id = make_album(1);
  // One upload at a time makes grid avif the first to be sent, so it is known which variant the
  // fake drops and the error text can name it.
  use_settings(settings_with(8, 1));
  fake_.discard_uploads(1);
  const ProofDone first = run(id);
  ASSERT_EQ(first.failed.size(), 1u);
  EXPECT_EQ(first.failed[0].error, "máy chủ thiếu biến thể: grid avif");
  EXPECT_EQ(states(id), (std::map<std::string, std::int64_t>{{"failed", 1}}));

  // Three of the four variants survived the first run. The second run may add just one upload to
  // this count, and each variant checked below still has a store count of 1.
  const auto sent_before = studio_requests("/studio/uploads/");
  const ProofDone second = run(id);
  EXPECT_TRUE(second.published) << second.error.value_or("");
  EXPECT_EQ(studio_requests("/studio/uploads/"), sent_before + 1);
  const auto photo = rows(id).at(0);
  EXPECT_EQ(fake_.store_count(*photo.remote_id, "grid", "avif"), 1u);
  EXPECT_EQ(fake_.store_count(*photo.remote_id, "view", "jpeg"), 1u);
}

// Two refusals leave the third attempt to succeed, while three use up all attempts and end the
// run. As with a quota refusal, the photos then stay queued.
TEST_F(ProofJobService, RefusedRegistrationsAreRetriedByTheClientAndEndTheRunOnlyWhenTheyLast) {
  struct Case {
    int status;
    std::size_t refusals;
    bool published;
  } cases[] = {{429, 2, true}, {503, 2, true}, {500, 3, false}};
  use_settings(settings_with(2));  // three attempts in all
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} x{}", c.status, c.refusals));
    const std::int64_t id = make_album(3);
    fake_.refuse_registrations(c.refusals, c.status);
    const auto puts = requests_of("PUT", "/photos");
    const ProofDone done = run(id);
    EXPECT_EQ(done.published, c.published) << done.error.value_or("");
    // Each refusal costs one request and a success one more, capped at three attempts: two
    // refusals give min(3, 3) = 3, three give min(4, 3) = 3.
    EXPECT_EQ(requests_of("PUT", "/photos") - puts, std::min<std::size_t>(c.refusals + 1, 3));
    if (c.published) {
      EXPECT_EQ(states(id), (std::map<std::string, std::int64_t>{{"ready", 3}}));
    } else {
      ASSERT_TRUE(done.error);
      EXPECT_FALSE(done.error->empty());
      EXPECT_FALSE(done.cancelled);
      EXPECT_EQ(states(id), (std::map<std::string, std::int64_t>{{"queued", 3}}));
    }
    // Clears the refusals so that nothing carries over into the next case.
    fake_.refuse_registrations(0, 500);
  }
}

TEST_F(ProofJobService, AnUploadCutMidBodyIsSentAgainAndStoredOnce) {
  const std::int64_t id = make_album(2);
  // Atomic because the hook can be called for several uploads at the same time, from threads other
  // than the test's.
  std::atomic<bool> cut_one{false};
  // The hook sees the request head and answers with the number of body bytes after which to cut,
  // or nullopt to let the body through whole.
  server_.cut_bodies([&](const testing::fakes::RecordedRequest& head) -> std::optional<std::size_t> {
    if (head.target.find("/studio/uploads/") == std::string::npos) return std::nullopt;
    // exchange returns the old value, so just the first upload to get here sees false and is cut,
    // even when several arrive together.
    if (cut_one.exchange(true)) return std::nullopt;
    const auto length = head.header("Content-Length");
    // Half the announced length is certain to end inside the body; a head without a length is cut
    // at 0.
    return length ? std::stoul(*length) / 2 : 0;
  });
  const ProofDone done = run(id);
  ASSERT_TRUE(done.published) << done.error.value_or("");
  std::size_t cut = 0;
  for (const auto& r : server_.requests()) cut += r.cut ? 1 : 0;
  EXPECT_EQ(cut, 1u);
  // Two photos of four variants make 8 uploads, and the repeat of the cut one makes 9.
  EXPECT_EQ(studio_requests("/studio/uploads/"), 2u * 4 + 1);
  for (const auto& p : rows(id))
    for (std::string_view kind : {"grid", "view"})
      for (std::string_view format : {"avif", "jpeg"}) {
        // Each kind is rendered alone, which puts the avif at index 0 and the jpeg at index 1.
        // Comparing whole bodies shows that the half-sent one was not kept.
        const auto expected =
            small_render(*p.path, std::vector{kind == "grid" ? ProofVariantKind::grid : ProofVariantKind::view});
        const auto& v = expected->variants[format == "avif" ? 0 : 1].bytes;
        EXPECT_EQ(fake_.stored(*p.remote_id, std::string(kind), std::string(format)), std::string(v.begin(), v.end()));
        EXPECT_EQ(fake_.store_count(*p.remote_id, std::string(kind), std::string(format)), 1u);
      }
}

TEST_F(ProofJobService, ASlowPeerIsLeftAtOnceOnCancelAndEveryPhotoStaysQueued) {
  const std::int64_t id = make_album(3);
  CannedReply slow{200, {}, {}};
  slow.delay = std::chrono::seconds(60);
  // Three photos of four variants make 12 uploads, so every one of them would wait the full 60
  // seconds.
  fake_.script("PUT /studio/uploads/*", std::vector<CannedReply>(12, slow));
  const ProofJobEnv e = job_env(id);
  // The job reads its flag through this same pointer, so a store from the canceller reaches the
  // running job.
  const auto cancel = e.cancel;
  WorkerGroup canceller(threads_);
  canceller.start("test-cancel", [&] {
    // Once an upload has reached the peer and waits for its answer.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The wait ends after 30 seconds even if no upload comes, and cancel is set all the same, so
    // the test cannot hang here.
    while (studio_requests("/studio/uploads/") == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    cancel->store(true);
  });
  const auto start = std::chrono::steady_clock::now();
  const ProofDone done = run_env(e);
  // Measured before waiting for the canceller, so only the job's own time counts.
  const auto took = std::chrono::steady_clock::now() - start;
  canceller.wait();
  EXPECT_TRUE(done.cancelled);
  // A cancelled run carries no error text; the flag alone tells it from a failure.
  EXPECT_EQ(done.error, std::nullopt);
  EXPECT_LT(took, std::chrono::seconds(60));  // it never waited for the peer's answer
  EXPECT_EQ(states(id), (std::map<std::string, std::int64_t>{{"queued", 3}}));
}

// The service confirms three of five photos. The two left out fail on their own, and since their
// bytes are already stored the next run needs only to register and confirm them.
TEST_F(ProofJobService, ConfirmationsSplitOverTwoRepliesFinishOnTheNextRunWithoutSendingAgain) {
  const std::int64_t id = make_album(5);
  fake_.limit_confirmations(3);
  const ProofDone first = run(id);
  EXPECT_FALSE(first.published);
  EXPECT_EQ(first.ready, 3u);
  ASSERT_EQ(first.failed.size(), 2u);
  EXPECT_EQ(first.failed[0].error, "máy chủ không xác nhận ảnh");
  EXPECT_EQ(states(id), (std::map<std::string, std::int64_t>{{"failed", 2}, {"ready", 3}}));

  fake_.limit_confirmations(100);
  const auto sent = studio_requests("/studio/uploads/");
  const ProofDone second = run(id);
  EXPECT_TRUE(second.published) << second.error.value_or("");
  EXPECT_EQ(second.ready, 5u);
  EXPECT_EQ(studio_requests("/studio/uploads/"), sent);  // the bytes were on the service already
  // Five entries, not seven: registering the two failed photos again did not add them a second
  // time.
  EXPECT_EQ(fake_.album_items().begin()->second.size(), 5u);
}

TEST_F(ProofJobService, AnAlbumMadeButNotRecordedIsDeletedAndOneWithoutItsLinkIsTakenUpAgain) {
  const std::int64_t id = make_album(2);
  // The trigger aborts only updates that set remote_id, so the job can create its album on the
  // service but not record it. It then has to delete that album, or it would be left there with no
  // row pointing to it.
  lib_.sql(
      "CREATE TRIGGER no_remote BEFORE UPDATE OF remote_id ON proof_albums BEGIN SELECT RAISE(ABORT,'disk full'); "
      "END");
  const ProofDone refused = run(id);
  // The program's own words under the album's name, not the database's.
  EXPECT_EQ(refused.error, "proof-not-recorded");
  EXPECT_EQ(refused.title, "Cưới");
  EXPECT_EQ(requests_of("POST", "/studio/albums"), 1u);
  EXPECT_TRUE(fake_.album_items().empty());  // the album it made is gone again
  EXPECT_EQ(states(id), (std::map<std::string, std::int64_t>{{"queued", 2}}));

  // A run cut off after making its album kept only the id: the album is read back, not made again.
  lib_.sql("DROP TRIGGER no_remote");
  // Built from the same settings text as the local album.
  proof::AlbumInput input = *read_album_input(*parsed(album_settings_text()).find("album"));
  const auto made = proof::proof_api_create_album(*client_, input);
  ASSERT_TRUE(made) << made.error().display();
  // Only remote_id is written, not the url, which is the state of a run cut off between the two.
  lib_.sql(fmt::format("UPDATE proof_albums SET remote_id='{}' WHERE id={}", made->id, id));
  const ProofDone done = run(id);
  EXPECT_TRUE(done.published) << done.error.value_or("");
  EXPECT_EQ(requests_of("POST", "/studio/albums"), 2u);  // the one above, none by the job
  const auto album = load_proof_album(*lib_.db, id);
  EXPECT_EQ(album->remote_id, made->id);
  // The link can only have come from the service, as the row had none.
  EXPECT_EQ(album->url, made->url);
  EXPECT_EQ(fake_.album_items().size(), 1u);
  EXPECT_EQ(fake_.album_items().at(made->id).size(), 2u);
}

// Each server counts its own album ids: the album published on a second
// server after pairing with it may get the id an album of the first holds.
TEST_F(ProofJobService, ASecondServersAlbumWithTheFirstsIdKeepsBothLinks) {
  const std::int64_t first = make_album(1, "a");
  const ProofDone one = run(first);
  ASSERT_TRUE(one.published) << one.error.value_or("");

  // Declared before the fake that is built on it, so it is destroyed after it.
  testing::fakes::FakeServer other_server(
      threads_, testing::fakes::FakeOptions{std::nullopt, 100000, std::chrono::milliseconds(120000), false});
  testing::fakes::ProofFake other(other_server);
  // Pairing moves the client to the second server, so runs from here on speak to that one.
  auto paired = proof::proof_api_pair_device(*client_, other.server_url(), other.issue_invite(), "Máy trạm");
  ASSERT_TRUE(paired) << paired.error().display();
  const std::int64_t second = make_album(1, "b");
  // New albums are tied to the first server, so without this update the server guard would refuse
  // the run.
  lib_.sql(fmt::format("UPDATE proof_albums SET server_url='{}' WHERE id={}", other.server_url(), second));
  const ProofDone two = run(second, other.server_url());
  EXPECT_TRUE(two.published) << two.error.value_or("");

  const auto a = load_proof_album(*lib_.db, first);
  const auto b = load_proof_album(*lib_.db, second);
  ASSERT_TRUE(a && b);
  // The equal ids are what this test depends on: without the clash, the checks below would not
  // show that links are kept apart by server and not by id alone.
  ASSERT_EQ(a->remote_id, b->remote_id) << "the two servers gave the same id";
  EXPECT_EQ(a->server_url, fake_.server_url());
  EXPECT_EQ(a->url, one.url);
  EXPECT_EQ(b->server_url, other.server_url());
  EXPECT_EQ(b->url, two.url);
  EXPECT_NE(a->url, b->url);
  EXPECT_EQ(other.album_items().size(), 1u);  // the second server's album stays
  EXPECT_EQ(fake_.album_items().size(), 1u);
}

class ProofJobExpiredTickets : public ProofJobService {
 protected:
  static testing::fakes::ProofFakeOptions expired() {
    testing::fakes::ProofFakeOptions o;
    // A negative lifetime makes each ticket a minute old when it is issued, so new registrations
    // cannot help either.
    o.ticket_lifetime_ms = -60'000;
    return o;
  }
  ProofJobExpiredTickets() : ProofJobService(expired()) {}
};

// The job may answer an expiry with one new registration. A second expiry fails the photos, which
// keeps a service with a wrong clock from holding the run in an endless loop.
TEST_F(ProofJobExpiredTickets, ATicketThatExpiresTwiceFailsItsPhotoAfterOneReRegistration) {
  const std::int64_t id = make_album(2);
  const auto puts_before = studio_requests("/photos");
  const ProofDone done = run(id);
  EXPECT_FALSE(done.published);
  ASSERT_EQ(done.failed.size(), 2u);
  EXPECT_FALSE(done.failed[0].error.empty());
  // Both photos share a registration request, so the total is 2 and not 4.
  EXPECT_EQ(studio_requests("/photos") - puts_before, 2u);  // the registration and its one retry
  EXPECT_EQ(states(id), (std::map<std::string, std::int64_t>{{"failed", 2}}));
}

class ProofJobForeignTickets : public ProofJobService {
 protected:
  // Static because its result is passed to the base constructor, before this object exists.
  static testing::fakes::ProofFakeOptions foreign() {
    testing::fakes::ProofFakeOptions o;
    o.foreign_origin = "http://127.0.0.2:9";
    o.tickets_off_origin = true;
    return o;
  }
  ProofJobForeignTickets() : ProofJobService(foreign()) {}
};

// A ticket names the address to upload to. One that points away from the paired server fails its
// photo instead of being used.
TEST_F(ProofJobForeignTickets, TicketsOffTheServerAreNotFollowed) {
  const std::int64_t id = make_album(2);
  const ProofDone done = run(id);
  EXPECT_FALSE(done.published);
  ASSERT_EQ(done.failed.size(), 2u);
  EXPECT_EQ(states(id), (std::map<std::string, std::int64_t>{{"failed", 2}}));
  EXPECT_EQ(studio_requests("127.0.0.2"), 0u);
}

}  // namespace
}  // namespace marlun::app
