/*
 * Brings files into a folder of the open library and registers them as items. The command first
 * makes sure the destination belongs to a source folder, because the copy step refuses one that
 * lies outside an online folder. It then joins the given paths with the paths of the given items,
 * and each source is registered in place, matched to a duplicate, or copied and registered. A
 * source that fails becomes a line in the report while the rest go on; a bad destination ends the
 * call. Progress passes through a throttled reporter, and a newly added folder is scanned after
 * the copying.
 */
#include "app/commands/libraries/copy_import.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "app/commands/items/item_files.hpp"
#include "app/commands/libraries/drop_import.hpp"
#include "app/commands/libraries/folder_commands.hpp"
#include "app/commands/libraries/library_events.hpp"
#include "app/commands/scanning/folder_starters.hpp"
#include "app/commands/scanning/scanning_services.hpp"
#include "app/runtime/events.hpp"
#include "app/runtime/library_hooks.hpp"
#include "core/base/diag.hpp"
#include "core/database/folder_locks.hpp"
#include "core/database/items.hpp"
#include "core/database/library_copy.hpp"
#include "core/hashes/quick_hash.hpp"
#include "core/paths/paths.hpp"
#include "core/scan/duplicates.hpp"
#include "core/text/text_util.hpp"
#include "platform/os/temp_files.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

std::expected<std::optional<FolderRow>, std::string> ensure_copy_destination(LibrarySession& session,
                                                                             const platform::VolumeProvider& volumes,
                                                                             const std::string& dest) {
  auto canon = canonicalize_plain_path(fs::path(dest));
  if (!canon) {
    const std::string why =
        canon.error().is(CoreError::Kind::Io) ? canon.error().io_error().display() : canon.error().display();
    return std::unexpected(fmt::format("{}: {}", dest, why));
  }
  std::error_code ec;
  // The error_code overload does not throw, so a folder that cannot be examined is refused just
  // like a path that is no folder.
  if (!fs::is_directory(*canon, ec) || ec)
    return std::unexpected(fmt::format("không phải thư mục: {}", canon->string()));
  auto folders = list_source_folders(session.db());
  if (!folders) return std::unexpected(folders.error().display());
  const std::string text = path_text_lossy(*canon);
  // Any source folder counts here, whatever its kind and whether or not it is online. The stricter
  // test comes in copy_into_source_folder, so a destination inside an offline folder passes this
  // one and is refused there.
  for (const auto& f : *folders)
    if (path_lies_inside(text, f.path)) return std::optional<FolderRow>();
  auto added = add_source_folder(session.db(), volumes, *canon, "dir");
  if (!added) return std::unexpected(added.error().display());
  // The folders are listed again so that the new one is included. If that listing fails, the roots
  // stay as they were and the added folder is still returned.
  if (auto all = list_source_folders(session.db())) refresh_network_roots(session, *all);
  return std::optional<FolderRow>(std::move(*added));
}

namespace {

std::string io_text(const CoreError& e) { return e.is(CoreError::Kind::Io) ? e.io_error().display() : e.display(); }

// A file copied during the current run: hash and size together identify the content, and id is the
// item a later identical source is reported under.
struct Remembered {
  std::string hash;
  std::uint64_t size = 0;
  std::int64_t id = 0;
};

}  // namespace

Result<CopyReport> copy_into_source_folder(LibraryDb& db, const RegisterFilePath& registrar, const fs::path& dest,
                                           const std::vector<fs::path>& sources, bool copies,
                                           const CopyProgress& progress) {
  const fs::path canon = TRY(canonicalize_plain_path(dest));
  const std::string dest_text = path_text_lossy(canon);
  std::error_code ec;
  if (!fs::is_directory(canon, ec)) return fail(CoreError::invalid_argument("not a folder: " + dest_text));
  const auto folders = TRY(list_source_folders(db));
  bool inside_online_dir = false;
  for (const auto& f : folders)
    if (f.kind == "dir" && is_folder_online(db, f.id) && path_lies_inside(dest_text, f.path)) inside_online_dir = true;
  if (!inside_online_dir)
    return fail(CoreError::invalid_argument("destination is not inside an online source folder: " + dest_text));
  // Partial copies that a killed run left here, as an export clears its destination.
  platform::remove_dead_working_files(canon);

  // Files directly in the destination, keyed by size, so that just those of equal size need
  // hashing. It is filled up front when copies is set, the one mode that looks here for
  // duplicates.
  std::multimap<std::uint64_t, fs::path> dest_files;
  if (copies) {
    fs::directory_iterator it(canon, ec);
    if (ec)
      return fail(
          CoreError::invalid_argument(fmt::format("{}: {}", dest_text, IoError::from_error_code(ec).display())));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec)
        return fail(
            CoreError::invalid_argument(fmt::format("{}: {}", dest_text, IoError::from_error_code(ec).display())));
      std::error_code st_ec;
      // symlink_status does not follow links, so a link in the destination is skipped along with
      // folders and never serves as a duplicate.
      const auto st = it->symlink_status(st_ec);
      if (st_ec || !fs::is_regular_file(st)) continue;
      dest_files.emplace(it->file_size(st_ec), it->path());
    }
  }

  auto do_register = [&](const fs::path& p) -> Result<ItemRow> {
    // Calling an empty std::function would throw. This turns it into an ordinary error for the
    // source at hand.
    if (!registrar)
      return fail(CoreError::invalid_argument("file registration is not available: " + path_text_lossy(p)));
    return registrar(db, p);
  };

  CopyReport report;
  std::vector<Remembered> copied_here;
  const std::uint64_t total = sources.size();
  auto add_id = [&](std::int64_t id) { report.item_ids.push_back(id); };
  // Used for duplicates: when three sources share the same content, the item's id appears once in
  // the report, not three times.
  auto add_id_once = [&](std::int64_t id) {
    if (std::find(report.item_ids.begin(), report.item_ids.end(), id) == report.item_ids.end())
      report.item_ids.push_back(id);
  };
  for (std::size_t index = 0; index < sources.size(); ++index) {
    const fs::path& source = sources[index];
    const std::string name = path_text_lossy(source.filename());
    auto error = [&](std::string_view text) {
      std::string line = fmt::format("{}: {}", name, text);
      diag::warn(fmt::format("copy_into: {}", line));
      report.errors.push_back(std::move(line));
    };
    // Run at once for each source, so a return inside ends the work on that source alone and the
    // progress call below still happens.
    [&] {
      std::error_code st_ec;
      const auto st = fs::status(source, st_ec);
      if (st_ec) return error(IoError::from_error_code(st_ec).display());
      if (!fs::exists(st)) return error(IoError::from_errno(ENOENT).display());
      if (!fs::is_regular_file(st) || !has_supported_extension(source)) return error("not a media file");
      fs::path src = source;
      // The path is resolved before its parent is compared with the canonical destination;
      // otherwise a link or a relative path could hide that the file already lies there.
      if (auto c = canonicalize_plain_path(source))
        src = *c;
      else
        src = fs::absolute(source, st_ec);
      const std::uint64_t size = fs::file_size(src, st_ec);
      // A file already directly in the destination is registered where it is and counts as neither
      // copied nor duplicate. Just the parent is compared: with destination /a, the source
      // /a/x.jpg stays, while /a/b/x.jpg goes on to the duplicate check.
      if (paths_equal(src.parent_path().native(), canon.native())) {
        auto row = do_register(src);
        if (!row) return error(row.error().display());
        add_id(row->id);
        return;
      }
      auto hash = compute_quick_hash(src);
      if (!hash) return error(hash.error().display());
      std::optional<std::int64_t> duplicate;
      for (const auto& r : copied_here)
        if (r.hash == *hash && r.size == size) {
          duplicate = r.id;
          break;
        }
      // With copies set, content blocks a copy just when it is already in the destination folder
      // or was copied in this run. Without it, a match found by find_library_duplicate is enough,
      // so a file held in another folder is not copied again.
      if (!duplicate && copies) {
        auto [lo, hi] = dest_files.equal_range(size);
        std::vector<fs::path> same_size;
        for (auto it = lo; it != hi; ++it) same_size.push_back(it->second);
        if (const fs::path* hit = find_by_computed_quick_hash(*hash, same_size)) {
          // The matching file may lie in the folder without being an item yet, and registering it
          // supplies the id to report.
          auto row = do_register(*hit);
          if (!row) return error(row.error().display());
          duplicate = row->id;
        }
      } else if (!duplicate) {
        auto found = find_library_duplicate(db, *hash, size);
        if (!found) return error(found.error().display());
        duplicate = *found;
      }
      if (duplicate) {
        // This list holds source paths, while report.copied holds the paths of the new files.
        report.duplicates.push_back(path_text_lossy(source));
        add_id_once(*duplicate);
        return;
      }
      auto copy = copy_file_to_free_name(src, canon, static_cast<std::int64_t>(index));
      if (!copy) return error(io_text(copy.error()));
      // Counted before registration: if that fails, the file still exists, so it stays in bytes
      // and copied and also gets an error line.
      report.bytes += size;
      report.copied.push_back(path_text_lossy(*copy));
      // Lets a later source of the same size find this file even when its registration fails.
      dest_files.emplace(size, *copy);
      auto row = do_register(*copy);
      if (!row) return error(row.error().display());
      add_id(row->id);
      copied_here.push_back({*hash, size, row->id});
    }();
    // Failed and duplicate sources count as done too, so done reaches total. With no sources it is
    // never called.
    if (progress) progress(index + 1, total);
  }
  return report;
}

void CopyProgressReporter::operator()(std::uint64_t done, std::uint64_t total) {
  const auto t = now_();
  // The last call passes regardless of time. With the reporter built at 0 ms, a call at 100 ms is
  // dropped, one at 160 ms is sent, and the next can go out from 310 ms.
  if (done != total && t - last_ < kCopyProgressPeriod) return;
  // Taking the maximum keeps last_ from moving back if the supplied clock does.
  last_ = std::max(t, last_);
  if (!is_open_library(app_, session_)) return;
  (void)emit<LibraryEvents, "copy-progress">(app_, {done, total});
}

std::expected<CopyReport, std::string> copy_sources_into_library(
    Application& app, const SessionHandle& session, const std::string& dest, const std::vector<std::string>& paths,
    bool copies, const std::optional<std::vector<std::int64_t>>& item_ids, CopyProgressReporter::Clock now) {
  std::vector<fs::path> sources(paths.begin(), paths.end());
  if (item_ids) {
    auto visible = filter_unlocked_item_ids(session->db(), *item_ids);
    if (!visible) return std::unexpected(visible.error().display());
    for (std::int64_t id : *visible) {
      auto row = get_item_row(session->db(), id);
      if (!row) return std::unexpected(row.error().display());
      // An id without a row is skipped silently and adds no error line.
      if (*row) sources.emplace_back((*row)->path);
    }
  }
  CopyProgressReporter reporter(app, session, std::move(now));
  // The lambda holds the local reporter by reference, which works because the callback is used
  // only during this call.
  auto report = copy_into_source_folder(session->db(), file_registrar(app.services()), fs::path(dest), sources, copies,
                                        [&](std::uint64_t d, std::uint64_t t) { reporter(d, t); });
  if (!report) return std::unexpected(report.error().display());
  return std::move(*report);
}

// ---- Commands ----

CommandResult<CopyReport> copy_into_library(CallContext& ctx, const CopyIntoLibraryArgs& args) {
  Application& app = ctx.app();
  SessionHandle session = TRY(ctx.session());
  const std::optional<FolderRow> added = TRY(ensure_copy_destination(*session, volumes_of(app), args.dest));
  // The new folder is announced and watched before the first file is copied into it.
  if (added) {
    (void)emit<RuntimeEvents, "library-changed">(app);
    start_folder_watcher(app, session, *added);
  }
  CopyReport report = TRY(copy_sources_into_library(app, session, args.dest, args.paths, args.copies.value_or(false),
                                                    args.item_ids, ctx.services().clock));
  // Started after the copying, and just for a folder this call added.
  if (added) start_folder_scan(app, session, added->id);
  emit_library_changed(app, session);
  return report;
}

}  // namespace marlun::app
