// The publish job with a fake renderer and a fake proofing service: batches,
// cancel, failing photos, the early ends, the server guard and the remote
// album that a cut-off run left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/commands/proof/album_input.hpp"
#include "app/commands/proof/publish_job.hpp"
#include "core/base/error.hpp"
#include "core/base/threads.hpp"
#include "core/json/writer.hpp"
#include "core/proof/albums.hpp"
#include "tests/app/proof_job_fixture.hpp"

namespace marlun::app {
namespace {

// Each TEST_F fills a library database through make_album, sets flags on FakeService or a hook on
// the renderer, and calls run_proof_job with the ProofJobEnv that env() builds. It then compares
// the done reports, the photo states in the database and what the service recorded. The reports,
// counters and cancel flag belong to the fixture, so a test with several runs must clear what it
// reads again. Two tests run no job: they call settle_upload_pass, build_proof_photo_record and
// merge_variants_json directly on made-up input.
constexpr std::string_view kServer = "https://p";
const std::string kSlug = "AbCdEfGhIjKlMnOpQrStUv";

// An in-memory proofing service: one album, photos by item, every variant
// "needed" until its bytes came.
class FakeService final : public ProofService {
 public:
  // The id counter is static, so it runs on across every FakeService in the process and the first
  // album of a test need not be alb-1. Compare ids with last_created, never with a fixed text.
  cloud::CloudResult<proof::Album> create_album(const proof::AlbumInput& input) override {
    std::lock_guard lock(mutex);
    ++creates;
    created_input = input;
    static std::atomic<int> made{0};
    last_created = fmt::format("alb-{}", ++made);
    return album_named(last_created);
  }
  // Any id is found while album_exists is true, even one that create_album never made, such as the
  // alb-old a test writes straight into the database. The call is counted before the 404, so gets
  // includes failed reads.
  cloud::CloudResult<proof::Album> get_album(std::string_view id) override {
    std::lock_guard lock(mutex);
    ++gets;
    if (!album_exists) return std::unexpected(cloud::CloudError::proof_server("not_found", "no album", 404));
    return album_named(std::string(id));
  }
  // Only records the id: album_exists stays as it was, so a later get_album would still find the
  // album.
  cloud::CloudResult<void> delete_album(std::string_view id) override {
    std::lock_guard lock(mutex);
    deleted.push_back(std::string(id));
    return {};
  }
  // The batch size is noted before the throw and the failure, so put_sizes counts attempts, not
  // successes. For a photo that is registered again, a variant whose bytes already came is
  // answered as "uploaded" without a ticket, and only the others get one.
  cloud::CloudResult<proof::PhotoSlotsList> put_photos(std::string_view,
                                                       std::span<const proof::PhotoInput> photos) override {
    std::lock_guard lock(mutex);
    put_sizes.push_back(photos.size());
    if (throw_put) throw std::runtime_error("service blew up");
    if (fail_put) return std::unexpected(*fail_put);
    proof::PhotoSlotsList out;
    for (const auto& p : photos) {
      registered[p.quarn_item_id] = p;
      proof::PhotoSlots s{p.quarn_item_id, fmt::format("ph-{}", p.quarn_item_id), "pending", {}};
      for (const auto& v : p.variants) {
        // The same key names the variant in received: the AVIF grid image of item 101 is
        // "101/grid/avif".
        const std::string key = fmt::format("{}/{}/{}", p.quarn_item_id, v.kind, v.format);
        proof::UploadSlot slot{v.kind, v.format, received.contains(key) ? "uploaded" : "needed", std::nullopt};
        // The key travels in the ticket's URL, and upload() gets it back by cutting off this same
        // prefix. Change the two together.
        if (slot.state == "needed") slot.upload = proof::Upload{"PUT", "https://p/up/" + key, {}, 0};
        s.uploads.push_back(slot);
      }
      out.photos.push_back(s);
    }
    return out;
  }
  // Gives one result per job in the order of the jobs, since results carry no id and can only be
  // matched by position. That is why a cancelled job still adds an entry instead of ending the
  // loop.
  std::vector<cloud::CloudResult<void>> upload(std::span<const ProofTicketJob> jobs,
                                               const std::function<void(std::uint64_t)>& progress,
                                               const std::atomic<bool>& cancel) override {
    std::vector<cloud::CloudResult<void>> out;
    for (const auto& j : jobs) {
      if (cancel) {
        out.push_back(std::unexpected(cloud::CloudError::cancelled()));
        continue;
      }
      // Reported before the lock is taken, so the callback never runs under the service's mutex.
      progress(j.bytes.size());
      std::lock_guard lock(mutex);
      received[j.ticket.url.substr(std::string("https://p/up/").size())] = std::string(j.bytes.begin(), j.bytes.end());
      out.push_back({});
    }
    return out;
  }
  // The ids here are the service's own, such as "ph-101", not item ids. No lock is taken, so set
  // answer_for before the run starts.
  cloud::CloudResult<proof::PhotoReadyList> confirm(std::string_view, std::span<const std::string> ids) override {
    proof::PhotoReadyList out;
    for (const auto& id : ids) out.photos.push_back(answer_for ? answer_for(id) : proof::PhotoReady{id, "ready", {}});
    return out;
  }
  cloud::CloudResult<proof::Published> publish(std::string_view) override {
    std::lock_guard lock(mutex);
    ++publishes;
    // Runs with the mutex held, and std::mutex is not recursive: a callback that calls back into
    // this service would deadlock.
    if (on_publish) on_publish();
    return proof::Published{"published", "https://p/g/" + kSlug, 1, 0, 0};
  }

  // Takes no lock because create_album and get_album already hold it when they call this.
  proof::Album album_named(std::string id) {
    proof::Album a;
    a.id = std::move(id);
    a.slug = kSlug;
    a.url = "https://p/g/" + kSlug;
    return a;
  }

  // Guards the records below while a run may touch them from several threads. The tests read them
  // without it, after run_proof_job has returned.
  std::mutex mutex;
  int creates = 0, gets = 0, publishes = 0;
  bool album_exists = true;
  std::optional<proof::AlbumInput> created_input;
  std::vector<std::string> deleted;
  std::string last_created;
  std::vector<std::size_t> put_sizes;
  std::optional<cloud::CloudError> fail_put;
  // Checked before fail_put and raised as an exception rather than a CloudError, so it takes the
  // path of an unexpected throw and not that of a refusal by the service.
  bool throw_put = false;
  std::function<void()> on_publish;
  std::function<proof::PhotoReady(const std::string& photo_id)> answer_for;  // none: every photo ready
  // Ordered by item id, so begin() is the photo of the lowest item, whichever batch arrived first.
  std::map<std::int64_t, proof::PhotoInput> registered;
  std::map<std::string, std::string> received;  // "<item>/<kind>/<format>" -> bytes
};

// GoogleTest builds a new fixture for each TEST_F, so every test starts with its own library and
// with item ids from 100. Albums made within one test share that library.
class ProofJobTest : public ::testing::Test {
 protected:
  // Builds a valid request, puts each top-level member of the patches into it, and sends it
  // through the real request reader and settings builder, so the stored settings have the form the
  // job expects. For example, the patch {"accessCode":"K0de"} adds a code and keeps the other
  // fields.
  std::int64_t make_album(std::size_t photos, std::string_view album_patch = "", std::string_view request_patch = "") {
    std::string album = R"({"title":"Cưới","selectionRule":{"kind":"none"},)"
                        R"("package":{"extraPrice":0,"currency":"VND"},"permissions":{"rating":true,"tags":[],)"
                        R"("regions":true,"photoNotes":true,"generalNote":true,"download":"off"},)"
                        R"("theme":"gray","watermarked":false,"showFileNames":false})";
    json::Value a = parsed(album);
    if (!album_patch.empty()) {
      const json::Value patch = parsed(album_patch);
      for (const auto& m : patch.as_object()) proof::put_member(a, m.key, m.value);
    }
    json::Value req = json::Value::object({{"album", a}});
    if (!request_patch.empty()) {
      const json::Value patch = parsed(request_patch);
      for (const auto& m : patch.as_object()) proof::put_member(req, m.key, m.value);
    }
    auto r = read_album_create_request(req);
    EXPECT_TRUE(r) << r.error().reason;
    const std::string settings = json::to_text(build_album_settings_json(*r).document);
    // The last argument returns as the final part of the key under which the access code is looked
    // up, which EarlyEndsSendOneShortReportAndTouchNothing checks.
    const std::int64_t id = lib.album(settings, "Cưới", 1718000000000);
    for (std::size_t i = 0; i < photos; ++i) {
      // Ids go on from album to album, while the folder follows the position in this album: the
      // first album starts with day0/p100.jpg and day1/p101.jpg. Tests that name p105.jpg or
      // ph-101 rely on this numbering.
      const std::int64_t item = next_item_++;
      lib.add(item, fmt::format("day{}/p{}.jpg", i % 2, item));
      lib.photo(id, item, static_cast<std::int64_t>(i));
    }
    return id;
  }

  // The callbacks capture the fixture, so the result must not outlive the test. The service
  // pointer is copied here, so a test that wants a new FakeService must replace it before this
  // call.
  ProofJobEnv env(std::int64_t album_id) {
    ProofJobEnv e;
    e.db = lib.db;
    e.library_key = "00000000000000aa";
    e.album_id = album_id;
    e.cancel = cancel;
    e.service = service;
    e.paired_server = std::string(kServer);
    e.renderer = [this](const std::string& source, std::span<const ProofVariantKind> kinds,
                        const std::optional<records::Watermark>&, const std::atomic<bool>&) {
      // The hook runs before anything is rendered, so a test can throw from it to act as a failing
      // decoder, or set the cancel flag at an exact photo.
      if (hook) hook(source);
      return small_render(source, kinds);
    };
    e.workers = &threads;
    e.cpus = 8;
    // This clock stands still: whatever the job measures with it sees no time pass, however slow
    // the machine is.
    e.now = [] { return std::chrono::steady_clock::time_point{}; };
    e.progress = [this](const ProofProgress& p) {
      std::lock_guard lock(events_mutex);
      progress.push_back(p);
    };
    e.done = [this](const ProofDone& d) {
      std::lock_guard lock(events_mutex);
      done.push_back(d);
    };
    e.albums_changed = [this] { ++changed; };
    // Notes every key it is asked for, also when there is no code to give, so a test can check the
    // lookup itself.
    e.read_code = [this](const std::string& key) -> std::optional<std::string> {
      read_keys.push_back(key);
      return code;
    };
    // Only counts the call. No zoom image is sent, which keeps received at four entries per photo.
    e.zoom = [this](const ProofJobEnv&, const std::string&, const std::optional<records::Watermark>&,
                    ProofProgressThrottle&) { ++zooms; };
    return e;
  }

  // A state that no photo has is missing from the map, not zero, so use contains() before at().
  // Comparing the whole map with {{"ready", 120}} therefore also proves that nothing is left in
  // another state.
  std::map<std::string, std::int64_t> states(std::int64_t album_id) {
    std::map<std::string, std::int64_t> out;
    const auto photos = list_proof_photos(*lib.db, album_id);
    for (const auto& p : *photos) ++out[p.state];
    return out;
  }

  JobLibrary lib;
  Threads threads;
  // Shared with each env made by env(), so a hook can set it in the middle of a run. It stays set
  // afterwards and must be cleared before another run is meant to go through.
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
  std::function<void(const std::string&)> hook;
  std::optional<std::string> code;
  std::vector<std::string> read_keys;
  // Guards progress and done against callbacks that arrive at the same time.
  std::mutex events_mutex;
  std::vector<ProofProgress> progress;
  std::vector<ProofDone> done;
  std::atomic<int> changed{0};
  std::atomic<int> zooms{0};

 private:
  std::int64_t next_item_ = 100;
};

TEST_F(ProofJobTest, PhotosGoUpInBatchesOfFiftyAndTheAlbumIsPublished) {
  struct Case {
    std::size_t photos;
    // A multiset, because the batches may reach the service in any order: 120 photos make two
    // batches of 50 and one of 20.
    std::multiset<std::size_t> batches;
  } cases[] = {{50, {50}}, {120, {20, 50, 50}}};
  for (const auto& c : cases) {
    // A new service for each case, or the second would still hold the first one's 50 in put_sizes
    // and its 200 variants in received.
    service = std::make_shared<FakeService>();
    done.clear();
    const std::int64_t id = make_album(c.photos);
    run_proof_job(env(id));
    EXPECT_EQ(std::multiset<std::size_t>(service->put_sizes.begin(), service->put_sizes.end()), c.batches);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_TRUE(done[0].published) << (done[0].error ? *done[0].error : "");
    EXPECT_EQ(done[0].ready, c.photos);
    EXPECT_EQ(done[0].total, c.photos);
    EXPECT_EQ(done[0].url, "https://p/g/" + kSlug);
    EXPECT_EQ(states(id), (std::map<std::string, std::int64_t>{{"ready", std::int64_t(c.photos)}}));
    EXPECT_EQ(service->received.size(), c.photos * 4);  // grid and view, AVIF and JPEG
    EXPECT_EQ(service->registered.begin()->second.scene, "day0");
    auto album = load_proof_album(*lib.db, id);
    EXPECT_EQ(album->status, "published");
    EXPECT_EQ(album->remote_id, service->last_created);
    EXPECT_EQ(zooms.load(), 1);
    zooms = 0;
  }
}

TEST_F(ProofJobTest, AnAlbumWithoutPhotosSaysSoAndIsNotPublished) {
  const std::int64_t id = make_album(0);
  run_proof_job(env(id));
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].error, "không có ảnh nào tải lên được");
  EXPECT_FALSE(done[0].published);
  EXPECT_TRUE(service->put_sizes.empty());
  EXPECT_EQ(service->publishes, 0);
  // The album list is told even though nothing was published; only the zoom step is left out.
  EXPECT_EQ(changed.load(), 1);
  EXPECT_EQ(zooms.load(), 0);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front().phase, "encoding");  // the forced first one
}

TEST_F(ProofJobTest, ACancelLeavesEveryUnsentPhotoQueued) {
  const std::int64_t id = make_album(120);
  std::atomic<int> rendered{0};
  hook = [&](const std::string&) {
    // Photos already under way at the 30th render may still finish or go back to the queue, so the
    // split between ready and queued differs from run to run. Only their sum is fixed.
    if (++rendered == 30) cancel->store(true);
  };
  run_proof_job(env(id));
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(done[0].cancelled);
  EXPECT_EQ(done[0].error, std::nullopt);
  EXPECT_EQ(service->publishes, 0);
  EXPECT_EQ(changed.load(), 0);
  const auto s = states(id);
  // count() on a map is 0 or 1, so this sum is zero only when none of the three states occurs.
  EXPECT_EQ(s.count("encoding") + s.count("uploading") + s.count("failed"), 0u) << fmt::format("{}", s.size());
  EXPECT_EQ(s.at("queued") + (s.contains("ready") ? s.at("ready") : 0), 120);
}

TEST_F(ProofJobTest, AThrowingRendererFailsItsOnePhoto) {
  const std::int64_t id = make_album(12);
  hook = [](const std::string& source) {
    // Twelve photos have the items 100 to 111, so exactly one matches. The slash makes the whole
    // file name count.
    if (source.ends_with("/p105.jpg")) throw std::runtime_error("decoder blew up");
  };
  run_proof_job(env(id));
  ASSERT_EQ(done.size(), 1u);
  ASSERT_EQ(done[0].failed.size(), 1u);
  EXPECT_EQ(done[0].failed[0].error, "lỗi giải mã");
  EXPECT_EQ(done[0].ready, 11u);
  EXPECT_FALSE(done[0].published);  // nothing is published while photos failed
  EXPECT_EQ(done[0].error, std::nullopt);
  EXPECT_EQ(states(id), (std::map<std::string, std::int64_t>{{"failed", 1}, {"ready", 11}}));

  // The retry takes up only the failed photo and then publishes.
  hook = nullptr;
  done.clear();
  const auto sent = service->received.size();
  run_proof_job(env(id));
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(done[0].published);
  // Only the four variants of the failed photo are new: 44 entries before the retry, 48 after it.
  EXPECT_EQ(service->received.size(), sent + 4);
  EXPECT_EQ(service->creates, 1);  // the remote album is reused
}

// An album made while a video could still be chosen: the run never renders
// it, never fails on it, and publishes the photos.
TEST_F(ProofJobTest, AVideoInTheAlbumIsLeftOutAndTheAlbumIsPublished) {
  const std::int64_t id = make_album(3);
  lib.add(900, "clip.mov");
  lib.sql("UPDATE items SET ext='mov' WHERE id=900");
  lib.photo(id, 900, 3);
  std::vector<std::string> rendered;
  hook = [&](const std::string& source) { rendered.push_back(source); };
  run_proof_job(env(id));
  ASSERT_EQ(done.size(), 1u);
  EXPECT_TRUE(done[0].published) << done[0].error.value_or("");
  EXPECT_TRUE(done[0].failed.empty());
  EXPECT_EQ(done[0].ready, 3u);
  EXPECT_EQ(done[0].total, 3u);
  for (const std::string& source : rendered) EXPECT_FALSE(source.ends_with("clip.mov")) << source;
  // The album has four rows but three are counted, since list_proof_photos leaves the video out
  // too.
  EXPECT_EQ(states(id), (std::map<std::string, std::int64_t>{{"ready", 3}}));
  EXPECT_EQ(load_proof_album(*lib.db, id)->status, "published");
}

// The service's texts in a failure pass through the same cleaning as the
// final delivery's: a control or a bidi mark from the peer never reaches the
// photo's stored error.
TEST_F(ProofJobTest, WhatTheServiceLacksFailsThePhotoInCleanedWords) {
  const std::int64_t id = make_album(2);
  service->answer_for = [](const std::string& photo_id) {
    if (photo_id != "ph-101") return proof::PhotoReady{photo_id, "ready", {}};
    // A right-to-left override, a line break, a leading space and a tab. The expected text shows
    // that they are dropped, not replaced: "jp\neg" becomes "jpeg".
    return proof::PhotoReady{photo_id, "pending", {{"gr\u202Eid", "jp\neg"}, {" view", "avif\t"}}};
  };
  run_proof_job(env(id));
  ASSERT_EQ(done.size(), 1u);
  ASSERT_EQ(done[0].failed.size(), 1u);
  EXPECT_EQ(done[0].failed[0].error, "máy chủ thiếu biến thể: grid jpeg, view avif");
  EXPECT_EQ(done[0].ready, 1u);
  const auto photos = list_proof_photos(*lib.db, id);
  for (const auto& p : *photos)
    if (p.state == "failed") {
      EXPECT_EQ(p.error, done[0].failed[0].error);
    }
}

TEST(ProofUploadPass, ExpiredTicketsRegisterOnceAndEveryOtherFailureIsThePhotos) {
  using cloud::CloudError;
  const cloud::CloudResult<void> ok;
  const cloud::CloudResult<void> expired = std::unexpected(CloudError::upload_ticket_expired());
  const cloud::CloudResult<void> lost = std::unexpected(CloudError::network("reset"));
  const cloud::CloudResult<void> refused = std::unexpected(CloudError::proof_server("", "no", 500));
  const std::int64_t items[] = {7, 8, 9, 10};
  // Photo 0: both of its uploads expired; 1: one expired, one lost; 2: all
  // went up; 3: refused, then lost (the first text counts).
  const std::vector<cloud::CloudResult<void>> results = {expired, expired, expired, lost, ok, refused, lost};
  // Runs parallel to results: upload i belongs to photo owner[i], whose item is items[owner[i]].
  // So results[3], a lost connection, belongs to photo 1, which is item 8.
  const std::size_t owner[] = {0, 0, 1, 1, 2, 3, 3};

  const UploadPassOutcome first = settle_upload_pass(proof::Pass::first, results, owner, items);
  // Item 7 appears once although two of its tickets expired. Item 8 is listed here and also has a
  // failure text below, so being in this list does not mean that the photo is still good.
  EXPECT_EQ(first.register_again, (std::vector<std::int64_t>{7, 8}));
  EXPECT_TRUE(first.registers_again(7));
  EXPECT_FALSE(first.registers_again(9));
  // One entry per photo, in the order of items, not one per upload.
  ASSERT_EQ(first.failed.size(), 4u);
  EXPECT_EQ(first.failed[0], std::nullopt);
  EXPECT_EQ(first.failed[1], lost.error().display());  // an expiry beside it does not save the photo
  EXPECT_EQ(first.failed[2], std::nullopt);
  EXPECT_EQ(first.failed[3], refused.error().display());

  // No third pass: an expiry on the second fails its photo.
  const UploadPassOutcome second = settle_upload_pass(proof::Pass::second, results, owner, items);
  EXPECT_TRUE(second.register_again.empty());
  EXPECT_EQ(second.failed[0], expired.error().display());
  // Photo 1 now shows the expiry and not the lost connection, because on this pass an expiry is a
  // failure like any other and it comes first in results.
  EXPECT_EQ(second.failed[1], expired.error().display());
  EXPECT_EQ(second.failed[3], refused.error().display());

  // Fewer results than uploads (a cut-off run): the rest settle nothing.
  const UploadPassOutcome short_run = settle_upload_pass(proof::Pass::first, std::span(results).first(1), owner, items);
  EXPECT_EQ(short_run.register_again, (std::vector<std::int64_t>{7}));
  // The size follows the four items, not the single result.
  EXPECT_EQ(short_run.failed, (std::vector<std::optional<std::string>>(4)));
}

TEST_F(ProofJobTest, AFailedRegistrationStopsTheRunAndQueuesItsPhotos) {
  const std::int64_t id = make_album(60);
  // A refused registration is not blamed on the photos: it ends the whole run, and they can go up
  // later without being marked as failed.
  service->fail_put = cloud::CloudError::proof_server("quota_bytes", "full", 403);
  run_proof_job(env(id));
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].error, "máy chủ Marlun Proof báo lỗi 403: full");
  EXPECT_FALSE(done[0].cancelled);
  EXPECT_EQ(service->publishes, 0);
  const auto s = states(id);
  EXPECT_FALSE(s.contains("ready"));
  EXPECT_FALSE(s.contains("uploading"));
  EXPECT_FALSE(s.contains("failed"));
}

TEST_F(ProofJobTest, AWorkerThatThrowsEndsTheRunWithoutLeavingTheJobThreadWaiting) {
  const std::int64_t id = make_album(260);
  service->throw_put = true;
  // Six batches, five of 50 and one of 10. The exception has to travel from the worker to the
  // thread that called run_proof_job; if it were lost there, this test could wait without end.
  EXPECT_THROW(run_proof_job(env(id)), std::runtime_error);
  EXPECT_TRUE(done.empty());  // the thread body reports it
  const auto s = states(id);
  EXPECT_FALSE(s.contains("ready"));
}

TEST_F(ProofJobTest, EarlyEndsSendOneShortReportAndTouchNothing) {
  run_proof_job(env(999));
  ASSERT_EQ(done.size(), 1u);
  // The expected report is built from the actual error text, so this accepts any wording but fixes
  // all the other fields. The next check makes sure there was a text at all.
  EXPECT_EQ(done[0], proof_done_error(999, done[0].error.value_or("")));
  EXPECT_NE(done[0].error, std::nullopt);

  done.clear();
  const std::int64_t id = make_album(3);
  auto other = env(id);
  other.paired_server = "https://other.example";
  run_proof_job(other);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].error, "Album này thuộc máy chủ Proof khác (https://p); hãy ghép đôi lại với máy chủ đó.");
  EXPECT_EQ(service->creates + service->gets, 0);
  EXPECT_EQ(states(id), (std::map<std::string, std::int64_t>{{"queued", 3}}));

  done.clear();
  const std::int64_t coded = make_album(1, R"({"accessCode":"K0de"})");
  run_proof_job(env(coded));
  EXPECT_EQ(done.at(0).error, "proof-code-missing");
  // The key is made of the library key, the album id and the album's creation time.
  EXPECT_EQ(read_keys, (std::vector<std::string>{fmt::format("00000000000000aa/{}/1718000000000", coded)}));
  EXPECT_EQ(service->creates, 0);

  done.clear();
  code = "K0de";
  run_proof_job(env(coded));
  EXPECT_TRUE(done.at(0).published);
  EXPECT_EQ(done.at(0).access_code, "K0de");
  EXPECT_EQ(service->created_input->access_code, "K0de");

  done.clear();
  const std::int64_t broken = lib.album(R"({"album":{"title":1}})", "x", 1);
  // With the paired server in the row, the server guard lets the album through and the broken
  // settings are what ends the run.
  lib.sql(fmt::format("UPDATE proof_albums SET server_url='https://p' WHERE id={}", broken));
  run_proof_job(env(broken));
  EXPECT_EQ(done.at(0).error, "cài đặt album hỏng");
}

TEST_F(ProofJobTest, ARemoteAlbumThatCouldNotBeRecordedIsTakenOffAgain) {
  const std::int64_t id = make_album(2);
  // Lets the service create the album but makes the database refuse to store its id. Without the
  // clean-up the album would stay at the service with nothing here pointing to it, and a retry
  // would make another.
  lib.sql(
      "CREATE TRIGGER no_remote BEFORE UPDATE OF remote_id ON proof_albums BEGIN SELECT RAISE(ABORT,'disk full'); "
      "END");
  run_proof_job(env(id));
  ASSERT_EQ(done.size(), 1u);
  EXPECT_NE(done[0].error, std::nullopt);
  EXPECT_EQ(service->creates, 1);
  EXPECT_EQ(service->deleted, (std::vector<std::string>{service->last_created}));
  EXPECT_EQ(states(id), (std::map<std::string, std::int64_t>{{"queued", 2}}));
}

TEST_F(ProofJobTest, ARemoteIdWithoutItsLinkIsReadBackAndMadeAnewOnlyWhenGone) {
  const std::int64_t id = make_album(2);
  // Stands for a run cut off after the id was stored but before the link was. The job has to ask
  // the service for the link instead of creating a second album.
  lib.sql(fmt::format("UPDATE proof_albums SET remote_id='alb-old' WHERE id={}", id));
  run_proof_job(env(id));
  EXPECT_TRUE(done.at(0).published);
  EXPECT_EQ(service->gets, 1);
  EXPECT_EQ(service->creates, 0);
  EXPECT_EQ(load_proof_album(*lib.db, id)->url, "https://p/g/" + kSlug);

  done.clear();
  const std::int64_t gone = make_album(1);
  lib.sql(fmt::format("UPDATE proof_albums SET remote_id='alb-gone' WHERE id={}", gone));
  // Now the read answers 404, the one case here in which a new album replaces the stored id. The
  // total of one create below belongs to this run, as the first made none.
  service->album_exists = false;
  run_proof_job(env(gone));
  EXPECT_TRUE(done.at(0).published);
  EXPECT_EQ(service->creates, 1);
  EXPECT_EQ(load_proof_album(*lib.db, gone)->remote_id, service->last_created);
}

// The cover and the star step run after the uploads and before the publish,
// on the remote album; none of the final steps runs after a cancel.
TEST_F(ProofJobTest, TheFinalStepsRunInTheirOrderAndOnlyWhenTheRunWentThrough) {
  struct Case {
    const char* name;
    bool throwing_photo;
    bool cancel_mid_run;
    // The expected steps in order. A failed photo holds back the publish and the zoom images but
    // not the cover or the stars.
    std::vector<std::string> order;
  } cases[] = {
      {"all up", false, false, {"cover", "stars", "publish", "done", "changed", "zoom"}},
      {"one photo failed", true, false, {"cover", "stars", "done", "changed"}},
      {"cancelled", false, true, {"done"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service = std::make_shared<FakeService>();
    cancel->store(false);
    const std::int64_t id = make_album(60);
    std::mutex order_mutex;
    std::vector<std::string> order;
    const auto log = [&](std::string step) {
      std::lock_guard lock(order_mutex);
      order.push_back(std::move(step));
    };
    std::atomic<int> rendered{0};
    // The file name of the album's first photo. Item ids go on from case to case, so the name
    // differs each time and has to be read from the database.
    const std::string first = "/" + (*list_proof_photos(*lib.db, id))[0].file_name;
    hook = [&](const std::string& source) {
      if (c.throwing_photo && source.ends_with(first)) throw std::runtime_error("x");
      // The flag is tested first, so renders are counted only in the cancelled case, where the
      // 20th of 60 sets the cancel.
      if (c.cancel_mid_run && ++rendered == 20) cancel->store(true);
    };
    service->on_publish = [&] { log("publish"); };
    ProofJobEnv e = env(id);
    std::string cover_remote, stars_remote;
    e.apply_cover = [&](const std::string& remote) {
      cover_remote = remote;
      log("cover");
    };
    e.sync_stars = [&](const std::string& remote) {
      stars_remote = remote;
      log("stars");
    };
    // The fixture's own callback is kept and called first, so done is still filled while the step
    // is logged.
    const auto done_report = e.done;
    e.done = [&](const ProofDone& d) {
      done_report(d);
      log("done");
    };
    e.albums_changed = [&] { log("changed"); };
    e.zoom = [&](const ProofJobEnv&, const std::string&, const std::optional<records::Watermark>&,
                 ProofProgressThrottle&) { log("zoom"); };
    run_proof_job(e);
    EXPECT_EQ(order, c.order);
    // A cancelled run calls neither step, so both strings stay empty there.
    if (!c.cancel_mid_run) {
      EXPECT_EQ(cover_remote, service->last_created);
      EXPECT_EQ(stars_remote, service->last_created);
    }
    // The hook refers to locals of this pass of the loop and must be gone before they are.
    hook = nullptr;
  }
}

TEST_F(ProofJobTest, PhotoRecordsCarryTheirHashesAndStoredVariantsKeepOtherKinds) {
  EncodedPhoto p;
  p.row.item_id = 7;
  p.row.quick_hash = "qh";
  p.row.file_name = "a.jpg";
  p.row.sort_order = 3;
  // One kind gives two variants, AVIF and JPEG.
  p.result = small_render("/x/a.jpg", std::vector<ProofVariantKind>{ProofVariantKind::grid});
  auto r = build_proof_photo_record(p);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->variants.size(), 2u);
  EXPECT_EQ(r->variants[0].sha256.size(), 64u);
  // The fake renderer's bytes are the text source|kind|format, so the size is known: 18 for this
  // one.
  EXPECT_EQ(r->variants[0].bytes, std::string("/x/a.jpg|grid|avif").size());
  p.row.item_id.reset();
  // Without an item id there is nothing to register the photo under, so no record is built.
  EXPECT_FALSE(build_proof_photo_record(p));

  // The stored zoom entry is kept because the new record has no zoom, while the old grid JPEG
  // gives way to the new pair. That leaves three objects, counted by their opening braces.
  const std::string merged = merge_variants_json(
      R"([{"kind":"zoom","format":"avif","width":1},{"kind":"grid","format":"jpeg","width":2}])", *r);
  EXPECT_TRUE(merged.starts_with(R"([{"format":"avif","kind":"zoom","width":1},{"bytes":)")) << merged;
  EXPECT_EQ(std::ranges::count(merged, '{'), 3);
  // Stored text that does not parse counts as nothing stored, so only the two new variants remain.
  EXPECT_EQ(std::ranges::count(std::string_view(merge_variants_json("{oops", *r)), '{'), 2);
}

}  // namespace
}  // namespace marlun::app
