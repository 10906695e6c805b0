// The zoom images of a published album against the fake proofing service,
// through the real client: chunks of eight registered and confirmed on their
// own, small sources finished without a request, failures that leave a
// photo "ready" with the reason, and a cancel that touches nothing unsent.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/commands/proof/zoom_job.hpp"
#include "core/proof/albums.hpp"
#include "tests/app/proof_service_fixture.hpp"
#include "tests/support/counting_workers.hpp"

namespace marlun::app {
namespace {

using testing::fakes::CannedReply;

// Drives the zoom step of the proofing job, alone or as the last part of a publish, and checks it
// from three sides: the photo rows, the fake service's stored files and the recorded progress.
// Most tests make an album, bring its photos online with publish() and then start the zoom run on
// the rows this left "ready". Both passes render through zoom_renderer(), so they share hook: a
// test sets it after publish(), or publishing would meet the same failures.
class ProofZoom : public ProofJobService {
 protected:
  // A renderer that makes zoom images for "big" sources; `hook` sees every call first.
  ProofRenderer zoom_renderer() {
    // Captures this, not a copy of hook, so a hook set or cleared after the renderer was built
    // still takes effect.
    return [this](const std::string& source, std::span<const ProofVariantKind> kinds,
                  const std::optional<records::Watermark>&, const std::atomic<bool>&) -> RenderResult {
      if (hook) {
        // The optional says whether the hook answers at all. A RenderResult that holds an error is
        // still an answer and is returned as the render's failure; only nullopt goes on to the
        // normal render.
        if (auto r = hook(source, kinds)) return *r;
      }
      return small_render_with_zoom(source, kinds);
    };
  }
  // Publishes the album without its zoom step, so that a test runs that step itself.
  std::string publish(std::int64_t album) {
    const ProofDone done = run_env(job_env(album, {}, zoom_renderer()));
    // EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a value.
    // After a failed publish the test goes on with whatever remote id the row has, or an empty
    // one.
    EXPECT_TRUE(done.published) << done.error.value_or("");
    return load_proof_album(*lib_.db, album)->remote_id.value_or("");
  }
  void zoom(std::int64_t album, const std::string& remote, std::size_t cpus = 4) {
    ProofJobEnv e = job_env(album, {}, zoom_renderer());
    e.cpus = cpus;
    ProofProgressThrottle throttle(e.progress, e.now);
    run_proof_zoom_jobs(e, remote, std::nullopt, throttle);
  }
  ProofProgress last_progress() {
    std::lock_guard lock(events_mutex_);
    // With no report yet this gives a default value, as back() on an empty vector is undefined.
    return progress_.empty() ? ProofProgress{} : progress_.back();
  }
  std::vector<ProofPhoto> photos(std::int64_t album) { return *list_proof_photos(*lib_.db, album); }

  std::function<std::optional<RenderResult>(const std::string&, std::span<const ProofVariantKind>)> hook;
};

// Tells a zoom render from the grid and view renders that pass through the same hook.
bool asks_zoom(std::span<const ProofVariantKind> kinds) {
  return std::ranges::find(kinds, ProofVariantKind::zoom) != kinds.end();
}

TEST_F(ProofZoom, APublishedAlbumGetsItsZoomImagesInChunksOfEightAndEveryPhotoEndsDone) {
  const std::int64_t album = make_album(9, "big");
  ProofJobEnv e = job_env(album, {}, zoom_renderer());
  // Hands the zoom step to the job itself, which publish() leaves out.
  e.zoom = run_proof_zoom_jobs;
  const ProofDone done = run_env(e);
  ASSERT_TRUE(done.published) << done.error.value_or("");
  EXPECT_EQ(states(album), (std::map<std::string, std::int64_t>{{"done", 9}}));
  // One registration and one confirm for the grid and view images, then one of each per chunk (8 and 1).
  EXPECT_EQ(requests_of("PUT", "/photos"), 3u);
  EXPECT_EQ(requests_of("POST", "/photos/confirm"), 3u);

  std::uint64_t zoom_bytes = 0;
  for (const auto& p : photos(album)) {
    ASSERT_TRUE(p.remote_id);
    // Rendering the same path again gives the bytes to expect, so the helper must give the same
    // output for the same source.
    const auto expected = small_render_with_zoom(*p.path, std::vector{ProofVariantKind::zoom});
    ASSERT_EQ(expected->variants.size(), 1u);
    const auto& bytes = expected->variants[0].bytes;
    zoom_bytes += bytes.size();
    EXPECT_EQ(fake_.stored(*p.remote_id, "zoom", "avif"), std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(fake_.store_count(*p.remote_id, "zoom", "avif"), 1u);
    // The zoom pass registers the photo a second time; that must not upload its grid image again.
    EXPECT_EQ(fake_.store_count(*p.remote_id, "grid", "jpeg"), 1u);
    // The earlier entries stay first, the zoom entry comes last.
    const std::string& v = *p.variants_json;
    EXPECT_LT(v.find(R"("kind":"view")"), v.find(R"("kind":"zoom")")) << v;
    // The zoom entry is added to those publishing recorded, so a lost or doubled entry changes the
    // number of braces.
    EXPECT_EQ(std::ranges::count(v, '{'), 5) << v;
    EXPECT_EQ(p.error, std::nullopt);
  }
  const auto zoom_start = std::ranges::find_if(progress_, [](const ProofProgress& p) { return p.phase == "zoom"; });
  ASSERT_NE(zoom_start, progress_.end());
  // The numbers are done, failed, total and bytes sent. The zoom phase starts again from 0 of 9,
  // and its bytes at the end are those of the zoom images alone.
  EXPECT_EQ(*zoom_start, (ProofProgress{album, "zoom", 0, 0, 9, 0, 0, std::nullopt}));
  EXPECT_EQ(last_progress(), (ProofProgress{album, "done", 9, 0, 9, zoom_bytes, 0, std::nullopt}));
  EXPECT_EQ(albums_changed_.load(), 2);  // after the done report and after the zoom images
}

TEST_F(ProofZoom, SourcesTooSmallForZoomAreFinishedWithoutAnyRequest) {
  const std::int64_t album = make_album(8);
  const std::string remote = publish(album);
  // Counted after publish(), so that only requests of the zoom run can make a difference.
  const auto before = server_.requests().size();
  zoom(album, remote);
  EXPECT_EQ(server_.requests().size(), before);
  EXPECT_EQ(states(album), (std::map<std::string, std::int64_t>{{"done", 8}}));
  EXPECT_EQ(last_progress(), (ProofProgress{album, "done", 8, 0, 8, 0, 0, std::nullopt}));
}

TEST_F(ProofZoom, EachZoomFailureLeavesItsPhotoReadyWithTheReasonAndTheOthersGoUp) {
  const std::int64_t album = make_album(5, "big");
  const std::string remote = publish(album);
  const auto rows = photos(album);
  // Item of photo 0 gone from the disk; photo 1 throws, photo 2 gives no thumbhash, photo 3 fails.
  lib_.sql(fmt::format("UPDATE items SET missing=1 WHERE id={}", *rows[0].item_id));
  const std::string name1 = *rows[1].path, name2 = *rows[2].path, name3 = *rows[3].path;
  hook = [&](const std::string& source, std::span<const ProofVariantKind> kinds) -> std::optional<RenderResult> {
    // The exception's own text does not reach the row, which gets a fixed decoding message; the
    // error returned for photo 3 is kept word for word after "zoom: ".
    if (source == name1) throw std::runtime_error("decoder blew up");
    if (source == name2) {
      auto r = small_render_with_zoom(source, kinds);
      // The image itself is good here, so the missing thumbhash alone must keep it from being
      // stored.
      r->thumbhash.clear();
      return r;
    }
    if (source == name3) return RenderResult(std::unexpected(std::string("tệp hỏng")));
    return std::nullopt;
  };
  zoom(album, remote);
  const auto after = photos(album);
  const std::vector<std::pair<std::string, std::optional<std::string>>> expected = {
      {"ready", "zoom: file gốc không còn"},
      {"ready", "zoom: lỗi giải mã"},
      {"ready", "zoom: không tạo được thumbhash"},
      {"ready", "zoom: tệp hỏng"},
      {"done", std::nullopt}};
  for (std::size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(after[i].state, expected[i].first);
    EXPECT_EQ(after[i].error, expected[i].second);
    EXPECT_EQ(after[i].attempts, 0);  // a zoom failure is no failed photo
    EXPECT_EQ(after[i].remote_id, rows[i].remote_id);
  }
  EXPECT_TRUE(fake_.stored(*after[4].remote_id, "zoom", "avif"));
  EXPECT_FALSE(fake_.stored(*after[2].remote_id, "zoom", "avif"));
  EXPECT_EQ(last_progress().failed, 4u);
  EXPECT_EQ(last_progress().done, 1u);

  // The next zoom run takes the failed ones up again.
  hook = nullptr;
  lib_.sql(fmt::format("UPDATE items SET missing=0 WHERE id={}", *rows[0].item_id));
  zoom(album, remote);
  EXPECT_EQ(states(album), (std::map<std::string, std::int64_t>{{"done", 5}}));
  // Photo 4 was already done, so the second run must not upload it again: its count stays at 1
  // while the other four go up.
  EXPECT_EQ(fake_.store_count(*after[4].remote_id, "zoom", "avif"), 1u);
}

TEST_F(ProofZoom, ARegistrationLostOnTheNetworkLeavesItsWholeChunkReady) {
  const std::int64_t album = make_album(9, "big");
  const std::string remote = publish(album);
  use_settings(settings_with(1));
  CannedReply dropped;
  dropped.drop = true;
  // Both drops are used up by the first chunk's tries to register. The second chunk's registration
  // is answered, so the ninth photo goes through.
  fake_.script("PUT /studio/albums/*/photos", {dropped, dropped});
  zoom(album, remote, 2);  // one thread: the first chunk meets the failures
  const auto after = photos(album);
  ASSERT_EQ(after.size(), 9u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(after[i].state, "ready") << i;
    ASSERT_TRUE(after[i].error) << i;
    EXPECT_TRUE(after[i].error->starts_with("zoom: ")) << *after[i].error;
    // The failure belongs to the registration, not to one photo, so all eight rows carry the same
    // reason.
    EXPECT_EQ(after[i].error, after[0].error);
  }
  EXPECT_EQ(after[8].state, "done");
  // The byte count is compared with itself and so left unchecked; what counts is 1 done and 8
  // failed of 9.
  EXPECT_EQ(last_progress(), (ProofProgress{album, "done", 1, 8, 9, last_progress().bytes_sent, 0, std::nullopt}));
}

TEST_F(ProofZoom, ACancelAfterThreeRendersSendsNothingAndPutsEveryPhotoBackToReady) {
  const std::int64_t album = make_album(10, "big");
  const std::string remote = publish(album);
  const auto puts = requests_of("PUT", "/photos");
  std::atomic<int> zooms{0};
  hook = [&](const std::string&, std::span<const ProofVariantKind> kinds) -> std::optional<RenderResult> {
    // The order of the two conditions matters: a render without zoom must not raise the count.
    if (asks_zoom(kinds) && ++zooms == 3) cancel_->store(true);
    return std::nullopt;
  };
  ProofJobEnv e = job_env(album, {}, zoom_renderer());
  // Two processors give one zoom thread. With a second thread another render could already be
  // running when the flag is set, and the count of exactly 3 would not hold.
  e.cpus = 2;
  ProofProgressThrottle throttle(e.progress, e.now);
  run_proof_zoom_jobs(e, remote, std::nullopt, throttle);
  EXPECT_EQ(zooms.load(), 3);
  EXPECT_EQ(requests_of("PUT", "/photos"), puts);
  for (const auto& p : photos(album)) {
    EXPECT_EQ(p.state, "ready");
    // A cancel is no failure: the rows carry no reason and the last report counts 0 failed of 10.
    EXPECT_EQ(p.error, std::nullopt);
    EXPECT_FALSE(fake_.stored(*p.remote_id, "zoom", "avif"));
  }
  EXPECT_EQ(last_progress(), (ProofProgress{album, "done", 0, 0, 10, 0, 0, std::nullopt}));
  EXPECT_EQ(albums_changed_.load(), 2);
}

TEST_F(ProofZoom, ZoomThreadsFollowTheProcessorsAndTheChunksAndWithoutThreadsTheJobThreadDoesTheWork) {
  // Both limits show in the cases. 9 photos are two chunks and get two threads on 8 processors; 20
  // photos are three chunks but get one thread on 2 processors; 3 photos are one chunk and get one
  // thread even on 16. A processor count of 0 still gives threads.
  struct Case {
    std::size_t cpus, photos;
    std::map<std::string, int> threads;
  } cases[] = {
      {8, 9, {{"proof-zoom-0", 1}, {"proof-zoom-1", 1}}},
      {2, 20, {{"proof-zoom-0", 1}}},
      {0, 9, {{"proof-zoom-0", 1}, {"proof-zoom-1", 1}}},
      {16, 3, {{"proof-zoom-0", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} cpus, {} photos", c.cpus, c.photos));
    const std::int64_t album = make_album(c.photos);
    const std::string remote = publish(album);
    // Made after publish(), so that only the launches of the zoom run are counted.
    testing::CountingWorkers counting(threads_);
    ProofJobEnv e = job_env(album, {}, zoom_renderer());
    e.cpus = c.cpus;
    e.workers = &counting;
    ProofProgressThrottle throttle(e.progress, e.now);
    run_proof_zoom_jobs(e, remote, std::nullopt, throttle);
    EXPECT_EQ(counting.launched(), c.threads);
    EXPECT_EQ(states(album), (std::map<std::string, std::int64_t>{{"done", std::int64_t(c.photos)}}));
  }
  const std::int64_t album = make_album(9);
  const std::string remote = publish(album);
  NoThreads none;
  ProofJobEnv e = job_env(album, {}, zoom_renderer());
  // Nine photos are two chunks, so the calling thread has to go on past the first one.
  e.workers = &none;
  ProofProgressThrottle throttle(e.progress, e.now);
  run_proof_zoom_jobs(e, remote, std::nullopt, throttle);
  EXPECT_EQ(states(album), (std::map<std::string, std::int64_t>{{"done", 9}}));
}

TEST_F(ProofZoom, AnAlbumWithNothingOnlineStillReportsItsEnd) {
  const std::int64_t album = make_album(2, "big");
  zoom(album, "a-none");
  EXPECT_EQ(states(album), (std::map<std::string, std::int64_t>{{"queued", 2}}));
  ASSERT_EQ(progress_.size(), 2u);
  // The total is 0, not 2: photos still queued have nothing online to add a zoom image to and are
  // not counted.
  EXPECT_EQ(progress_[0], (ProofProgress{album, "zoom", 0, 0, 0, 0, 0, std::nullopt}));
  EXPECT_EQ(progress_[1], (ProofProgress{album, "done", 0, 0, 0, 0, 0, std::nullopt}));
  // Only the zoom run tells of a change here, as nothing was published before it.
  EXPECT_EQ(albums_changed_.load(), 1);
}

}  // namespace
}  // namespace marlun::app
