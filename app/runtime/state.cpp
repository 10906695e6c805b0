/*
 * Keeps the open library session, exchanges it for another, and answers from memory which file
 * stands behind an item and whether a path lies in a network folder. Sources are built from
 * database rows, a bookmark's cover taking the place of its own file, and kept in the session's
 * store within a byte budget. The library handle, the sources and the network roots each have
 * their own shared mutex. Database reads, file checks and the stopping of watchers happen outside
 * these three, so readers are not held up by them.
 */
#include "app/runtime/state.hpp"
#include "app/runtime/application.hpp"

#include <stdexcept>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/base/diag.hpp"
#include "core/paths/paths.hpp"
#include "core/query/item_index.hpp"

namespace marlun::app {

namespace {

// Milliseconds since 1970 of a file time; none before 1970.
std::optional<std::int64_t> unix_ms_after_epoch(std::filesystem::file_time_type t) {
  const auto sys = std::chrono::file_clock::to_sys(t);
  const auto since = sys.time_since_epoch();
  // Tested before the cast, which truncates toward zero: half a millisecond before 1970 would
  // otherwise come out as 0 and pass. The epoch itself gives 0, not none.
  if (since.count() < 0) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

// None makes item_source_from_row fall back to the bookmark file, so a cover that is gone or
// unreadable is no error. The error_code overloads report such failures without throwing.
std::optional<ItemSource> bookmark_cover_source(const ItemRow& row, BookmarkCoverFinder finder) {
  if (!finder) return std::nullopt;
  auto cover = finder(row.path);
  if (!cover) return std::nullopt;
  std::error_code ec;
  const auto size = std::filesystem::file_size(*cover, ec);
  if (ec) return std::nullopt;
  const auto time = std::filesystem::last_write_time(*cover, ec);
  if (ec) return std::nullopt;
  return ItemSource{std::move(*cover), size, unix_ms_after_epoch(time).value_or(row.mtime_ms)};
}

}  // namespace

ItemSource item_source_from_row(const ItemRow& row, BookmarkCoverFinder cover_finder) {
  if (row.ext == "url") {
    if (auto cover = bookmark_cover_source(row, cover_finder)) return std::move(*cover);
  }
  // A negative size is clamped first: cast directly, -1 would become 18446744073709551615.
  return ItemSource{row.path, row.size < 0 ? 0 : static_cast<std::uint64_t>(row.size), row.mtime_ms};
}

LibrarySession::LibrarySession(std::shared_ptr<LibraryDb> db, std::string name, std::filesystem::path path,
                               std::string key, BookmarkCoverFinder cover_finder)
    : db_(std::move(db)),
      name_(std::move(name)),
      path_(std::move(path)),
      key_(std::move(key)),
      cover_finder_(cover_finder) {
  // The arguments are already moved into the members, so the body must use db_, not db. Without a
  // database, or when the index fails to open, the session is still made and item_index() stays
  // null.
  if (!db_) return;
  if (auto index = ItemIndex::open(db_))
    item_index_ = std::move(*index);
  else
    diag::error("[item-index]", index.error().display());
}

// Defined here, where ItemIndex is complete: the header only declares it, and unique_ptr needs the
// full type to delete it.
LibrarySession::~LibrarySession() = default;

SessionHandle open_library_session(std::shared_ptr<LibraryDb> db, std::string name, std::filesystem::path path,
                                   std::string key, BookmarkCoverFinder cover_finder) {
  return std::make_shared<LibrarySession>(std::move(db), std::move(name), std::move(path), std::move(key),
                                          cover_finder);
}

void refresh_network_roots(LibrarySession& session, const std::vector<FolderRow>& folders) {
  std::vector<std::string> roots;
  for (const auto& f : folders)
    if (f.volume_kind == "network") roots.push_back(f.path);
  // The list is built before the lock and replaced whole, so a reader sees the old roots or the
  // new ones, never a mixture.
  std::unique_lock lock(session.network_roots_mutex_);
  session.network_roots_ = std::move(roots);
}

bool is_under_network_root(const LibrarySession& session, const std::filesystem::path& path) {
  const std::string& text = path.native();
  std::shared_lock lock(session.network_roots_mutex_);
  for (const auto& root : session.network_roots_)
    if (path_lies_inside(text, root)) return true;
  return false;
}

// The pointer leads into a map and may dangle after the next put, so callers copy the source while
// they hold the lock. A hit in the older map moves nothing, which lets readers share the lock.
const ItemSource* ItemSourceStore::find(std::int64_t item_id) const {
  if (auto it = newer_.find(item_id); it != newer_.end()) return &it->second;
  if (auto it = older_.find(item_id); it != older_.end()) return &it->second;
  return nullptr;
}

std::size_t ItemSourceStore::entry_bytes(const ItemSource& source) {
  // The node (key, value, next pointer, cached hash) and its bucket, beside the path's own bytes.
  constexpr std::size_t kNodeBytes = sizeof(std::int64_t) + sizeof(ItemSource) + 2 * sizeof(void*) + sizeof(void*);
  const std::size_t path = source.path.native().size();
  // Paths of 15 bytes or fewer live inside the string itself.
  return kNodeBytes + (path > 15 ? path + 1 : 0);
}

// An id lives in at most one map, so it is first taken out of the older. Bytes are subtracted
// before an entry is erased or overwritten, because entry_bytes reads the path still stored there.
void ItemSourceStore::put(std::int64_t item_id, ItemSource source) {
  if (auto it = older_.find(item_id); it != older_.end()) {
    older_bytes_ -= entry_bytes(it->second);
    older_.erase(it);
  }
  const std::size_t bytes = entry_bytes(source);
  if (auto it = newer_.find(item_id); it != newer_.end()) {
    newer_bytes_ -= entry_bytes(it->second);
    it->second = std::move(source);
  } else {
    newer_.emplace(item_id, std::move(source));
  }
  newer_bytes_ += bytes;
  // With the default budget of 16 MiB, the put that brings the newer map to 8 MiB turns the
  // generations: that map becomes the older, and the entries of the previous older one are
  // dropped.
  if (newer_bytes_ * 2 < budget_bytes_) return;
  // Swapped, not moved: the older map's buckets serve as the newer's.
  older_.swap(newer_);
  older_bytes_ = newer_bytes_;
  newer_.clear();
  newer_bytes_ = 0;
}

std::optional<ItemSource> peek_item_source(const LibrarySession& session, std::int64_t item_id) {
  std::shared_lock lock(session.item_sources_mutex_);
  if (const ItemSource* found = session.item_sources_.find(item_id)) return *found;
  return std::nullopt;
}

std::optional<ItemSource> cached_item_source(LibrarySession& session, std::int64_t item_id) {
  {
    std::shared_lock lock(session.item_sources_mutex_);
    if (const ItemSource* found = session.item_sources_.find(item_id)) return *found;
  }
  // The database is read with no lock held: image workers must not queue behind it.
  auto row = get_item_row(session.db(), item_id);
  if (!row || !*row) return std::nullopt;
  ItemSource source = item_source_from_row(**row, session.cover_finder_);
  std::unique_lock lock(session.item_sources_mutex_);
  // Another thread may have missed on the same id and stored it meanwhile; put then replaces that
  // entry and counts its bytes once.
  session.item_sources_.put(item_id, source);
  return source;
}

void cache_item_sources(LibrarySession& session, const std::vector<ItemRow>& rows) {
  std::vector<std::pair<std::int64_t, ItemSource>> sources;
  sources.reserve(rows.size());
  for (const auto& row : rows) sources.emplace_back(row.id, item_source_from_row(row, session.cover_finder_));
  // Covers are looked up before this point, so one short lock serves the whole batch. For a
  // repeated id the last row wins.
  std::unique_lock lock(session.item_sources_mutex_);
  for (auto& [id, source] : sources) session.item_sources_.put(id, std::move(source));
}

AppState::AppState(AppStateParts parts)
    : data_dir(std::move(parts.data_dir)),
      thumbs(std::move(parts.thumbs)),
      large(std::move(parts.large)),
      view(std::move(parts.view)),
      view_net(std::move(parts.view_net)),
      warm(std::move(parts.warm)),
      warm_net(std::move(parts.warm_net)),
      library_(std::move(parts.library)) {
  // Tests library_, since parts.library has just been moved from. With the same check in
  // replace_session this keeps library_ from ever being null.
  if (!library_) throw std::invalid_argument("AppState needs an open library session");
}

SessionHandle AppState::session() const {
  std::shared_lock lock(library_mutex_);
  return library_;
}

SessionHandle AppState::replace_session(SessionHandle next) {
  if (!next) throw std::invalid_argument("a library switch needs an open library session");
  SessionHandle old;
  {
    std::unique_lock lock(library_mutex_);
    old = std::exchange(library_, std::move(next));
  }
  // Watchers of the old library must not feed events into the new one.
  stop_watchers(*old);
  return old;
}

void stop_watchers(LibrarySession& session) {
  // Destroyed outside the map lock: stopping one may wait for its thread.
  auto watchers = session.folder_watchers.with([](auto& m) { return std::exchange(m, {}); });
  auto importer = session.auto_import.with([](auto& slot) { return std::exchange(slot, nullptr); });
  watchers.clear();
  importer.reset();
}

bool is_open_library(Application& app, const SessionHandle& session) {
  AppState* state = app.app_state();
  if (!state) return false;
  // Compares the session pointers. A switch may follow right after a true answer, so it holds only
  // for the moment of the call.
  return state->session() == session;
}

std::expected<SessionHandle, std::string> current_session(Application& app) {
  AppState* state = app.app_state();
  if (!state) return std::unexpected(std::string(kLibraryNotOpen));
  return state->session();
}

std::expected<void, std::string> require_open_library(Application& app, const SessionHandle& session) {
  if (!is_open_library(app, session)) return std::unexpected(std::string(kLibrarySwitched));
  return {};
}

}  // namespace marlun::app
