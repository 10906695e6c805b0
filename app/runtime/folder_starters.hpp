#pragma once
// The one way to start a folder's scan or watcher: at most one scan thread
// and one watcher per folder of a session. A scan asked for while one runs
// makes that one run once more.

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "app/runtime/app_handle.hpp"
#include "app/runtime/state.hpp"
#include "core/database/folders.hpp"

namespace marlun::app {

inline constexpr std::chrono::milliseconds kRescanQuietTime{1500};

// Nothing happens until scanning has installed its scan body.
void start_folder_scan(AppHandle& app, SessionHandle session, std::int64_t folder_id);
// Offline folders and folders on network volumes are never watched.
void start_folder_watcher(AppHandle& app, const SessionHandle& session, const FolderRow& folder);

// Starts a detached thread with a Linux thread name; false (and the error
// text) when the system refuses.
bool start_detached_thread(const std::string& name, std::function<void()> body, std::string* error = nullptr);

// Waits until every thread of start_detached_thread has ended, at most
// `limit`; whether none is left. The application never waits for them; the
// headless application does before it goes, so no thread outlives what it
// refers to.
bool wait_for_detached_threads(std::chrono::milliseconds limit);

}  // namespace marlun::app
