#pragma once
// The `thumb` and `preview` schemes: every thumbnail and preview the pages
// show. The handler only checks who asks and hands the request to a LIFO
// pool (newest first, the oldest waiting answered "superseded" when the
// queue is full); the pool's worker looks the item up and asks the cache.
// Every request is answered exactly once, always with an HTTP answer.
//
// Previews are for the photo the user is looking at (the viewer, quick look,
// compare, the item window): their decodes go in the large-decode gate's
// foreground lane and their jobs before the thumbnails'. A worker never waits
// at the gate: a request whose large decode cannot start at once takes a
// ticket and leaves its worker to the next request until the ticket is let in.

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/commands/schemes/scheme_answers.hpp"
#include "app/runtime/state.hpp"
#include "decode/io/large_decode_gate.hpp"
#include "decode/thumbs/image_cache.hpp"

namespace marlun::app {

class Application;
class LifoPool;

// One queued request. It keeps the session that was open when it was queued,
// and answers from it even after a library switch.
struct ImageJob {
  Application* app = nullptr;
  SchemeRequest request;
  SchemeResponder responder;
  SessionHandle session;
  bool is_preview = false;
  LifoPool* pool = nullptr;  // the one it runs on, which takes it back to wait for the gate
};

// The cache entry a request asks for.
struct ImageVariant {
  std::uint32_t size_class = 0;
  decode::CacheKind kind = decode::CacheKind::Thumbnail;
  bool from_large = false;  // else from `thumbs`
  friend bool operator==(const ImageVariant&, const ImageVariant&) = default;
};
// Thumbnails: 256 up to 256, 512 up to 512 (and when `s` is absent or not a
// number), 1024 above from `large`. Previews: 512..8192 from `large`, 2560
// when `s` is absent or not a number.
ImageVariant image_variant(bool is_preview, std::optional<std::uint32_t> size);

// The scheme handlers: 423 while the application is locked, 403 for pin,
// Pinterest and plugin windows, else queued.
void handle_thumb_request(Application& app, std::string_view webview_label, SchemeRequest request,
                          SchemeResponder responder);
void handle_preview_request(Application& app, std::string_view webview_label, SchemeRequest request,
                            SchemeResponder responder);

// 503 without AppState, 409 when `l` names another library than the open
// one; else the job goes to `view-net` when the item's file, as the session
// already knows it, lies on a network folder, and to `view` otherwise. No
// database or disk access here.
void queue_image_request(Application& app, SchemeRequest request, SchemeResponder responder, bool is_preview);

// The job on a pool worker; always answers, at once or, when its large
// decode must wait, once the gate lets it in. `admitted` is the ticket it
// waited for (its decodes may then wait, as it already had its turn).
void render_image_response(ImageJob job, bool superseded, decode::GateTicket* admitted = nullptr);

}  // namespace marlun::app
