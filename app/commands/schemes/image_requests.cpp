/*
 * Carries a thumbnail or preview request from the asking window to a JPEG answer. Both handlers
 * share one path: window check, then queueing, which fixes the session and the pool in an
 * ImageJob. A pool worker renders the job, looking the item up and asking one of the two caches.
 * If a large decode cannot start, the job moves into a GateTurn with its ticket and later comes
 * back through the same render function. The responder travels inside the job, so whichever step
 * holds the job owes the answer.
 */
#include "app/commands/schemes/image_requests.hpp"
#include "app/commands/schemes/window_checks.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "app/commands/schemes/thumbnail_service.hpp"
#include "app/runtime/app_lock.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/lifo.hpp"
#include "core/database/folder_locks.hpp"

namespace marlun::app {

namespace {

constexpr std::uint32_t kThumbSmall = 256;
constexpr std::uint32_t kThumbMedium = 512;
constexpr std::uint32_t kThumbLarge = 1024;
constexpr std::uint32_t kPreviewSmallest = 512;
constexpr std::uint32_t kPreviewLargest = 8192;
constexpr std::uint32_t kPreviewDefault = 2560;

void handle_image_request(Application& app, std::string_view label, SchemeRequest request, SchemeResponder responder,
                          bool is_preview) {
  // A refused window is answered here, before a session is held or a job takes a place in the
  // queue.
  if (auto refusal = refuse_window(app, label)) return responder.answer(std::move(*refusal));
  queue_image_request(app, std::move(request), std::move(responder), is_preview);
}

// Only what is already in memory: the grid must not wait on the disk to queue.
LifoPool* choose_pool(AppState& state, const LibrarySession& session, const SchemeRequest& request) {
  // A bad id, or an item whose source is not in memory yet, falls through to the ordinary pool;
  // image_answer settles the 400 or 404 later.
  if (const auto id = request_item_id(request)) {
    if (const auto source = peek_item_source(session, *id); source && is_under_network_root(session, source->path))
      return state.view_net.get();
  }
  return state.view.get();
}

decode::DecodeLane lane_of(bool is_preview) {
  return is_preview ? decode::DecodeLane::Foreground : decode::DecodeLane::Background;
}

// A request whose large decode waits for its ticket, off the pool's workers.
class GateTurn final : public LifoPool::Waiting {
 public:
  GateTurn(decode::GateTicket ticket, ImageJob job) : ticket_(std::move(ticket)), job_(std::move(job)) {}
  bool ready() const override { return ticket_.admitted(); }
  void on_ready(std::function<void()> wake) override { ticket_.on_admitted(std::move(wake)); }
  // The ticket stays a member and is lent by pointer, so this object must live until the render
  // returns. A superseded turn comes this way too and is answered 503.
  void run(bool superseded) override { render_image_response(std::move(job_), superseded, &ticket_); }
  // Matches the priority the job was first queued with, so a preview keeps its rank over
  // thumbnails while it waits.
  LifoPool::Priority priority() const override {
    return job_.is_preview ? LifoPool::Priority::Foreground : LifoPool::Priority::Background;
  }

 private:
  decode::GateTicket ticket_;
  ImageJob job_;
};

// Runs on a worker, so the state is checked again. The item and its lock are read from the job's
// own session, while the caches are those of the application state. The lock check comes before
// the cache is asked, because a picture already cached must stay hidden too.
SchemeResponse image_answer(const ImageJob& job) {
  AppState* state = job.app->app_state();
  if (state == nullptr || !state->thumbs || !state->large) return text_response(503, kLibraryNotOpen);
  const auto id = request_item_id(job.request);
  if (!id) return text_response(400, "bad id");
  const auto source = cached_item_source(*job.session, *id);
  if (!source) return text_response(404, "unknown id");
  // A lock that cannot be checked keeps the picture hidden.
  const auto locked = is_item_in_locked_folder(job.session->db(), *id);
  if (!locked || *locked) return text_response(403, "folder locked");

  const ImageVariant variant = image_variant(job.is_preview, query_size(job.request));
  decode::ImageCache& cache = variant.from_large ? *state->large : *state->thumbs;
  const decode::CachedJpegRequest asked{source->path,       source->size, source->mtime_ms,
                                        variant.size_class, variant.kind, false};
  auto jpeg =
      decode::load_or_render_cached_jpeg(cache, asked, preview_renderer_of(job.app->services(), job.app->threads()));
  // Errors returned by the cache become 415; a busy gate arrives as an exception instead and
  // passes through to render_image_response.
  if (!jpeg) return text_response(415, jpeg.error().display());
  return jpeg_response(*jpeg, query_has_version(job.request));
}

}  // namespace

ImageVariant image_variant(bool is_preview, std::optional<std::uint32_t> size) {
  if (is_preview) {
    // A size of 100 becomes 512, 3000 stays 3000 and 9000 becomes 8192.
    const std::uint32_t side = size ? std::clamp(*size, kPreviewSmallest, kPreviewLargest) : kPreviewDefault;
    return {side, decode::CacheKind::Preview, true};
  }
  if (!size) return {kThumbMedium, decode::CacheKind::Thumbnail, false};
  // Rounds up to the next class: 300 gives 512 from `thumbs`, 513 gives 1024 from `large`.
  if (*size <= kThumbSmall) return {kThumbSmall, decode::CacheKind::Thumbnail, false};
  if (*size <= kThumbMedium) return {kThumbMedium, decode::CacheKind::Thumbnail, false};
  return {kThumbLarge, decode::CacheKind::Thumbnail, true};
}

void handle_thumb_request(Application& app, std::string_view webview_label, SchemeRequest request,
                          SchemeResponder responder) {
  handle_image_request(app, webview_label, std::move(request), std::move(responder), false);
}

void handle_preview_request(Application& app, std::string_view webview_label, SchemeRequest request,
                            SchemeResponder responder) {
  handle_image_request(app, webview_label, std::move(request), std::move(responder), true);
}

void queue_image_request(Application& app, SchemeRequest request, SchemeResponder responder, bool is_preview) {
  AppState* state = app.app_state();
  if (state == nullptr) return responder.answer(text_response(503, kLibraryNotOpen));
  SessionHandle session = state->session();
  // Byte for byte; a URL without `l` is never refused here.
  if (const auto key = query_library_key(request); key && *key != session->key())
    return responder.answer(text_response(409, kLibrarySwitched));
  LifoPool* pool = choose_pool(*state, *session, request);
  if (pool == nullptr) return responder.answer(text_response(503, kLibraryNotOpen));
  const auto priority = is_preview ? LifoPool::Priority::Foreground : LifoPool::Priority::Background;
  // The job records its own pool so that it can be put back there. The closure is mutable because
  // running it moves the job out, which makes it good for one run only.
  pool->submit([job = ImageJob{&app, std::move(request), std::move(responder), std::move(session), is_preview, pool}](
                   bool superseded) mutable { render_image_response(std::move(job), superseded); },
               priority);
}

void render_image_response(ImageJob job, bool superseded, decode::GateTicket* admitted) {
  SchemeResponse answer;
  try {
    if (superseded) {
      answer = text_response(503, "superseded");
    } else {
      // The turn spans the whole of image_answer, and on a throw it is destroyed before the catch
      // blocks run.
      const decode::DecodeTurn turn(lane_of(job.is_preview), admitted != nullptr, admitted);
      // The job is only lent here, so it is still whole if LargeDecodeBusy has to queue it again.
      answer = image_answer(job);
    }
  } catch (const decode::LargeDecodeBusy& busy) {
    // Back on the pool with a place in the gate's line; the worker goes on
    // with the next request.
    LifoPool* pool = job.pool;
    // The pool pointer is read out beforehand because this expression moves the job away.
    // Returning without an answer is right here: the responder has gone along inside the GateTurn.
    pool->submit_waiting(std::make_unique<GateTurn>(busy.gate->line_up(busy.bytes, busy.lane), std::move(job)));
    return;
  } catch (...) {
    answer = text_response(500, "decoder panic");
  }
  // Placed after the try block so that the 503 and 500 answers of a preview get the same treatment
  // as a picture.
  if (job.is_preview) allow_app_reader(answer, job.request);
  job.responder.answer(std::move(answer));
}

}  // namespace marlun::app
