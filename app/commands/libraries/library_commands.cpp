/*
 * Creates, lists, opens, switches and deletes the registered libraries, and checks an opened one
 * for damage. Changes to the registry run under a lock, either AppState's registry_lock or, before
 * any library could be opened, the mutex of LibraryNotOpened. A switch opens the new library,
 * swaps the session, announces it, and leaves the check, watchers, scans and resumed work to a
 * background job. Damage found later is kept on the session and sent as an event. The command
 * table at the end gathers these commands with those of the neighbouring headers.
 */
#include "app/commands/libraries/library_commands.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "app/commands/items/item_frame.hpp"
#include "app/commands/items/item_services.hpp"
#include "app/commands/libraries/copy_import.hpp"
#include "app/commands/libraries/drop_import.hpp"
#include "app/commands/libraries/folder_commands.hpp"
#include "app/commands/libraries/library_events.hpp"
#include "app/commands/libraries/merge_commands.hpp"
#include "app/commands/libraries/quick_access_commands.hpp"
#include "app/commands/scanning/auto_import.hpp"
#include "app/commands/scanning/folder_starters.hpp"
#include "app/runtime/drive_finals.hpp"
#include "app/runtime/events.hpp"
#include "app/runtime/index_starter.hpp"
#include "app/runtime/library_registry.hpp"
#include "core/base/diag.hpp"
#include "core/database/folders.hpp"
#include "core/database/library_check.hpp"
#include "core/hashes/quick_hash.hpp"
#include "core/paths/paths.hpp"
#include "core/text/text_util.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNoTrash = "no trash on this desktop";

// The library file and its side files that exist now.
std::vector<fs::path> existing_library_files(const fs::path& library) {
  std::vector<fs::path> out;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::path file = library;
    // Appends to the name without a separator, so photos.db gives photos.db-wal and photos.db-shm,
    // the names SQLite uses for its side files.
    file += suffix;
    std::error_code ec;
    // Looks at the entry itself, so a link whose target is gone still counts as a file to be
    // moved.
    const auto st = fs::symlink_status(file, ec);
    if (!ec && fs::exists(st)) out.push_back(std::move(file));
  }
  return out;
}

}  // namespace

std::vector<records::LibraryListEntry> list_registered_libraries(AppState& state) {
  std::lock_guard lock(state.registry_lock);
  records::Registry reg = load_library_registry(state.data_dir);
  // The library this process has open is current, whatever another process
  // saved, and listed even when it was opened by path and never registered.
  const SessionHandle session = state.session();
  // Changes only this loaded copy. Neither the current path nor the entry added below is saved to
  // the registry.
  reg.current = session->path();
  const bool listed = std::any_of(reg.libraries.begin(), reg.libraries.end(), [&](const auto& e) {
    return paths_equal(e.path.native(), session->path().native());
  });
  if (!listed) reg.libraries.push_back({session->name(), session->path()});
  return list_library_entries(reg);
}

namespace {

// The caller holds the registry's lock.
std::expected<records::LibraryListEntry, std::string> create_library_entry(const fs::path& data_dir,
                                                                           const platform::VolumeProvider& volumes,
                                                                           std::string_view raw_name, WallClock clock) {
  // Nothing is saved until commit, so every early return below leaves the stored list without the
  // new entry.
  auto change = RegistryChange::begin(data_dir, clock);
  if (!change) return std::unexpected(std::move(change.error()));
  auto added = add_library_entry(data_dir, change->registry.libraries, raw_name);
  if (!added) return std::unexpected(std::move(added.error()));
  auto& [name, path] = *added;
  {
    // The block drops this handle before the registry is saved: creating a library prepares its
    // file but does not make it the open one.
    auto db = open_library(path, LibraryOptions{clock});
    if (!db) return std::unexpected(db.error().display());
    if (auto r = refresh_folder_volumes(**db, volumes); !r) return std::unexpected(r.error().display());
  }
  if (auto saved = change->commit(); !saved) return std::unexpected(saved.error());
  return records::LibraryListEntry{library_key_for_path(path), name, path_text_lossy(path), false};
}

// Opens the listed library, learns which of its folders are online and saves
// it as `current`; its session. The caller holds the registry's lock.
std::expected<SessionHandle, std::string> open_listed_library(Application& app, const fs::path& data_dir,
                                                              const fs::path& path) {
  auto change = RegistryChange::begin(data_dir, app.services().wall_clock);
  if (!change) return std::unexpected(std::move(change.error()));
  records::Registry& reg = change->registry;
  // Only a library in the registry can be opened this way; the caller's path serves to find the
  // entry, and the entry's own path is used from then on.
  auto it = std::find_if(reg.libraries.begin(), reg.libraries.end(),
                         [&](const auto& e) { return paths_equal(e.path.native(), path.native()); });
  if (it == reg.libraries.end()) return std::unexpected(std::string("Không có kho ảnh này trong danh sách"));
  // Copied out of the registry because both are still needed after the change is committed.
  const std::string name = it->name;
  const fs::path entry_path = it->path;
  // A damaged or emptied file is refused before anything writes to it.
  auto damage = inspect_library_file(entry_path);
  // Three outcomes: an inspection that could not run is logged and the opening goes on, found
  // damage refuses the library, and no damage goes on quietly.
  if (!damage)
    diag::warn("[library]", fmt::format("quick check: {}", damage.error().display()));
  else if (*damage)
    return std::unexpected(library_damage_error(**damage).display());
  auto db = open_library(entry_path, LibraryOptions{app.services().wall_clock, true});
  if (!db) return std::unexpected(db.error().display());
  // The folders' online state is known before the library is shown.
  if (auto r = refresh_folder_volumes(**db, volumes_of(app)); !r) return std::unexpected(r.error().display());
  if (auto r = check_folders_online(**db, volumes_of(app)); !r) return std::unexpected(r.error().display());
  // Set only after the database has opened and its folders were checked, so a failed switch leaves
  // the saved current library as it was.
  reg.current = entry_path;
  if (auto saved = change->commit(); !saved) return std::unexpected(saved.error());
  // The session takes over the database here; until this line an early return closes it again.
  SessionHandle session = open_library_session(std::move(*db), name, entry_path, library_key_for_path(entry_path),
                                               app.services().bookmark_cover);
  // True when the inspection ran; a damaged file has already returned above. check_opened_library
  // reads this to avoid checking a small file twice.
  session->checked_before_open = damage.has_value();
  return session;
}

// The first library opened after the start's own could not be: the
// application's state is managed with it and the background services
// start, on the main loop as at any start.
std::expected<SessionHandle, std::string> open_first_library(Application& app, LibraryNotOpened& waiting,
                                                             const fs::path& path) {
  // Held for the whole opening, so two callers cannot both set up the application's state. The
  // second waits here, then finds started set.
  std::unique_lock lock(waiting.mutex);
  if (waiting.started) {
    // Released first because the ordinary switch works under AppState's registry lock and has no
    // need of this mutex.
    lock.unlock();
    return switch_registered_library(app, path);
  }
  SessionHandle next = TRY(open_listed_library(app, waiting.parts.data_dir, path));
  // A copy, so that waiting.parts is still whole for another try if the main loop does not run the
  // work below.
  AppStateParts parts = waiting.parts;
  parts.library = next;
  auto started = wait_on_main_loop<bool>(app, [&] {
    // The state is managed before the background services start, so they find it in place.
    app.states().manage(std::make_shared<AppState>(std::move(parts)));
    if (waiting.start_background) waiting.start_background();
    return true;
  });
  if (!started) return std::unexpected(std::string("the application is closing"));
  // Set only after success, so a failed first opening can be tried again. list_libraries and
  // create_library read it under the same mutex.
  waiting.started = true;
  lock.unlock();
  (void)emit<LibraryEvents, "library-switched">(app, {next->key(), next->name(), path_text_lossy(next->path())});
  return next;
}

}  // namespace

std::expected<records::LibraryListEntry, std::string> create_registered_library(AppState& state,
                                                                                const platform::VolumeProvider& volumes,
                                                                                std::string_view raw_name,
                                                                                WallClock clock) {
  // Adds only the lock. create_library calls create_library_entry directly while there is no
  // AppState, under the waiting mutex instead.
  std::lock_guard lock(state.registry_lock);
  return create_library_entry(state.data_dir, volumes, raw_name, clock);
}

// Checks come first, then the registry is saved, and only then are files moved. The open library
// is refused, as is a path that is not listed.
std::expected<void, std::string> delete_registered_library(AppState& state, platform::TrashBackend* trash,
                                                           const fs::path& path, WallClock clock) {
  std::lock_guard lock(state.registry_lock);
  auto change = RegistryChange::begin(state.data_dir, clock);
  if (!change) return std::unexpected(std::move(change.error()));
  records::Registry& reg = change->registry;
  auto it = std::find_if(reg.libraries.begin(), reg.libraries.end(),
                         [&](const auto& e) { return paths_equal(e.path.native(), path.native()); });
  if (it == reg.libraries.end()) return std::unexpected(std::string("library not found"));
  // A copy, because erasing the entry below ends the life of what the iterator points to.
  const fs::path entry_path = it->path;
  // A switch swaps its session before it lets go of the registry lock, so
  // this is the library that stays open.
  if (paths_equal(state.session()->path().native(), path.native()))
    return std::unexpected(std::string("cannot delete the library that is open"));
  // Without a trash the entry stays, rather than leave its files behind unlisted.
  if (trash == nullptr && !existing_library_files(entry_path).empty())
    return std::unexpected(std::string("move to Trash: ") + kNoTrash);
  reg.libraries.erase(it);
  // The saved current library can differ from the one open here, for example when another process
  // saved its own, so it may name the entry being deleted.
  if (reg.current && paths_equal(reg.current->native(), entry_path.native())) reg.current.reset();
  // Saved before any file moves, so a failed save leaves both the entry and the files in place.
  if (auto saved = change->commit(); !saved) return std::unexpected(saved.error());
  // The files are looked up again, as side files may have come or gone since the check above; this
  // is also why a missing trash is tested once more inside the loop.
  for (const fs::path& file : existing_library_files(entry_path)) {
    if (trash == nullptr) return std::unexpected(std::string("move to Trash: ") + kNoTrash);
    // The last connection of a session that was switched away from may close meanwhile, and
    // SQLite then removes the -wal and -shm files itself: a file already gone is no failure.
    if (auto moved = trash->trash(file); !moved) {
      std::error_code ec;
      if (fs::symlink_status(file, ec).type() != fs::file_type::not_found)
        return std::unexpected("move to Trash: " + moved.error());
    }
  }
  return {};
}

std::expected<SessionHandle, std::string> switch_registered_library(Application& app, const fs::path& path) {
  AppState* state = app.app_state();
  if (state == nullptr) {
    // open_first_library calls back into this function once started is set. That does not loop,
    // because by then the state is managed and the branch is not taken.
    if (auto* waiting = app.states().try_get<LibraryNotOpened>()) return open_first_library(app, *waiting, path);
    return std::unexpected(std::string(kLibraryNotOpen));
  }
  // Declared outside the block so that both sessions outlive the lock: the event, the background
  // work and the release of the old session all happen after it is free.
  SessionHandle next;
  SessionHandle previous;
  {
    std::lock_guard lock(state->registry_lock);
    // A failed opening returns here, before the swap, so the previous library stays open.
    next = TRY(open_listed_library(app, state->data_dir, path));
    // Swapped before the registry lock goes: a delete waiting for it sees the
    // library being opened as the open one.
    previous = state->replace_session(next);
  }
  (void)emit<LibraryEvents, "library-switched">(app, {next->key(), next->name(), path_text_lossy(next->path())});
  // Started after the switch event, so a damage event from the check cannot reach the window
  // before it knows of the new library.
  spawn_library_open_thread(app, next);
  // Lets go of this function's hold on the old session; its database closes when the last holder
  // is gone, which may be a job still running.
  previous.reset();
  return next;
}

// Runs the follow-up work of an opening. Each step is independent: a failure is logged or passed
// over so that the later ones still run.
void finish_library_open(Application& app, const SessionHandle& session) {
  diag::notice("[library]", fmt::format("{} ({})", session->name(), path_text_lossy(session->path())));
  const platform::VolumeProvider& volumes = volumes_of(app);
  (void)refresh_folder_volumes(session->db(), volumes);
  (void)check_folders_online(session->db(), volumes);
  std::vector<FolderRow> folders;
  // If the list cannot be read, no watcher or scan starts, but the auto-import watcher and the
  // resumed work still do.
  if (auto listed = list_source_folders(session->db())) folders = std::move(*listed);
  refresh_network_roots(*session, folders);
  // Each folder gets a watcher call, even an offline one, while a scan is started only for folders
  // marked online.
  for (const FolderRow& f : folders) {
    start_folder_watcher(app, session, f);
    if (f.online) start_folder_scan(app, session, f.id);
  }
  if (auto r = start_auto_import_watcher(app, session); !r) diag::warn("[auto-import]", r.error());
  // Sidecars that the last run of the program did not get to write, and the stars it did not send.
  resume_xmp_write_back(app, session);
  // Both services are optional; without one, its unsent work is simply not resumed.
  if (const auto& stars = app.services().proof_stars) stars->resume_unsent_proof_stars(app, session);
  // And the Drive deliveries the proofing service did not record.
  if (const auto& finals = app.services().drive_finals) finals->resume_unsent_deliveries(app, session);
}

namespace {

// Runs the quick check on the open database. No damage returns quietly; damage stops writing, is
// stored on the session, and is announced.
void run_library_check(Application& app, const SessionHandle& session) {
  auto found = quick_check_library(session->db());
  if (!found) {
    // A check that cannot run says nothing about the file.
    diag::warn("[library]", fmt::format("quick check: {}", found.error().display()));
    return;
  }
  if (!*found) return;
  const LibraryDamage damage = describe_library_damage(session->path(), std::move(**found));
  diag::warn("[library]", library_damage_text(damage));
  // Nothing more goes into a damaged file; the window offers its backup.
  session->db().stop_writing();
  // Kept on the session so that library_damage can answer a window that asks after the event has
  // gone by.
  session->damage.with([&](std::optional<LibraryDamage>& d) { d = damage; });
  // The check may end after a switch to another library. The damage is then still recorded on its
  // own session, but the window is not told about a library it no longer shows.
  if (is_open_library(app, session))
    (void)emit<LibraryEvents, "library-damaged">(
        app, {session->key(), session->name(), damage.path, damage.detail, damage.backup});
}

// When the size cannot be read the answer is false, which sends the check to its own job.
bool checked_inline(const SessionHandle& session) {
  std::error_code ec;
  const auto size = fs::file_size(session->path(), ec);
  return !ec && size <= kQuickCheckInlineBytes;
}

}  // namespace

void check_opened_library(Application& app, const SessionHandle& session) {
  // A small file is checked on the calling thread, so in the open-library job the watchers and
  // scans wait for the result. A larger one gets its own job and is checked beside them, whether
  // or not it was inspected before opening.
  if (checked_inline(session)) {
    if (session->checked_before_open) return;
    return run_library_check(app, session);
  }
  // The job holds its own copy of the session, so the database stays open until the check ends,
  // even after a switch.
  auto spawned =
      app.jobs().spawn("library-check", [&app, session](std::stop_token) { run_library_check(app, session); });
  // Without a job the check is skipped with a warning, and the library stays open.
  if (!spawned) diag::warn("[library]", fmt::format("quick check: {}", spawned.error()));
}

void spawn_library_open_thread(Application& app, SessionHandle session) {
  // Called before the job is spawned, because the session handle is moved into the job below.
  start_item_index_build(app, session);
  (void)app.jobs().spawn("open-library", [&app, session = std::move(session)](std::stop_token) {
    // The check comes first, so a small damaged file has stopped taking writes before scans and
    // resumed work begin.
    check_opened_library(app, session);
    finish_library_open(app, session);
  });
}

// ---- Commands ----

namespace {

// The registry is the application's: "library not open" until set-up has
// managed AppState.
CommandResult<AppState*> registry_state(CallContext& ctx) {
  AppState* state = ctx.app().app_state();
  if (state == nullptr) return refuse(std::string(kLibraryNotOpen));
  return state;
}

}  // namespace

CommandResult<std::optional<LibraryDamaged>> library_damage(CallContext& ctx, const NoArgs&) {
  SessionHandle session = TRY(ctx.session());
  // Copies the details out under the accessor. No value means that no damage has been found so
  // far, which includes a check that is still running or could not run.
  return session->damage.with([&](const std::optional<LibraryDamage>& d) -> std::optional<LibraryDamaged> {
    if (!d) return std::nullopt;
    return LibraryDamaged{session->key(), session->name(), d->path, d->detail, d->backup};
  });
}

// Gives no value both when a library is open and when nothing is waiting to be opened, so a value
// means the start's own library failed to open.
CommandResult<std::optional<LibraryNotOpenedInfo>> library_not_opened(CallContext& ctx, const NoArgs&) {
  if (ctx.app().app_state() != nullptr) return std::optional<LibraryNotOpenedInfo>();
  const LibraryNotOpened* waiting = ctx.app().states().try_get<LibraryNotOpened>();
  if (waiting == nullptr) return std::optional<LibraryNotOpenedInfo>();
  LibraryNotOpenedInfo info;
  info.name = waiting->name;
  info.path = path_text_lossy(waiting->path);
  info.error = waiting->error;
  // Without damage only the name, path and error text are filled in. An emptied file gets its own
  // code and no detail, while a damaged one carries the check's detail; both pass on the backup.
  if (const auto& damage = waiting->damage) {
    const bool emptied = damage->kind == LibraryDamage::Kind::Emptied;
    info.code = std::string(emptied ? kLibraryEmptied : kLibraryDamaged);
    if (!emptied) info.detail = damage->detail;
    info.backup = damage->backup;
  }
  return std::optional(std::move(info));
}

CommandResult<std::vector<records::LibraryListEntry>> list_libraries(CallContext& ctx, const NoArgs&) {
  if (ctx.app().app_state() == nullptr)
    if (auto* waiting = ctx.app().states().try_get<LibraryNotOpened>()) {
      // The first opening may finish between the test of app_state and this lock. started is then
      // true, and the code falls through to registry_state, which now finds the managed state.
      std::lock_guard lock(waiting->mutex);
      if (!waiting->started) return list_library_entries(load_library_registry(waiting->parts.data_dir));
    }
  AppState* state = TRY(registry_state(ctx));
  return list_registered_libraries(*state);
}

CommandResult<records::LibraryListEntry> create_library(CallContext& ctx, const CreateLibraryArgs& args) {
  if (ctx.app().app_state() == nullptr)
    if (auto* waiting = ctx.app().states().try_get<LibraryNotOpened>()) {
      // Held while the library is created, so the registry is not changed by a first opening at
      // the same time. As in list_libraries, a finished opening falls through to the ordinary
      // path.
      std::lock_guard lock(waiting->mutex);
      if (!waiting->started)
        return TRY(
            create_library_entry(waiting->parts.data_dir, volumes_of(ctx.app()), args.name, ctx.services().wall_clock));
    }
  AppState* state = TRY(registry_state(ctx));
  return TRY(create_registered_library(*state, volumes_of(ctx.app()), args.name, ctx.services().wall_clock));
}

CommandResult<Null> delete_library(CallContext& ctx, const DeleteLibraryArgs& args) {
  // Unlike listing and creating, deleting has no path for the time before a library is open and is
  // refused then.
  AppState* state = TRY(registry_state(ctx));
  // The trash pointer may be null; delete_registered_library then refuses if there are files to
  // move.
  TRY_VOID(delete_registered_library(*state, ctx.services().trash.get(), args.path, ctx.services().wall_clock));
  return Null{};
}

CommandResult<Null> switch_library(CallContext& ctx, const SwitchLibraryArgs& args) {
  // The session returned by the switch is dropped here; the window learns the new library's key,
  // name and path from the "library-switched" event.
  TRY_VOID(switch_registered_library(ctx.app(), args.path));
  return Null{};
}

CommandResult<std::int64_t> unhashed_count(CallContext& ctx, const NoArgs&) {
  SessionHandle session = TRY(ctx.session());
  return TRY(count_unhashed_items(session->db()));
}

namespace {

using Body = BodyPlace;
using Lib = LibCheck;

// Each row names a command, where its body runs and how the open library is checked around it.
// list_libraries, create_library and switch_library are marked Ignored, which fits their bodies:
// they also work while no library is open.
constexpr CommandUnit kLibraryUnits[] = {
    COMMAND(add_folder, Body::BlockingPool, Lib::Checked),
    COMMAND(add_to_other_library, Body::BlockingPool, Lib::Ignored),
    COMMAND(classify_drop, Body::BlockingPool, Lib::Ignored),
    COMMAND(copy_into_library, Body::BlockingPool, Lib::CheckedAfterArgs),
    COMMAND(create_library, Body::BlockingPool, Lib::Ignored),
    COMMAND(delete_library, Body::BlockingPool, Lib::Ignored),
    COMMAND(dir_tree, Body::BlockingPool, Lib::Ignored),
    COMMAND(disk_free, Body::BlockingPool, Lib::Ignored),
    COMMAND(import_dropped, Body::BlockingPool, Lib::CheckedAfterArgs),
    COMMAND(list_folders, Body::BlockingPool, Lib::Ignored),
    COMMAND(library_damage, Body::InTask, Lib::Ignored),
    COMMAND(library_not_opened, Body::InTask, Lib::Ignored),
    COMMAND(list_libraries, Body::InTask, Lib::Ignored),
    COMMAND(list_quick_access, Body::BlockingPool, Lib::Ignored),
    COMMAND(merge_library, Body::InTask, Lib::Checked),
    COMMAND(merge_library_preview, Body::BlockingPool, Lib::Ignored),
    COMMAND(remove_folder, Body::BlockingPool, Lib::Checked),
    COMMAND(reorder_quick_access, Body::BlockingPool, Lib::Checked),
    COMMAND(set_quick_access, Body::BlockingPool, Lib::Checked),
    COMMAND(switch_library, Body::BlockingPool, Lib::Ignored),
    COMMAND(unhashed_count, Body::BlockingPool, Lib::Ignored),
};

}  // namespace

// The table above is local to this source, so its commands are reached through this group. A new
// library command needs a row there to be included.
const CommandGroup kLibraryCommands{CommandOwner::Libraries, kLibraryUnits};

}  // namespace marlun::app
