/*
 * Gives the shape of what is sent out about folder scans and auto-import: plain structs, each
 * beside a json_record overload that fixes its JSON names. The list at the end ties an event name
 * to one payload type, so a changed struct changes that event's JSON. Scan counts travel nested
 * inside the scan-done payload, and the settings payload comes from the scanning commands' header.
 */
#pragma once
// The events of folder scans and of the auto-import watcher.

#include <cstdint>
#include <string>
#include <vector>

#include "app/commands/scanning/scanning_commands.hpp"
#include "app/runtime/event.hpp"
#include "core/json/codec.hpp"

namespace marlun::app {

struct ScanDoneStats {
  std::uint64_t files_seen = 0;
  std::uint64_t added = 0;
  std::uint64_t updated = 0;
  std::uint64_t removed = 0;
};
// The pointer is unnamed and unread: its type alone selects this overload.
constexpr auto json_record(const ScanDoneStats*) {
  using S = ScanDoneStats;
  // The JSON names are set apart from the C++ ones: files_seen goes out as "filesSeen", so
  // renaming the member leaves the receiver's key alone.
  return json::record<S>("struct ScanDoneStats", json::field<&S::files_seen>("filesSeen"),
                         json::field<&S::added>("added"), json::field<&S::updated>("updated"),
                         json::field<&S::removed>("removed"));
}

struct ScanDone {
  std::int64_t folder_id = 0;
  ScanDoneStats stats;
  std::uint64_t elapsed_ms = 0;
};
constexpr auto json_record(const ScanDone*) {
  using D = ScanDone;
  return json::record<D>("struct ScanDone", json::field<&D::folder_id>("folderId"), json::field<&D::stats>("stats"),
                         json::field<&D::elapsed_ms>("elapsedMs"));
}

struct AutoImportAdded {
  std::uint64_t count = 0;
  std::vector<std::int64_t> ids;
  bool notify = true;
  std::uint64_t import_ms = 0;
};
constexpr auto json_record(const AutoImportAdded*) {
  using A = AutoImportAdded;
  return json::record<A>("struct AutoImportAdded", json::field<&A::count>("count"), json::field<&A::ids>("ids"),
                         json::field<&A::notify>("notify"), json::field<&A::import_ms>("importMs"));
}

// "scan-error" carries the failure's text; "auto-import-changed" the settings
// as they now are.
using ScanningEvents = EventList<EventDecl<"scan-done", ScanDone>, EventDecl<"scan-error", std::string>,
                                 EventDecl<"auto-import-added", AutoImportAdded>,
                                 EventDecl<"auto-import-changed", AutoImportSettingsRecord>>;

}  // namespace marlun::app
