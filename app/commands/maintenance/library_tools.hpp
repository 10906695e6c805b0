#pragma once
// The library menu's tools: the library files one can switch to, adopting a
// library file picked on disk, emptying both image caches, and the icons of
// the smart folders.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/command.hpp"
#include "app/runtime/state.hpp"
#include "core/json/codec.hpp"
#include "core/records/library_rows.hpp"
#include "core/records/registry.hpp"
#include "platform/os/volumes.hpp"

namespace marlun::app {

// One row of the switch-library dialog.
struct LibraryFileEntry {
  std::string name;  // the registry name; the file stem of an unregistered file
  std::string path;
  bool current = false;
  bool registered = false;
  std::uint64_t size_bytes = 0;  // the database file alone, not its -wal and -shm
  std::int64_t modified_ms = 0;  // 0 when unreadable or before 1970
  friend bool operator==(const LibraryFileEntry&, const LibraryFileEntry&) = default;
};
constexpr auto json_record(const LibraryFileEntry*) {
  using E = LibraryFileEntry;
  return json::record<E>("struct LibraryFileEntry", json::field<&E::name>("name"), json::field<&E::path>("path"),
                         json::field<&E::current>("current"), json::field<&E::registered>("registered"),
                         json::field<&E::size_bytes>("sizeBytes"), json::field<&E::modified_ms>("modifiedMs"));
}

struct EmptyCacheReport {
  std::uint64_t freed_bytes = 0;
  std::uint64_t files = 0;
  friend bool operator==(const EmptyCacheReport&, const EmptyCacheReport&) = default;
};
constexpr auto json_record(const EmptyCacheReport*) {
  using R = EmptyCacheReport;
  return json::record<R>("struct EmptyCacheReport", json::field<&R::freed_bytes>("freedBytes"),
                         json::field<&R::files>("files"));
}

// Smart-folder id -> icon name, written as one object in ascending id order.
struct SmartFolderIconMap {
  std::map<std::int64_t, std::string> icons;
  friend bool operator==(const SmartFolderIconMap&, const SmartFolderIconMap&) = default;
};

// A "*.sqlite" file name (that exact case) that is neither hidden nor one of
// the "backup-" copies the library layer makes.
bool is_library_db_file_name(const std::filesystem::path& path);

// The base name cleaned, then "<name> 2" .. "<name> 999": the first that no
// registry entry bears (ASCII letters without case) and, when `folder` is
// given, that names no "<candidate>.sqlite" there.
std::expected<std::string, std::string> unique_library_name(const records::Registry& reg, std::string_view base_name,
                                                            const std::optional<std::filesystem::path>& folder);

// The registered libraries in registry order, then the library files lying
// unregistered in the libraries folder, by lower-cased name.
std::vector<LibraryFileEntry> list_library_files(AppState& state);

// Makes the picked file a registered library: the entry that already names
// it, the file itself when it lies in the libraries folder, else a copy there.
// The open library stays open.
std::expected<records::LibraryListEntry, std::string> adopt_library_file(AppState& state,
                                                                         const platform::VolumeProvider& volumes,
                                                                         const std::filesystem::path& path);

// The newest backup of `library` (one of the registry's, or `known`, the
// library the caller has in hand) copied into the libraries folder as a new
// library named after `name` (the first free one), and listed; the library
// and the backup are only read. Refused as "library-no-backup" when it has
// none. The caller holds the registry's lock.
std::expected<records::LibraryListEntry, std::string> copy_library_backup(
    const std::filesystem::path& data_dir, const std::filesystem::path& library, const std::filesystem::path& known,
    std::string_view name, const platform::VolumeProvider& volumes, WallClock clock);

// Prunes `thumbs`, then `large`, to nothing; the first failure ends it.
std::expected<EmptyCacheReport, std::string> empty_image_caches(AppState& state);

// ---- Commands ----

struct OpenLibraryFileArgs {
  std::filesystem::path path;
};
constexpr auto json_record(const OpenLibraryFileArgs*) {
  return json::record<OpenLibraryFileArgs>("struct OpenLibraryFileArgs",
                                           json::field<&OpenLibraryFileArgs::path>("path"));
}

struct OpenLibraryBackupArgs {
  std::filesystem::path path;  // the library whose backup it is
  std::string name;            // of the copy, as the window words it
};
constexpr auto json_record(const OpenLibraryBackupArgs*) {
  using A = OpenLibraryBackupArgs;
  return json::record<A>("struct OpenLibraryBackupArgs", json::field<&A::path>("path"), json::field<&A::name>("name"));
}

struct SetSmartFolderIconArgs {
  std::int64_t id = 0;
  std::optional<std::string> icon;  // absent or null clears the icon
};
constexpr auto json_record(const SetSmartFolderIconArgs*) {
  using A = SetSmartFolderIconArgs;
  return json::record<A>("struct SetSmartFolderIconArgs", json::field<&A::id>("id"), json::field<&A::icon>("icon"));
}

CommandResult<std::vector<LibraryFileEntry>> library_files(CallContext& ctx, const NoArgs& args);
CommandResult<records::LibraryListEntry> open_library_file(CallContext& ctx, const OpenLibraryFileArgs& args);
// A damaged library's newest backup, copied into a library of its own
// (copy_library_backup) and opened as switch_library opens one: after a start
// whose library could not be opened, that finishes the start.
CommandResult<records::LibraryListEntry> open_library_backup(CallContext& ctx, const OpenLibraryBackupArgs& args);
CommandResult<EmptyCacheReport> empty_cache(CallContext& ctx, const NoArgs& args);
CommandResult<SmartFolderIconMap> smart_folder_icons(CallContext& ctx, const NoArgs& args);
// Sends "library-changed" once stored.
CommandResult<Null> set_smart_folder_icon(CallContext& ctx, const SetSmartFolderIconArgs& args);

}  // namespace marlun::app

namespace marlun::json {

template <>
struct Codec<app::SmartFolderIconMap> {
  static Decoded<app::SmartFolderIconMap> read(const Value& v, const Source& s);
  static void write(Writer& w, const app::SmartFolderIconMap& m);
  static std::string ts(TsTypes&) { return "Record<string, string>"; }
};

}  // namespace marlun::json
