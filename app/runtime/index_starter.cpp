#include "app/runtime/index_starter.hpp"

#include <memory>
#include <stop_token>

#include <fmt/format.h>

#include "app/runtime/application.hpp"
#include "core/base/diag.hpp"
#include "core/query/indexed_pages.hpp"
#include "core/query/item_index.hpp"
#include "platform/os/startup_trace.hpp"

namespace marlun::app {

namespace {

// The job holds the session only while it runs: a session that was switched
// away from ends with its last handle, never inside the index's own lock.
void spawn_build(Application& app, std::weak_ptr<LibrarySession> weak) {
  auto spawned = app.jobs().spawn("item-index", [&app, weak](std::stop_token stop) {
    SessionHandle session = weak.lock();
    if (!session) return;
    session->item_index_build_queued = false;
    if (stop.stop_requested() || !is_open_library(app, session)) return;
    if (auto built = session->item_index()->build(); !built) {
      diag::error("[item-index]", built.error().display());
      return;
    }
    platform::startup_mark("item index built");
    const ItemIndexStats st = session->item_index()->stats();
    diag::notice("[item-index]", fmt::format("{} rows in {:.0f} ms, {:.1f} MB", st.rows, st.build_ms,
                                             static_cast<double>(st.memory_bytes) / 1e6));
    // The lists open in the order of addition: its first page should not wait for the order's read.
    if (auto warmed = warm_item_order(*session->item_index(), OrderKey::dateAdded); !warmed)
      diag::warn("[item-index]", warmed.error().display());
  });
  if (!spawned) {
    if (SessionHandle session = weak.lock()) session->item_index_build_queued = false;
  }
}

}  // namespace

void start_item_index_build(Application& app, const SessionHandle& session) {
  ItemIndex* index = session->item_index();
  if (index == nullptr) return;
  std::weak_ptr<LibrarySession> weak = session;
  // Called under the index's lock: it only queues the job, and takes no handle of the session.
  // The index lives inside the session, so the flag outlives every call.
  std::atomic<bool>* queued = &session->item_index_build_queued;
  index->set_rebuild_request([&app, weak, queued] {
    if (queued->exchange(true)) return;
    spawn_build(app, weak);
  });
  if (session->item_index_build_queued.exchange(true)) return;
  spawn_build(app, weak);
}

}  // namespace marlun::app
