/*
 * Sorts paths dropped on the window into folders, files already in a source folder, new files and
 * ignored ones, and registers files with the library through a registrar. Classifying reads the
 * source folders once, places each path, then looks at the folder of the first new file to choose
 * between "copy" and "inplace". Registering is a separate call that takes its own paths and does
 * not depend on an earlier classification. The commands at the end only fetch the session and
 * services and pass them on.
 */
#include "app/commands/libraries/drop_import.hpp"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "app/commands/items/item_files.hpp"
#include "app/commands/libraries/folder_commands.hpp"
#include "app/commands/scanning/scanning_services.hpp"
#include "app/runtime/library_hooks.hpp"
#include "core/base/diag.hpp"
#include "core/database/folders.hpp"
#include "core/paths/paths.hpp"
#include "core/text/text_util.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

namespace {

// A path that cannot be made canonical is kept as given, so it goes on to the status check or
// comparison instead of failing the whole call.
fs::path canonical_or_given(const fs::path& p) {
  auto c = canonicalize_plain_path(p);
  return c ? *c : p;
}

struct ParentCount {
  std::uint32_t media = 0;
  bool capped = false;
};

// Counts only direct children. A folder that cannot be opened gives zero and not capped, so it
// does not lead to "copy" by itself.
ParentCount count_parent_media(const fs::path& parent, std::chrono::steady_clock::time_point deadline,
                               const SteadyNow& now) {
  ParentCount out;
  std::error_code ec;
  fs::directory_iterator it(parent, ec);
  if (ec) return {};
  std::size_t read = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    ++read;
    // The entry that reaches the limit is not looked at: 19,999 entries are counted in full, while
    // a folder of exactly 20,000 is reported as capped.
    if (read == kParentListLimit) {
      out.capped = true;
      break;
    }
    // The clock is asked at every 64th entry, so a folder with fewer than 64 is never capped by
    // time, even when the budget is already spent.
    if (read % 64 == 0 && now() >= deadline) {
      out.capped = true;
      break;
    }
    const std::string name = it->path().filename().native();
    if (name.starts_with('.')) continue;
    std::error_code type_ec;
    // Links are not followed here, so a link to an image does not add to the count.
    const auto st = it->symlink_status(type_ec);
    if (type_ec || fs::is_directory(st) || fs::is_symlink(st)) continue;
    if (has_supported_extension(it->path())) ++out.media;
  }
  return out;
}

}  // namespace

Result<DropClassification> classify_dropped_paths(LibraryDb& db, const platform::VolumeProvider& volumes,
                                                  const std::vector<std::string>& paths,
                                                  std::chrono::milliseconds budget, const SteadyNow& now) {
  // Taken before the folder query and the checks of each path, so their time is taken from the
  // parent count, though they are never cut short themselves.
  const auto deadline = now() + budget;
  const auto folders = TRY(list_source_folders(db));
  auto inside_any = [&](const std::string& text) {
    for (const auto& f : folders)
      if (path_lies_inside(text, f.path)) return true;
    return false;
  };
  DropClassification d;
  std::optional<fs::path> first_new_file;
  for (const auto& given : paths) {
    const fs::path p = canonical_or_given(fs::path(given));
    const std::string text = path_text_lossy(p);
    std::error_code ec;
    const auto st = fs::status(p, ec);
    if (ec || !fs::exists(st)) {
      ++d.ignored;
      continue;
    }
    // Directories are tested first, so a folder named like an image is still a folder. It is
    // listed whole, without adding to new_bytes or setting the parent.
    if (fs::is_directory(st)) {
      (inside_any(text) ? d.known_dirs : d.new_dirs).push_back(text);
    } else if (fs::is_regular_file(st) && has_supported_extension(p)) {
      if (inside_any(text)) {
        d.in_source.push_back(text);
      } else {
        d.new_files.push_back(text);
        d.new_bytes += fs::file_size(p, ec);
        // When new files come from several folders, the advice rests on the folder of the first
        // one in the given order.
        if (!first_new_file) first_new_file = p;
      }
    } else {
      ++d.ignored;
    }
  }
  if (!first_new_file) return d;
  const fs::path parent = first_new_file->parent_path();
  const ParentCount count = count_parent_media(parent, deadline, now);
  d.parent_media = count.media;
  d.parent_capped = count.capped;
  if (auto vol = identify_volume(volumes, parent)) d.volume_kind = vol->kind;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    // Both sides are made canonical, so a home or Downloads folder reached through a link still
    // matches the parent.
    const fs::path home_dir = canonical_or_given(fs::path(home));
    for (const char* sub : {"Downloads", "Desktop"})
      if (paths_equal(parent.native(), canonical_or_given(home_dir / sub).native())) d.downloads_or_desktop = true;
  }
  d.parent = path_text_lossy(parent);
  // A file directly under the root has a parent without a file name, so parent_name stays unset.
  if (parent.has_filename()) d.parent_name = path_text_lossy(parent.filename());
  // One reason is enough. With no other reason, 500 media files stay "inplace" and 501 give
  // "copy"; a capped count gives "copy" however few were found, as the real number is unknown.
  if (d.volume_kind == "removable" || d.downloads_or_desktop || d.parent_capped || d.parent_media > kManyParentMedia)
    d.suggest = "copy";
  return d;
}

std::vector<std::int64_t> register_dropped_files(const RegisterFilePath& registrar, LibrarySession& session,
                                                 const std::vector<std::string>& paths) {
  std::vector<std::int64_t> ids;
  for (const auto& p : paths) {
    if (!registrar) continue;  // a caller without a registrar registers nothing
    auto row = registrar(session.db(), fs::path(p));
    // One failed file is logged and skipped, so the ids can be fewer than the paths and must not
    // be matched to them by position.
    if (!row) {
      diag::warn(fmt::format("import_dropped {}: {}", p, row.error().display()));
      continue;
    }
    if (std::find(ids.begin(), ids.end(), row->id) == ids.end()) ids.push_back(row->id);
  }
  return ids;
}

// ---- Commands ----

CommandResult<DropClassification> classify_drop(CallContext& ctx, const ClassifyDropArgs& args) {
  SessionHandle session = TRY(ctx.session());
  return TRY(
      classify_dropped_paths(session->db(), volumes_of(ctx.app()), args.paths, kClassifyBudget, ctx.services().clock));
}

CommandResult<std::vector<std::int64_t>> import_dropped(CallContext& ctx, const ImportDroppedArgs& args) {
  SessionHandle session = TRY(ctx.session());
  return register_dropped_files(file_registrar(ctx.services()), *session, args.paths);
}

CommandResult<Null> disk_free(CallContext&, const DiskFreeArgs&) { return Null{}; }

}  // namespace marlun::app
