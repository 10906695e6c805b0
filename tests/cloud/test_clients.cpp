// The two cloud clients built once per slot, the drive client's OAuth
// requirement, and the endpoints file that points it at test servers.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cloud/clients.hpp"
#include "core/base/threads.hpp"
#include "platform/os/credentials.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::cloud {
namespace {

using testing::TempDir;

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the caller reads it. Binary mode keeps the bytes exactly as given.
void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Resetting builtin_oauth leaves google-oauth.json in the test's own directory as the place the
// drive client's OAuth settings come from, whatever a default CloudSetup holds.
CloudSetup setup_without_builtin_client() {
  CloudSetup setup;
  setup.credentials = std::make_shared<platform::FakeCredentialStore>();
  setup.builtin_oauth.reset();
  return setup;
}

TEST(DriveClientSlot, BuiltOnceAndOnlyWithAnOAuthClient) {
  TempDir dir;
  auto setup = setup_without_builtin_client();
  ClientSlot<DriveClient> slot;
  auto missing = get_drive_client(slot, setup, dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), CloudError::config_missing(dir / "google-oauth.json"));
  EXPECT_FALSE(slot.client) << "a failed build leaves the slot empty";

  write(dir / "google-oauth.json", R"({"installed":{"client_id":"id-1"}})");
  // One null pointer for each thread. The threads write different elements, so the vector needs no
  // lock, and a call that fails leaves its element null for the checks below to find.
  std::vector<std::shared_ptr<DriveClient>> got(4);
  {
    // The checks after this block read got without a lock, so the threads must have finished by
    // the time callers is destroyed at its end.
    marlun::Threads callers;
    // Capturing g by reference binds to the vector element rather than to the loop variable, so a
    // thread may still write through it after its iteration has ended.
    for (auto& g : got)
      ASSERT_TRUE(callers.launch("drive-client", [&] {
        auto c = get_drive_client(slot, setup, dir.path());
        if (c) g = *c;
      }));
  }
  // Comparing shared pointers compares addresses, so equality means one shared client. Four null
  // pointers would also be equal, hence the separate check of got[0] that follows.
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
  ASSERT_TRUE(got[0]);
  EXPECT_EQ(got[0]->oauth.client_id, "id-1");
  EXPECT_EQ(got[0]->endpoints, default_drive_endpoints());
  EXPECT_EQ(got[0]->credentials.service(), "com.marlun.quarn.google-drive");
  EXPECT_EQ(got[0]->credentials.account(), "default");
  EXPECT_EQ(got[0]->settings.io_timeout, std::chrono::seconds(120));
  EXPECT_EQ(got[0]->settings.parallel_uploads, 3u);
  EXPECT_FALSE(got[0]->access_token);
  EXPECT_FALSE(got[0]->session);
  // The cast holds because setup_without_builtin_client put a FakeCredentialStore into the setup.
  EXPECT_EQ(static_cast<platform::FakeCredentialStore&>(*setup.credentials).reads(), 0u) << "building touches no store";
}

TEST(ProofClientSlot, NeverFailsAndIsShared) {
  auto setup = setup_without_builtin_client();
  ClientSlot<ProofClient> slot;
  auto a = get_proof_client(slot, setup);
  auto b = get_proof_client(slot, setup);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->credentials.service(), "com.marlun.quarn.proof");
  EXPECT_EQ(a->settings.io_timeout, std::chrono::seconds(60));
  EXPECT_EQ(a->settings.parallel_uploads, 12u);
  EXPECT_EQ(a->settings.max_attempts, 8u);
  EXPECT_FALSE(a->pairing) << "the pairing is read on first need";
  EXPECT_EQ(a->drive_web_host, "drive.google.com");
}

TEST(ProofClientSlot, TheApplicationsStopIsTheStopOfItsRetriesAndTransfers) {
  auto setup = setup_without_builtin_client();
  std::stop_source application;
  setup.stop = application.get_token();
  ClientSlot<ProofClient> slot;
  const auto client = get_proof_client(slot, setup);
  // A default token could also report that no stop was requested. stop_possible rules that out by
  // showing that the token is tied to a source.
  EXPECT_TRUE(client->clock.stop.stop_possible());
  EXPECT_FALSE(client->clock.stop.stop_requested());
  application.request_stop();
  EXPECT_TRUE(client->clock.stop.stop_requested());
}

TEST(ProofClientSlot, DeliveryLinksFollowTheDriveWebHostOfTheEndpoints) {
  auto setup = setup_without_builtin_client();
  setup.endpoints = default_drive_endpoints();
  setup.endpoints->web_url = "http://127.0.0.1:4100";
  ClientSlot<ProofClient> slot;
  EXPECT_EQ(get_proof_client(slot, setup)->drive_web_host, "127.0.0.1");
}

TEST(DriveEndpointsFile, Table) {
  const std::string good =
      R"({"auth":"http://127.0.0.1:4000","token":"http://127.0.0.1:4000/","revoke":"https://127.0.0.1:4001",)"
      R"("userinfo":"http://127.0.0.1:4000","drive":"http://127.0.0.1:4002","upload":"http://127.0.0.1:4002",)"
      R"("web":"https://drive.example.test"})";
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  } cases[] = {
      {good, ""},
      {R"({"auth":"http://127.0.0.1:1","extra":"http://127.0.0.1:1"})", "unknown key \"extra\""},
      {R"({"auth":"http://localhost:1"})", "\"auth\": plain http is only for 127.0.0.1, not localhost"},
      {R"({"drive":"http://10.0.0.1"})", "\"drive\": plain http is only for 127.0.0.1, not 10.0.0.1"},
      {R"({"web":"ftp://127.0.0.1"})", "\"web\": not an http or https address"},
      {R"({"web":7})", "\"web\" is not a text"},
      {R"({"auth":"http://127.0.0.1:1"})", "\"token\" is missing"},
      {R"(["auth"])", "not a JSON object"},
      {R"({"auth": )", "*"},  // the JSON reader's own text
  };
  for (const auto& c : cases) {
    auto got = parse_drive_endpoints_json(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->auth_url, "http://127.0.0.1:4000/o/oauth2/v2/auth");
      EXPECT_EQ(got->token_url, "http://127.0.0.1:4000/token");
      EXPECT_EQ(got->revoke_url, "https://127.0.0.1:4001/revoke");
      EXPECT_EQ(got->userinfo_url, "http://127.0.0.1:4000/v1/userinfo");
      EXPECT_EQ(got->api_url, "http://127.0.0.1:4002/drive/v3");
      EXPECT_EQ(got->upload_url, "http://127.0.0.1:4002/upload/drive/v3");
      EXPECT_EQ(got->web_url, "https://drive.example.test");
    } else {
      ASSERT_FALSE(got) << c.text;
      // The star stands for a refusal whose wording belongs to the JSON reader, so just the
      // failure itself is tested.
      if (c.error != "*") {
        EXPECT_EQ(got.error(), c.error);
      }
    }
  }
  TempDir dir;
  // A file that does not exist yields a failed result, not the default endpoints.
  EXPECT_FALSE(read_drive_endpoints_file(dir / "none.json"));
  write(dir / "e.json", good);
  EXPECT_TRUE(read_drive_endpoints_file(dir / "e.json"));
}

}  // namespace
}  // namespace marlun::cloud
