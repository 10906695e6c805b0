/*
 * Turns file changes in a watched folder into library items, once the files have stopped changing.
 * The watcher's callback puts changes into a ChangeQueue; the import thread takes them out, keeps
 * the paths in an ImportSettler, and registers whatever has settled as one batch. The settler
 * belongs to that thread alone, so it needs no lock, while the queue and the stop flag are shared
 * with the handle in the session's slot. Dropping the handle ends the thread, which holds the
 * session only weakly and checks that the library is still open before each batch.
 */
#include "app/commands/scanning/auto_import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/commands/items/item_services.hpp"
#include "app/commands/scanning/folder_starters.hpp"
#include "app/commands/scanning/folder_watcher.hpp"
#include "app/commands/scanning/scanning_events.hpp"
#include "app/commands/scanning/scanning_services.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/events.hpp"
#include "app/runtime/library_hooks.hpp"
#include "core/base/diag.hpp"
#include "core/database/backfill.hpp"
#include "core/database/folders.hpp"
#include "core/database/items.hpp"
#include "core/json/codec.hpp"
#include "core/scan/auto_import_settings.hpp"
#include "core/scan/register_file.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

// ---- Probing and collecting ----

ImportProbe probe_import_file(const fs::path& path) {
  struct stat st {};
  // Tested before the open, so that devices, sockets and pipes are normally turned away without
  // being opened.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  // Non-blocking and without becoming a controlling terminal: the open only
  // asks whether the file can be read, nothing is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // Only a path that no longer exists is gone. Other errors, such as a missing read permission,
    // may pass, so the file stays pending and is probed again.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return ImportProbe{ImportProbe::Kind::Busy, 0, std::nullopt};
  }
  // The open file's own facts: the path may have been replaced since stat.
  struct stat opened {};
  const bool ok = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
  ::close(fd);
  if (!ok) return {};
  const std::int64_t mtime_ns = static_cast<std::int64_t>(opened.st_mtim.tv_sec) * 1'000'000'000 +
                                static_cast<std::int64_t>(opened.st_mtim.tv_nsec);
  return ImportProbe{ImportProbe::Kind::Ready, static_cast<std::uint64_t>(opened.st_size), mtime_ns};
}

namespace {

bool is_hidden_or_backup_name(const std::string& name) {
  return !name.empty() && (name.front() == '~' || name.front() == '.' || name.back() == '~');
}

}  // namespace

bool is_import_file_name(const std::string& name) {
  if (is_hidden_or_backup_name(name)) return false;
  // The dot is searched from the second character on: "a.jpg" passes, "README" does not.
  return name.size() > 1 && name.find('.', 1) != std::string::npos;
}

std::vector<fs::path> walk_import_dir(const fs::path& root, const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return out;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) {
      // An entry that vanished or cannot be read: go on with the next one.
      ec.clear();
      continue;
    }
    const fs::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    std::error_code type_ec;
    // Looks at the entry itself rather than a link's target, so a link to a photo is not taken for
    // a regular file.
    const fs::file_status status = entry.symlink_status(type_ec);
    if (type_ec) continue;
    if (!name.empty() && name.front() == '.') {
      // Skipping a hidden folder's own entry is not enough; without this the walk would still
      // descend into it.
      if (fs::is_directory(status)) it.disable_recursion_pending();
      continue;
    }
    if (!fs::is_regular_file(status)) continue;  // folders are walked, links never followed
    if (is_hidden_or_backup_name(name)) continue;
    if (!is_candidate_media_path(root, entry.path())) continue;
    out.push_back(entry.path());
  }
  return out;
}

// Repeated change events for one file do not restart its settling; only a difference seen by the
// probe does.
void ImportSettler::add(const fs::path& path) { pending_.try_emplace(path); }

void ImportSettler::remove(const fs::path& path) { pending_.erase(path); }

bool ImportSettler::is_observed(const fs::path& path) const {
  auto it = pending_.find(path);
  return it != pending_.end() && it->second.has_value();
}

// A file needs at least two equal probes to leave. Seen first at 0 ms and unchanged, it is
// released by the first probe at or after 800 ms; if its size differs at 600 ms, the wait starts
// over and ends at 1400 ms at the earliest. Busy and changed files stay pending, vanished ones are
// dropped.
std::vector<fs::path> ImportSettler::settle(TimePoint now, const Probe& probe) {
  using std::chrono::duration_cast;
  using std::chrono::seconds;
  // Ages from a clock that went backwards count as zero.
  auto age_of = [now](TimePoint then) { return now > then ? now - then : TimePoint::duration::zero(); };

  // Done before the probing, so an entry that has just expired no longer holds a file back. Ages
  // are cut to whole seconds: 59.9 s counts as 59 and the entry stays.
  std::erase_if(recent_,
                [&](const auto& entry) { return duration_cast<seconds>(age_of(entry.second.at)) >= kImportRecentAge; });

  std::vector<fs::path> ready;
  for (auto it = pending_.begin(); it != pending_.end();) {
    const ImportProbe seen = probe(it->first);
    if (seen.kind == ImportProbe::Kind::Gone) {
      it = pending_.erase(it);
      continue;
    }
    if (seen.kind == ImportProbe::Kind::Busy) {
      // Forgetting the observation makes the full settling time run again once the file can be
      // read.
      it->second.reset();
      ++it;
      continue;
    }
    std::optional<Observation>& last = it->second;
    if (!last || last->size != seen.size || last->mtime_ns != seen.mtime_ns) {
      // The age counts from the first probe that saw this size and time, not from the file's own
      // modification time, so an old file copied in with its date kept also has to settle.
      last = Observation{now, seen.size, seen.mtime_ns};
      ++it;
      continue;
    }
    const auto age = age_of(last->at);
    // Tested before the settling time, because an empty file holds still too and would otherwise
    // be released.
    if (seen.size == 0) {
      // Nothing was ever written: never imported, given up after a while.
      if (duration_cast<seconds>(age) >= kImportEmptyGiveUp)
        it = pending_.erase(it);
      else
        ++it;
      continue;
    }
    if (age < kImportSettleTime) {
      ++it;
      continue;
    }
    // Late events for a file already released would bring it back here. With the same size and
    // modification time it just leaves the pending set; a rewritten file differs and is released
    // again.
    auto recent = recent_.find(it->first);
    const bool handed_over =
        recent != recent_.end() && recent->second.size == seen.size && recent->second.mtime_ns == seen.mtime_ns;
    if (!handed_over) {
      recent_.insert_or_assign(it->first, Released{seen.size, seen.mtime_ns, now});
      ready.push_back(it->first);
    }
    it = pending_.erase(it);
  }
  // The map already iterates in path order; kept explicit for the batch's sake.
  std::stable_sort(ready.begin(), ready.end());
  return ready;
}

void collect_import_paths(const fs::path& root, ImportSettler& pending, const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  // Links are refused here as in the walk, and a path that vanished since its event is simply
  // ignored.
  if (ec || !fs::exists(status) || fs::is_symlink(status)) return;
  if (fs::is_directory(status)) {
    for (const fs::path& file : walk_import_dir(root, path)) pending.add(file);
    return;
  }
  if (!is_import_file_name(path.filename().string())) return;
  pending.add(path);
}

void apply_import_change(const fs::path& root, ImportSettler& pending, const WatchChange& change) {
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, WatchChange::Created> || std::is_same_v<C, WatchChange::Modified>) {
          collect_import_paths(root, pending, c.path);
        } else if constexpr (std::is_same_v<C, WatchChange::Removed>) {
          // Removes this exact path only. Files pending below a removed folder drop out at their
          // next probe, which finds them gone.
          pending.remove(c.path);
        } else if constexpr (std::is_same_v<C, WatchChange::NameChanged>) {
          // The new name starts without an observation, so a download renamed from "a.part" to
          // "a.jpg" settles afresh under its final name.
          pending.remove(c.from);
          collect_import_paths(root, pending, c.to);
        }
      },
      change.value);
}

// ---- The watcher's thread ----

namespace {

// The watcher's changes on their way to the import thread.
class ChangeQueue {
 public:
  void send(std::vector<WatchChange> changes) {
    if (changes.empty()) return;
    std::lock_guard lock(mutex_);
    // A watcher callback that arrives after the close is dropped, since nobody will read the queue
    // again.
    if (closed_) return;
    for (WatchChange& c : changes) queue_.push_back(std::move(c));
    wake_.notify_all();
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    wake_.notify_all();
  }
  // Everything queued, after waiting at most `limit` for the first change;
  // none once closed.
  std::optional<std::vector<WatchChange>> receive(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, limit, [&] { return !queue_.empty() || closed_; });
    if (closed_) return std::nullopt;
    std::vector<WatchChange> out(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<WatchChange> queue_;
  bool closed_ = false;
};

// The session's slot holds this; dropping it stops the thread at its next turn.
class AutoImportHandle final : public WatcherHandle {
 public:
  AutoImportHandle(std::unique_ptr<WatcherHandle> watcher, std::shared_ptr<ChangeQueue> queue, fs::path folder,
                   std::shared_ptr<std::atomic<bool>> stop)
      : watcher_(std::move(watcher)), queue_(std::move(queue)), folder_(std::move(folder)), stop_(std::move(stop)) {}
  ~AutoImportHandle() override {
    // The flag is set first, so that the thread sees it whenever it wakes. The watcher goes next
    // to end its events, and closing the queue last cuts the thread's wait short. The thread is
    // not joined here, so it may still be finishing a batch.
    stop_->store(true);
    watcher_.reset();
    queue_->close();
  }

 private:
  std::unique_ptr<WatcherHandle> watcher_;
  std::shared_ptr<ChangeQueue> queue_;
  fs::path folder_;
  // Shared, like the queue, because the thread can outlive this handle.
  std::shared_ptr<std::atomic<bool>> stop_;
};

// Only fills gaps: rows that already have a width are left alone, and a zero width or height from
// the reader is not stored. Errors are passed over, since the items are already registered.
void read_missing_dimensions(Application& app, LibraryDb& db, const std::vector<ItemRow>& rows) {
  const std::shared_ptr<MediaReaders> readers = app.services().media_readers;
  if (!readers) return;
  for (const ItemRow& row : rows) {
    if (row.width) continue;
    std::expected<MediaMeta, std::string> meta = std::unexpected(std::string());
    try {
      meta = readers->read_media_meta(row.path);
    } catch (...) {
      continue;  // a reader that breaks costs this item its dimensions only
    }
    if (!meta || meta->width == 0 || meta->height == 0) continue;
    (void)set_item_dimensions(db, row.id, meta->width, meta->height);
  }
}

void import_batch(Application& app, const SessionHandle& lib, const std::vector<fs::path>& paths) {
  const Services::Clock& clock = app.services().clock;
  const auto t0 = clock();
  const RegisterOne register_one = file_registrar(app.services());
  const std::vector<std::int64_t> ids = register_file_paths(lib->db(), paths, register_one);
  // No ids means there is nothing to announce, so a batch without a result stays silent.
  if (ids.empty()) return;

  std::vector<ItemRow> rows;
  rows.reserve(ids.size());
  for (std::int64_t id : ids) {
    auto row = get_item_row(lib->db(), id);
    // A row that cannot be read back misses the caching and the dimensions, but its id is still
    // part of the announcement.
    if (row && *row) rows.push_back(std::move(**row));
  }
  cache_item_sources(*lib, rows);
  read_missing_dimensions(app, lib->db(), rows);

  const auto t1 = clock();
  // The comparison keeps a clock that stood still or ran backwards from turning into a huge
  // unsigned number.
  const std::uint64_t import_ms =
      t1 > t0 ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count()) : 0;
  auto settings = load_auto_import_settings(lib->db());
  // Unreadable settings fall back to notifying.
  const bool notify = settings ? settings->notify : true;
  diag::notice("[auto-import]", fmt::format("+{} item(s) in {} ms", ids.size(), import_ms));
  emit_library_changed(app, lib);
  // Checked again because the user may have switched libraries while the batch ran.
  if (is_open_library(app, lib))
    (void)emit<ScanningEvents, "auto-import-added">(app, {ids.size(), ids, notify, import_ms});
}

// Everything the thread needs, held by value or shared ownership, except the application, which
// must outlive the thread.
struct LoopContext {
  Application* app;
  std::weak_ptr<LibrarySession> library;  // never keeps a closed library alive
  std::shared_ptr<ChangeQueue> queue;
  fs::path root;
  std::shared_ptr<std::atomic<bool>> stop;
};

void run_auto_import_loop(const LoopContext& ctx, const std::stop_token& token) {
  // The application going away ends the wait as the handle going does.
  std::stop_callback closing(token, [&ctx] { ctx.queue->close(); });
  Application& app = *ctx.app;
  ImportSettler pending;
  for (;;) {
    if (ctx.stop->load()) return;
    // The short wait keeps the probes coming while files settle, even when no new events arrive.
    // With nothing pending the thread can sleep longer.
    auto changes = ctx.queue->receive(pending.empty() ? kImportWaitIdle : kImportWaitSettling);
    if (!changes) return;
    for (const WatchChange& change : *changes) apply_import_change(ctx.root, pending, change);
    if (pending.empty()) continue;

    std::vector<fs::path> ready = pending.settle(app.services().clock(), probe_import_file);
    if (ready.empty() || ctx.stop->load()) continue;
    // The locked handle keeps the session alive for the whole batch, and is let go at the end of
    // the turn.
    SessionHandle lib = ctx.library.lock();
    // The settled files have already left the pending set, so they are dropped here, not kept for
    // a later turn.
    if (!lib || !is_open_library(app, lib)) continue;  // nothing goes into a library that is not open
    try {
      import_batch(app, lib, ready);
    } catch (...) {
      // The batch is lost, the thread is not.
      diag::emit(diag::Level::Error, "auto-import: handler panicked");
    }
  }
}

std::string folder_error(const std::string& folder, const std::string& text) { return folder + ": " + text; }

}  // namespace

// Success does not imply a running watcher: a closing application, a disabled setting or no chosen
// folder also return without an error and leave the slot empty.
std::expected<void, std::string> start_auto_import_watcher(Application& app, const SessionHandle& session) {
  if (!session) return std::unexpected(std::string(kLibraryNotOpen));
  // Held from the first step to the last, so two starts never make two watchers,
  // and none starts after the application's end has stopped them.
  return session->auto_import.with([&](std::unique_ptr<WatcherHandle>& slot) -> std::expected<void, std::string> {
    // The old watcher goes before the settings are read, so switching the feature off, or failing
    // in a later step, leaves none running on the old folder.
    slot.reset();
    if (app.closing()) return {};

    auto settings = load_auto_import_settings(session->db());
    if (!settings) return std::unexpected(settings.error().display());
    if (!settings->enabled || !settings->folder) return {};
    const std::string& folder = *settings->folder;

    auto found = find_library_folder_for_dir(session->db(), volumes_of(app), folder);
    if (!found) return std::unexpected(folder_error(folder, found.error().display()));
    if (found->second) {
      emit_library_changed(app, session);
      watch_and_scan_folder(app, session, found->first);
    }
    // The thread gets this weak reference; a strong one would keep the session, and with it the
    // slot and the handle that stops the thread, alive.
    std::weak_ptr<LibrarySession> weak = session;

    auto canonical = canonicalize_plain_path(folder);
    if (!canonical) return std::unexpected(folder_error(folder, canonical.error().display()));
    // The watcher and the candidate test in the folder walk both use this resolved path, so they
    // agree on what lies below the root.
    const fs::path root = std::move(*canonical);
    std::error_code ec;
    if (!fs::is_directory(root, ec) || ec)
      return std::unexpected(
          folder_error(folder, CoreError::invalid_argument("not a directory: " + root.string()).display()));

    // Owned jointly by the watcher's callback, the handle and the thread, so whichever ends last
    // releases it.
    auto queue = std::make_shared<ChangeQueue>();
    WatchChanges on_changes = [queue](std::vector<WatchChange> changes) { queue->send(std::move(changes)); };
    const auto& open_watcher = app.services().scanning.open_folder_watcher;
    // An opener supplied through the services takes precedence; the built-in one is used when none
    // is set.
    auto watcher = open_watcher ? open_watcher(app.threads(), root, std::move(on_changes))
                                : open_media_folder_watcher(app.threads(), root, std::move(on_changes));
    if (!watcher) return std::unexpected(folder_error(folder, watcher.error().display()));

    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto handle = std::make_unique<AutoImportHandle>(std::move(*watcher), queue, root, stop);
    LoopContext loop{&app, std::move(weak), queue, root, stop};
    auto spawned = app.jobs().spawn(
        "auto-import", [loop = std::move(loop)](std::stop_token token) { run_auto_import_loop(loop, token); });
    // Returning here destroys the local handle, which closes the watcher and the queue again.
    if (!spawned) return std::unexpected(folder_error(folder, "io: " + spawned.error()));

    diag::notice("[auto-import]", fmt::format("watching {}", root.string()));
    // Filled only after the thread has started, so a handle in the slot means that both the
    // watcher and its thread were set up.
    slot = std::move(handle);
    return {};
  });
}

}  // namespace marlun::app
