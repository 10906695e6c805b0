#pragma once
// Checks and planning shared by the export commands and the develop-settings
// export: the destination folder, the list of export jobs with the items left
// out, name clashes in the destination, preset file names, and the presets
// written since start (the only ones that may be revealed).

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/side_states.hpp"
#include "core/database/library_db.hpp"
#include "core/records/export_options.hpp"
#include "core/sidecars/develop_settings.hpp"

namespace marlun::app {

inline constexpr std::string_view kDestMissingText = "destination folder does not exist";
inline constexpr std::string_view kDestInSourceText = "dest-in-source";

// The resolved destination, or one of the texts above, or the library's error.
std::expected<std::filesystem::path, std::string> check_export_destination(LibraryDb& db,
                                                                           const std::filesystem::path& dest);

// True when `path` is one of the roots or lies below one (compared by components).
bool path_within_any(std::string_view path, std::span<const std::string> roots);

struct ExportJob {
  std::string file_name;
  std::string file_path;
  std::optional<std::string> base_name;  // the target's name without extension
  records::ExportOptions options;
};

struct ExportPlan {
  std::vector<ExportJob> jobs;
  std::vector<std::string> skipped;  // "item {id}: ..." in request order
};

// The rename pattern's expansion belongs to the export subsystem; it is passed in.
using RenameExpander =
    std::function<std::string(std::string_view pattern, std::string_view stem, std::uint32_t number)>;

// What the export refuses of a file before reading it (its kind, for the
// chosen format): the sentence of its error line, or nothing.
using ExportRefusal = std::function<std::optional<std::string>(const std::string& file_path)>;

// Items that are hidden, missing, unreadable or refused become error lines
// and take no number of the rename sequence: the numbers run over the files
// written, in the order of the ids.
ExportPlan plan_export_items(LibraryDb& db, std::span<const std::int64_t> ids, const records::ExportOptions& options,
                             const std::optional<records::ExportRename>& rename, const RenameExpander& expand,
                             const ExportRefusal& refusal = {});

// The file name an export job writes (the export subsystem's rule).
using ExportFileNamer = std::function<std::string(const ExportJob& job)>;
// That name, when something of that name already exists in `dest`.
std::optional<std::string> export_target_if_exists(const std::filesystem::path& dest, const ExportJob& job,
                                                   const ExportFileNamer& file_name_of);

// The text before the last dot of the last component (the whole name without
// a dot, with only a leading one, or ".."; empty without a last component).
std::string file_stem_text(const std::filesystem::path& path);

// The trimmed name, else the photo's stem, else "Preset"; then ".xmp" or ".costyle" by source.
std::string preset_file_name(std::string_view name, const std::filesystem::path& source, DevelopSource kind);

}  // namespace marlun::app
