// A Drive upload of an album's finals through the real dispatcher: the
// finished files and originals reach the fake Drive in their folders, and the
// delivery is recorded on the fake proofing service with the files that
// arrived and the bytes of all, or not at all, with a warning, when the
// service, the pairing or the Drive fails.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/proof/drive_delivery.hpp"
#include "app/commands/proof/proof_state.hpp"
#include "app/runtime/application.hpp"
#include "cloud/clients.hpp"
#include "cloud/credentials.hpp"
#include "cloud/proof/client/api.hpp"
#include "cloud/proof/client/pairing.hpp"
#include "core/json/writer.hpp"
#include "platform/os/credentials.hpp"
#include "tests/app/finals_delivery_fixture.hpp"
#include "tests/app/item_fixture.hpp"
#include "tests/support/fakes/drive_fake.hpp"
#include "tests/support/fakes/google_fake.hpp"
#include "tests/support/fakes/http_fake.hpp"
#include "tests/support/fakes/proof_fake.hpp"
#include "tests/support/warning_log.hpp"

namespace marlun::testing {
namespace {

namespace fs = std::filesystem;
using fakes::FakeServer;

// Builds the app around an in-memory credential store and fake Google, Drive and proofing servers,
// then drives it through the same calls and events a front end would use. Each test first pairs
// and makes the album on the service, then writes the matching local album row, uploads, and
// compares three views of the result: the "drive-done" payload, the files on the Drive and the
// records on the service. A second fixture swaps in a gate for the retry delay, so that a delivery
// kept for later moves when the test says so. The last test checks the request body and the echo
// comparison alone, without an app.
constexpr std::string_view kWebOrigin = "https://drive.fake.test";

// Holds the fakes and the shared credential store. A test calls pair_and_create(), then album(),
// then upload(), since the request names album 7 and the local row carries the id the service
// gave.
class DriveFinalsDelivery : public ItemAppTest {
 protected:
  // The services must be complete before start(), so the cloud setup and the finals hook go in
  // first. The endpoints come from the fake Google, which keeps the traffic of the Drive client on
  // the local servers.
  void SetUp() override {
    ItemAppTest::SetUp();
    cloud::CloudSetup setup;
    setup.credentials = store_;
    setup.endpoints = cloud::parse_drive_endpoints_json(google_.endpoints_json()).value();
    setup.builtin_oauth = cloud::OAuthClientConfig{"client-1.apps", std::string("shh")};
    services_.cloud = std::make_shared<const cloud::CloudSetup>(std::move(setup));
    app::install_drive_finals(services_);
    start();
    fs::create_directories(tmp_ / "data");
    // The app is already running here, so the store is changed under its own mutex. The refresh
    // token is one the fake has granted, which lets uploads begin without a sign-in step.
    std::lock_guard lock(store_->mutex);
    store_->entries[{std::string(cloud::kDriveService), std::string(cloud::kDefaultAccount)}] =
        fmt::format(R"({{"refresh_token":"{}","email":"me@example.com"}})", google_.grant_refresh_token());
  }
  // Jobs may still be talking to the fakes, which are members of this class and are destroyed
  // before the base's members, so they are waited for first.
  void TearDown() override {
    wait_for_jobs();
    ItemAppTest::TearDown();
  }

  // Pairs the store with the fake service and makes the album there; its id.
  std::string pair_and_create() {
    // This client is a local one, but its credential entry lies in store_, the store the app was
    // given in SetUp. The pairing written here is therefore the one the app finds later.
    cloud::ProofClient client(
        cloud::proof_http_settings(),
        cloud::new_credential_entry(store_, std::string(cloud::kProofService), std::string(cloud::kDefaultAccount)),
        cloud::http::ClientSettings{std::chrono::seconds(5), std::chrono::seconds(10), {}});
    auto paired = proof::proof_api_pair_device(client, proof_.server_url(), proof_.issue_invite(), "Máy trạm");
    // The function returns a value, so gtest's ASSERT macros cannot be used here. A failure is
    // noted and the run goes on.
    EXPECT_TRUE(paired) << paired.error().display();
    auto made = proof::send_proof_request(client, cloud::http::Method::Post, "/studio/albums",
                                          json::Value::object({{"title", json::Value("Cưới An")}}));
    EXPECT_TRUE(made) << made.error().display();
    // A failed request, a missing id or an id that is not a string all give an empty string.
    const json::Value* id = made ? made->find("id") : nullptr;
    return id && id->is_string() ? id->as_string() : std::string();
  }

  // Writes the local side only. An empty remote_id stands for an album that the library does not
  // know to be on the service, and server_url says which server it belongs to.
  void album(const std::string& remote_id, const std::string& server_url) {
    auto made = add_delivery_album(db(), folder_, photos_, remote_id, server_url);
    ASSERT_TRUE(made) << made.error().display();
  }

  std::string upload(bool with_originals) {
    // The doubled braces are fmt's escape for literal ones; the single {} takes the bool, which
    // prints as true or false and so is valid JSON.
    return call("drive_upload",
                fmt::format(R"({{"ids":[],"folderName":"Giao ảnh","mode":{{"kind":"original"}},)"
                            R"("share":{{"kind":"anyone_with_link"}},"finals":{{"albumId":7,"withOriginals":{}}}}})",
                            with_originals));
  }
  // Payloads keep the order in which the events came, so back() is the latest. Events pile up over
  // a whole test, which is why the callers count rounds.
  std::vector<std::string> events_named(std::string_view name) {
    std::vector<std::string> out;
    for (const auto& e : app_->events())
      if (e.name == name) out.push_back(e.payload);
    return out;
  }
  // Each uploaded file as "<its folder's name>/<name>".
  std::vector<std::string> drive_files() {
    // Folders are indexed by id first, because a file knows its parent by id alone. A parent that
    // is not a known folder gives an empty name, so the file shows as "/name" and the comparison
    // fails.
    std::map<std::string, std::string> folders;
    for (const auto& f : drive_.files())
      if (f.folder) folders[f.id] = f.name;
    std::vector<std::string> out;
    for (const auto& f : drive_.uploads()) out.push_back(folders[f.parent] + "/" + f.name);
    // The order in which files arrive is not fixed by the tests, so the list is sorted before it
    // is compared.
    std::ranges::sort(out);
    return out;
  }
  std::string link_of_folder(const std::string& name) {
    for (const auto& f : drive_.files())
      if (f.folder && f.name == name) return std::string(kWebOrigin) + "/drive/folders/" + f.id;
    return {};
  }

  // Declared first because both servers take it in their initializers; members are destroyed in
  // reverse order, so it also outlives them.
  Threads threads_;
  FakeServer google_server_{threads_, fakes::FakeOptions{std::nullopt, 100000, std::chrono::milliseconds(120000)}};
  // The web origin is set so that folder links start with kWebOrigin, which the link checks rely
  // on. The lambda is there to set one option inside a member initializer.
  fakes::GoogleFake google_{google_server_, [] {
                              fakes::GoogleFakeOptions o;
                              o.web_origin = std::string(kWebOrigin);
                              return o;
                            }()};
  fakes::DriveFake drive_{google_server_, google_};
  FakeServer proof_server_{threads_, fakes::FakeOptions{std::nullopt, 100000, std::chrono::milliseconds(120000)}};
  fakes::ProofFake proof_{proof_server_};
  // Shared by the app's cloud setup, the sign-in entry written in SetUp and the pairing client.
  std::shared_ptr<platform::FakeCredentialStore> store_ = std::make_shared<platform::FakeCredentialStore>();
};

TEST_F(DriveFinalsDelivery, TheFinalsReachTheDriveAndTheServiceRecordsWhatArrived) {
  const std::string remote = pair_and_create();
  album(remote, proof_.server_url());
  // With the originals there are 6 files of 3366 bytes, without them 3 of 66, so the originals
  // account for 3 files and 3300 bytes. The uploads below must report the same figures.
  EXPECT_EQ(call("drive_summary", R"({"ids":[],"finals":{"albumId":7,"withOriginals":true}})"),
            R"({"ok":{"count":6,"bytes":3366,"missing":0}})");
  EXPECT_EQ(call("drive_summary", R"({"ids":[],"finals":{"albumId":7,"withOriginals":false}})"),
            R"({"ok":{"count":3,"bytes":66,"missing":0}})");

  struct Case {
    bool with_originals;
    std::string scope;
    std::int64_t files;
    std::int64_t bytes;
  };
  // Both cases run in one app against one album, so the events and records of the first are still
  // there in the second.
  const Case cases[] = {{true, "final+originals", 6, 3366}, {false, "final", 3, 66}};
  std::size_t round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scope);
    ASSERT_EQ(upload(c.with_originals), R"({"ok":null})");
    ASSERT_TRUE(wait_for_jobs());
    const auto done = events_named("drive-done");
    // One more event for each upload: 1 after the first, 2 after the second.
    ASSERT_EQ(done.size(), ++round);
    EXPECT_NE(done.back().find(fmt::format(R"("uploaded":{0},"total":{0})", c.files)), std::string::npos)
        << done.back();
    const auto stored = proof_.deliveries(remote);
    // A second upload of the same album adds a record and does not replace the first.
    ASSERT_EQ(stored.size(), round);
    EXPECT_EQ(stored.back().find("scope")->as_string(), c.scope);
    EXPECT_EQ(stored.back().find("files")->to_i64(), c.files);
    EXPECT_EQ(stored.back().find("bytes")->to_i64(), c.bytes);
    const std::string link = stored.back().find("url")->as_string();
    EXPECT_TRUE(link.starts_with(std::string(kWebOrigin) + "/drive/folders/")) << link;
    // The link the service holds must be the one the upload's end reported to the user.
    EXPECT_NE(done.back().find(link), std::string::npos) << done.back();
  }
  // Finished files in their sub-folders, originals apart; the second upload without them.
  const std::vector<std::string> first = {
      "Giao ảnh/IMG_0001-edit.jpg", "Giao ảnh/IMG_0001-edit.jpg", "Giao ảnh/stray.jpg",
      "Giao ảnh/stray.jpg",         "Web/IMG_0002.jpg",           "Web/IMG_0002.jpg",
      "Ảnh gốc/IMG_0001.CR3",       "Ảnh gốc/IMG_0001.JPG",       "Ảnh gốc/IMG_0002.CR3"};
  // Six files from the first upload and three from the second make nine, with the finals listed
  // twice. Strings compare by byte, so "Ảnh gốc", which starts with a non-ASCII letter, comes
  // last.
  EXPECT_EQ(drive_files(), first);
}

// One way for the recording to fail after a good upload. The created flag decides only whether the
// local row holds the remote id: when paired is true the album is made on the service either way.
// An empty reply leaves the fake to answer by itself.
struct Refusal {
  const char* name;
  bool paired;
  bool created;
  bool other_server;
  std::optional<fakes::CannedReply> reply;
  std::string warning;  // after "proof: ghi link giao Drive: "
};

// gtest finds this by argument lookup and prints the case name in its messages instead of the raw
// bytes of the struct.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

// Adds the parameter to the fixture, so each refusal runs with an app and fakes of its own.
class DeliveryRefused : public DriveFinalsDelivery, public ::testing::WithParamInterface<Refusal> {};

TEST_P(DeliveryRefused, TheUploadEndsWellAndOneWarningSaysWhy) {
  const Refusal& c = GetParam();
  WarningLog warnings;
  // Without a pairing there is no remote album, so a made-up id stands in; the service must have
  // no deliveries under it either.
  const std::string remote = c.paired ? pair_and_create() : std::string("a-none");
  album(c.created ? remote : std::string(),
        c.other_server ? std::string("https://proof.other.example") : proof_.server_url());
  // The scripted reply is sent in place of the fake's own handling, so even the 200 case leaves
  // nothing stored.
  if (c.reply) proof_.script("PUT /studio/albums/*/delivery", {*c.reply});
  ASSERT_EQ(upload(true), R"({"ok":null})");
  ASSERT_TRUE(wait_for_jobs());
  const auto done = events_named("drive-done");
  ASSERT_EQ(done.size(), 1u);
  // Failing to record the link is not a failure of the upload: all six files count as uploaded,
  // none as failed, and the error stays null.
  EXPECT_NE(done[0].find(R"("uploaded":6,"total":6,"failed":[],)"), std::string::npos) << done[0];
  EXPECT_NE(done[0].find(R"("error":null)"), std::string::npos) << done[0];
  EXPECT_TRUE(proof_.deliveries(remote).empty());
  // Other parts of the app may log warnings too, so only the lines about this delivery are
  // counted. There must be exactly one.
  std::vector<std::string> ours;
  for (const std::string& line : warnings.lines())
    if (line.find("ghi link giao Drive") != std::string::npos) ours.push_back(line);
  ASSERT_EQ(ours.size(), 1u);
  EXPECT_TRUE(ours[0].starts_with("marlun_quarn_lib::proof::final_review: proof: ghi link giao Drive: ")) << ours[0];
  EXPECT_NE(ours[0].find(c.warning), std::string::npos) << ours[0];
  EXPECT_TRUE(ours[0].ends_with(" album=7")) << ours[0];
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores. In the 400 case the service's own message must show up in the warning.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeliveryRefused,
    ::testing::Values(
        Refusal{"NotPaired", false, false, false, std::nullopt, "proof-not-paired"},
        Refusal{"NeverCreatedThere", true, false, false, std::nullopt, "proof-not-created"},
        Refusal{"MadeOnAnotherServer", true, true, true, std::nullopt,
                "Album này thuộc máy chủ Proof khác (https://proof.other.example); hãy ghép đôi lại với máy chủ đó."},
        Refusal{"RefusedByTheService", true, true, false,
                fakes::CannedReply{400,
                                   {{"Content-Type", "application/json"}},
                                   R"({"error":{"code":"invalid_url","message":"link không hợp lệ"}})"},
                "link không hợp lệ"},
        // A 200 that does not hold what was sent is no record of it.
        Refusal{"StoredSomethingElse", true, true, false,
                fakes::CannedReply{200,
                                   {{"Content-Type", "application/json"}},
                                   R"({"url":"https://drive.fake.test/x","scope":"final","files":1,"bytes":1,"at":5})"},
                "không đúng hợp đồng"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

// Each try of a kept delivery's cycle waits here until the test lets it go.
class CycleGate {
 public:
  // Stands in for the real delay and ignores its length. The count of waiters goes up before the
  // notify, so open_one() can see that a cycle has arrived. Returns true after using up one
  // permit, and false when a stop is requested with no permit left.
  bool sleep(std::stop_token stop, std::chrono::milliseconds) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    const bool opened = changed_.wait(lock, stop, [&] { return permits_ > 0; });
    --waiting_;
    if (!opened) return false;
    --permits_;
    return true;
  }
  // One cycle goes; true once it has ended and the next waits, or no cycle runs.
  bool open_one(const app::ProofDriveFinals& finals) {
    // With no cycle there is nobody to use the permit, and one left over would let a later cycle
    // through unasked.
    if (!finals.cycle_running()) return true;
    {
      std::lock_guard lock(mutex_);
      ++permits_;
    }
    changed_.notify_all();
    std::unique_lock lock(mutex_);
    // The permit must be gone before a waiter counts, or the cycle that has not yet left would
    // pass for the next one. For example, waiting 1 and permits 1 become 0 and 0 as the cycle
    // leaves, and waiting is 1 again once it comes back. After 30 seconds the result is whatever
    // the condition then gives.
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return permits_ == 0 && (waiting_ > 0 || !finals.cycle_running()); });
  }

 private:
  std::mutex mutex_;
  // The _any form is needed for the wait that takes a stop token.
  std::condition_variable_any changed_;
  int permits_ = 0;
  int waiting_ = 0;
};

// A delivery the proofing service did not record is no delivery: the
// upload's end says the client has not been sent the link, the library keeps
// the record (the board lists it), and it goes once the service takes it, at
// the next cycle for a service that was down, at "Send again" for a link that
// was refused, exactly once and without the files going again.
class DeliveryKept : public DriveFinalsDelivery {
 protected:
  void SetUp() override {
    // The gate takes the place of the delay between cycles. The object must be in services_ before
    // the base SetUp runs, because that one installs the finals hook and starts the app. The
    // lambda holds this fixture, so no cycle may outlive it.
    finals_ = std::make_shared<app::ProofDriveFinals>(
        [this](std::stop_token stop, std::chrono::milliseconds d) { return gate_.sleep(stop, d); });
    services_.drive_finals = finals_;
    DriveFinalsDelivery::SetUp();
  }
  void TearDown() override {
    // A cycle still waiting goes, so that the jobs end.
    for (int i = 0; i < 3 && finals_->cycle_running(); ++i) gate_.open_one(*finals_);
    DriveFinalsDelivery::TearDown();
  }
  // Gives the client the app itself uses for this pairing, so a clock or host changed on it also
  // applies to the app's own sends.
  std::shared_ptr<cloud::ProofClient> proof_client() {
    auto paired = app::require_proof_pairing(app_->app);
    EXPECT_TRUE(paired) << paired.error();
    return paired ? paired->client : nullptr;
  }
  // Polls for the event instead of waiting for the jobs to end, because a cycle held at the gate
  // would keep them from ending.
  bool wait_for_event(std::string_view name, std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (events_named(name).size() < count)
      if (std::chrono::steady_clock::now() > until)
        return false;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
  }
  // Counts each PUT that reached the server, answered well or not, whereas the fake's deliveries
  // show only what was stored. Together they tell a resend from a first send.
  std::size_t delivery_requests() {
    std::size_t n = 0;
    for (const auto& r : proof_server_.requests())
      if (r.method == "PUT" && r.target.find("/delivery") != std::string::npos) ++n;
    return n;
  }

  CycleGate gate_;
  std::shared_ptr<app::ProofDriveFinals> finals_;
};

TEST_F(DeliveryKept, ADeliveryTheServiceDidNotRecordIsKeptSaidAndSentOnceWhenItCan) {
  const std::string remote = pair_and_create();
  album(remote, proof_.server_url());
  auto client = proof_client();
  ASSERT_TRUE(client);
  // The waits between tries take no time, and a try is not cut short by the clock.
  auto waited = std::make_shared<std::atomic<std::int64_t>>(0);
  // Sleeping only moves this clock forward, so the client sees the time pass as it expects while
  // the test does not wait.
  client->clock.now = [waited] { return std::chrono::steady_clock::now() + std::chrono::nanoseconds(waited->load()); };
  client->clock.sleep = [waited](std::chrono::nanoseconds d) { *waited += d.count(); };
  client->poll_timeout = std::chrono::hours(1);
  // The first try and max_attempts retries: with a setting of 3, that is 4 requests. One busy
  // reply fewer would let the upload's own send succeed, and one more would cost the cycle an
  // extra request.
  const std::size_t tries = client->settings.max_attempts + 1;
  const std::string web_host = client->drive_web_host;
  const fakes::CannedReply busy{
      503, {{"Content-Type", "application/json"}}, R"({"error":{"code":"busy","message":"bận"}})"};

  enum class Then { NextCycle, SendAgain };
  struct Case {
    const char* what;
    Then then;
  };
  const Case cases[] = {{"the service answers 503 to every try", Then::NextCycle},
                        {"the link is refused", Then::SendAgain}};
  std::size_t round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both cases share one app and one service, so the checks compare with the counts taken before
    // each.
    const std::size_t requests_before = delivery_requests();
    const std::size_t stored_before = proof_.deliveries(remote).size();
    const std::size_t changes_before = events_named("proof-delivery-changed").size();
    // Two kinds of failure. The busy replies are used up by the upload's own tries, which leaves
    // the next cycle a working service. The other host makes the client turn down the fake's link
    // before any request goes out.
    if (c.then == Then::NextCycle)
      proof_.script("PUT /studio/albums/*/delivery", std::vector<fakes::CannedReply>(tries, busy));
    else
      client->drive_web_host = "drive.google.com";
    ASSERT_EQ(upload(false), R"({"ok":null})");
    ASSERT_TRUE(wait_for_event("drive-done", ++round));
    const std::string done = events_named("drive-done").back();
    EXPECT_NE(done.find(R"("uploaded":3,"total":3)"), std::string::npos) << done;
    EXPECT_NE(done.find(R"("deliveryUnsent":true)"), std::string::npos) << done;
    EXPECT_EQ(proof_.deliveries(remote).size(), stored_before);
    // The refused link must cost no request at all.
    EXPECT_EQ(delivery_requests() - requests_before, c.then == Then::NextCycle ? tries : 0u);
    // The board finds it kept, with the link and why it did not go.
    const std::string kept = call("proof_unsent_deliveries", "{}");
    EXPECT_TRUE(kept.starts_with(R"({"ok":[{"albumId":7,"url":"https://drive.fake.test/drive/folders/)")) << kept;
    // The kept record carries the reason: the service's own message in the first case, a text
    // about the link in the second.
    EXPECT_NE(kept.find(c.then == Then::NextCycle ? "bận" : "link giao file"), std::string::npos) << kept;
    EXPECT_GT(events_named("proof-delivery-changed").size(), changes_before);
    // Taken after the upload, so that the later check shows the resend moved no files.
    const std::size_t uploads = drive_.uploads().size();

    if (c.then == Then::NextCycle) {
      // Only a failure that time can mend leaves a cycle running; it stands at the gate and sends
      // when let through.
      ASSERT_TRUE(finals_->cycle_running());
      ASSERT_TRUE(gate_.open_one(*finals_));
    } else {
      EXPECT_FALSE(finals_->cycle_running()) << "waiting does not mend a refused link";
      // The right host is put back before the send by hand, as the same link would otherwise be
      // refused again.
      client->drive_web_host = web_host;
      EXPECT_EQ(call("proof_send_delivery", R"({"albumId":7})"), R"({"ok":{"sent":true,"error":null}})");
    }
    const auto stored = proof_.deliveries(remote);
    ASSERT_EQ(stored.size(), stored_before + 1);
    EXPECT_EQ(stored.back().find("scope")->as_string(), "final");
    EXPECT_EQ(stored.back().find("files")->to_i64(), 3);
    EXPECT_EQ(stored.back().find("bytes")->to_i64(), 66);
    // The record holds the link of the original upload, not one from a new folder.
    EXPECT_NE(done.find(stored.back().find("url")->as_string()), std::string::npos);
    // One request more than the failed ones: tries + 1 after the busy service, and 1 after the
    // refused link, which had sent none.
    EXPECT_EQ(delivery_requests() - requests_before, c.then == Then::NextCycle ? tries + 1 : 1u);
    EXPECT_EQ(call("proof_unsent_deliveries", "{}"), R"({"ok":[]})");
    EXPECT_EQ(drive_.uploads().size(), uploads) << "the files went once";
    // Nothing more goes: not at the next cycle, nor at "Send again", nor at the next opening.
    EXPECT_TRUE(gate_.open_one(*finals_));
    // With nothing left to send the answer is still sent:true, and the request count at the end
    // shows that no PUT was made for it.
    EXPECT_EQ(call("proof_send_delivery", R"({"albumId":7})"), R"({"ok":{"sent":true,"error":null}})");
    finals_->resume_unsent_deliveries(app_->app, app_->state()->session());
    EXPECT_TRUE(gate_.open_one(*finals_));
    EXPECT_EQ(proof_.deliveries(remote).size(), stored_before + 1);
    EXPECT_EQ(delivery_requests() - requests_before, c.then == Then::NextCycle ? tries + 1 : 1u);
  }
}

// The record counts the files that reached the Drive, and the bytes of every
// final file of the delivery as it was listed, however many arrived.
TEST_F(DriveFinalsDelivery, ADriveFillingUpMidwayRecordsTheFilesThatArrivedAndTheBytesOfAll) {
  const std::string remote = pair_and_create();
  album(remote, proof_.server_url());
  struct Case {
    std::size_t sessions;  // the Drive takes this many files, then is full
    bool recorded;
  };
  // With no file on the Drive there is nothing to record; with two there is a delivery, though
  // four files are missing.
  const Case cases[] = {{0, false}, {2, true}};
  std::size_t round = 0;
  std::size_t recorded = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sessions);
    fakes::DriveFakeOptions full;
    // The limit counts sessions over the fake's whole life, so the room for this round is added to
    // those already opened. With 1 opened and 2 wanted, the limit is 3.
    full.quota_after = drive_.sessions_opened() + c.sessions;
    drive_.set_options(full);
    const std::size_t before = drive_.uploads().size();
    ASSERT_EQ(upload(true), R"({"ok":null})");
    ASSERT_TRUE(wait_for_jobs());
    const auto done = events_named("drive-done");
    ASSERT_EQ(done.size(), ++round);
    EXPECT_NE(done.back().find(fmt::format(R"("uploaded":{},"total":6)", c.sessions)), std::string::npos)
        << done.back();
    const auto stored = proof_.deliveries(remote);
    // The number of records expected so far: 0 after the first case, 1 after the second.
    recorded += c.recorded ? 1 : 0;
    ASSERT_EQ(stored.size(), recorded);
    if (!c.recorded) continue;
    // The two that arrived, whichever they were, and the six files' bytes.
    std::int64_t arrived = 0;
    const auto uploads = drive_.uploads();
    // Only the uploads of this round are added up, from the index where the list ended before it.
    for (std::size_t i = before; i < uploads.size(); ++i) arrived += static_cast<std::int64_t>(uploads[i].size);
    EXPECT_EQ(uploads.size() - before, 2u);
    EXPECT_EQ(stored.back().find("files")->to_i64(), 2);
    // Shows that the two sums differ, so the next check really proves that the bytes are those of
    // all six files and not of the two that arrived.
    EXPECT_LT(arrived, 3366);
    EXPECT_EQ(stored.back().find("bytes")->to_i64(), 3366);
  }
}

// Needs no app or server: it calls the two pure functions that build the record and compare the
// service's answer with it.
TEST(DriveDeliveryInput, ScopeCountsAndTheStoredEcho) {
  struct Case {
    bool with_originals;
    std::uint64_t files, bytes;
    std::string body;
  };
  // The largest signed 64-bit value is 9223372036854775807. In the last case 1ULL << 63 is just
  // one above it and ~0ULL is the largest unsigned value, so both ends of the overflow range are
  // covered. Zero files and bytes pass through unchanged.
  const Case cases[] = {
      {true, 6, 3366, R"({"bytes":3366,"files":6,"scope":"final+originals","url":"https://drive.google.com/x"})"},
      {false, 0, 0, R"({"bytes":0,"files":0,"scope":"final","url":"https://drive.google.com/x"})"},
      // Counts past what the service's integers hold go as the largest.
      {false, ~0ULL, 1ULL << 63,
       R"({"bytes":9223372036854775807,"files":9223372036854775807,"scope":"final","url":"https://drive.google.com/x"})"},
  };
  for (const Case& c : cases) {
    const proof::DeliveryInput input =
        app::drive_delivery_input("https://drive.google.com/x", c.with_originals, c.files, c.bytes);
    EXPECT_EQ(json::to_text(proof::delivery_input_to_json(input)), c.body);
    // An exact echo of the four values sent. The fifth has no counterpart in the input, so it must
    // not count as a difference.
    proof::Delivery stored{input.url, input.scope, input.files, input.bytes, 1};
    EXPECT_EQ(app::delivery_mismatch(input, stored), std::nullopt);
    // Each change touches one field, so a comparison that left that field out would be caught. The
    // unary plus turns the lambdas into plain function pointers, which gives the list a single
    // type. Flipping the lowest bit always alters the number and cannot overflow: 6 becomes 7, 0
    // becomes 1, and the largest value goes down by one.
    for (auto change : {+[](proof::Delivery& d) { d.url += "/other"; }, +[](proof::Delivery& d) { d.scope = "all"; },
                        +[](proof::Delivery& d) { d.files ^= 1; }, +[](proof::Delivery& d) { d.bytes ^= 1; }}) {
      proof::Delivery other = stored;
      change(other);
      auto why = app::delivery_mismatch(input, other);
      ASSERT_TRUE(why);
      EXPECT_NE(why->find("phản hồi máy chủ Proof không đúng hợp đồng"), std::string::npos) << *why;
    }
  }
}

}  // namespace
}  // namespace marlun::testing
