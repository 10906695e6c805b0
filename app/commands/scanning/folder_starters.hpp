#pragma once
// The one way to start a folder's scan or watcher: at most one scan job and
// one watcher per folder of a session. A scan asked for while one runs makes
// that one run once more.

#include <chrono>
#include <cstdint>

#include "app/runtime/state.hpp"
#include "core/database/folders.hpp"

namespace marlun::app {

class Application;

inline constexpr std::chrono::milliseconds kRescanQuietTime{1500};

// Nothing happens while the application's scanning has no scan body.
void start_folder_scan(Application& app, SessionHandle session, std::int64_t folder_id);
// Offline folders and folders on network volumes are never watched.
void start_folder_watcher(Application& app, const SessionHandle& session, const FolderRow& folder);
// How a folder's watcher ends: a folder gone offline still has a change of
// its last quiet period scanned (the scan finds it offline); a folder removed
// from the library has none.
enum class WatcherEnd { FolderOffline, FolderRemoved };
void stop_folder_watcher(const SessionHandle& session, std::int64_t folder_id, WatcherEnd end);
// A folder just added or back online: its watcher, then its scan.
void watch_and_scan_folder(Application& app, const SessionHandle& session, const FolderRow& folder);

}  // namespace marlun::app
