#pragma once
// The library commands (list, create, delete, switch, unhashed count), the
// `open-library` job, and the group of every library and folder command.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/libraries/library_events.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/command.hpp"
#include "app/runtime/state.hpp"
#include "core/base/wall_clock.hpp"
#include "core/records/library_rows.hpp"
#include "platform/desktop/trash.hpp"
#include "platform/os/volumes.hpp"

namespace marlun::app {

// The registry with the library open in this process as the current one,
// listed even when it was opened by path and is not registered.
std::vector<records::LibraryListEntry> list_registered_libraries(AppState& state);
// `clock` dates the new library and a kept unreadable registry.
std::expected<records::LibraryListEntry, std::string> create_registered_library(AppState& state,
                                                                                const platform::VolumeProvider& volumes,
                                                                                std::string_view raw_name,
                                                                                WallClock clock = system_unix_ms);
// The library's file and side files go to `trash`; an application without a
// trash refuses to delete a library that has files.
std::expected<void, std::string> delete_registered_library(AppState& state, platform::TrashBackend* trash,
                                                           const std::filesystem::path& path,
                                                           WallClock clock = system_unix_ms);
// Opens the listed library, learns which of its folders are online, saves it
// as `current` and puts its session in place, all under the registry lock,
// then sends "library-switched" and starts its `open-library` job. After a
// start whose own library could not be opened, the first library opened
// finishes that start: AppState, then the background services.
std::expected<SessionHandle, std::string> switch_registered_library(Application& app,
                                                                    const std::filesystem::path& path);

// The `open-library` job's body: volumes, online states, network roots,
// watchers, a scan of every online folder, the auto-import watcher.
void finish_library_open(Application& app, const SessionHandle& session);
void spawn_library_open_thread(Application& app, SessionHandle session);

// The quick check of a library just opened, run by its opening: a file of up
// to kQuickCheckInlineBytes first thing in the `open-library` job, a larger
// one in a "library-check" job of its own, so that its folders are watched
// and scanned meanwhile. A damaged file is kept on the session, told to the
// pages as "library-damaged" and written to the standard error stream.
void check_opened_library(Application& app, const SessionHandle& session);

// ---- Commands ----

struct CreateLibraryArgs {
  std::string name;
};
constexpr auto json_record(const CreateLibraryArgs*) {
  return json::record<CreateLibraryArgs>("struct CreateLibraryArgs", json::field<&CreateLibraryArgs::name>("name"));
}

struct DeleteLibraryArgs {
  std::filesystem::path path;
};
constexpr auto json_record(const DeleteLibraryArgs*) {
  return json::record<DeleteLibraryArgs>("struct DeleteLibraryArgs", json::field<&DeleteLibraryArgs::path>("path"));
}

struct SwitchLibraryArgs {
  std::filesystem::path path;
};
constexpr auto json_record(const SwitchLibraryArgs*) {
  return json::record<SwitchLibraryArgs>("struct SwitchLibraryArgs", json::field<&SwitchLibraryArgs::path>("path"));
}

// The codes of a library the start refused for its file, which the window words.
inline constexpr std::string_view kLibraryEmptied = "library-emptied";
inline constexpr std::string_view kLibraryDamaged = "library-damaged";

// The library the start could not open, and why; none once a library is open.
// A damaged or emptied file has its code, with what SQLite found (damaged
// only) and its newest backup; `error` is the back end's own line.
struct LibraryNotOpenedInfo {
  std::string name;
  std::string path;
  std::string error;
  std::optional<std::string> code;
  std::optional<std::string> detail;
  std::optional<std::string> backup;
};
constexpr auto json_record(const LibraryNotOpenedInfo*) {
  using L = LibraryNotOpenedInfo;
  return json::record<L>("struct LibraryNotOpenedInfo", json::field<&L::name>("name"), json::field<&L::path>("path"),
                         json::field<&L::error>("error"), json::field<&L::code>("code"),
                         json::field<&L::detail>("detail"), json::field<&L::backup>("backup"));
}

CommandResult<std::optional<LibraryNotOpenedInfo>> library_not_opened(CallContext& ctx, const NoArgs& args);
CommandResult<std::vector<records::LibraryListEntry>> list_libraries(CallContext& ctx, const NoArgs& args);
CommandResult<records::LibraryListEntry> create_library(CallContext& ctx, const CreateLibraryArgs& args);
CommandResult<Null> delete_library(CallContext& ctx, const DeleteLibraryArgs& args);
CommandResult<Null> switch_library(CallContext& ctx, const SwitchLibraryArgs& args);
CommandResult<std::int64_t> unhashed_count(CallContext& ctx, const NoArgs& args);
// The open library's damage as its quick check found it; null while the
// check runs and when the file is whole. Pages ask once they listen for
// "library-damaged", which a check ending before they load never reached.
CommandResult<std::optional<LibraryDamaged>> library_damage(CallContext& ctx, const NoArgs& args);

// Every command of the libraries, folders, quick access, drops, copies and merges.
extern const CommandGroup kLibraryCommands;

}  // namespace marlun::app
