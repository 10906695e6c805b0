// marlun-invoke against the fake proofing service over HTTPS (its test
// authority through MARLUN_PROOF_CA), with the pairing in a real Secret
// Service on a private bus: pair by invite, create an album of generated
// JPEGs with an access code, the job's events, publish, delete (the service
// then answers 404 and the album goes all the same), and unpair with the
// service down. Neither the invite nor the access code reaches stderr or an
// event that every page hears.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/threads.hpp"
#include "core/database/library_db.hpp"
#include "tests/app/proof_invoke_tool.hpp"
#include "tests/support/fakes/http_fake.hpp"
#include "tests/support/fakes/proof_fake.hpp"
#include "tests/support/fakes/test_certificate.hpp"
#include "tests/support/jpeg_encoder.hpp"
#include "tests/support/keyring_session.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/raw_writers.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

#ifdef MARLUN_INVOKE

constexpr const char* kInSession = "MARLUN_TEST_PROOF_KEYRING_SESSION";
constexpr int kPhotos = 4;

// A library in `data` (made now) of kPhotos generated JPEGs in `photos`.
Status add_photos(const fs::path& data, const fs::path& photos) {
  fs::create_directories(data);
  auto db = TRY(open_library(data / "library.sqlite"));
  return db->write([&](db::Connection& c) -> Result<void> {
    TRY(c.execute("INSERT INTO folders(path,name,added_at_ms) VALUES(?,'photos',0)", photos.string()));
    const std::int64_t folder = c.last_insert_rowid();
    for (int i = 0; i < kPhotos; ++i) {
      testing::JpegEncodeSpec spec;
      spec.width = 320;
      spec.height = 240;
      spec.seed = static_cast<std::uint32_t>(i + 1);
      const auto bytes = testing::encode_jpeg(spec);
      const std::string name = fmt::format("P_{}.jpg", i);
      write_file(photos / name, std::string(bytes.begin(), bytes.end()));
      TRY(
          c.execute("INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,path_key,width,height) "
                    "VALUES(?,?,?,'jpg',?,0,0,?,320,240)",
                    folder, name, name, static_cast<std::int64_t>(bytes.size()), name));
    }
    return {};
  });
}

// How many requests of `method` the service has seen whose target `counted` picks.
std::size_t requests_of(ProofTool& tool, std::string_view method,
                        const std::function<bool(std::string_view)>& counted) {
  std::size_t n = 0;
  for (const auto& r : tool.server().requests()) n += r.method == method && counted(r.target);
  return n;
}

TEST(ProofInvoke, PairCreatePublishDeleteAndUnpairAgainstTheFakeOverHttps) {
  testing::TempDir scratch;
  MARLUN_RUN_IN_KEYRING_SESSION(scratch.path(), kInSession)
  const fs::path home = std::getenv("HOME");
  const fs::path data = home / "marlun";
  const fs::path photos = home / "photos";
  ASSERT_TRUE(add_photos(data, photos));

  ProofTool tool(home);
  auto& server = tool.server();
  auto& fake = tool.fake();
  ASSERT_TRUE(tool.start(data));
  const auto send = [&](const std::string& line) { tool.send(line); };
  const auto await_line = [&](std::string_view what) { return tool.await_line(what); };

  const std::string url = fake.server_url();
  tool.pair();
  send(R"({"cmd":"proof_status","args":{}})");
  EXPECT_NE(await_line(R"({"ok":)").find(fmt::format(R"({{"ok":{{"serverUrl":"{}","account":{{)", url)),
            std::string::npos);

  tool.create_album("1,2,3,4", 2);
  const std::string created = await_line(R"({"ok":)");
  ASSERT_EQ(created, R"({"ok":1})") << tool.stderr_text();
  // One report ends the run, for the main page alone since it holds the
  // code; the album list's event follows the upload step.
  const std::string done = await_line(R"("event":"proof://done")");
  EXPECT_NE(done.find(R"("published":true,"ready":4,"total":4,"failed":[])"), std::string::npos) << done;
  EXPECT_NE(done.find(fmt::format(R"("accessCode":"{}")", kAccessCode)), std::string::npos) << done;
  EXPECT_EQ(await_line(R"("event":"proof-albums-changed")"), R"({"event":"proof-albums-changed","payload":null})");
  // The zoom images come last; the job keeps its slot until they are sent.
  EXPECT_NE(await_line(R"("phase":"done")").find(R"("done":4,"failed":0,"total":4)"), std::string::npos);
  EXPECT_EQ(await_line(R"("event":"proof-albums-changed")"), R"({"event":"proof-albums-changed","payload":null})");

  send(R"({"cmd":"proof_publish","args":{"albumId":1,"force":false}})");
  const std::string link = await_line(R"({"ok":)");
  EXPECT_TRUE(link.starts_with(fmt::format(R"({{"ok":"{}/g/)", url))) << link;
  ASSERT_EQ(fake.album_items().size(), 1u);
  EXPECT_EQ(fake.album_items().begin()->second.size(), static_cast<std::size_t>(kPhotos));

  send(R"({"cmd":"proof_delete_album","args":{"albumId":1}})");
  EXPECT_EQ(await_line(R"({"ok":)"), R"({"ok":null})");
  EXPECT_TRUE(fake.album_items().empty());
  // Deleted at the service already: 404 there, the local album goes anyway.
  send(R"({"cmd":"proof_delete_album","args":{"albumId":1}})");
  EXPECT_EQ(await_line(R"({"ok":)"), R"({"ok":null})");

  server.stop();
  send(R"({"cmd":"proof_unpair","args":{}})");
  EXPECT_EQ(await_line(R"({"ok":)"), R"({"ok":false})");
  send(R"({"cmd":"proof_status","args":{}})");
  EXPECT_NE(await_line(R"({"ok":)").find(R"("account":null,"accountError":null)"), std::string::npos);
  EXPECT_EQ(tool.finish(), 0) << tool.stderr_text();

  // The device name the service was given.
  bool named = false;
  for (const auto& r : server.requests())
    if (r.target.ends_with("/studio/devices") && r.method == "POST")
      named = r.body.find(R"("name":"Marlun Studio – studio-linux")") != std::string::npos;
  EXPECT_TRUE(named);
  tool.expect_codes_kept();
}

// A rating of an album photo while the service refuses the stars: the tool's
// end does not wait out the tries, and the stars go at its next start.
TEST(ProofInvoke, EndingWhileTheStarsAreRefusedIsQuickAndTheyGoAtTheNextStart) {
  testing::TempDir scratch;
  MARLUN_RUN_IN_KEYRING_SESSION(scratch.path(), kInSession)
  const fs::path home = std::getenv("HOME");
  const fs::path data = home / "marlun";
  ASSERT_TRUE(add_photos(data, home / "photos"));

  ProofTool tool(home);
  auto& fake = tool.fake();
  const auto star_requests = [&] {
    return requests_of(tool, "PATCH", [](std::string_view target) { return target.ends_with("/stars"); });
  };
  ASSERT_TRUE(tool.start(data));
  tool.pair();
  tool.create_album("1,2,3,4", 2);
  ASSERT_EQ(tool.await_line(R"({"ok":)"), R"({"ok":1})") << tool.stderr_text();
  ASSERT_NE(tool.await_line(R"("phase":"done")").find(R"("done":4,"failed":0,"total":4)"), std::string::npos);
  ASSERT_EQ(fake.album_items().size(), 1u);
  const std::string remote = fake.album_items().begin()->first;
  const std::size_t published = star_requests();

  fake.refuse_stars(1000, 503);
  tool.send(R"({"cmd":"set_rating","args":{"id":1,"rating":4}})");
  EXPECT_EQ(tool.await_line(R"({"ok":)"), R"({"ok":null})");
  // Once the service has refused the stars, the tool waits between its tries.
  for (int i = 0; i < 3000 && star_requests() == published; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(star_requests(), published) << tool.stderr_text();
  // Its tries would last over two minutes; a generous bound, far below them.
  EXPECT_EQ(tool.finish_within(std::chrono::seconds(60)), std::optional<int>(0)) << tool.stderr_text();
  EXPECT_FALSE(fake.stars(remote).contains(1));

  fake.refuse_stars(0, 503);
  ASSERT_TRUE(tool.start(data));
  bool sent = false;
  for (int i = 0; i < 3000 && !sent; ++i) {
    const auto stars = fake.stars(remote);
    sent = stars.contains(1) && stars.at(1) == 4;
    if (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(sent) << tool.stderr_text();
  EXPECT_EQ(tool.finish(), 0) << tool.stderr_text();
}

// An upload to a service that has stopped answering when the requests end:
// the tool's end stops what waits on the service, as the program's end does,
// rather than wait out the silence (a minute), and the job's last event is
// printed.
TEST(ProofInvoke, EndingWhileAnUploadHangsIsQuick) {
  testing::TempDir scratch;
  MARLUN_RUN_IN_KEYRING_SESSION(scratch.path(), kInSession)
  const fs::path home = std::getenv("HOME");
  const fs::path data = home / "marlun";
  ASSERT_TRUE(add_photos(data, home / "photos"));

  ProofTool tool(home);
  auto& fake = tool.fake();
  const auto uploads = [&] {
    return requests_of(tool, "PUT", [](std::string_view target) { return target.contains("/uploads/"); });
  };
  ASSERT_TRUE(tool.start(data));
  tool.pair();
  // Longer than the transfers' own limit on silence, which would end them in a minute.
  fake.slow_uploads(std::chrono::minutes(3));
  tool.create_album("1,2,3,4", 2);
  ASSERT_EQ(tool.await_line(R"({"ok":)"), R"({"ok":1})") << tool.stderr_text();
  for (int i = 0; i < 3000 && uploads() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(uploads(), 0u) << tool.stderr_text();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(tool.finish_within(std::chrono::seconds(30)), std::optional<int>(0)) << tool.stderr_text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_NE(read_file(tool.out()).find(R"({"event":"proof://done")"), std::string::npos) << read_file(tool.out());
}

// Each raw file with its JPEG of the same name is one library photo with a
// companion, and one photo on the service.
TEST(ProofInvoke, AScannedFolderOfRawAndJpegPairsIsOnePhotoPerPair) {
  testing::TempDir scratch;
  MARLUN_RUN_IN_KEYRING_SESSION(scratch.path(), kInSession)
  constexpr int kPairs = 3;
  const fs::path home = std::getenv("HOME");
  const fs::path data = home / "marlun";
  const fs::path photos = home / "pairs";
  fs::create_directories(data);
  for (int i = 0; i < kPairs; ++i) {
    testing::DngSpec dng;
    dng.samples.assign(static_cast<std::size_t>(dng.width) * dng.height, static_cast<std::uint16_t>(3000 + 9000 * i));
    const testing::Bytes raw = testing::make_dng(dng).build();
    write_file(photos / fmt::format("IMG_{}.dng", i), std::string(raw.begin(), raw.end()));
    testing::JpegEncodeSpec spec;
    spec.width = 320;
    spec.height = 240;
    spec.seed = static_cast<std::uint32_t>(i + 7);
    const auto jpeg = testing::encode_jpeg(spec);
    write_file(photos / fmt::format("IMG_{}.jpg", i), std::string(jpeg.begin(), jpeg.end()));
  }

  ProofTool tool(home);
  ASSERT_TRUE(tool.start(data, true));
  tool.send(fmt::format(R"({{"cmd":"add_folder","args":{{"path":"{}"}}}})", photos.string()));
  const std::string scanned = tool.await_line(R"("event":"scan-done")");
  ASSERT_NE(scanned.find(fmt::format(R"("added":{})", 2 * kPairs)), std::string::npos) << scanned;
  tool.pair();
  tool.create_album("1,2,3,4,5,6", 1);
  ASSERT_EQ(tool.await_line(R"({"ok":)"), R"({"ok":1})") << tool.stderr_text();
  const std::string done = tool.await_line(R"("event":"proof://done")");
  EXPECT_NE(done.find(fmt::format(R"("published":true,"ready":{},"total":{},"failed":[])", kPairs, kPairs)),
            std::string::npos)
      << done;
  tool.send(R"({"cmd":"proof_publish","args":{"albumId":1,"force":false}})");
  EXPECT_NE(tool.await_line(R"({"ok":)").find("/g/"), std::string::npos);
  const auto albums = tool.fake().album_items();
  ASSERT_EQ(albums.size(), 1u);
  EXPECT_EQ(albums.begin()->second.size(), static_cast<std::size_t>(kPairs));
  EXPECT_EQ(tool.finish(), 0) << tool.stderr_text();
  tool.expect_codes_kept();
}

#endif

}  // namespace
}  // namespace marlun::app
