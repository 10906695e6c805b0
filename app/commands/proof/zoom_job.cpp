/*
 * Produces zoom images for an album's online photos with a small group of threads that share one
 * ZoomRun. The run lists the photos, queues them in the database, and lets each thread claim
 * chunks through an atomic counter until none are left. Each chunk is rendered, uploaded as one
 * batch and written back photo by photo. Cancelling leaves photos queued, and the final sweep,
 * which must follow the wait for the threads, returns them to "ready".
 */
#include "app/commands/proof/zoom_job.hpp"

#include <atomic>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "app/commands/proof/job_threads.hpp"
#include "core/base/threads.hpp"
#include "core/proof/albums.hpp"

namespace marlun::app {

namespace {

// What the zoom threads of one run share.
struct ZoomRun {
  // The references belong to the caller and the run itself lives on run_proof_zoom_jobs' stack, so
  // the threads must have ended before that function returns.
  const ProofJobEnv& env;
  const std::string& remote_album_id;
  const std::optional<records::Watermark>& watermark;
  ProofProgressThrottle& throttle;
  // Filled before the threads start and not resized afterwards, so the chunks can be spans into it
  // without a lock.
  std::vector<ProofPhoto> photos;
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> failed{0};
  std::atomic<std::uint64_t> bytes_sent{0};
  std::atomic<std::size_t> next_chunk{0};

  ProofProgress progress(std::string_view phase) const {
    return ProofProgress{env.album_id,  std::string(phase), done.load(), failed.load(),
                         photos.size(), bytes_sent.load(),  0,           std::nullopt};
  }
  void back_to_ready(const ProofPhoto& p, std::string_view why) {
    (void)mark_proof_photo_ready(*env.db, p.id, fmt::format("zoom: {}", why));  // a failed write keeps the state
    ++failed;
  }
};

constexpr ProofVariantKind kZoomKinds[] = {ProofVariantKind::grid, ProofVariantKind::zoom};

void render_proof_zoom_variant(ZoomRun& run, std::span<const ProofPhoto> chunk) {
  const ProofJobEnv& env = run.env;
  const std::atomic<bool>& cancel = *env.cancel;
  if (cancel) return;
  std::vector<EncodedPhoto> list;
  for (const ProofPhoto& p : chunk) {
    // A cancel drops what the chunk rendered: those photos stay "zoom_queued" for the job's end.
    if (cancel) return;
    // Stands as the error when neither a twin JPEG nor a present original gives a source to
    // render.
    RenderResult r = std::unexpected(std::string("file gốc không còn"));
    std::optional<std::string> source = p.twin_jpeg_path;
    if (!source && p.path && !p.missing) source = p.path;
    if (source) {
      // An exception is turned into this photo's error, so one undecodable file does not take the
      // rest of its chunk with it.
      try {
        r = env.renderer(*source, kZoomKinds, run.watermark, cancel);
      } catch (...) {
        r = std::unexpected(std::string("lỗi giải mã"));
      }
    }
    if (r) {
      // Grid is asked only for the thumbhash the registration carries.
      std::erase_if(r->variants, [](const RenderedVariant& v) { return v.kind != "zoom"; });
      if (r->variants.empty()) {
        // A source too small for a zoom image is finished as it is.
        (void)set_proof_photo_state(*env.db, p.id, "done", std::nullopt, std::nullopt, std::nullopt);
        ++run.done;
        continue;
      }
      if (!r->thumbhash.empty()) {
        list.push_back(EncodedPhoto{p, std::move(r)});
        continue;
      }
      r = std::unexpected(std::string("không tạo được thumbhash"));
    }
    // A render cut short by the cancel may also end in an error; it must not be recorded as that
    // photo's failure.
    if (cancel) return;
    run.back_to_ready(p, r.error());
  }
  if (!list.empty()) {
    const SceneGroupMap no_hints;
    ProofJobCounters mine;  // concurrent chunks never mix their byte counts
    auto sent = upload_proof_batch({*env.service, run.remote_album_id, no_hints, mine, {}, cancel}, list);
    // Added before the outcome is looked at, so bytes sent by a failed batch count too.
    run.bytes_sent += mine.bytes_sent.load();
    if (sent) {
      for (const auto& ready : sent->ready) {
        (void)set_proof_photo_state(*env.db, list[ready.index].row.id, "done", std::nullopt, ready.photo_id,
                                    ready.variants_json);
        ++run.done;
      }
      // The indexes refer to `list`, which may be shorter than the chunk because finished and
      // failed photos were left out.
      for (const auto& [i, error] : sent->failed) run.back_to_ready(list[i].row, error);
    } else if (!sent.error().is(cloud::CloudError::Kind::Cancelled)) {
      // The whole batch failed, so each photo in it gets the same reason. A cancelled upload skips
      // this and leaves the photos queued for the sweep.
      const std::string why = sent.error().display();
      for (const auto& p : list) run.back_to_ready(p.row, why);
    }
  }
  run.throttle.notify(run.progress("zoom"), false);
}

}  // namespace

void run_proof_zoom_jobs(const ProofJobEnv& env, const std::string& remote_album_id,
                         const std::optional<records::Watermark>& watermark, ProofProgressThrottle& throttle) {
  ZoomRun run{env, remote_album_id, watermark, throttle, {}};
  if (auto listed = list_proof_photos(*env.db, env.album_id)) {
    // "zoom_queued" is accepted as well, which picks up photos still queued from an earlier run.
    for (auto& p : *listed)
      if (p.state == "zoom_queued" || p.state == "ready") run.photos.push_back(std::move(p));
  }
  throttle.notify(run.progress("zoom"), true);
  for (const auto& p : run.photos)
    (void)set_proof_photo_state(*env.db, p.id, "zoom_queued", std::nullopt, std::nullopt, std::nullopt);

  const std::size_t chunks = proof_zoom_chunks(run.photos.size());
  auto loop = [&run, chunks] {
    // fetch_add gives each index to one thread only, and a thread stops at the first index past
    // the end.
    for (std::size_t c; (c = run.next_chunk.fetch_add(1)) < chunks;) {
      const std::size_t from = c * kZoomChunk;
      // The last chunk may be short: with chunks of eight, 20 photos are cut into 8, 8 and 4.
      const std::size_t count = std::min(kZoomChunk, run.photos.size() - from);
      render_proof_zoom_variant(run, std::span<const ProofPhoto>(run.photos).subspan(from, count));
    }
  };
  {
    WorkerGroup group(*env.workers);
    for (std::size_t i = 0; i < proof_zoom_threads(env.cpus, chunks); ++i)
      group.start(fmt::format("proof-zoom-{}", i), loop);
    group.wait();
  }

  if (*env.cancel) {
    // Photos never reached go back to "ready", so that the album counts them online.
    if (auto listed = list_proof_photos(*env.db, env.album_id)) {
      for (const auto& p : *listed)
        if (p.state == "zoom_queued")
          (void)set_proof_photo_state(*env.db, p.id, "ready", std::nullopt, std::nullopt, std::nullopt);
    }
  }
  throttle.notify(run.progress("done"), true);
  env.albums_changed();
}

}  // namespace marlun::app
