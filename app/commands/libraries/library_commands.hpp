#pragma once
// The library commands (list, create, delete, switch, unhashed count), the
// `open-library` thread, and the registration of every library and folder
// command body.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/runtime/app_handle.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/dispatch.hpp"
#include "app/runtime/state.hpp"
#include "core/records/library_rows.hpp"
#include "platform/desktop/trash.hpp"
#include "platform/os/volumes.hpp"

namespace marlun::app {

void register_library_commands(CommandRegistry& registry, ShellApp& app);

std::vector<records::LibraryListEntry> list_libraries(AppState& state);
std::expected<records::LibraryListEntry, std::string> create_registered_library(AppState& state,
                                                                                const platform::VolumeProvider& volumes,
                                                                                std::string_view raw_name);
// The library's file and side files go to `trash`; an application without a
// trash refuses to delete a library that has files.
std::expected<void, std::string> delete_registered_library(AppState& state, platform::TrashBackend* trash,
                                                           const std::filesystem::path& path);
// Opens the listed library, saves it as `current` and puts its session in
// place, all under the registry lock, then sends "library-switched" and
// starts its `open-library` thread.
std::expected<SessionHandle, std::string> switch_registered_library(Application& app,
                                                                    const std::filesystem::path& path);

// The `open-library` thread's body: volumes, online states, network roots,
// watchers, a scan of every online folder, the auto-import watcher.
void finish_library_open(Application& app, const SessionHandle& session);
void spawn_library_open_thread(Application& app, SessionHandle session);

}  // namespace marlun::app
