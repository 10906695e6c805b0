/*
 * Gives item commands their session and index, and carries out the work that follows an edit.
 * Edited ids go into a queue on the session; whoever finds it idle starts one job, which writes
 * sidecars chunk by chunk and tells the pages about waiting folders and conflicts. A failed chunk
 * leads to a delayed retry that asks the library what is still pending and queues that. The queue
 * is touched only inside its `with`, while sidecar writes and events happen outside it. The
 * registry of item windows is separate and has its own mutex.
 */
#include "app/commands/items/item_frame.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <span>

#include <fmt/format.h>

#include "app/commands/items/item_services.hpp"
#include "core/base/diag.hpp"
#include "core/query/item_index.hpp"
#include "core/text/text_fold.hpp"
#include "core/text/text_util.hpp"
#include "core/xmp/sidecar_journal.hpp"
#include "core/xmp/xmp_settings.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

CommandResult<SessionHandle> item_session(CallContext& ctx) {
  // The state itself is not used; TRY returns its error before the session is asked for.
  TRY(ctx.state());
  return ctx.session();
}

ItemIndex* index_for_lists(const LibrarySession& session) {
  constexpr std::chrono::milliseconds kBuildWait{2000};
  ItemIndex* index = session.item_index();
  // The result of the wait is not looked at, so after two seconds a caller may get an index that
  // is still being built. It gets null when the session has none.
  if (index != nullptr) index->wait_ready(kBuildWait);
  return index;
}

namespace {

// The text after the last dot of the name; none for "x", ".x" and "..".
std::string extension_of(const fs::path& file) {
  const std::string name = file.filename().string();
  if (name == "..") return {};
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  auto ext = utf8_text_or_none(std::string_view(name).substr(dot + 1));
  // A name that is not valid UTF-8 counts as having no extension.
  if (!ext) return {};
  return lowercase_text(*ext);
}

}  // namespace

// Judges by the name alone and never opens the file; case does not matter, as the extension
// arrives in lower case.
bool is_audio_or_font_path(const fs::path& file) {
  static constexpr std::string_view kKinds[] = {"mp3", "wav", "aac", "m4a",  "flac",
                                                "ttf", "otf", "ttc", "woff", "woff2"};
  const std::string ext = extension_of(file);
  for (auto e : kKinds)
    if (e == ext) return true;
  return false;
}

// "Abc" and "X5" give "Abc X5", while "Abc" and "Abc 5" give "Abc 5", so the first part is not
// repeated. The prefix test minds case and ignores word ends. Without a second part the result is
// none, even when the first is there.
std::optional<std::string> join_with_space_unless_prefixed(const std::optional<std::string>& first,
                                                           const std::optional<std::string>& second) {
  if (!second) return std::nullopt;
  if (!first) return second;
  if (second->starts_with(*first)) return second;
  return *first + " " + *second;
}

// ---- Background work of edits ----

namespace {

constexpr std::size_t kXmpChunk = 500;

void log_xmp_failure(std::string_view text) { diag::warn("[xmp]", fmt::format("write: {}", text)); }

// One chunk, under the switch as it is now: a change of the switch reaches
// the next chunk of a long write-back. False when a sidecar or the whole
// call failed, so that what waits is tried again later; the folders whose
// sidecars wait go to `waiting`; `read_back` counts the sidecars another
// program saved, whose changes came into the library first.
bool write_xmp_chunk(XmpServices* writer, LibraryDb& db, std::span<const std::int64_t> ids,
                     std::vector<XmpFolderWait>* waiting = nullptr, std::uint64_t* read_back = nullptr,
                     std::vector<XmpConflict>* conflicts = nullptr) {
  auto settings = load_xmp_settings(db);
  if (!settings) {
    log_xmp_failure(settings.error().display());
    // True here, and for a missing writer below, means that this chunk asks for no retry.
    return true;
  }
  if (!settings->write) return true;
  if (writer == nullptr) {
    log_xmp_failure(not_available_yet("XMP sidecar writer"));
    return true;
  }
  auto w = writer->write_item_xmp_sidecars(db, ids);
  if (!w) {
    log_xmp_failure(w.error().display());
    return false;
  }
  // Filled before the failure count is tested, so a chunk that failed in part still reports its
  // folders and conflicts. When the whole call fails they stay as the caller set them.
  if (waiting) *waiting = std::move(w->waiting);
  if (read_back) *read_back = w->read_back;
  if (conflicts) *conflicts = std::move(w->conflicts);
  if (w->failed == 0) return true;
  log_xmp_failure(fmt::format("{} of the sidecars of {} items not written", w->failed, ids.size()));
  return false;
}

// The pages hear of each folder whose sidecars wait for a later try, again
// when its reason changes, and once more when the library asks for none of
// its sidecars any more.
void tell_xmp_folders(Application& app, const SessionHandle& session, const std::vector<XmpFolderWait>& failed) {
  using Queue = LibrarySession::XmpWriteQueue;
  std::vector<XmpWriteWaiting> told;
  const bool others = session->xmp_write_queue.with([&](Queue& q) {
    for (const XmpFolderWait& f : failed) {
      auto [at, fresh] = q.told.try_emplace(f.folder_id);
      // A folder already told with the same reason is not told again.
      if (!fresh && at->second.reason == f.reason) continue;
      at->second = Queue::FolderWait{f.folder, f.reason};
      told.push_back(XmpWriteWaiting{f.folder_id, f.folder, f.reason, true});
    }
    // Every folder in `failed` is in `told` by now, so a larger `told` holds some from earlier
    // that may have finished.
    return q.told.size() > failed.size();
  });
  if (others) {
    // Asked between the two `with` calls, so that the queue is not held during a database read.
    auto asked = list_xmp_pending_folders(session->db());
    if (!asked) log_xmp_failure(asked.error().display());
    session->xmp_write_queue.with([&](Queue& q) {
      // Without an answer nothing is removed, since a folder might still be waiting.
      if (!asked) return;
      std::erase_if(q.told, [&](const auto& entry) {
        const auto& [id, wait] = entry;
        const bool waits = std::ranges::any_of(*asked, [id](const auto& f) { return f.first == id; }) ||
                           std::ranges::any_of(failed, [id](const XmpFolderWait& f) { return f.folder_id == id; });
        if (waits) return false;
        told.push_back(XmpWriteWaiting{id, wait.folder, {}, false});
        return true;
      });
    });
  }
  for (const XmpWriteWaiting& w : told) (void)emit<ItemEvents, "xmp-write-waiting">(app, w);
}

// Declared ahead because the calls form a circle: a drain schedules a retry, and the retry queues
// ids that start another drain.
void schedule_xmp_retry(Application& app, const SessionHandle& session);

// Takes chunks off the session's queue until it is empty. The queue is
// finished even when the application ends meanwhile: the edits are already
// stored, and their sidecars would otherwise stay behind the library.
void drain_xmp_write_queue(Application& app, XmpServices* writer, const SessionHandle& session) {
  std::vector<std::int64_t> chunk;
  bool all_written = true;
  for (;;) {
    const bool more = session->xmp_write_queue.with([&](LibrarySession::XmpWriteQueue& q) {
      if (q.ids.empty()) {
        // Finding the queue empty and clearing `running` must happen in the same `with`. Between
        // two separate steps an edit could add ids, see `running` still set and start no job, and
        // its ids would be left lying.
        q.running = false;
        // The pause goes back to its first length only after a drain in which no chunk failed.
        if (all_written) q.next_retry = q.first_retry;
        return false;
      }
      const std::size_t n = std::min(kXmpChunk, q.ids.size());
      chunk.assign(q.ids.begin(), q.ids.begin() + static_cast<std::ptrdiff_t>(n));
      // Ids leave the queue before they are written and a failed chunk is not put back; the retry
      // finds them again through the library's pending list.
      q.ids.erase(q.ids.begin(), q.ids.begin() + static_cast<std::ptrdiff_t>(n));
      return true;
    });
    if (!more) break;
    std::vector<XmpFolderWait> waiting;
    std::uint64_t read_back = 0;
    std::vector<XmpConflict> conflicts;
    if (!write_xmp_chunk(writer, session->db(), chunk, &waiting, &read_back, &conflicts)) all_written = false;
    tell_xmp_folders(app, session, waiting);
    if (read_back > 0) emit_library_changed(app, session);
    tell_xmp_conflicts(app, std::move(conflicts));
  }
  if (!all_written) schedule_xmp_retry(app, session);
}

// Queues ids without asking for them again in the library (they already are).
void queue_xmp_write_back(Application& app, const SessionHandle& session, std::span<const std::int64_t> ids) {
  if (ids.empty()) return;
  // Whoever turns `running` from false to true must see that the queue is drained. Others only add
  // their ids, which the running drain picks up.
  const bool start = session->xmp_write_queue.with([&](LibrarySession::XmpWriteQueue& q) {
    q.ids.insert(q.ids.end(), ids.begin(), ids.end());
    if (q.running) return false;
    q.running = true;
    return true;
  });
  if (!start) return;
  std::shared_ptr<XmpServices> writer = app.services().xmp;
  // The job holds its own copies of the writer and the session handle, but only a reference to
  // `app`.
  auto spawned = app.jobs().spawn(
      "xmp-write", [&app, writer, session](std::stop_token) { drain_xmp_write_queue(app, writer.get(), session); });
  if (spawned) return;
  // No job: the caller writes the queue itself rather than lose the edit's sidecars.
  log_xmp_failure(fmt::format("job not started ({}); writing in the caller", spawned.error()));
  // `running` is still set from above; this drain clears it at its end, as the job would have
  // done.
  drain_xmp_write_queue(app, writer.get(), session);
}

void schedule_xmp_retry(Application& app, const SessionHandle& session) {
  std::chrono::milliseconds pause{};
  const bool start = session->xmp_write_queue.with([&](LibrarySession::XmpWriteQueue& q) {
    if (q.retry_waiting) return false;
    q.retry_waiting = true;
    pause = q.next_retry;
    // Each retry doubles the next pause up to the limit: with a first pause of 10 s and a limit of
    // 30 s, the pauses would be 10, 20, 30 and 30 s.
    q.next_retry = std::min(q.next_retry * 2, q.longest_retry);
    return true;
  });
  if (!start) return;
  log_xmp_failure(fmt::format("trying again in {} s", std::chrono::ceil<std::chrono::seconds>(pause).count()));
  auto spawned = app.jobs().spawn("xmp-retry", [&app, session, pause](std::stop_token stop) {
    const bool waited = sleep_unless_stopped(stop, pause);
    // Cleared before the resume below, and also when the wait was cut short. Were it still set, a
    // drain that fails again could not schedule its own retry.
    session->xmp_write_queue.with([](LibrarySession::XmpWriteQueue& q) { q.retry_waiting = false; });
    // A library no longer open keeps what waits for its next opening.
    if (waited && is_open_library(app, session)) resume_xmp_write_back(app, session);
  });
  if (!spawned) {
    // With no job to clear the flag, leaving it set would block every later retry of this session.
    session->xmp_write_queue.with([](LibrarySession::XmpWriteQueue& q) { q.retry_waiting = false; });
    log_xmp_failure(fmt::format("no later try ({})", spawned.error()));
  }
}

}  // namespace

// Writes straight from the caller's list, without the queue, retries or events; failures are only
// logged. A stop takes effect between chunks: 1200 ids go as 500, 500 and 200, and a stop during
// the first leaves 700 unwritten.
void run_xmp_write_back(XmpServices* writer, const SessionHandle& session, const std::vector<std::int64_t>& ids,
                        std::stop_token stop) {
  auto settings = load_xmp_settings(session->db());
  if (!settings || !settings->write) return;
  for (std::size_t start = 0; start < ids.size() && !stop.stop_requested(); start += kXmpChunk) {
    const std::size_t len = std::min(kXmpChunk, ids.size() - start);
    write_xmp_chunk(writer, session->db(), std::span(ids).subspan(start, len));
  }
}

void tell_xmp_conflicts(Application& app, std::vector<XmpConflict> conflicts) {
  if (conflicts.empty()) return;
  XmpConflictsTold told;
  // Taken before the list is cut, so pages can show the full number beside a shortened list.
  told.total = conflicts.size();
  if (conflicts.size() > kXmpConflictsListed) conflicts.resize(kXmpConflictsListed);
  told.conflicts = std::move(conflicts);
  (void)emit<ItemEvents, "xmp-conflicts">(app, told);
}

void start_xmp_write_back(Application& app, SessionHandle session, std::vector<std::int64_t> ids) {
  if (ids.empty()) return;
  queue_xmp_write_back(app, session, ids);
}

void resume_xmp_write_back(Application& app, const SessionHandle& session) {
  auto settings = load_xmp_settings(session->db());
  if (!settings || !settings->write) return;
  auto waiting = list_xmp_pending(session->db());
  if (!waiting) {
    log_xmp_failure(waiting.error().display());
    return;
  }
  // Pages told of a folder before the library was opened again hear when its sidecars are written.
  if (!waiting->empty()) {
    if (auto folders = list_xmp_pending_folders(session->db())) {
      session->xmp_write_queue.with([&](LibrarySession::XmpWriteQueue& q) {
        // Done before queueing, as the drain compares against `told`. Entries already there keep
        // their reason; new ones get an empty reason, so a folder that fails with a real one is
        // told again.
        for (auto& [id, path] : *folders) q.told.try_emplace(id, LibrarySession::XmpWriteQueue::FolderWait{path, {}});
      });
    }
  }
  queue_xmp_write_back(app, session, *waiting);
}

void start_proof_stars_sync(Application& app, SessionHandle session, std::vector<std::int64_t> ids) {
  if (ids.empty()) return;
  // Without the proof subsystem there are no published albums to update.
  if (auto& sync = app.services().proof_stars) sync->spawn_proof_stars_sync(app, std::move(session), std::move(ids));
}

// ---- Item windows ----

std::string ItemWindows::next_label() { return fmt::format("item-{}", opened_.fetch_add(1) + 1); }

void ItemWindows::insert(std::string label, ItemWindowEntry entry) {
  std::lock_guard lock(entries_->mutex);
  // A label already present gets the new entry in place of the old.
  entries_->by_label.insert_or_assign(std::move(label), std::move(entry));
}

void ItemWindows::remove(std::string_view label) {
  std::lock_guard lock(entries_->mutex);
  if (auto it = entries_->by_label.find(label); it != entries_->by_label.end()) entries_->by_label.erase(it);
}

std::optional<ItemWindowEntry> ItemWindows::find(std::string_view label) const {
  std::lock_guard lock(entries_->mutex);
  auto it = entries_->by_label.find(label);
  if (it == entries_->by_label.end()) return std::nullopt;
  // Returned as a copy, which stays good after the lock is released and the entry is removed.
  return it->second;
}

std::size_t ItemWindows::size() const {
  std::lock_guard lock(entries_->mutex);
  return entries_->by_label.size();
}

std::function<void()> ItemWindows::forget_when_destroyed(std::string label) {
  // The callback may run after the registry is gone, so it holds the entries weakly and then does
  // nothing. Once locked, `entries` is declared before `lock` and so outlives it, which keeps the
  // mutex alive until it is released.
  return [weak = std::weak_ptr<Entries>(entries_), label = std::move(label)] {
    auto entries = weak.lock();
    if (!entries) return;
    std::lock_guard lock(entries->mutex);
    entries->by_label.erase(label);
  };
}

CommandResult<ItemWindowEntry> item_window_info_for(Application& app, std::string_view label) {
  const ItemWindows* windows = app.states().try_get<ItemWindows>();
  std::optional<ItemWindowEntry> entry = windows ? windows->find(label) : std::nullopt;
  // No registry and an unknown label give the same refusal.
  if (!entry) return refuse(std::string(kNoItemWindowText));
  return std::move(*entry);
}

Answer item_window_info_answer(Application& app, std::string_view label) {
  auto entry = item_window_info_for(app, label);
  if (!entry) return std::unexpected(std::move(entry.error().value));
  return json::to_json(*entry);
}

}  // namespace marlun::app
