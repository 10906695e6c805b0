// marlun-invoke delivering an album's finals through the fake Google Drive,
// with the delivery recorded on the fake proofing service over HTTPS, the
// Drive session and the pairing in a real Secret Service on a private bus:
// a delivery the service refuses leaves a warning and nothing recorded, the
// next one is recorded with scope "final+originals", and a Drive that is full
// from the start delivers nothing and records nothing.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cloud/clients.hpp"
#include "cloud/credentials.hpp"
#include "cloud/proof/client/api.hpp"
#include "cloud/proof/client/pairing.hpp"
#include "core/database/library_db.hpp"
#include "core/proof/finals.hpp"
#include "platform/desktop/secret_service.hpp"
#include "tests/app/finals_delivery_fixture.hpp"
#include "tests/support/fakes/drive_fake.hpp"
#include "tests/support/fakes/google_fake.hpp"
#include "tests/support/fakes/http_fake.hpp"
#include "tests/support/fakes/proof_fake.hpp"
#include "tests/support/fakes/test_certificate.hpp"
#include "tests/support/keyring_session.hpp"
#include "tests/support/piped_program.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

#ifdef MARLUN_INVOKE

constexpr const char* kInSession = "MARLUN_TEST_DRIVE_FINALS_KEYRING_SESSION";
constexpr std::string_view kWebOrigin = "https://drive.fake.test";

// The value of `key` in the first "drive-done" line after `from`.
std::string done_value(const std::string& out, std::string_view key, std::size_t from = 0) {
  const std::size_t at = out.find(R"("event":"drive-done")", from);
  if (at == std::string::npos) return {};
  const std::size_t v = out.find(fmt::format(R"("{}":)", key), at);
  if (v == std::string::npos) return {};
  const std::size_t begin = v + key.size() + 3;
  const std::size_t end = out.find_first_of(",}", begin);
  return out.substr(begin, end - begin);
}

TEST(DriveFinalsInvoke, TheFinalsGoToDriveAndTheDeliveryIsRecordedOnlyWhenItWas) {
  testing::TempDir scratch;
  MARLUN_RUN_IN_KEYRING_SESSION(scratch.path(), kInSession)
  const fs::path home = std::getenv("HOME");
  const fs::path data = home / "marlun";
  const fs::path photos = home / "photos";
  fs::create_directories(data);

  Threads threads;
  testing::fakes::FakeServer google_server(threads, {std::nullopt, 100000, std::chrono::minutes(10), false});
  testing::fakes::GoogleFakeOptions google_options;
  google_options.web_origin = std::string(kWebOrigin);
  testing::fakes::GoogleFake google(google_server, google_options);
  testing::fakes::DriveFake drive(google_server, google);
  google.write_invoke_files(home, data);

  const testing::fakes::TestCertificate tls = testing::fakes::make_test_certificate();
  write_file(home / "proof-ca.pem", tls.ca_pem);
  testing::fakes::FakeOptions proof_options;
  proof_options.tls = tls;
  proof_options.lifetime = std::chrono::minutes(10);
  testing::fakes::FakeServer proof_server(threads, proof_options);
  testing::fakes::ProofFake proof(proof_server);

  // The Drive session and the pairing in the keyring, the album on the service.
  auto store = platform::make_secret_service_store();
  ASSERT_TRUE(
      store->write(cloud::kDriveService, cloud::kDefaultAccount,
                   fmt::format(R"({{"refresh_token":"{}","email":"me@example.com"}})", google.grant_refresh_token())));
  cloud::ProofClient client(
      cloud::proof_http_settings(),
      cloud::new_credential_entry(store, std::string(cloud::kProofService), std::string(cloud::kDefaultAccount)),
      cloud::http::ClientSettings{std::chrono::seconds(5), std::chrono::seconds(10), home / "proof-ca.pem"});
  auto paired = proof::proof_api_pair_device(client, proof.server_url(), proof.issue_invite(), "Máy trạm");
  ASSERT_TRUE(paired) << paired.error().display();
  auto made = proof::send_proof_request(client, cloud::http::Method::Post, "/studio/albums",
                                        json::Value::object({{"title", json::Value("Cưới An")}}));
  ASSERT_TRUE(made) << made.error().display();
  const std::string remote = made->find("id")->as_string();

  // The library: the album, and one finished file already sent as a version.
  {
    auto db = open_library(data / "library.sqlite");
    ASSERT_TRUE(db) << db.error().display();
    auto folder = (*db)->write([&](db::Connection& c) -> Result<std::int64_t> {
      TRY(c.execute("INSERT INTO folders(path,name,added_at_ms) VALUES(?,'photos',0)", photos.string()));
      return c.last_insert_rowid();
    });
    ASSERT_TRUE(folder) << folder.error().display();
    auto added = testing::add_delivery_album(**db, *folder, photos, remote, proof.server_url());
    ASSERT_TRUE(added) << added.error().display();
    auto scan = scan_album_finals(**db, testing::kDeliveryAlbumId, kFinishedFolderName, system_unix_ms());
    ASSERT_TRUE(scan) << scan.error().display();
    ASSERT_EQ(scan->files.size(), 3u);
    ASSERT_TRUE(record_final_sent(**db, testing::kDeliveryAlbumId, {scan->files[0]}));
  }

  std::vector<std::string> env = testing::keyring_session_environment(home);
  env.push_back("MARLUN_GOOGLE_ENDPOINTS=" + (home / "endpoints.json").string());
  env.push_back("MARLUN_PROOF_CA=" + (home / "proof-ca.pem").string());
  const std::vector<std::string> argv = {MARLUN_INVOKE, "--data",   data.string(),
                                         "--no-scan",   "--events", "--automation"};
  write_file(
      home / "in.jsonl",
      fmt::format(R"({{"cmd":"drive_upload","args":{{"ids":[],"folderName":"Giao ảnh","mode":{{"kind":"original"}},)"
                  R"("share":{{"kind":"anyone_with_link"}},"finals":{{"albumId":{},"withOriginals":true}}}}}})"
                  "\n",
                  testing::kDeliveryAlbumId));
  // The request through a pipe held open until the upload is done: the tool's
  // end stops what waits on the proofing service, the delivery record too.
  const auto run = [&] {
    testing::PipedProgram tool;
    EXPECT_TRUE(tool.start(argv, env, home / "in.fifo", home / "out.txt"));
    EXPECT_TRUE(tool.send(read_file(home / "in.jsonl")));
    EXPECT_NE(testing::wait_for_line(home / "out.txt", R"("event":"drive-done")"), "") << read_file(home / "out.txt");
    EXPECT_EQ(tool.finish(), 0) << read_file(home / "out.txt.stderr");
    return read_file(home / "out.txt");
  };

  // The service refuses the link: the upload is done, says that the client has
  // not been sent the link, and why on stderr; the record is kept.
  proof.script("PUT /studio/albums/*/delivery",
               {testing::fakes::CannedReply{400,
                                            {{"Content-Type", "application/json"}},
                                            R"({"error":{"code":"invalid_url","message":"link bị từ chối"}})"}});
  std::string out = run();
  EXPECT_EQ(done_value(out, "uploaded"), std::to_string(testing::kDeliveryFiles)) << out;
  EXPECT_EQ(done_value(out, "error"), "null") << out;
  EXPECT_EQ(done_value(out, "deliveryUnsent"), "true") << out;
  const std::string refused = done_value(out, "link");
  EXPECT_TRUE(proof.deliveries(remote).empty());
  const std::string warned = read_file(home / "out.txt.stderr");
  EXPECT_NE(warned.find("[warn] marlun_quarn_lib::proof::final_review: proof: ghi link giao Drive: "),
            std::string::npos)
      << warned;
  EXPECT_NE(warned.find("link bị từ chối"), std::string::npos) << warned;

  // The next run sends the kept record as the library opens, then records
  // its own upload: the link it made, every file and its bytes, finals with originals.
  out = run();
  const std::string link = done_value(out, "link");
  EXPECT_EQ(done_value(out, "deliveryUnsent"), "false") << out;
  ASSERT_TRUE(link.starts_with(fmt::format("\"{}/drive/folders/", kWebOrigin))) << out;
  auto stored = proof.deliveries(remote);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ("\"" + stored[0].find("url")->as_string() + "\"", refused);
  EXPECT_EQ("\"" + stored[1].find("url")->as_string() + "\"", link);
  EXPECT_EQ(stored[1].find("scope")->as_string(), "final+originals");
  EXPECT_EQ(stored[1].find("files")->to_i64(), testing::kDeliveryFiles);
  EXPECT_EQ(stored[1].find("bytes")->to_i64(), testing::kDeliveryBytes);
  EXPECT_EQ(drive.uploads().size(), 2u * testing::kDeliveryFiles);

  // A Drive already full: the folder is made, no file arrives, nothing is recorded.
  testing::fakes::DriveFakeOptions full;
  full.quota_after = drive.sessions_opened();
  drive.set_options(full);
  out = run();
  EXPECT_EQ(done_value(out, "uploaded"), "0") << out;
  EXPECT_EQ(proof.deliveries(remote).size(), 2u);
}

#endif

}  // namespace
}  // namespace marlun::app
