#pragma once
// The events the library commands and their jobs send, each payload a record
// written by its table.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/event.hpp"
#include "app/runtime/events.hpp"
#include "core/json/codec.hpp"

namespace marlun::app {

// The library now open.
struct LibrarySwitched {
  std::string key;
  std::string name;
  std::string path;
};
constexpr auto json_record(const LibrarySwitched*) {
  using L = LibrarySwitched;
  return json::record<L>("struct LibrarySwitched", json::field<&L::key>("key"), json::field<&L::name>("name"),
                         json::field<&L::path>("path"));
}

// The open library's file is damaged: what the quick check after opening
// found, and the newest backup of it to go back to (null when none).
struct LibraryDamaged {
  std::string key;
  std::string name;
  std::string path;
  std::string detail;
  std::optional<std::string> backup;
  friend bool operator==(const LibraryDamaged&, const LibraryDamaged&) = default;
};
constexpr auto json_record(const LibraryDamaged*) {
  using D = LibraryDamaged;
  return json::record<D>("struct LibraryDamaged", json::field<&D::key>("key"), json::field<&D::name>("name"),
                         json::field<&D::path>("path"), json::field<&D::detail>("detail"),
                         json::field<&D::backup>("backup"));
}

// Keys in byte order; "failed" only for a merge that failed, "corrected" only
// when the merge brought values within the commands' rules.
struct MergeDone {
  std::optional<std::uint64_t> corrected;
  std::vector<std::string> errors;
  std::optional<std::string> failed;
  std::uint64_t items_added = 0;
  std::uint64_t items_merged = 0;
  std::uint64_t smart_folders = 0;
  std::uint64_t source_folders = 0;
  std::uint64_t tags = 0;
  std::uint64_t vfolders = 0;
};
constexpr auto json_record(const MergeDone*) {
  using D = MergeDone;
  return json::record<D>("struct MergeDone", json::field<&D::corrected>("corrected", json::skip_none),
                         json::field<&D::errors>("errors"), json::field<&D::failed>("failed", json::skip_none),
                         json::field<&D::items_added>("itemsAdded"), json::field<&D::items_merged>("itemsMerged"),
                         json::field<&D::smart_folders>("smartFolders"),
                         json::field<&D::source_folders>("sourceFolders"), json::field<&D::tags>("tags"),
                         json::field<&D::vfolders>("vfolders"));
}

using LibraryEvents = EventList<EventDecl<"library-switched", LibrarySwitched>,
                                EventDecl<"copy-progress", ProgressCount>, EventDecl<"merge-progress", ProgressCount>,
                                EventDecl<"merge-done", MergeDone>, EventDecl<"library-damaged", LibraryDamaged>>;

}  // namespace marlun::app
