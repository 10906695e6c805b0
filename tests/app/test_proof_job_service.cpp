// The publish job against the fake proofing service on a loopback port,
// through the real proofing client: what lands on the service, a second run
// that sends nothing twice, a refused registration, tickets off the server,
// a sign-in lost mid-job and the server guard.
#include <gtest/gtest.h>

#include <map>
#include <string>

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
        const auto expected = small_render(*p.path, std::vector<ProofVariantKind>{ProofVariantKind::grid});
        if (kind == "grid" && format == "avif")
          EXPECT_EQ(*stored, std::string(expected->variants[0].bytes.begin(), expected->variants[0].bytes.end()));
        EXPECT_EQ(fake_.store_count(*p.remote_id, std::string(kind), std::string(format)), 1u);
      }
    EXPECT_NE(p.variants_json->find(sha256_hex_of_bytes(*fake_.stored(*p.remote_id, "view", "jpeg"))),
              std::string::npos);
  }

  // A kill left two photos half-way: they are taken up again and register as the same photos.
  lib_.sql(fmt::format("UPDATE proof_photos SET state='uploading' WHERE album_id={} AND sort_order<2", id));
  const auto puts_before = studio_requests("/photos");
  const ProofDone again = run(id);
  EXPECT_TRUE(again.published);
  EXPECT_EQ(again.ready, 12u);
  EXPECT_GT(studio_requests("/photos"), puts_before);
  for (const auto& p : *photos) EXPECT_EQ(fake_.store_count(*p.remote_id, "grid", "jpeg"), 1u);
}

TEST_F(ProofJobService, AQuotaRefusalStopsTheRunWithItsCode) {
  const std::int64_t id = make_album(3);
  fake_.script("PUT /studio/albums/*/photos",
               {CannedReply{403,
                            {{"Content-Type", "application/json"}},
                            R"({"error":{"code":"quota_bytes","message":"storage full"}})"}});
  const ProofDone done = run(id);
  EXPECT_EQ(done.error, "proof-quota-bytes");
  EXPECT_FALSE(done.published);
  EXPECT_EQ(states(id), (std::map<std::string, std::int64_t>{{"queued", 3}}));
}

TEST_F(ProofJobService, AnAlbumOfAnotherServerSendsNoRequest) {
  const std::int64_t id = make_album(2);
  const auto before = server_.requests().size();
  const ProofDone done = run(id, "https://proof.other.example");
  EXPECT_EQ(done.error, fmt::format("Album này thuộc máy chủ Proof khác ({}); hãy ghép đôi lại với máy chủ đó.",
                                    fake_.server_url()));
  EXPECT_EQ(server_.requests().size(), before);
}

TEST_F(ProofJobService, ASignInLostMidJobQueuesThePhotosAndReportsOnce) {
  const std::int64_t id = make_album(60);
  fake_.script("POST /studio/albums/*/photos/confirm",
               {CannedReply{401,
                            {{"Content-Type", "application/json"}},
                            R"({"error":{"code":"unauthorized","message":"device revoked"}})"}});
  const ProofDone done = run(id);
  ASSERT_TRUE(done.error);
  EXPECT_FALSE(done.cancelled);
  EXPECT_FALSE(done.published);
  const auto s = states(id);
  EXPECT_FALSE(s.contains("uploading"));
  EXPECT_FALSE(s.contains("failed"));
  EXPECT_TRUE(s.contains("queued") || s.contains("encoding"));
}

TEST_F(ProofJobService, RealWebCopiesWithAWatermarkAreSentAndAnUnreadableFileFailsAlone) {
  const std::int64_t id = lib_.album(album_settings_text(), "Cưới", 1718000000000);
  lib_.sql(
      fmt::format("UPDATE proof_albums SET server_url='{}', settings_json=json_set(settings_json,'$.watermark',"
                  "json('{{\"text\":\"Marlun\",\"image\":null,\"pos\":\"tile\",\"opacity\":0.4,"
                  "\"scale\":0.1,\"margin\":0.02,\"color\":[255,255,255]}}')) WHERE id={}",
                  fake_.server_url(), id));
  lib_.add(900, "real/a.jpg");
  lib_.add(901, "real/broken.jpg");
  const auto jpeg = testing::encode_jpeg(testing::JpegEncodeSpec{.width = 1600, .height = 1200});
  std::ofstream(lib_.root / "real/a.jpg", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  std::ofstream(lib_.root / "real/broken.jpg", std::ios::binary | std::ios::trunc) << "not a picture at all";
  lib_.photo(id, 900, 0);
  lib_.photo(id, 901, 1);

  const ProofDone done = run(id, {}, web_copy_proof_renderer(decode::DecodeEnv{nullptr, 2, nullptr, &threads_}));
  EXPECT_FALSE(done.published);
  ASSERT_EQ(done.failed.size(), 1u);
  EXPECT_EQ(done.failed[0].name, "p901.jpg");
  EXPECT_FALSE(done.failed[0].error.empty());
  EXPECT_EQ(done.ready, 1u);
  const auto photos = list_proof_photos(*lib_.db, id);
  const auto& ok = (*photos)[0];
  ASSERT_TRUE(ok.remote_id);
  for (std::string_view kind : {"grid", "view"})
    for (std::string_view format : {"avif", "jpeg"})
      EXPECT_TRUE(fake_.stored(*ok.remote_id, std::string(kind), std::string(format))) << kind << format;
  const auto grid = fake_.stored(*ok.remote_id, "grid", "jpeg");
  ASSERT_TRUE(grid && grid->size() > 3);
  EXPECT_EQ(static_cast<unsigned char>((*grid)[0]), 0xFF);
  // The grid fits 800 x 400; the view is never enlarged.
  EXPECT_NE(ok.variants_json->find(R"("height":400,"kind":"grid")"), std::string::npos) << *ok.variants_json;
  EXPECT_NE(ok.variants_json->find(R"("kind":"view","sha256")"), std::string::npos);
}

class ProofJobExpiredTickets : public ProofJobService {
 protected:
  static testing::fakes::ProofFakeOptions expired() {
    testing::fakes::ProofFakeOptions o;
    o.ticket_lifetime_ms = -60'000;
    return o;
  }
  ProofJobExpiredTickets() : ProofJobService(expired()) {}
};

TEST_F(ProofJobExpiredTickets, ATicketThatExpiresTwiceFailsItsPhotoAfterOneReRegistration) {
  const std::int64_t id = make_album(2);
  const auto puts_before = studio_requests("/photos");
  const ProofDone done = run(id);
  EXPECT_FALSE(done.published);
  ASSERT_EQ(done.failed.size(), 2u);
  EXPECT_FALSE(done.failed[0].error.empty());
  EXPECT_EQ(studio_requests("/photos") - puts_before, 2u);  // the registration and its one retry
  EXPECT_EQ(states(id), (std::map<std::string, std::int64_t>{{"failed", 2}}));
}

class ProofJobForeignTickets : public ProofJobService {
 protected:
  static testing::fakes::ProofFakeOptions foreign() {
    testing::fakes::ProofFakeOptions o;
    o.foreign_origin = "http://127.0.0.2:9";
    o.tickets_off_origin = true;
    return o;
  }
  ProofJobForeignTickets() : ProofJobService(foreign()) {}
};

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
