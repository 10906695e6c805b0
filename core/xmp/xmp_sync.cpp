#include "core/xmp/xmp_sync.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/diag.hpp"
#include "core/database/folders.hpp"
#include "core/database/sidecar_asks.hpp"
#include "core/scan/item_upsert.hpp"
#include "core/xmp/sidecar_journal.hpp"
#include "core/xmp/sidecar_writer.hpp"
#include "core/xmp/xmp_read_back.hpp"
#include "core/xmp/xmp_scan.hpp"
#include "core/xmp/xmp_settings.hpp"

namespace marlun {

namespace fs = std::filesystem;

namespace {

struct FolderFacts {
  std::string path;
  std::optional<std::string> volume_key;
  std::string kind;
};

Result<std::optional<FolderFacts>> read_folder(LibraryDb& db, std::int64_t folder_id) {
  return db.read([&](db::Connection& c) -> Result<std::optional<FolderFacts>> {
    auto st = TRY(c.prepare_cached("SELECT path, volume_key, kind FROM folders WHERE id=?"));
    TRY_VOID(st.bind_args(folder_id));
    return st.query_optional([](db::Row r) -> Result<FolderFacts> {
      return FolderFacts{TRY(r.text(0)), TRY(r.opt_text(1)), TRY(r.text(2))};
    });
  });
}

Result<std::vector<XmpScanItem>> read_scan_items(LibraryDb& db, std::int64_t folder_id, const fs::path& root,
                                                 std::optional<std::int64_t> item_id) {
  return db.read([&](db::Connection& c) -> Result<std::vector<XmpScanItem>> {
    auto st =
        TRY(c.prepare_cached("SELECT id, rel_path, name, ext, mtime_ms, xmp_mtime_ms, rating, label FROM items "
                             "WHERE folder_id=? AND missing=0 AND trashed_at_ms IS NULL AND companion_of IS NULL "
                             "AND (?2 IS NULL OR id=?2)"));
    TRY_VOID(st.bind_args(folder_id, item_id));
    return st.collect([&](const db::Row& r) -> Result<XmpScanItem> {
      XmpScanItem it;
      it.id = TRY(r.i64(0));
      it.path = root / TRY(r.text(1));
      it.name = TRY(r.text(2));
      it.ext = TRY(r.text(3));
      it.mtime_ms = TRY(r.i64(4));
      it.xmp_mtime_ms = TRY(r.opt_i64(5));
      it.rating = TRY(r.i64(6));
      it.label = TRY(r.opt_text(7));
      return it;
    });
  });
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

Result<XmpSyncStats> sync_folder_from_xmp(LibraryDb& db, const platform::VolumeProvider& volumes,
                                          std::int64_t folder_id, std::optional<std::int64_t> item_id) {
  const auto started = std::chrono::steady_clock::now();
  const XmpSettings settings = TRY(load_xmp_settings(db));
  if (!settings.read) return XmpSyncStats{};

  const auto folder = TRY(read_folder(db, folder_id));
  if (!folder) return fail(CoreError::not_found(fmt::format("folder {}", folder_id)));
  if (folder->kind == "import") return XmpSyncStats{};
  // For want of descriptors the folder cannot be looked at, which says
  // nothing of it: the system's error, not an offline folder.
  const auto reachable = folder_reachability(volumes, folder->path, folder->volume_key);
  if (!reachable) return fail(CoreError::io(IoError::from_error_code(reachable.error())));
  if (!*reachable) return fail(CoreError::folder_offline(folder->path));

  const std::vector<XmpScanItem> items = TRY(read_scan_items(db, folder_id, folder->path, item_id));
  if (items.empty()) return XmpSyncStats{};

  // From the sidecars' reading to the stamps: a writer that read a sidecar
  // back and replaced it meanwhile would otherwise have its work undone by
  // what this sync read before.
  std::unique_lock sidecars(db.sidecar_write_lock());
  std::vector<fs::path> directories;
  {
    std::unordered_set<fs::path, PathMapHash, PathMapEqual> seen;
    for (const auto& it : items)
      if (it.path.has_parent_path() && seen.insert(it.path.parent_path()).second)
        directories.push_back(it.path.parent_path());
  }
  const SidecarDirectoryMap map = index_sidecar_directories(directories);
  const std::vector<XmpScanOutcome> outcomes = scan_items_xmp(items, map);
  for (const auto& [directory, index] : map) clear_dead_working_files(index);

  std::unordered_map<std::int64_t, std::int64_t> local_edits;
  TRY_VOID(load_local_edit_times(db, folder_id, local_edits));
  const auto own_texts = TRY(load_own_sidecar_texts(db, folder_id));
  const auto unwritten = TRY(load_unwritten_edits(db, folder_id));

  std::vector<std::size_t> pending;
  pending.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i)
    if (outcomes[i].kind != XmpScanOutcome::Kind::Skip) pending.push_back(i);

  XmpSyncStats stats;
  std::vector<std::int64_t> write_back;
  for (std::size_t from = 0; from < pending.size(); from += kXmpSyncGroup) {
    const std::size_t to = std::min(pending.size(), from + kXmpSyncGroup);
    XmpSyncStats group;
    std::vector<std::int64_t> group_back;
    TRY_VOID(db.write_transaction([&](db::Connection& c) -> Status {
      auto stamp = TRY(c.prepare_cached("UPDATE items SET xmp_mtime_ms=? WHERE id=?"));
      ReadBackTags tags;
      for (std::size_t k = from; k < to; ++k) {
        const XmpScanItem& item = items[pending[k]];
        const XmpScanOutcome& outcome = outcomes[pending[k]];
        const std::int64_t t = outcome.time_ms;
        if (outcome.kind == XmpScanOutcome::Kind::Error) ++group.errors;
        const auto own = outcome.sidecar_hash ? own_texts.find(item.id) : own_texts.end();
        if (own != own_texts.end() && own->second.holds(*outcome.sidecar_hash)) {
          // The library's own text: never an edit made elsewhere. Where the
          // library has changed since, the sidecar is behind and is written again.
          if (TRY(record_differs(c, item, outcome.record))) group_back.push_back(item.id);
          if (own->second.on_disk != outcome.sidecar_hash)
            TRY_VOID(note_own_sidecar_in_place(c, item.id, *outcome.sidecar_hash));
        } else if (outcome.kind == XmpScanOutcome::Kind::Parsed) {
          const auto local = local_edits.find(item.id);
          const auto waiting = unwritten.find(item.id);
          const ReadBackOutcome r = TRY(
              read_back_record(db, c, tags, item, outcome.record, t,
                               local == local_edits.end() ? std::nullopt : std::optional<std::int64_t>(local->second),
                               waiting == unwritten.end() ? nullptr : &waiting->second));
          group.read += r.read ? 1 : 0;
          group.conflicts += r.conflict ? 1 : 0;
          if (r.write_back) group_back.push_back(item.id);
          if (!r.stamp) continue;
        }
        TRY_VOID(stamp.execute(t, item.id));
      }
      // Asked for with the stamps: once stamped, no later sync reads these
      // sidecars again, so a kill before the write-back would leave them behind.
      if (settings.write) TRY_VOID(note_sidecars_waiting(c, group_back));
      return {};
    }));
    stats.read += group.read;
    stats.conflicts += group.conflicts;
    stats.errors += group.errors;
    write_back.insert(write_back.end(), group_back.begin(), group_back.end());
  }
  sidecars.unlock();

  if (settings.write && !write_back.empty()) {
    const XmpWriteCounts counts = TRY(write_item_xmp_sidecars(db, write_back));
    stats.written = counts.written;
    stats.errors += counts.failed;
  }
  stats.elapsed_ms = elapsed_ms(started);
  return stats;
}

Result<XmpSyncStats> sync_folder_from_xmp_locked(LibraryDb& db, const platform::VolumeProvider& volumes,
                                                 std::int64_t folder_id) {
  std::lock_guard scan_lock(db.folder_work_lock());
  return sync_folder_from_xmp(db, volumes, folder_id, std::nullopt);
}

void sync_item_from_xmp(LibraryDb& db, const platform::VolumeProvider& volumes, std::int64_t folder_id,
                        std::int64_t item_id) {
  if (auto synced = sync_folder_from_xmp(db, volumes, folder_id, item_id); !synced)
    diag::warn(fmt::format("xmp sync item {}: {}", item_id, synced.error().display()));
}

}  // namespace marlun
