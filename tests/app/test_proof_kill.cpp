// The publish job's driver killed with SIGKILL at seeded random moments of
// 20 runs on 60 photos (a watermark, one unreadable file) against the fake
// proofing service; after every kill no variant was stored twice, and the
// runs after the last kill publish the album with every photo once on the
// service. The only leftover allowed is an empty remote album made by a run
// killed before it recorded the album's id. And the driver's whole run on
// DNG+JPEG pairs and a photo just large enough for a zoom image: final
// states, cover, zoom, and every stored variant's size and SHA-256 as
// recorded.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/json/value.hpp"
#include "core/proof/albums.hpp"
#include "tests/app/kill_at_requests.hpp"
#include "tests/app/proof_job_fixture.hpp"
#include "tests/support/fakes/proof_fake.hpp"
#include "tests/support/jpeg_encoder.hpp"
#include "tests/support/processes.hpp"

namespace marlun::app {
namespace {

#ifdef MARLUN_PROOF_DRIVER

constexpr int kPhotos = 60;
// The last photo, 1000 + 60 - 1 = 1059, which is the p1059.jpg named in the driver's output below.
constexpr std::int64_t kBroken = 1000 + kPhotos - 1;
constexpr int kTrials = 20;
constexpr auto kPatience = std::chrono::seconds(300);
// What each photo here ends up with. At 320 x 240 they are too small for a zoom image, so four
// variants are the full set.
const std::vector<std::pair<std::string, std::string>> kVariants = {
    {"grid", "avif"}, {"grid", "jpeg"}, {"view", "avif"}, {"view", "jpeg"}};

// The service and the library live in the test process and only the driver is killed, so both keep
// what each run left behind. The loop checks after every run that nothing was stored twice; the
// two runs after it must then finish the album from whatever state remains.
TEST(ProofKill, KilledRunsSendNothingTwiceAndTheNextRunsPublishEveryPhotoOnce) {
  Threads threads;
  testing::fakes::FakeServer server(threads, {std::nullopt, 1000000, std::chrono::minutes(30), false});
  testing::fakes::ProofFake fake(server);
  JobLibrary lib;
  const std::int64_t album = lib.album(album_settings_text(), "Cưới", 1718000000000);
  // The inner json() makes the watermark an object in the settings; without it json_set would
  // store a quoted string.
  lib.sql(
      fmt::format("UPDATE proof_albums SET server_url='{}', settings_json=json_set(settings_json,'$.watermark',"
                  "json('{{\"text\":\"Marlun\",\"image\":null,\"pos\":\"tile\",\"opacity\":0.4,"
                  "\"scale\":0.1,\"margin\":0.02,\"color\":[255,255,255]}}')) WHERE id={}",
                  fake.server_url(), album));
  for (int i = 0; i < kPhotos; ++i) {
    const std::int64_t item = 1000 + i;
    const std::string rel = fmt::format("s{}/p{}.jpg", i % 4, item);
    lib.add(item, rel);
    std::ofstream out(lib.root / rel, std::ios::binary | std::ios::trunc);
    if (item == kBroken) {
      out << "not a picture at all";
    } else {
      // Each photo gets its own seed, from 1 to 60.
      const auto jpeg = testing::encode_jpeg(
          testing::JpegEncodeSpec{.width = 320, .height = 240, .seed = static_cast<std::uint32_t>(i + 1)});
      out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    }
    // Closing flushes the picture to disk, where the driver, a separate process, has to read it.
    out.close();
    lib.photo(album, item, i);
  }

  const std::filesystem::path home = lib.dir / "home";
  std::filesystem::create_directories(home);
  testing::write_file(home / "in.txt", "");
  const auto env = testing::home_environment(home);
  // A function and not a fixed list, because every run pairs anew and is given an invite of its
  // own.
  const auto argv = [&] {
    return std::vector<std::string>{MARLUN_PROOF_DRIVER, lib.path().string(), fake.server_url(), fake.issue_invite(),
                                    std::to_string(album)};
  };
  // At most one, not exactly one: a killed run may not have sent a variant yet. Rows without a
  // remote id are skipped, as there is nothing to ask the service about.
  const auto no_variant_twice = [&] {
    const auto photos = list_proof_photos(*lib.db, album);
    ASSERT_TRUE(photos);
    for (const auto& p : *photos)
      if (p.remote_id) {
        for (const auto& [kind, format] : kVariants)
          EXPECT_LE(fake.store_count(*p.remote_id, kind, format), 1u) << *p.remote_id << kind << format;
      }
  };

  // The fixed seed gives the same kill points on every execution, though what the driver is doing
  // at that moment still varies.
  std::mt19937 rng(61);
  std::uniform_int_distribution<std::size_t> requests_until_kill(1, 30);
  int killed = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    const std::size_t before = server.requests().size();
    // The server's request list grows over all trials, so the target counts from its present
    // length: with 200 requests so far and a draw of 7, the driver is killed around request 207.
    const std::size_t until = before + requests_until_kill(rng);
    const auto run =
        testing::run_until_requests(argv(), env, home / "in.txt", home / "out.txt", server, until, kPatience);
    // A driver that ends before its target is no failure; it is just not counted as killed.
    ASSERT_NE(run, testing::KillRun::failed);
    killed += run == testing::KillRun::killed;
    no_variant_twice();
  }
  // At least 10 of the 20 runs must really have been killed, or the trials would prove little
  // about recovery.
  EXPECT_GE(killed, kTrials / 2);

  // The unreadable file fails alone; once it is taken out of the album the next run publishes.
  ASSERT_EQ(testing::run_with_files(argv(), env, home / "in.txt", home / "out.txt"), 0)
      << testing::read_file(home / "out.txt.stderr");
  // rfind with position 0 is a starts-with test. The rest of the line holds the decoder's own text
  // and is left open.
  EXPECT_EQ(testing::read_file(home / "out.txt").rfind("published=0 ready=59 total=60 failed=[p1059.jpg: ", 0), 0u)
      << testing::read_file(home / "out.txt");
  // Only the album's row goes. With 59 photos left and all of them ready, the next run has nothing
  // that keeps it from publishing.
  lib.sql(fmt::format("DELETE FROM proof_photos WHERE album_id={} AND item_id={}", album, kBroken));
  ASSERT_EQ(testing::run_with_files(argv(), env, home / "in.txt", home / "out.txt"), 0)
      << testing::read_file(home / "out.txt.stderr");
  EXPECT_EQ(testing::read_file(home / "out.txt"), "published=1 ready=59 total=59 failed=[] error=-\n");

  const auto stored = load_proof_album(*lib.db, album);
  ASSERT_TRUE(stored && stored->remote_id);
  EXPECT_EQ(stored->status, "published");
  const auto photos = list_proof_photos(*lib.db, album);
  ASSERT_EQ(photos->size(), static_cast<std::size_t>(kPhotos - 1));
  std::set<std::string> remote_ids;
  for (const auto& p : *photos) {
    EXPECT_TRUE(p.state == "ready" || p.state == "done") << p.item_id.value_or(0) << p.state;
    ASSERT_TRUE(p.remote_id) << p.item_id.value_or(0);
    // insert reports false for an id seen before, so two rows that share one remote photo are
    // caught.
    EXPECT_TRUE(remote_ids.insert(*p.remote_id).second) << *p.remote_id;
    for (const auto& [kind, format] : kVariants)
      EXPECT_EQ(fake.store_count(*p.remote_id, kind, format), 1u) << *p.remote_id << kind << format;
  }
  const auto albums = fake.album_items();
  ASSERT_TRUE(albums.contains(*stored->remote_id));
  std::map<std::int64_t, int> on_service;
  // Counting per item finds a photo registered twice under different remote ids, which the store
  // counts by remote id cannot see.
  for (std::int64_t item : albums.at(*stored->remote_id)) ++on_service[item];
  EXPECT_EQ(on_service.size(), static_cast<std::size_t>(kPhotos - 1));
  for (const auto& [item, n] : on_service) EXPECT_EQ(n, 1) << item;
  // A run killed between creating the album and recording its id leaves an album no row points to.
  // That is accepted as long as it is empty.
  for (const auto& [id, items] : albums)
    if (id != *stored->remote_id) {
      EXPECT_TRUE(items.empty()) << "a leftover album with photos: " << id;
    }
}

TEST(ProofDriver, PairsAndAZoomSizedPhotoArePublishedWithTheirCoverAndZoomAndEveryStoredVariantMatchesItsRecord) {
  Threads threads;
  testing::fakes::FakeServer server(threads, {std::nullopt, 100000, std::chrono::minutes(10), false});
  testing::fakes::ProofFake fake(server);
  JobLibrary lib;
  // The item ids keep the groups apart: raws 3000 to 3009, twins 3500 to 3509, the large photo,
  // the unreadable one, and fillers from 3200. The size check below picks the source size by these
  // ranges.
  constexpr std::int64_t kPairs = 10, kBig = 3100, kUnreadable = 3101;
  // The cover is picked by the JPEG twin of the first pair.
  const std::int64_t album = lib.album(album_settings_text(), "Cưới", 1718000000000);
  // The cover is set to item 3500, which is no photo of the album itself but the twin of photo
  // 3000. The job has to find the photo through its twin.
  lib.sql(
      fmt::format("UPDATE proof_albums SET server_url='{}', settings_json=json_set(json_set(settings_json,"
                  "'$.watermark',json('{{\"text\":\"Marlun\",\"image\":null,\"pos\":\"center\",\"opacity\":0.4,"
                  "\"scale\":0.1,\"margin\":0.02,\"color\":[255,255,255]}}')),'$.coverItemId',{}) WHERE id={}",
                  fake.server_url(), 3500, album));
  const auto write_jpeg = [&](const std::string& rel, std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
    const auto jpeg = testing::encode_jpeg(testing::JpegEncodeSpec{.width = w, .height = h, .seed = seed});
    testing::write_file(lib.root / rel, std::string(jpeg.begin(), jpeg.end()));
  };
  std::int64_t order = 0;
  for (std::int64_t i = 0; i < kPairs; ++i) {
    // The raw half is no picture this decoder reads: only the twin can give the web copies.
    const std::int64_t raw = 3000 + i, twin = 3500 + i;
    lib.add(raw, fmt::format("pairs/d{}.dng", i));
    lib.add(twin, fmt::format("pairs/d{}.jpg", i));
    write_jpeg(fmt::format("pairs/d{}.jpg", i), 480, 360, static_cast<std::uint32_t>(i + 1));
    // Only the raw becomes a photo of the album; the JPEG is attached to it as a twin, so a pair
    // counts once.
    lib.photo(album, raw, order++);
    lib.sql(
        fmt::format("INSERT INTO proof_photo_twins(photo_id,item_id) SELECT id,{} FROM proof_photos "
                    "WHERE album_id={} AND item_id={}",
                    twin, album, raw));
  }
  lib.add(kBig, "big/zoom.jpg");
  write_jpeg("big/zoom.jpg", 2560, 1920, 77);
  lib.photo(album, kBig, order++);
  lib.add(kUnreadable, "s/broken.jpg");
  testing::write_file(lib.root / "s/broken.jpg", "not a picture at all");
  lib.photo(album, kUnreadable, order++);
  // The loop is bounded by order, not item: ten pairs, the large photo and the unreadable one take
  // 12 places, which leaves 48 fillers with ids 3200 to 3247.
  for (std::int64_t item = 3200; order < 60; ++item) {
    lib.add(item, fmt::format("s/p{}.jpg", item));
    write_jpeg(fmt::format("s/p{}.jpg", item), 320, 240, static_cast<std::uint32_t>(item));
    lib.photo(album, item, order++);
  }

  const std::filesystem::path home = lib.dir / "home";
  std::filesystem::create_directories(home);
  testing::write_file(home / "in.txt", "");
  const auto env = testing::home_environment(home);
  const auto run = [&] {
    const std::vector<std::string> argv{MARLUN_PROOF_DRIVER, lib.path().string(), fake.server_url(),
                                        fake.issue_invite(), std::to_string(album)};
    // EXPECT and not ASSERT, because an ASSERT returns without a value and this lambda returns the
    // output.
    EXPECT_EQ(testing::run_with_files(argv, env, home / "in.txt", home / "out.txt"), 0)
        << testing::read_file(home / "out.txt.stderr");
    return testing::read_file(home / "out.txt");
  };
  EXPECT_EQ(run().rfind("published=0 ready=59 total=60 failed=[p3101.jpg: ", 0), 0u);
  lib.sql(fmt::format("DELETE FROM proof_photos WHERE album_id={} AND item_id={}", album, kUnreadable));
  EXPECT_EQ(run(), "published=1 ready=59 total=59 failed=[] error=-\n");

  const auto stored_album = load_proof_album(*lib.db, album);
  ASSERT_TRUE(stored_album && stored_album->remote_id);
  EXPECT_EQ(stored_album->status, "published");
  const auto photos = list_proof_photos(*lib.db, album);
  ASSERT_EQ(photos->size(), 59u);
  for (const auto& p : *photos) {
    SCOPED_TRACE(p.item_id.value_or(0));
    EXPECT_EQ(p.state, "done");
    EXPECT_EQ(p.error, std::nullopt);
    ASSERT_TRUE(p.remote_id && p.variants_json);
    const auto variants = json::parse_value(*p.variants_json);
    ASSERT_TRUE(variants && variants->is_array());
    std::set<std::string> kinds;
    // The lookups are used unchecked, so an entry that lacks one of these keys would crash the
    // test instead of failing it.
    for (const json::Value& v : variants->as_array()) {
      const std::string kind = v.find("kind")->as_string(), format = v.find("format")->as_string();
      const auto width = *v.find("width")->to_i64(), height = *v.find("height")->to_i64();
      kinds.insert(kind + "/" + format);
      const auto bytes = fake.stored(*p.remote_id, kind, format);
      ASSERT_TRUE(bytes) << kind << format;
      EXPECT_EQ(fake.store_count(*p.remote_id, kind, format), 1u) << kind << format;
      EXPECT_EQ(static_cast<std::int64_t>(bytes->size()), *v.find("bytes")->to_i64()) << kind << format;
      // Hashed here from the stored bytes, so the record is checked against what arrived and not
      // against what the job believes it sent.
      EXPECT_EQ(testing::fakes::fake_sha256_hex(*bytes), v.find("sha256")->as_string()) << kind << format;
      // A JPEG starts with FF D8. An AVIF starts with a four-byte box size followed by the box
      // type ftyp, hence the offset of 4.
      if (format == "jpeg")
        EXPECT_EQ(bytes->substr(0, 2), "\xFF\xD8");
      else
        EXPECT_EQ(bytes->substr(4, 4), "ftyp");
      // Never enlarged; the grid within 800 x 400, the view within 2048, the zoom 3072.
      using Size = std::pair<std::int64_t, std::int64_t>;
      const bool big = p.item_id == kBig;
      // Items below 3100 are the raws, whose web copies come from the 480 x 360 twin.
      const Size source = big ? Size(2560, 1920) : *p.item_id < 3100 ? Size(480, 360) : Size(320, 240);
      // The large photo is scaled by 400/1920 for the grid, giving 533 x 400, and by 2048/2560 =
      // 0.8 for the view, giving 2048 x 1536. The smaller sources already fit both limits and keep
      // their size.
      const Size want_size = kind == "grid"   ? (big ? Size(533, 400) : source)
                             : kind == "view" ? (big ? Size(2048, 1536) : source)
                                              : Size(2560, 1920);  // at the zoom's threshold, never enlarged
      EXPECT_TRUE(kind == "grid" || kind == "view" || kind == "zoom") << kind;
      EXPECT_EQ(Size(width, height), want_size) << kind << format;
    }
    // The set is compared whole, so a missing variant and an unexpected one both fail. A zoom
    // exists as avif only, and only for the large photo.
    std::set<std::string> want{"grid/avif", "grid/jpeg", "view/avif", "view/jpeg"};
    if (p.item_id == kBig) want.insert("zoom/avif");
    EXPECT_EQ(kinds, want);
  }
  const auto record = fake.album_record(*stored_album->remote_id);
  ASSERT_TRUE(record);
  const json::Value* cover = record->find("coverPhotoId");
  ASSERT_TRUE(cover && cover->is_string());
  // The first pair was added with order 0, so its row comes first and its remote id must be the
  // album's cover.
  EXPECT_EQ(cover->as_string(), (*photos)[0].remote_id);
}

#endif

}  // namespace
}  // namespace marlun::app
