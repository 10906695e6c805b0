/*
 * Turns an export request into a checked destination and a list of jobs, without writing anything
 * itself. The destination is resolved first and then held against the library's source folders.
 * Planning walks the ids in the order asked: each one becomes either a job or one line of text
 * saying why it was left out, so a bad item never ends the whole export. Name clashes are looked
 * up later, job by job, with the namer the caller passes.
 */
#include "app/commands/items/export_plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <system_error>

#include "core/database/folder_locks.hpp"
#include "core/database/folders.hpp"
#include "core/database/items.hpp"
#include "core/paths/paths.hpp"
#include "core/text/text_util.hpp"

namespace marlun::app {

namespace {

namespace fs = std::filesystem;

// Used only to tell a blank rename pattern from a real one; the pattern is expanded untrimmed.
std::string trim_white(std::string_view s) {
  const auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::expected<fs::path, std::string> check_export_destination(LibraryDb& db, const fs::path& dest) {
  auto resolved = canonicalize_plain_path(dest);
  if (!resolved) return std::unexpected(std::string(kDestMissingText));
  std::error_code ec;
  if (!fs::is_directory(*resolved, ec)) return std::unexpected(std::string(kDestMissingText));
  auto folders = list_source_folders(db);
  if (!folders) return std::unexpected(folders.error().display());
  std::vector<std::string> roots;
  roots.reserve(folders->size());
  for (const FolderRow& f : *folders) roots.push_back(f.path);
  // Tests the resolved path, not the one the caller gave.
  if (path_within_any(resolved->string(), roots)) return std::unexpected(std::string(kDestInSourceText));
  return *resolved;
}

bool path_within_any(std::string_view path, std::span<const std::string> roots) {
  return std::ranges::any_of(roots, [&](const std::string& root) { return path_lies_inside(path, root); });
}

std::string file_stem_text(const fs::path& path) {
  const fs::path name = path.filename();
  if (name.empty()) return {};
  return name.stem().string();
}

ExportPlan plan_export_items(LibraryDb& db, std::span<const std::int64_t> ids, const records::ExportOptions& options,
                             const std::optional<records::ExportRename>& rename, const RenameExpander& expand,
                             const ExportRefusal& refusal) {
  ExportPlan plan;
  std::vector<std::int64_t> unlocked;
  // If the lock query fails the list stays empty, and every id is then reported as locked.
  if (auto r = filter_unlocked_item_ids(db, ids)) unlocked = std::move(*r);
  // Sorted for the binary search; the loop runs over `ids`, which keeps the order asked.
  std::sort(unlocked.begin(), unlocked.end());
  const bool renaming = rename && !trim_white(rename->pattern).empty() && expand;

  std::uint64_t numbered = 0;
  for (const std::int64_t id : ids) {
    if (!std::binary_search(unlocked.begin(), unlocked.end(), id)) {
      plan.skipped.push_back(fmt::format("item {}: folder locked", id));
      continue;
    }
    auto row = get_item_row(db, id);
    if (!row) {
      plan.skipped.push_back(fmt::format("item {}: {}", id, row.error().display()));
      continue;
    }
    if (!*row || (*row)->missing) {
      plan.skipped.push_back(fmt::format("item {}: file missing", id));
      continue;
    }
    const ItemRow& item = **row;
    if (auto refused = refusal ? refusal(item.path) : std::nullopt) {
      plan.skipped.push_back(fmt::format("{}: {}", item.name, *refused));
      continue;
    }
    std::optional<std::string> base = options.file_name;
    if (renaming) {
      constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
      // Summed in 64 bits and capped at 4294967295: a start of 5 gives 5, 6, 7, while a start at
      // the cap repeats it for each further file.
      const std::uint64_t sum = numbered + rename->start;
      const auto number = static_cast<std::uint32_t>(numbered > kMax || sum > kMax ? kMax : sum);
      ++numbered;
      base = expand(rename->pattern, file_stem_text(fs::path(item.path)), number);
    }
    plan.jobs.push_back(ExportJob{item.name, item.path, std::move(base), options});
  }
  return plan;
}

std::optional<std::string> export_target_if_exists(const fs::path& dest, const ExportJob& job,
                                                   const ExportFileNamer& file_name_of) {
  std::string name = file_name_of(job);
  // Looks at the entry itself without following a link, so a dangling link also counts as
  // existing. A lookup that fails counts as absent.
  std::error_code ec;
  (void)fs::symlink_status(dest / name, ec);
  if (ec) return std::nullopt;
  return name;
}

// " Warm " for Capture One gives "Warm.costyle"; a blank name with the photo "IMG_1.CR3" and
// another source gives "IMG_1.xmp".
std::string preset_file_name(std::string_view name, const fs::path& source, DevelopSource kind) {
  std::string preset(trim_unicode_white_space(name));
  if (preset.empty()) preset = path_text_lossy(fs::path(file_stem_text(source)));
  if (preset.empty()) preset = "Preset";
  return preset + (kind == DevelopSource::CaptureOne ? ".costyle" : ".xmp");
}

}  // namespace marlun::app
