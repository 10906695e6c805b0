#pragma once
// The one-time set-up that the shell runs on its main thread before any
// command is handled: folders, the app lock, caches, the current library and
// the application state.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/runtime/state.hpp"
#include "core/base/threads.hpp"
#include "platform/os/volumes.hpp"
#include "platform/shell/shell.hpp"

namespace marlun::app {

inline constexpr const char* kAppIdentifier = "com.marlun.quarn";
inline constexpr const char* kThumbsFolderName = "thumbs";
inline constexpr const char* kLargeFolderName = "large";
inline constexpr const char* kStartupErrorTitle = "Marlun Studio";

struct LibraryOpening;

struct SetupOptions {
  // Used as the data folder and the cache root instead of the user's known
  // folders (tools and tests).
  std::optional<std::filesystem::path> data_dir;
  // Opened instead of the registry's current library (`--library PATH`).
  std::optional<std::filesystem::path> library = std::nullopt;
  // The opened library's clock; the application passes its services' wall clock.
  WallClock clock = system_unix_ms;
  // What the folders' online state is checked against at start; none knows no
  // mount. The application passes its services' provider.
  std::shared_ptr<const platform::VolumeProvider> volumes = nullptr;
  // Test settings from the environment (the program's `--automation`); an
  // ordinary run never takes them.
  bool test_settings = false;
  // The loopback servers (the collect server, the AI bridge): the program and
  // marlun-invoke start them unless told `--no-servers`; tests leave them off.
  bool servers = false;
  // The folders made and the library opened ahead on a thread of its own
  // (open_library_ahead); set-up takes its outcome instead of doing the same.
  std::shared_ptr<LibraryOpening> opening = nullptr;
  // Where the workers of the image pools run: the application's threads.
  // Without them (set-up's own tests) set-up keeps threads of its own among
  // the managed states, which end the pools before they go.
  Workers* threads = nullptr;
};

// A test setting's value: the variable's text, or null when it is unset or
// empty. Read only where `test_settings` is on.
const char* test_setting(const char* name);

// Starts what set-up does first and needs no shell on a thread of `threads`
// ("open-ahead"): the private folders, the library's file, its migrations and
// its folders' online state. The program starts it before the windowing
// system, so that the main loop turns sooner; set-up waits for it and reports
// its failures as its own. Without a thread, set-up does the same itself.
std::shared_ptr<LibraryOpening> open_library_ahead(Workers& threads, SetupOptions options);

// Fails only when the data folder cannot be resolved (fatal for the program).
// A later failure writes "[startup] " and the error to standard error, shows
// the start-up error box and succeeds with AppState left unmanaged; AppLock
// is managed in every case.
// `on_state_managed` runs right after AppState is managed (the background
// services start there). The library's bookmarks are shown by the covers
// `bookmark_cover` finds.
std::expected<void, std::string> setup_app(platform::shell::Shell& shell, const SetupOptions& options = {},
                                           const std::function<void()>& on_state_managed = {},
                                           BookmarkCoverFinder bookmark_cover = nullptr);

// The start-up error box's text around the failure's display text.
std::string startup_error_text(std::string_view error);

// `warm` pool threads for n processors: n / 2 clamped to 1..4 (n = 4 when unknown).
unsigned warm_pool_thread_count(unsigned processors);

}  // namespace marlun::app
