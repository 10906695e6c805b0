#pragma once
// The application's shared state and the open library's session. Jobs copy the
// session handle once and keep it; a library switch only exchanges the handle,
// so a job of the old library finishes against the old database and learns
// through is_open_library that its results are stale.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/database/folders.hpp"
#include "core/database/items.hpp"
#include "core/database/library_check.hpp"
#include "core/database/library_db.hpp"

namespace marlun::decode {
class ImageCache;  // the thumbnail and preview cache
}

namespace marlun {
class ItemIndex;  // the in-memory index that answers counts
}

namespace marlun::app {

class Application;

class LifoPool;
class WarmPool;  // the data-parallel pools of the thumbnail warm-up

inline constexpr std::string_view kLibraryNotOpen = "library not open";
inline constexpr std::string_view kLibrarySwitched = "library switched";

// A value behind its own mutex, reachable only with the lock held.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }

 private:
  std::mutex mutex_;
  T value_;
};

// A running watcher; destroying it stops it.
class WatcherHandle {
 public:
  virtual ~WatcherHandle() = default;
};

// The file behind an item id, as the image pipeline reads it.
struct ItemSource {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::int64_t mtime_ms = 0;
  friend bool operator==(const ItemSource&, const ItemSource&) = default;
};

// The cover image of a bookmark file, or none. The bookmark store gives its
// lookup to the application's services; without one bookmarks stand for
// their own file.
using BookmarkCoverFinder = std::optional<std::filesystem::path> (*)(const std::filesystem::path& bookmark);

ItemSource item_source_from_row(const ItemRow& row, BookmarkCoverFinder cover_finder = nullptr);

// Enough for the sources of some 100,000 items: every page a window shows and
// every picture it asks for, while a library of a million items browsed end
// to end no longer keeps them all.
inline constexpr std::size_t kItemSourceBudgetBytes = 16u << 20;

// Item sources within a budget of bytes, in two generations: once the newer
// holds half the budget it becomes the older and the older goes, so the
// sources read since the last turn stay. A source that went is read again
// from the library on its next use. Not locked: the session's lock guards it.
class ItemSourceStore {
 public:
  explicit ItemSourceStore(std::size_t budget_bytes = kItemSourceBudgetBytes) : budget_bytes_(budget_bytes) {}
  const ItemSource* find(std::int64_t item_id) const;
  void put(std::int64_t item_id, ItemSource source);
  // What the entries are counted as: their paths and the map's own share.
  std::size_t bytes() const { return newer_bytes_ + older_bytes_; }

  static std::size_t entry_bytes(const ItemSource& source);

 private:
  using Map = std::unordered_map<std::int64_t, ItemSource>;
  std::size_t budget_bytes_;
  Map newer_;
  Map older_;
  std::size_t newer_bytes_ = 0;
  std::size_t older_bytes_ = 0;
};

class LibrarySession {
 public:
  LibrarySession(std::shared_ptr<LibraryDb> db, std::string name, std::filesystem::path path, std::string key,
                 BookmarkCoverFinder cover_finder = nullptr);
  ~LibrarySession();
  LibrarySession(const LibrarySession&) = delete;
  LibrarySession& operator=(const LibrarySession&) = delete;

  LibraryDb& db() const { return *db_; }
  // Null when its change tracker could not be installed; answers nothing until built.
  ItemIndex* item_index() const { return item_index_.get(); }
  // Set while a build of the index is queued or running, so requests coalesce.
  std::atomic<bool> item_index_build_queued{false};
  const std::string& name() const { return name_; }
  const std::filesystem::path& path() const { return path_; }
  // 16 lower-case hexadecimal digits; pages send it back as `lib`.
  const std::string& key() const { return key_; }

  // Folder id -> another scan was asked for while this one runs.
  Guarded<std::unordered_map<std::int64_t, bool>> running_scans;
  Guarded<std::unordered_map<std::int64_t, std::unique_ptr<WatcherHandle>>> folder_watchers;
  Guarded<std::unique_ptr<WatcherHandle>> auto_import;

  // Item ids waiting for this library's sidecar writer, in edit order, and
  // whether its one "xmp-write" job is running. Sidecars that could not be
  // written (a full or read-only disk) are tried again by one "xmp-retry"
  // job after a pause that doubles with each failing round, up to a limit,
  // and starts again from the first after a round that wrote them all.
  struct XmpWriteQueue {
    std::deque<std::int64_t> ids;
    bool running = false;
    bool retry_waiting = false;
    std::chrono::milliseconds first_retry{std::chrono::seconds(10)};
    std::chrono::milliseconds next_retry{std::chrono::seconds(10)};
    std::chrono::milliseconds longest_retry{std::chrono::minutes(5)};
    // The folders whose waiting sidecars the pages were told of, by folder
    // id: its path and the reason told (empty: not told in this session).
    struct FolderWait {
      std::string folder;
      std::string reason;
    };
    std::unordered_map<std::int64_t, FolderWait> told;
  };
  Guarded<XmpWriteQueue> xmp_write_queue;

  // What the quick check after opening found wrong with the file; none
  // while it runs and when the file is whole.
  Guarded<std::optional<LibraryDamage>> damage;
  // Its file was inspected before it was opened (the quick check of a file
  // small enough to check then): the check after opening has nothing to add.
  // Set before the session is shared.
  bool checked_before_open = false;

 private:
  friend void refresh_network_roots(LibrarySession&, const std::vector<FolderRow>&);
  friend bool is_under_network_root(const LibrarySession&, const std::filesystem::path&);
  friend std::optional<ItemSource> cached_item_source(LibrarySession&, std::int64_t);
  friend std::optional<ItemSource> peek_item_source(const LibrarySession&, std::int64_t);
  friend void cache_item_sources(LibrarySession&, const std::vector<ItemRow>&);

  std::shared_ptr<LibraryDb> db_;
  std::unique_ptr<ItemIndex> item_index_;
  std::string name_;
  std::filesystem::path path_;
  std::string key_;
  BookmarkCoverFinder cover_finder_;  // what the item sources of bookmarks come from
  mutable std::shared_mutex item_sources_mutex_;
  ItemSourceStore item_sources_;
  mutable std::shared_mutex network_roots_mutex_;
  std::vector<std::string> network_roots_;
};

using SessionHandle = std::shared_ptr<LibrarySession>;

// The key is the library key of `path`; the caller derives it. Bookmarks
// of the library are shown by the covers `cover_finder` finds.
SessionHandle open_library_session(std::shared_ptr<LibraryDb> db, std::string name, std::filesystem::path path,
                                   std::string key, BookmarkCoverFinder cover_finder = nullptr);

// The roots become the paths of the folders whose volume kind is exactly "network".
void refresh_network_roots(LibrarySession& session, const std::vector<FolderRow>& folders);
// Compared by whole path components.
bool is_under_network_root(const LibrarySession& session, const std::filesystem::path& path);
// A miss reads the item; an unknown item or a failed read gives none and stores nothing.
std::optional<ItemSource> cached_item_source(LibrarySession& session, std::int64_t item_id);
// Only what the session already holds in memory; never reads the database.
std::optional<ItemSource> peek_item_source(const LibrarySession& session, std::int64_t item_id);
void cache_item_sources(LibrarySession& session, const std::vector<ItemRow>& rows);

struct AppStateParts {
  std::filesystem::path data_dir;
  SessionHandle library;
  std::shared_ptr<decode::ImageCache> thumbs;
  std::shared_ptr<decode::ImageCache> large;
  std::shared_ptr<LifoPool> view;
  std::shared_ptr<LifoPool> view_net;
  std::shared_ptr<WarmPool> warm;
  std::shared_ptr<WarmPool> warm_net;
};

// Set-up's state when the library it chose could not be opened (a damaged
// or emptied file, one of a newer version): what it tried and why it failed,
// and the rest of the application's state, made as for any library. The
// window says so and offers the other libraries; the first one opened there
// finishes the start, as set-up would have.
struct LibraryNotOpened {
  std::string name;
  std::filesystem::path path;
  std::string error;
  // When the file is damaged or emptied: what the window words.
  std::optional<LibraryDamage> damage;
  AppStateParts parts;  // all but the library
  std::function<void()> start_background;
  BookmarkCoverFinder bookmark_cover = nullptr;
  std::mutex mutex;  // held while a library is opened from here, or the registry read or changed
  bool started = false;
};

class AppState {
 public:
  // The session must not be null.
  explicit AppState(AppStateParts parts);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // A handle of the open session, copied under the read lock.
  SessionHandle session() const;
  // Puts `next` (not null) in place and returns the old session, whose folder
  // watchers and auto-import watcher are stopped.
  SessionHandle replace_session(SessionHandle next);

  const std::filesystem::path data_dir;
  const std::shared_ptr<decode::ImageCache> thumbs;
  const std::shared_ptr<decode::ImageCache> large;
  const std::shared_ptr<LifoPool> view;
  const std::shared_ptr<LifoPool> view_net;
  const std::shared_ptr<WarmPool> warm;
  const std::shared_ptr<WarmPool> warm_net;
  Guarded<std::chrono::steady_clock::time_point> last_network_rewatch{std::chrono::steady_clock::now()};
  std::mutex registry_lock;  // held while the library registry is read and rewritten
  std::atomic<bool> volume_check_running{false};

 private:
  mutable std::shared_mutex library_mutex_;
  SessionHandle library_;
};

// Stops the session's folder watchers and its auto-import watcher.
void stop_watchers(LibrarySession& session);

// True when `session` is the open session itself (not merely the same file).
bool is_open_library(Application& app, const SessionHandle& session);

// The open session; "library not open" while there is no AppState.
std::expected<SessionHandle, std::string> current_session(Application& app);
// For a job about to write its results: "library switched" once its session is stale.
std::expected<void, std::string> require_open_library(Application& app, const SessionHandle& session);

}  // namespace marlun::app
