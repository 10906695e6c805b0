// The final delivery's driver killed with SIGKILL at seeded moments of 10
// runs on 30 finished files, a fifth of them changed before each run, against
// the fake proofing service; then one run to the end. Every content went to
// the client at most once, the finals store agrees with the service on each
// file's version and content, and the library passes its integrity check.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "cloud/proof/client/api.hpp"
#include "cloud/proof/client/pairing.hpp"
#include "platform/os/credentials.hpp"
#include "tests/app/kill_at_requests.hpp"
#include "tests/app/proof_finals_fixture.hpp"
#include "tests/app/proof_job_fixture.hpp"
#include "tests/support/fakes/proof_fake.hpp"
#include "tests/support/processes.hpp"

namespace marlun::app {
namespace {

#ifdef MARLUN_FINAL_DRIVER

constexpr int kFiles = 30;
constexpr int kTrials = 10;
constexpr auto kPatience = std::chrono::seconds(300);

TEST(ProofFinalKill, KilledDeliveriesSendEachContentOnceAndTheStoreAgreesWithTheService) {
  Threads threads;
  testing::fakes::FakeServer server(threads, {std::nullopt, 1000000, std::chrono::minutes(30), false});
  testing::fakes::ProofFake fake(server);
  JobLibrary lib;

  // The album on the service, made by a client of the test's own.
  auto client = std::make_shared<cloud::ProofClient>(
      cloud::proof_http_settings(),
      cloud::new_credential_entry(std::make_shared<platform::FakeCredentialStore>(), std::string(cloud::kProofService),
                                  std::string(cloud::kDefaultAccount)),
      cloud::http::ClientSettings{std::chrono::seconds(5), std::chrono::seconds(10), {}});
  ASSERT_TRUE(proof::proof_api_pair_device(*client, fake.server_url(), fake.issue_invite(), "Máy trạm"));
  const std::string settings = album_settings_text();
  auto req = read_album_create_request(json::Value::object({{"album", parsed(settings).as_object()[0].value}}));
  ASSERT_TRUE(req);
  auto remote = proof::proof_api_create_album(*client, req->album);
  ASSERT_TRUE(remote) << remote.error().display();
  const std::int64_t album = lib.album(settings, "Cưới", 1718000000000);
  lib.sql(fmt::format("UPDATE proof_albums SET server_url='{}', remote_id='{}', status='published' WHERE id={}",
                      fake.server_url(), remote->id, album));
  const auto finish = [&](int i, std::uint32_t width) {
    write_finished_file(*lib.db, lib.root, lib.folder_id, 1000 + i, fmt::format("{}/p{}.jpg", kFinishedDir, i),
                        static_cast<std::uint32_t>(i), width);
  };
  for (int i = 1; i <= kFiles; ++i) {
    lib.add(i, fmt::format("p{}.jpg", i));
    lib.photo(album, i, i);
    finish(i, 96);
  }

  const std::filesystem::path home = lib.dir / "home";
  std::filesystem::create_directories(home);
  testing::write_file(home / "in.txt", "");
  const auto env = testing::home_environment(home);
  const auto argv = [&] {
    return std::vector<std::string>{MARLUN_FINAL_DRIVER, lib.path().string(), fake.server_url(), fake.issue_invite(),
                                    std::to_string(album)};
  };

  std::mt19937 rng(63);
  // A run of six changed files makes about 30 requests, the first one of all 30 about 130.
  std::uniform_int_distribution<std::size_t> requests_until_kill(1, 36);
  int killed = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE(trial);
    // Always something to send: the trial's fifth of the files in a new width, a content never seen before.
    if (trial > 0)
      for (int i = 1 + trial % 5; i <= kFiles; i += 5) finish(i, static_cast<std::uint32_t>(96 + 8 * trial));
    const std::size_t until = server.requests().size() + requests_until_kill(rng);
    const auto run =
        testing::run_until_requests(argv(), env, home / "in.txt", home / "out.txt", server, until, kPatience);
    ASSERT_NE(run, testing::KillRun::failed);
    killed += run == testing::KillRun::killed;
  }
  EXPECT_GE(killed, kTrials / 2);

  // The next run ends with everything delivered: nothing left to send after it.
  ASSERT_EQ(testing::run_with_files(argv(), env, home / "in.txt", home / "out.txt"), 0)
      << testing::read_file(home / "out.txt.stderr");
  const std::string last = testing::read_file(home / "out.txt");
  EXPECT_TRUE(last.ends_with("failed=0 error=-\n") || last == "sent=0 round=0 failed=0 error=proof-final-nothing\n")
      << last;
  ASSERT_EQ(testing::run_with_files(argv(), env, home / "in.txt", home / "out.txt"), 0);
  EXPECT_EQ(testing::read_file(home / "out.txt"), "sent=0 round=0 failed=0 error=proof-final-nothing\n");

  const json::Value photos = fake.final_photos(remote->id);
  ASSERT_EQ(photos.as_array().size(), static_cast<std::size_t>(kFiles));
  for (const json::Value& p : photos.as_array()) {
    const std::int64_t item = *p.find("quarnItemId")->to_i64();
    SCOPED_TRACE(item);
    for (const json::Member& m : p.find("sends")->as_object()) EXPECT_EQ(m.value.to_i64(), 1) << m.key;
    for (const json::Member& m : p.find("stores")->as_object()) EXPECT_EQ(m.value.to_i64(), 1) << m.key;
    EXPECT_TRUE(p.find("staged")->is_null());
    // A version per content the client was shown.
    EXPECT_EQ(p.find("version")->to_i64(), static_cast<std::int64_t>(p.find("sends")->as_object().size()));
    EXPECT_EQ(lib.text(fmt::format("SELECT version || ' ' || sent_hash FROM proof_finals WHERE item_id={}", item)),
              fmt::format("{} {}", *p.find("version")->to_i64(), p.find("quickHash")->as_string()));
  }
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT COUNT(*) FROM proof_finals"), kFiles);
  EXPECT_EQ(lib.text("PRAGMA integrity_check"), "ok");
}

#endif

}  // namespace
}  // namespace marlun::app
