/*
 * Runs the application's side of the collect server: it opens the loopback port and carries out
 * the extension's requests on the current library. manage_collect_settings must come before
 * start_collect_service, which opens the door or, when the ports are taken, leaves a job trying
 * again. The AppCollectHost methods that list or add library content check the application's lock
 * first, then the folder locks, then write, and emit events last. CollectState, guarded by its
 * mutex, is what the door shares with the preferences commands.
 */
#include "app/commands/collect/collect_host.hpp"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <mutex>

#include "app/commands/collect/collect_commands.hpp"
#include "app/commands/collect/collect_events.hpp"
#include "app/commands/collect/collect_extension.hpp"
#include "app/commands/items/item_services.hpp"
#include "app/commands/libraries/folder_commands.hpp"
#include "app/commands/scanning/folder_starters.hpp"
#include "app/commands/shell/clipboard_commands.hpp"
#include "app/commands/shell/tray_menu.hpp"
#include "app/runtime/app_lock.hpp"
#include "app/runtime/events.hpp"
#include "app/runtime/setup.hpp"
#include "app/runtime/side_states.hpp"
#include "app/runtime/state.hpp"
#include "collect/server.hpp"
#include "core/base/diag.hpp"
#include "core/database/backfill.hpp"
#include "core/database/folder_locks.hpp"
#include "core/database/items.hpp"
#include "core/editing/item_edits.hpp"
#include "core/editing/ratings.hpp"
#include "core/editing/tags.hpp"
#include "core/editing/vfolders.hpp"
#include "core/proof/albums.hpp"
#include "core/scan/bookmarks.hpp"
#include "core/scan/duplicates.hpp"
#include "core/scan/register_file.hpp"
#include "core/text/text_util.hpp"
#include "platform/desktop/notify.hpp"
#include "platform/os/temp_files.hpp"

namespace marlun::app {

namespace {

constexpr std::string_view kAppVersion = "0.1.0";
constexpr std::string_view kLocked = "Marlun Studio is locked";
constexpr std::string_view kNotReady = "app not ready";
constexpr std::string_view kOffline =
    "the download folder chosen in Marlun Studio is offline (plug its disk in, or pick another in Preferences → "
    "Download)";
constexpr std::string_view kNoneChosen =
    "no download folder chosen in Marlun Studio (Preferences → Download → Download folder)";
constexpr std::string_view kFolderLocked = "folder is locked in Marlun Studio (unlock it there first)";
constexpr const char* kDefaultDownloadFolderName = "Tải về";

// Taken before collect-dirs.json's own lock, never after it: two downloads
// that find no folder make one default folder, not two.
std::mutex auto_dir_mutex;

// Compares whole path components, not characters: /a/b/c lies within /a/b, while /a/bc does not. A
// path counts as within itself, so callers that need a strict inside must rule out equality
// themselves. No disk is touched and links are not followed.
bool is_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// The title of the newest album (not deleted) with a photo inside `folder`.
// A failing album list gives none; a failing photo list skips its album.
std::optional<std::string> proof_album_using(LibraryDb& db, const std::string& folder) {
  // The first match is returned, so the newest album is found only because the list is taken to
  // come newest first.
  auto albums = list_proof_albums(db);
  if (!albums) return std::nullopt;
  const std::filesystem::path outer(folder);
  for (const ProofAlbum& album : *albums) {
    if (album.status == "deleted") continue;
    auto photos = list_proof_photos(db, album.id);
    if (!photos) continue;
    for (const ProofPhoto& photo : *photos)
      if (photo.path && is_within(std::filesystem::path(*photo.path), outer)) return album.title;
  }
  return std::nullopt;
}

// Outside input names the file: ".." is refused and the canonical paths compared.
bool lies_inside(const std::filesystem::path& file, const std::filesystem::path& folder) {
  // Looked for in the path as it was given, because the canonical form below would already have
  // resolved it.
  for (const auto& part : file)
    if (part == "..") return false;
  std::error_code ec1, ec2;
  // Resolves the links in the part of the path that exists, so a link inside the folder that
  // points elsewhere is judged by its target.
  const auto f = std::filesystem::weakly_canonical(file, ec1);
  const auto d = std::filesystem::weakly_canonical(folder, ec2);
  // The folder itself is not inside itself, and a path that could not be resolved counts as
  // outside.
  return !ec1 && !ec2 && f != d && is_within(f, d);
}

// The folders of a request an item can join, in their order, and the others:
// one that a closed lock hides (below a closed folder) goes with those that
// do not exist, so that no answer tells the two apart. Each folder once.
struct FolderChoice {
  std::vector<std::int64_t> joinable;
  std::vector<std::int64_t> not_joined;
};

Result<FolderChoice> choose_vfolders(LibraryDb& db, const std::vector<std::int64_t>& ids) {
  FolderChoice out;
  if (ids.empty()) return out;
  TRY_VOID(db.read([&](db::Connection& c) -> Status {
    // Prepared once and bound again for each id of the request.
    auto exists = TRY(c.prepare_cached("SELECT EXISTS(SELECT 1 FROM vfolders WHERE id=?)"));
    for (std::int64_t id : ids) {
      TRY_VOID(exists.bind_args(id));
      // The lock is looked up only for a folder that exists. A failing query ends the whole choice
      // with its error, so a folder is not taken for joinable by mistake.
      const bool shown =
          TRY(exists.query_row([](db::Row r) { return r.flag(0); })) && !TRY(vfolder_lock_applies(c, id, false, false));
      std::vector<std::int64_t>& list = shown ? out.joinable : out.not_joined;
      // Ids 5, 9, 5 with 9 hidden give joinable 5 and not_joined 9. The search for repeats is
      // linear, within the list the id belongs to.
      if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
    }
    return {};
  }));
  return out;
}

// The refusal when a closed lock guards a folder an item would join, judged
// before the item's first write. Folders a lock hides, like unknown ones, are
// not joined and said so, and refuse nothing.
std::optional<std::string> guarded_folder_refusal(LibraryDb& db, const std::vector<std::int64_t>& ids) {
  // A failing lookup is a refusal as well and returns its error text, so nothing is written on an
  // unjudged request.
  auto choice = choose_vfolders(db, ids);
  if (!choice) return choice.error().display();
  if (choice->joinable.empty()) return std::nullopt;
  // The third argument is true here and false in choose_vfolders. This call therefore also catches
  // a closed folder that is itself visible and so passed as joinable.
  auto guarded = db.read([&](db::Connection& c) -> Result<bool> {
    for (std::int64_t id : choice->joinable)
      if (TRY(vfolder_lock_applies(c, id, true, false))) return true;
    return false;
  });
  if (!guarded) return guarded.error().display();
  if (*guarded) return std::string(kFolderLocked);
  return std::nullopt;
}

// Puts the item into each folder of the request it can join; gives the
// folders it did not join. A folder removed, or hidden by a lock closed, since
// the choice is not joined either; with `strict`, any other failure is the
// answer.
Result<std::vector<std::int64_t>> join_collected_folders(LibraryDb& db, std::int64_t id,
                                                         const std::vector<std::int64_t>& folders, bool strict) {
  // The folders are chosen anew and not handed over from guarded_folder_refusal, since locks and
  // folders may have changed between the two.
  FolderChoice choice = TRY(choose_vfolders(db, folders));
  const std::int64_t ids[] = {id};
  for (std::int64_t folder : choice.joinable) {
    auto placed = set_vfolder_membership(db, folder, ids, true);
    if (placed) continue;
    // Both cases mean that the folder went away or was locked after the choice. The lock is
    // recognised by the error's text, so kFolderLockedText has to stay the very text that
    // set_vfolder_membership reports.
    const bool gone =
        placed.error().is(CoreError::Kind::NotFound) ||
        (placed.error().is(CoreError::Kind::InvalidArgument) && placed.error().text() == kFolderLockedText);
    // Without strict, any failure merely adds the folder to not_joined. With it, the first failure
    // ends the loop, and folders joined before it are not taken back here.
    if (strict && !gone) return std::unexpected(std::move(placed.error()));
    choice.not_joined.push_back(folder);
  }
  return choice.not_joined;
}

// Empty parts are dropped and white space trimmed, so "a, ,b" gives a and b, and a trailing comma
// adds nothing.
std::vector<std::string> split_origins(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view one = trim_unicode_white_space(text.substr(0, comma));
    if (!one.empty()) out.emplace_back(one);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

// The cover's pixel size is the bookmark's: its own file, a shortcut, has
// none that the library's passes could find. A cover that does not decode
// leaves the size unknown, the item checked all the same.
void store_cover_size(Application& app, LibraryDb& db, std::int64_t id) {
  MediaReaders* readers = app.services().media_readers.get();
  auto row = get_item_row(db, id);
  std::optional<std::filesystem::path> cover;
  if (readers != nullptr && row && *row) cover = find_bookmark_cover(std::filesystem::path((*row)->path));
  std::optional<MediaFacts> size;
  if (cover) {
    // The bookmark is already saved when this runs, so a cover whose reader throws must not turn
    // the save into a failure. The size is reset and the item is marked as checked below.
    try {
      if (auto probed = readers->probe_media_info(*cover))
        size = MediaFacts{probed->width, probed->height, std::nullopt, std::nullopt};
    } catch (...) {
      size.reset();
    }
  }
  (void)(size ? update_item_media_info(db, id, *size) : mark_item_media_checked(db, id));
}

// The bookmarks folder a save has just made and added is watched like any
// source folder; its one file is registered already, so no scan.
void watch_new_bookmarks_folder(Application& app, const SessionHandle& session) {
  auto folder = find_bookmarks_folder(session->db());
  if (!folder || !*folder) return;
  // The network roots are refreshed from a list that already holds the new folder, before its
  // watcher starts.
  if (auto all = list_source_folders(session->db())) refresh_network_roots(*session, *all);
  start_folder_watcher(app, session, **folder);
}

std::optional<std::int64_t> download_folder_id(Application& app) {
  // Empty for an offline folder too, since the choice carries its folder only when it is Chosen.
  CollectDirChoice choice = current_collect_download_folder(app);
  if (choice.folder) return choice.folder->id;
  return std::nullopt;
}

}  // namespace

// Only names and judges the folder and creates nothing, so report_collect_status can call it to
// show where a first download would go. auto_collect_download_dir does the creating.
std::expected<std::filesystem::path, std::string> ensure_default_download_folder(Application& app) {
  AppState* state = app.app_state();
  if (state == nullptr) return std::unexpected(std::string(kNotReady));
  auto app_folder = app_folder_path();
  if (!app_folder) return std::unexpected(std::string(kNoneChosen));
  // Normalised as text alone, because the folder need not exist yet. The library's paths are
  // normalised the same way so that the two compare.
  const std::filesystem::path candidate = (*app_folder / kDefaultDownloadFolderName).lexically_normal();
  SessionHandle session = state->session();
  // Without the library's folders nothing can be judged.
  auto folders = list_source_folders(session->db());
  if (!folders) return std::unexpected(std::string(kNotReady));
  for (const FolderRow& f : *folders) {
    const std::filesystem::path p = std::filesystem::path(f.path).lexically_normal();
    // The folder being a source folder already is no overlap: it may have been added by hand or by
    // an earlier download.
    if (p == candidate) continue;
    // Checked both ways, since a source folder above the candidate and one below it would each put
    // the same files under two source folders.
    if (is_within(candidate, p) || is_within(p, candidate))
      return std::unexpected(fmt::format(
          "cannot create the default download folder {} because it overlaps {} (already in the library); pick a "
          "download folder in Preferences → Download",
          candidate.string(), f.path));
  }
  return candidate;
}

// Without a managed AppLock the application counts as unlocked.
bool AppCollectHost::locked() const {
  const AppLock* lock = app_.states().try_get<AppLock>();
  return lock != nullptr && lock->locked();
}

collect::CollectServerInfo AppCollectHost::report_collect_status() {
  collect::CollectServerInfo info;
  info.app_version = std::string(kAppVersion);
  // While locked the answer holds the version alone, without the library's name or any path.
  if (locked()) return info;
  AppState* state = app_.app_state();
  if (state == nullptr) return info;
  SessionHandle session = state->session();
  info.library_name = session->name();
  CollectDirChoice choice = current_collect_download_folder(app_);
  if (choice.folder) {
    info.download_dir = std::move(choice.folder->path);
  } else if (choice.kind == CollectDirChoice::Kind::NotChosen) {
    // Where the first download would go.
    if (auto fallback = ensure_default_download_folder(app_)) {
      // The flag tells that the folder is only proposed. When it cannot be proposed, both fields
      // stay as they were and the server reports no folder.
      info.download_dir = fallback->string();
      info.download_dir_auto = true;
    }
  }
  // Asked for a proposed folder as well as a chosen one, so download_dir may name a folder that
  // does not exist yet.
  if (info.download_dir) info.download_dir_proof = proof_album_using(session->db(), *info.download_dir);
  return info;
}

std::vector<collect::CollectFolderNode> AppCollectHost::list_collect_folders() {
  if (locked()) return {};
  AppState* state = app_.app_state();
  if (state == nullptr) return {};
  SessionHandle session = state->session();
  // Folders under a closed lock are not in the tree.
  auto tree = load_vfolder_tree(session->db(), session->item_index());
  if (!tree) return {};
  std::vector<collect::CollectFolderNode> out;
  out.reserve(tree->size());
  // A flat list with parent ids, from which the receiver can rebuild the tree.
  for (VFolderRow& f : *tree) out.push_back({f.id, f.parent_id, std::move(f.name)});
  return out;
}

std::vector<std::string> AppCollectHost::list_collect_tags() {
  if (locked()) return {};
  AppState* state = app_.app_state();
  if (state == nullptr) return {};
  SessionHandle session = state->session();
  auto tags = load_tag_infos(session->db(), session->item_index());
  if (!tags) return {};
  std::vector<std::pair<std::string, std::string>> keyed;
  // std::move only casts here. The name is moved when the pair is built, after the lowercase key
  // has been made from it.
  for (TagInfo& t : *tags) keyed.emplace_back(lowercase_text(t.name), std::move(t.name));
  // Names that differ only in case have equal keys and keep the order in which they were loaded.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& [key, name] : keyed) out.push_back(std::move(name));
  return out;
}

std::expected<collect::AutoDownloadDir, std::string> AppCollectHost::auto_collect_download_dir() {
  if (locked()) return std::unexpected(std::string(kLocked));
  if (app_.app_state() == nullptr) return std::unexpected(std::string(kNotReady));
  CollectDirChoice choice = current_collect_download_folder(app_);
  using K = CollectDirChoice::Kind;
  // The first look goes without the mutex, so the usual case of a chosen folder never waits behind
  // a download that is creating one.
  switch (choice.kind) {
    case K::Chosen:
      return collect::AutoDownloadDir{std::move(choice.folder->path), false};
    case K::Offline:
      // An offline choice is an error and not a reason to make a default folder: the user's choice
      // stands and works again once the disk is back.
      return std::unexpected(std::string(kOffline));
    case K::Unavailable:
      return std::unexpected(std::string(kNotReady));
    case K::NotChosen:
      break;
  }
  std::lock_guard lock(auto_dir_mutex);
  // Another download may have made it while this one waited.
  choice = current_collect_download_folder(app_);
  if (choice.kind == K::Chosen) return collect::AutoDownloadDir{std::move(choice.folder->path), false};
  if (choice.kind == K::Offline) return std::unexpected(std::string(kOffline));
  if (choice.kind == K::Unavailable) return std::unexpected(std::string(kNotReady));
  auto candidate = ensure_default_download_folder(app_);
  if (!candidate) return std::unexpected(std::move(candidate.error()));
  std::error_code ec;
  // A directory that is already there gives no error, so a folder left from earlier is used again.
  std::filesystem::create_directories(*candidate, ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", candidate->string(), ec.message()));
  AppState* state = app_.app_state();
  SessionHandle session = state->session();
  auto row = add_folder_from_path(*session, volumes_of(app_), candidate->string());
  if (!row) return std::unexpected(std::move(row.error()));
  // The directory exists before it is added to the library, and the choice is stored before
  // anything is announced. A listener that asks on the events below therefore already finds the
  // folder chosen.
  if (auto saved = save_collect_dir_choice(state->data_dir, session->key(), row->id, app_.services().wall_clock());
      !saved)
    return std::unexpected(std::move(saved.error()));
  emit_library_changed(app_, session);
  (void)emit<CollectEvents, "collect-dir-auto">(app_, CollectDirAuto{row->id, row->path});
  watch_and_scan_folder(app_, session, *row);
  // The true marks a folder made by this call; downloads that waited on the mutex find it chosen
  // and answer false.
  return collect::AutoDownloadDir{row->path, true};
}

void AppCollectHost::announce_collect_batch(const std::vector<std::int64_t>& added,
                                            const std::vector<std::int64_t>& duplicates) {
  if (added.empty() && duplicates.empty()) return;
  (void)emit<CollectEvents, "collect-batch">(app_, CollectBatch{added, duplicates, download_folder_id(app_)});
  // add_collected_file has already announced each item it added. A duplicate may have gained tags
  // or folders in check_collect_duplicate, which emits nothing, so the change is announced here
  // for the whole batch.
  if (!duplicates.empty())
    if (AppState* state = app_.app_state()) emit_library_changed(app_, state->session());
}

bool AppCollectHost::reveal_collected_items(const std::vector<std::int64_t>& ids) {
  if (locked()) return false;
  std::shared_ptr<platform::WindowControl> windows = app_.services().windows;
  // Posted to the shell and not run here. The lambda holds its own shared pointer, so the window
  // control is still alive when its turn comes. True below means the request was passed on, not
  // that the window is already in front.
  if (windows) app_.shell().post([windows] { show_main_window(*windows); });
  (void)emit<CollectEvents, "collect-reveal">(app_, CollectReveal{download_folder_id(app_), ids});
  return true;
}

std::expected<collect::CollectFolderNode, std::string> AppCollectHost::create_collect_folder(
    std::optional<std::int64_t> parent_id, const std::string& name) {
  if (locked()) return std::unexpected(std::string(kLocked));
  AppState* state = app_.app_state();
  if (state == nullptr) return std::unexpected(std::string(kNotReady));
  SessionHandle session = state->session();
  // A parent that a closed lock hides is as absent as an unknown one: the
  // answer must not tell the two apart. The closed folder itself is shown to
  // the extension, and keeps its own refusal.
  if (parent_id) {
    auto choice = choose_vfolders(session->db(), {*parent_id});
    if (!choice) return std::unexpected(choice.error().display());
    // With a single id asked for, nothing joinable means hidden or unknown, and both get the
    // wording of a folder that was not found.
    if (choice->joinable.empty())
      return std::unexpected(CoreError::not_found(fmt::format("vfolder {}", *parent_id)).display());
  }
  auto made = insert_vfolder(session->db(), parent_id, name);
  if (!made) return std::unexpected(made.error().display());
  emit_library_changed(app_, session);
  return collect::CollectFolderNode{made->id, made->parent_id, made->name};
}

// Must run before start_collect_service, which does nothing without these settings. The
// MARLUN_COLLECT_ values are looked at only with test_settings; otherwise everything but enabled
// keeps its default.
void manage_collect_settings(Application& app, bool servers, bool test_settings) {
  auto settings = std::make_shared<CollectSettings>();
  settings->enabled = servers;
  if (test_settings)
    if (const char* more = test_setting("MARLUN_COLLECT_ORIGINS")) settings->extra_origins = split_origins(more);
  if (test_settings) {
    const char* loopback = test_setting("MARLUN_COLLECT_FETCH_LOOPBACK");
    // Only the exact text "1" turns this on.
    settings->fetch_loopback = loopback != nullptr && std::string_view(loopback) == "1";
    if (const char* ca = test_setting("MARLUN_COLLECT_CA"); ca != nullptr && *ca != '\0') settings->fetch_ca = ca;
    if (const char* first = test_setting("MARLUN_COLLECT_FIRST_PORT")) {
      std::uint16_t port = 0;
      const std::string_view v(first);
      // A number too large for 16 bits, such as 70000, is an error to from_chars, and 0 is turned
      // down as well. In both cases first_port keeps its default.
      if (std::from_chars(v.data(), v.data() + v.size(), port).ec == std::errc{} && port > 0)
        settings->first_port = port;
    }
  }
  app.states().manage(std::move(settings));
}

void sweep_download_leftovers(Application& app) {
  auto started = app.jobs().spawn("collect-sweep", [&app](std::stop_token) {
    // The choice is looked up inside the job, so neither the database nor the disk holds up the
    // start. The default folder is swept even when another is chosen, since earlier downloads may
    // have gone there.
    std::vector<std::filesystem::path> folders;
    if (CollectDirChoice choice = current_collect_download_folder(app); choice.folder)
      folders.emplace_back(choice.folder->path);
    if (auto app_folder = app_folder_path()) folders.push_back(*app_folder / kDefaultDownloadFolderName);
    for (const std::filesystem::path& folder : folders) platform::remove_dead_working_files(folder);
  });
  if (!started) diag::error("[collect]", started.error());
}

namespace {

// How often a door whose every port was taken tries them again.
constexpr std::chrono::seconds kPortRetry{1};

CollectClosed ports_held(const collect::CollectConfig& config) {
  // One past the last port. Added in 32 bits so that a high first port does not wrap, then held to
  // 65535; a count of 0 is taken as 1. First port 41620 with a count of 10 gives 41630.
  const std::uint32_t end =
      std::min<std::uint32_t>(65535, std::uint32_t{config.first_port} + std::max<std::uint32_t>(config.port_count, 1));
  CollectClosed closed{config.first_port, end, {}};
  // Compared with each listener's uid to tell the user's own programs from those of other
  // accounts.
  const std::uint32_t me = ::getuid();
  for (platform::PortListener& l : platform::find_port_listeners(config.first_port, end))
    closed.holders.push_back(CollectPortHolder{l.port, l.uid, std::move(l.account_name), l.uid == me});
  return closed;
}

// How long a listener of this account below the door has to answer the
// door's own ping.
constexpr std::chrono::milliseconds kPingPatience{300};

// The listeners on the ports of the range below `port`, where the server
// opened, that an extension asking there first would meet instead: other
// accounts', and this account's that do not answer as a collect door (a
// program that kept an ended run's socket answers nothing); none when there
// are none.
std::optional<CollectClosed> ports_held_below(const collect::CollectConfig& config, std::uint16_t port) {
  // Opened on the first port of the range, so there is nothing below to meet.
  if (port <= config.first_port) return std::nullopt;
  CollectClosed below{config.first_port, port, {}};
  const std::uint32_t me = ::getuid();
  // A listener of another account is listed without being asked, whatever it might answer. One of
  // this account is pinged and left out if it answers as a collect door, as a second run of this
  // program would.
  for (platform::PortListener& l : platform::find_port_listeners(config.first_port, port))
    if (l.uid != me || !collect::answers_as_collect_door(l.port, kPingPatience))
      below.holders.push_back(CollectPortHolder{l.port, l.uid, std::move(l.account_name), l.uid == me});
  if (below.holders.empty()) return std::nullopt;
  return below;
}

// The desktop's notice, on a job of its own: the bus call may stall, and
// set-up's pools may not run yet.
void notify_collect(Application& app, std::string text) {
  // Without a notifier nothing is shown. The job keeps the shared pointer, so the notifier lives
  // until the call returns, and a failure is only logged.
  std::shared_ptr<platform::Notifier> notifier = app.services().notifier;
  if (!notifier) return;
  (void)app.jobs().spawn("collect-notify", [notifier, title = std::string(collect_notice_title(windows_english(app))),
                                            text = std::move(text)](std::stop_token) {
    if (auto shown = notifier->show(title, text); !shown)
      diag::warn("[collect]", fmt::format("notification: {}", shown.error()));
  });
}

// The server on the first free port of the range, kept in the state; the
// start's error when none was free (or it could not start).
std::expected<void, collect::CollectStartError> open_collect_door(Application& app, CollectState& collect,
                                                                  const collect::CollectConfig& config,
                                                                  const std::shared_ptr<AppCollectHost>& host) {
  // Gives the server a way to run its loops as jobs of the application, each receiving the job's
  // stop token.
  auto run_loop = [&app](std::string name, std::move_only_function<void(std::stop_token)> body) {
    return app.jobs().spawn(std::move(name), std::move(body));
  };
  auto started = collect::start_collect_server(config, host, app.threads(), {}, {}, run_loop);
  if (!started) return std::unexpected(std::move(started.error()));
  auto handle = std::make_shared<collect::CollectHandle>(std::move(*started));
  // Found before the mutex is taken: each ping may wait up to 300 ms, and collect_status needs
  // that mutex to answer the page.
  std::optional<CollectClosed> below = ports_held_below(config, handle->port());
  bool was_closed = false;
  {
    // The port, the cleared closed state and the callbacks change under one lock, so a reader does
    // not see an open port beside the old report that the ports were taken.
    std::lock_guard lock(collect.mutex);
    collect.port = handle->port();
    was_closed = collect.closed.has_value();
    collect.closed.reset();
    collect.held_below = below;
    // Holds the server weakly: the callback may be copied out of the state and outlive the handle,
    // and then reports that the server is not running instead of keeping it alive.
    collect.revoke_all_tokens = [server = std::weak_ptr(handle->server())]() -> std::expected<void, std::string> {
      auto s = server.lock();
      if (!s) return std::unexpected(std::string("collect server not running"));
      return collect::clear_collect_tokens(*s);
    };
    // Weak for the same reason, but a server that is gone gives an empty list and no error. The
    // clients come oldest pairing first, and those paired at the same moment keep the order of the
    // entries.
    collect.paired_clients = [server = std::weak_ptr(handle->server())] {
      std::vector<CollectPairedClient> out;
      if (auto s = server.lock())
        for (const collect::TokenEntry& e : s->tokens.entries()) out.push_back({e.client_name, e.created_ms});
      std::ranges::stable_sort(out, {}, &CollectPairedClient::paired_ms);
      return out;
    };
    collect.server = handle;
  }
  diag::notice("[collect]", fmt::format("127.0.0.1:{}", handle->port()));
  // Said, not only done: an extension that asks the first port that answers
  // would pair with the program below instead.
  if (below) {
    diag::warn("[collect]",
               fmt::format("below {}: {}", handle->port(), collect_port_holders_text(below->holders, true)));
    notify_collect(app, collect_held_below_text(*below, handle->port(), windows_english(app)));
  }
  // A window asks for the door's state when it opens; only a door that had
  // been shut and opens later, or one that opened above ports others hold,
  // is news to it.
  if (was_closed || below) (void)emit<CollectEvents, "collect-server-changed">(app);
  return {};
}

// Tells the window who holds the ports: the preferences read it from the
// state, and the desktop shows it once.
void say_ports_held(Application& app, CollectState& collect, CollectClosed closed, bool notify) {
  // The text is made before the holders are moved into the state further down.
  const bool english = windows_english(app);
  const std::string text = collect_closed_text(closed, english);
  bool changed = false;
  {
    std::lock_guard lock(collect.mutex);
    // An open door makes the report outdated. open_collect_door clears closed under the same
    // mutex, so a port and a closed report do not stand side by side.
    if (collect.port) return;
    // Same means the same ports and uids in the same order. An account name is not compared, so a
    // change in the name alone is no news.
    const bool same = collect.closed && collect.closed->holders.size() == closed.holders.size() &&
                      std::equal(closed.holders.begin(), closed.holders.end(), collect.closed->holders.begin(),
                                 [](const CollectPortHolder& a, const CollectPortHolder& b) {
                                   return a.port == b.port && a.uid == b.uid;
                                 });
    changed = !same;
    // Stored even when nothing changed, so the state carries the latest account names.
    collect.closed = std::move(closed);
  }
  // The waiting job calls this about once a second. Without this return each round would repeat
  // the log line and the event.
  if (!changed) return;
  diag::warn("[collect]", collect_port_holders_text(collect.closed->holders, true));
  (void)emit<CollectEvents, "collect-server-changed">(app);
  if (notify) notify_collect(app, text);
}

}  // namespace

std::string collect_port_holders_text(const std::vector<CollectPortHolder>& holders, bool english) {
  std::vector<std::string> who;
  std::vector<std::uint32_t> seen;
  // One entry for each account, however many ports it holds: uid 1000 on two ports and uid 1001 on
  // a third give two entries, in the order they were first met.
  for (const CollectPortHolder& h : holders) {
    if (std::find(seen.begin(), seen.end(), h.uid) != seen.end()) continue;
    seen.push_back(h.uid);
    // The account name passes through the same function as a client's name before it is shown. An
    // empty result falls back to the uid.
    const std::string name = pairing_client_for_display(h.account);
    if (h.this_account)
      who.push_back(english ? fmt::format("this account ({})", name.empty() ? std::to_string(h.uid) : name)
                            : fmt::format("tài khoản này ({})", name.empty() ? std::to_string(h.uid) : name));
    else if (name.empty())
      who.push_back(english ? fmt::format("another account (uid {})", h.uid)
                            : fmt::format("một tài khoản khác (uid {})", h.uid));
    else
      who.push_back(english ? fmt::format("account {} (uid {})", name, h.uid)
                            : fmt::format("tài khoản {} (uid {})", name, h.uid));
  }
  // No holders were found although the ports could not be opened, so the text says that the system
  // names none.
  if (who.empty())
    return english ? "ports held by a program the system does not name"
                   : "các cổng bị một chương trình mà hệ thống không cho biết giữ";
  std::string list;
  for (std::size_t i = 0; i < who.size(); ++i) list += (i == 0 ? "" : ", ") + who[i];
  return english ? "ports held by " + list : "các cổng do " + list + " giữ";
}

std::string collect_closed_text(const CollectClosed& closed, bool english) {
  // Turns the exclusive end into the last port. For an empty range it falls back to the first
  // port, so the text does not show a range running backwards.
  const std::uint32_t last = closed.end_port > closed.first_port ? closed.end_port - 1 : closed.first_port;
  const std::string holders = collect_port_holders_text(closed.holders, english);
  return english ? fmt::format(
                       "The receiver for the browser extension could not open: every port of "
                       "127.0.0.1:{}–{} is taken ({}). It opens as soon as one is free.",
                       closed.first_port, last, holders)
                 : fmt::format(
                       "Không mở được cổng nhận của tiện ích trình duyệt: mọi cổng 127.0.0.1:{}–{} đều đã "
                       "bị chiếm ({}). Cổng sẽ tự mở ngay khi có một cổng trống.",
                       closed.first_port, last, holders);
}

std::string collect_held_below_text(const CollectClosed& below, std::uint16_t port, bool english) {
  const std::uint32_t last = below.end_port > below.first_port ? below.end_port - 1 : below.first_port;
  // First port 41620 with end 41621 is written as 41620 alone, and with end 41623 as 41620–41622.
  const std::string lower =
      last > below.first_port ? fmt::format("{}–{}", below.first_port, last) : std::to_string(below.first_port);
  const std::string holders = collect_port_holders_text(below.holders, english);
  return english ? fmt::format(
                       "The receiver for the browser extension opened on 127.0.0.1:{} instead of {} ({}). An "
                       "extension that asks there first meets that program, not this one: pair only with the code "
                       "this window shows.",
                       port, lower, holders)
                 : fmt::format(
                       "Cổng nhận của tiện ích trình duyệt mở ở 127.0.0.1:{} thay vì {} ({}). Tiện ích hỏi ở đó "
                       "trước sẽ gặp chương trình ấy, không phải chương trình này: chỉ ghép nối bằng mã do cửa sổ "
                       "này hiện.",
                       port, lower, holders);
}

// Does nothing without managed settings, with servers turned off or without application state.
// Otherwise it returns after one attempt to open the door, and any further attempts run on a job.
void start_collect_service(Application& app) {
  const CollectSettings* settings = app.states().try_get<CollectSettings>();
  AppState* state = app.app_state();
  if (settings == nullptr || !settings->enabled || state == nullptr) return;
  sweep_download_leftovers(app);
  collect::CollectConfig config;
  // Read once for this start, so the server goes on with this identifier until the application
  // starts again. Origins from the settings are added to it and do not replace it.
  config.allowed_origins = {collect_extension_origin(read_collect_extension_id(state->data_dir))};
  config.allowed_origins.insert(config.allowed_origins.end(), settings->extra_origins.begin(),
                                settings->extra_origins.end());
  config.data_dir = state->data_dir;
  config.fetch_loopback = settings->fetch_loopback;
  config.fetch_ca = settings->fetch_ca;
  config.first_port = settings->first_port;
  auto host = std::make_shared<AppCollectHost>(app);
  // Managed before the door is tried, so that collect_status can tell why it is closed even when
  // the attempt fails.
  auto& collect = app.states().emplace<CollectState>();
  {
    std::lock_guard lock(collect.mutex);
    // Both callbacks hold the host by shared pointer, so it lives at least as long as the state
    // keeps them.
    collect.waiting_pairing = [host] { return host->waiting_pairing(); };
    collect.show_pairing_again = [host] { return host->show_pairing_again(); };
  }
  auto opened = open_collect_door(app, collect, config, host);
  if (opened) return;
  diag::error("[collect]", opened.error().text);
  // Only taken ports are worth waiting for; any other failure would return at each attempt, so the
  // start ends with the logged error.
  if (opened.error().kind != collect::CollectStartError::Kind::NoFreePort) return;
  // The first report also goes to the desktop. The waiting job passes false, so later changes
  // reach the window and the log but raise no second notice.
  say_ports_held(app, collect, ports_held(config), true);
  // Without a restart: the first port that frees is taken.
  auto waiting = app.jobs().spawn("collect-port-wait", [&app, &collect, config, host](std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    while (!stop.stop_requested()) {
      // The condition is never true, so this is a sleep of one second that a stop request cuts
      // short. The mutex guards nothing and is there because the wait needs a lock.
      if (never.wait_for(lock, stop, kPortRetry, [] { return false; }) || stop.stop_requested()) return;
      // Started again only once a port is no longer listened on.
      CollectClosed held = ports_held(config);
      // Counts ports and not listeners, since a port listed twice would otherwise make the range
      // look full while another port is free.
      std::vector<std::uint16_t> taken;
      for (const CollectPortHolder& h : held.holders)
        if (std::find(taken.begin(), taken.end(), h.port) == taken.end()) taken.push_back(h.port);
      // In a range of ten, ten distinct ports mean full and nine are enough to try again. A full
      // range only refreshes the report, without starting a server that could not open.
      if (taken.size() >= held.end_port - held.first_port) {
        say_ports_held(app, collect, std::move(held), false);
        continue;
      }
      auto again = open_collect_door(app, collect, config, host);
      if (again) return;
      // The same rule as for the first attempt: anything but taken ports ends the waiting for
      // good.
      if (again.error().kind != collect::CollectStartError::Kind::NoFreePort) {
        diag::error("[collect]", again.error().text);
        return;
      }
      // A port looked free but could not be had, for instance because another program took it in
      // between. The holders are looked up again, as held is out of date by now.
      say_ports_held(app, collect, ports_held(config), false);
    }
  });
  if (!waiting) diag::error("[collect]", waiting.error());
}

}  // namespace marlun::app

namespace marlun::app {

std::optional<std::string> AppCollectHost::refuse_collect_folders(const std::vector<std::int64_t>& vfolder_ids) {
  // No folders means nothing to refuse, even while the application is locked; the methods that add
  // items test that lock themselves.
  if (vfolder_ids.empty()) return std::nullopt;
  if (locked()) return std::string(kLocked);
  AppState* state = app_.app_state();
  if (state == nullptr) return std::string(kNotReady);
  SessionHandle session = state->session();
  return guarded_folder_refusal(session->db(), vfolder_ids);
}

// An empty answer covers both no duplicate and a check that could not be made, so the caller
// cannot tell the two apart; a failing search is only logged.
std::optional<collect::CollectSaved> AppCollectHost::check_collect_duplicate(const std::filesystem::path& saved,
                                                                             const collect::CollectedMeta& meta) {
  if (locked()) return std::nullopt;
  AppState* state = app_.app_state();
  if (state == nullptr) return std::nullopt;
  SessionHandle session = state->session();
  LibraryDb& db = session->db();
  // A picture found on its own page has no address of its own.
  const std::string_view url = meta.page_url && *meta.page_url == meta.url ? std::string_view() : meta.url;
  auto found = find_duplicate_item(db, saved, url);
  if (!found) {
    diag::warn("[collect]", fmt::format("duplicate check: {}", found.error().display()));
    return std::nullopt;
  }
  if (!*found) return std::nullopt;
  const std::int64_t id = **found;
  // One that a closed lock hides is neither told nor changed.
  auto hidden = is_item_in_locked_folder(db, id);
  // A lookup that fails counts as hidden, so in doubt the item is neither named nor changed.
  if (!hidden || *hidden) return std::nullopt;
  const std::int64_t ids[] = {id};
  // The item is in the library whatever happens here, so a tag that cannot be added does not
  // change the answer.
  if (!meta.tags.empty()) (void)add_tags_to_items(db, ids, meta.tags);
  collect::CollectSaved out{id, {}};
  // Not strict, so a folder that fails is reported as not joined. If even the choice of folders
  // fails, all the requested ones are reported that way.
  if (auto not_joined = join_collected_folders(db, id, meta.vfolder_ids, false))
    out.folders_not_joined = std::move(*not_joined);
  else
    out.folders_not_joined = meta.vfolder_ids;
  return out;
}

std::expected<collect::CollectSaved, std::string> AppCollectHost::add_collected_file(
    const std::filesystem::path& saved, const collect::CollectedMeta& meta) {
  if (locked()) return std::unexpected(std::string(kLocked));
  AppState* state = app_.app_state();
  if (state == nullptr) return std::unexpected(std::string(kNotReady));
  // Looked up again for this file, because the choice or the disk may have changed since its
  // download began.
  const CollectDirChoice choice = current_collect_download_folder(app_);
  if (!choice.folder) return std::unexpected(std::string("no download folder selected in Marlun Studio"));
  if (!lies_inside(saved, choice.folder->path))
    return std::unexpected(std::string("file is outside the download folder"));
  SessionHandle session = state->session();
  LibraryDb& db = session->db();
  // A lock closed while the file came in.
  if (auto refused = guarded_folder_refusal(db, meta.vfolder_ids)) return std::unexpected(std::move(*refused));
  // Every check that can turn the file away without touching the library stands before this, the
  // first write.
  auto item = register_file_path(db, saved);
  if (!item) return std::unexpected(item.error().display());
  const std::int64_t id = item->id;
  const std::int64_t ids[] = {id};
  // Turns the core's status into the plain text that the server passes on, so the steps below
  // share one form of error.
  auto step = [](const Status& done) -> std::expected<void, std::string> {
    if (!done) return std::unexpected(done.error().display());
    return {};
  };
  const std::string_view url = trim_unicode_white_space(meta.url);
  if (!url.empty())
    if (auto s = step(set_item_text_field(db, id, ItemTextField::Url, url)); !s) return std::unexpected(s.error());
  if (meta.title && !trim_unicode_white_space(*meta.title).empty())
    if (auto s = step(set_item_title(db, id, trim_unicode_white_space(*meta.title))); !s)
      return std::unexpected(s.error());
  std::string note = meta.note.value_or("");
  // The page is added on a line of its own after the note: note n and page p give n, a line break,
  // p. A page equal to the address is left out, since the Url field already holds it.
  if (meta.page_url && !meta.page_url->empty() && *meta.page_url != meta.url) {
    if (!note.empty()) note += "\n";
    note += *meta.page_url;
  }
  if (!note.empty())
    if (auto s = step(set_item_text_field(db, id, ItemTextField::Note, note)); !s) return std::unexpected(s.error());
  if (!meta.tags.empty())
    if (auto added = add_tags_to_items(db, ids, meta.tags); !added) return std::unexpected(added.error().display());
  // Strict, unlike the duplicate check: a folder removed or locked meanwhile is reported in the
  // answer, while a database error fails the call.
  auto not_joined = join_collected_folders(db, id, meta.vfolder_ids, true);
  if (!not_joined) return std::unexpected(not_joined.error().display());
  // A rating above 5 is passed over without an error, and the item is still added.
  if (meta.rating && *meta.rating <= 5)
    if (auto s = step(set_item_rating(db, id, *meta.rating)); !s) return std::unexpected(s.error());
  // Announced once, after the last write, so a listener that loads the item finds its title, tags
  // and rating in place.
  emit_library_changed(app_, session);
  (void)emit_collect_added(app_, id);
  return collect::CollectSaved{id, std::move(*not_joined)};
}

std::expected<collect::SavedCollectBookmark, std::string> AppCollectHost::add_collected_bookmark(
    const collect::CollectedMeta& meta, const std::optional<collect::CollectCover>& cover) {
  if (locked()) return std::unexpected(std::string(kLocked));
  AppState* state = app_.app_state();
  if (state == nullptr) return std::unexpected(std::string(kNotReady));
  SessionHandle session = state->session();
  LibraryDb& db = session->db();
  BookmarkRequest request{meta.url, meta.title, std::nullopt};
  if (cover) request.cover = BookmarkCover{cover->bytes, cover->ext};
  if (auto refused = guarded_folder_refusal(db, meta.vfolder_ids)) return std::unexpected(std::move(*refused));
  // Must be read before the save, which may itself make the folder. Comparing afterwards tells
  // whether there is a new folder to watch.
  auto had_folder = find_bookmarks_folder(db);
  if (!had_folder) return std::unexpected(had_folder.error().display());
  // Each library has its own directory under the data folder, named by its key.
  const std::filesystem::path default_dir = state->data_dir / "bookmarks" / session->key();
  auto saved = save_bookmark_item(db, volumes_of(app_), default_dir, request);
  if (!saved) return std::unexpected(saved.error().display());
  const std::int64_t id = saved->item_id;
  const std::int64_t ids[] = {id};
  // A page saved again still takes the new tags and folders, as a picture
  // sent again does; one that a closed lock hides is not changed.
  bool changeable = true;
  // A bookmark made just now needs no lookup. For one that was there before, a failing lookup ends
  // the call, since whether it may be changed is then unknown.
  if (saved->existed) {
    auto hidden = is_item_in_locked_folder(db, id);
    if (!hidden) return std::unexpected(hidden.error().display());
    changeable = !*hidden;
  }
  if (changeable && !meta.tags.empty())
    if (auto added = add_tags_to_items(db, ids, meta.tags); !added) return std::unexpected(added.error().display());
  std::vector<std::int64_t> not_joined;
  if (changeable) {
    auto joined = join_collected_folders(db, id, meta.vfolder_ids, true);
    if (!joined) return std::unexpected(joined.error().display());
    not_joined = std::move(*joined);
  } else if (auto choice = choose_vfolders(db, meta.vfolder_ids)) {
    // Nothing is joined here. Only folders that are hidden or unknown are reported, as they would
    // be for an item that can be changed, so the answer does not give away that the item is
    // hidden.
    not_joined = std::move(choice->not_joined);
  }
  // Rating, note and cover size belong to the first save. A page saved again returns before them
  // and keeps what it has.
  if (saved->existed) return collect::SavedCollectBookmark{id, true, std::move(not_joined)};
  if (meta.rating && *meta.rating <= 5)
    if (auto rated = set_item_rating(db, id, *meta.rating); !rated) return std::unexpected(rated.error().display());
  if (meta.note && !trim_unicode_white_space(*meta.note).empty())
    if (auto noted = set_item_text_field(db, id, ItemTextField::Note, *meta.note); !noted)
      return std::unexpected(noted.error().display());
  // Comes before the events below, so that listeners load the bookmark with its size already
  // settled.
  store_cover_size(app_, db, id);
  if (!*had_folder) watch_new_bookmarks_folder(app_, session);
  emit_library_changed(app_, session);
  (void)emit_collect_added(app_, id);
  return collect::SavedCollectBookmark{id, false, std::move(not_joined)};
}

}  // namespace marlun::app
