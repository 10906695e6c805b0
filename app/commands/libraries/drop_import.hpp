/*
 * Carries the limits, the result record and the argument records that link the page's JSON to the
 * drop functions. Arguments are decoded through their json_record, the command fetches the open
 * session, and DropClassification goes back under camelCase names. The clock is a parameter of
 * classify_dropped_paths, so a caller can control when the budget runs out.
 */
#pragma once
// Files dropped on the window: what they are, and registering those that
// already lie in a source folder.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/command.hpp"
#include "app/runtime/library_hooks.hpp"
#include "app/runtime/state.hpp"
#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/json/codec.hpp"
#include "platform/os/volumes.hpp"

namespace marlun::app {

// Time allowed from the start of a classification, including the work done before the parent
// folder is counted.
inline constexpr std::chrono::milliseconds kClassifyBudget{300};
// Counts directory entries of every kind, hidden names and subfolders included, not just media
// files.
inline constexpr std::size_t kParentListLimit = 20000;
// The count must exceed this number, not just reach it, to suggest a copy.
inline constexpr std::uint32_t kManyParentMedia = 500;

// Each given path lands in exactly one of the four lists or adds one to ignored, so their sizes
// and ignored together equal the number of paths. Duplicates are not merged: a new file given
// twice is listed twice and its size is added twice.
struct DropClassification {
  std::vector<std::string> new_dirs;
  std::vector<std::string> known_dirs;
  std::vector<std::string> in_source;
  std::vector<std::string> new_files;
  std::uint64_t new_bytes = 0;
  std::uint32_t ignored = 0;
  // The fields from here to downloads_or_desktop describe the first new file's folder and keep
  // their defaults when the drop has no new file.
  std::optional<std::string> parent;
  std::optional<std::string> parent_name;
  std::uint32_t parent_media = 0;
  bool parent_capped = false;
  // Also stays empty when the parent's volume cannot be identified.
  std::string volume_kind;
  bool downloads_or_desktop = false;
  // Stays "inplace" unless the parent folder gives a reason to change it to "copy".
  std::string suggest = "inplace";
  friend bool operator==(const DropClassification&, const DropClassification&) = default;
};
// The pointer only selects the overload by type; its value is never read. A new field needs an
// entry here to be part of the record.
constexpr auto json_record(const DropClassification*) {
  using D = DropClassification;
  return json::record<D>(
      "struct DropClassification", json::field<&D::new_dirs>("newDirs"), json::field<&D::known_dirs>("knownDirs"),
      json::field<&D::in_source>("inSource"), json::field<&D::new_files>("newFiles"),
      json::field<&D::new_bytes>("newBytes"), json::field<&D::ignored>("ignored"), json::field<&D::parent>("parent"),
      json::field<&D::parent_name>("parentName"), json::field<&D::parent_media>("parentMedia"),
      json::field<&D::parent_capped>("parentCapped"), json::field<&D::volume_kind>("volumeKind"),
      json::field<&D::downloads_or_desktop>("downloadsOrDesktop"), json::field<&D::suggest>("suggest"));
}

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;
// Only reads. The budget bounds the count of the first new file's folder.
Result<DropClassification> classify_dropped_paths(LibraryDb& db, const platform::VolumeProvider& volumes,
                                                  const std::vector<std::string>& paths,
                                                  std::chrono::milliseconds budget,
                                                  const SteadyNow& now = std::chrono::steady_clock::now);

// The ids of the registered files, each once, in order of first registration;
// none without a registrar.
std::vector<std::int64_t> register_dropped_files(const RegisterFilePath& registrar, LibrarySession& session,
                                                 const std::vector<std::string>& paths);

// ---- Commands ----

struct ClassifyDropArgs {
  std::vector<std::string> paths;
};
constexpr auto json_record(const ClassifyDropArgs*) {
  // Paths are decoded as absolute because the drop functions add no base folder to them.
  return json::record<ClassifyDropArgs>(
      "struct ClassifyDropArgs",
      json::field<&ClassifyDropArgs::paths, json::read_list<json::read_absolute_path>>("paths"));
}

struct ImportDroppedArgs {
  std::vector<std::string> paths;
};
constexpr auto json_record(const ImportDroppedArgs*) {
  using A = ImportDroppedArgs;
  return json::record<A>("struct ImportDroppedArgs",
                         json::field<&A::paths, json::read_list<json::read_absolute_path>>("paths"));
}

struct DiskFreeArgs {
  // The command answers null without reading this path.
  std::string path;
};
constexpr auto json_record(const DiskFreeArgs*) {
  return json::record<DiskFreeArgs>("struct DiskFreeArgs", json::field<&DiskFreeArgs::path, json::read_path>("path"));
}

CommandResult<DropClassification> classify_drop(CallContext& ctx, const ClassifyDropArgs& args);
CommandResult<std::vector<std::int64_t>> import_dropped(CallContext& ctx, const ImportDroppedArgs& args);
// Free space is not measured: the page copes with null.
CommandResult<Null> disk_free(CallContext& ctx, const DiskFreeArgs& args);

}  // namespace marlun::app
