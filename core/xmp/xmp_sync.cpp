/*
 * Brings the XMP values of a folder into the library in two stages. Sidecars and packets are first
 * read in parallel with no transaction open; the outcomes are then applied in groups, each in one
 * write transaction that also stamps its items. The sidecar write lock is held from the directory
 * listing to the last commit and released before sidecars that lag behind the library are
 * rewritten. Groups committed before a failure stay, while the items of the failed group keep
 * their old stamps and are taken up by the next sync.
 */
#include "core/xmp/xmp_sync.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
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

// An unknown id gives an empty optional, not an error; the caller turns it into not_found.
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
    // The bare ? is parameter 1 and ?2 is used twice, so two bound values fill three places.
    // Without an item id ?2 is NULL and the last condition holds for every row of the folder.
    auto st = TRY(
        c.prepare_cached("SELECT id, rel_path, name, ext, mtime_ms, xmp_mtime_ms, rating, label, xmp_stamp FROM items "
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
      it.xmp_stamp = TRY(r.opt_i64(8));
      return it;
    });
  });
}

// Takes the outcome by value and moves its conflicts out, so whatever else a caller needs from it
// must be copied first.
void count(ReadBackOutcome r, XmpSyncStats& group, std::vector<std::int64_t>& write_back, std::int64_t id) {
  group.read += r.read ? 1 : 0;
  group.conflicts += r.conflict ? 1 : 0;
  if (r.write_back) write_back.push_back(id);
  std::ranges::move(r.conflicts, std::back_inserter(group.conflicted));
}

// One parsed record inside the write stage's transaction; what it took in
// becomes the item's common ground for the next read.
Status take_in(LibraryDb& db, db::Connection& c, ReadBackTags& tags, const XmpScanItem& item,
               const XmpScanOutcome& outcome, XmpSyncStats& group, std::vector<std::int64_t>& write_back) {
  const XmpSays says = says_of_record(outcome.record);
  // Loaded inside the transaction, so it includes what was recorded up to this write.
  XmpKnown known = TRY(load_xmp_known(c, item.id));
  const auto& taken = known.taken;
  if (outcome.sidecar_hash) {
    const OwnSidecarTexts& own = known.own;
    if (own.holds(*outcome.sidecar_hash)) {
      // The library's own text: never an edit made elsewhere. Where the
      // library has changed since, the sidecar is behind and is written again.
      if (TRY(record_differs(c, item, outcome.record))) write_back.push_back(item.id);
      // The library may hold several texts as its own; when the one found is not the one noted as
      // on disk, the note is corrected.
      if (own.on_disk != outcome.sidecar_hash) TRY_VOID(note_own_sidecar_in_place(c, item.id, *outcome.sidecar_hash));
      // Both sides of the ground are that text: what the library has
      // changed since stays an edit the sidecar lacks.
      return store_xmp_taken(c, item.id, XmpTaken{outcome.sidecar_hash, says, as_held(says)});
    }
    // Saved again as it was (touched, copied with its dates): nothing changed.
    if (taken && taken->text_hash == outcome.sidecar_hash) return {};
    // Moves two members out of known. The reference `taken` points at one of them and must not be
    // read from here on; `own` stays whole.
    ReadBackInput in{&item,           &outcome.record,        &says,
                     outcome.time_ms, std::move(known.taken), std::move(known.writing),
                     known.pending};
    ReadBackOutcome r = TRY(read_back_record(db, c, tags, in));
    // The text found is none of the library's own, so the note of an unfinished write is dropped,
    // but only after the read-back above was given known.writing.
    if (own.writing) TRY_VOID(forget_unconfirmed_write(c, item.id));
    // Copies both grounds before count takes r over.
    const XmpTaken next{outcome.sidecar_hash, r.ground_sidecar, r.ground_library};
    count(std::move(r), group, write_back, item.id);
    return store_xmp_taken(c, item.id, next);
  }
  // Without a sidecar hash the record came from an embedded packet, so there is no text to compare
  // with the library's own or with the last one taken in.
  ReadBackInput in{&item, &outcome.record, &says, outcome.time_ms, std::move(known.taken), std::nullopt, known.pending};
  ReadBackOutcome r = TRY(read_back_record(db, c, tags, in));
  const XmpTaken next{std::nullopt, r.ground_sidecar, r.ground_library};
  count(std::move(r), group, write_back, item.id);
  return store_xmp_taken(c, item.id, next);
}

// The steady clock keeps the duration right when the system time is set during a sync.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace

// Reading switched off, a folder of kind "import" and a folder without eligible items all give
// zero stats rather than an error.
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
  // Going on would do lasting harm: a never-synced JPEG that cannot be opened counts as NoXmp and
  // is stamped, and a stamped item's embedded packet is not searched again.
  if (!*reachable) return fail(CoreError::folder_offline(folder->path));

  const std::vector<XmpScanItem> items = TRY(read_scan_items(db, folder_id, folder->path, item_id));
  if (items.empty()) return XmpSyncStats{};

  // From the sidecars' reading to the stamps: a writer that read a sidecar
  // back and replaced it meanwhile would otherwise have its work undone by
  // what this sync read before.
  std::unique_lock sidecars(db.sidecar_write_lock());
  std::vector<fs::path> directories;
  {
    // Photos sharing a directory lead to one listing of it: items in a, a and a/sub give two
    // entries.
    std::unordered_set<fs::path, PathMapHash, PathMapEqual> seen;
    for (const auto& it : items)
      if (it.path.has_parent_path() && seen.insert(it.path.parent_path()).second)
        directories.push_back(it.path.parent_path());
  }
  const SidecarDirectoryMap map = index_sidecar_directories(directories);
  const std::vector<XmpScanOutcome> outcomes = scan_items_xmp(items, map);
  // Done under the sidecar write lock, and even when every item turns out to be skipped.
  for (const auto& [directory, index] : map) clear_dead_working_files(index);

  // Indexes into both items and outcomes, which share one order. Skip is left out because its time
  // is 0, and stamping that would wipe the stored time and stamp.
  std::vector<std::size_t> pending;
  pending.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i)
    if (outcomes[i].kind != XmpScanOutcome::Kind::Skip) pending.push_back(i);

  XmpSyncStats stats;
  std::vector<std::int64_t> write_back;
  // With 2500 pending items and groups of 1000 the ranges are 0 to 1000, 1000 to 2000 and 2000 to
  // 2500, the end excluded.
  for (std::size_t from = 0; from < pending.size(); from += kXmpSyncGroup) {
    const std::size_t to = std::min(pending.size(), from + kXmpSyncGroup);
    // Tallied apart and added to the totals after the commit, so the totals cover committed groups
    // only.
    XmpSyncStats group;
    std::vector<std::int64_t> group_back;
    TRY_VOID(db.write_transaction([&](db::Connection& c) -> Status {
      auto stamp = TRY(c.prepare_cached("UPDATE items SET xmp_mtime_ms=?, xmp_stamp=? WHERE id=?"));
      ReadBackTags tags;
      for (std::size_t k = from; k < to; ++k) {
        const XmpScanItem& item = items[pending[k]];
        const XmpScanOutcome& outcome = outcomes[pending[k]];
        const std::int64_t t = outcome.time_ms;
        if (outcome.kind == XmpScanOutcome::Kind::Error) ++group.errors;
        if (outcome.kind == XmpScanOutcome::Kind::Parsed)
          TRY_VOID(take_in(db, c, tags, item, outcome, group, group_back));
        // NoXmp and Error are stamped too. A broken sidecar is thus not parsed again until its
        // time or stamp changes, and its error is counted once. Outcomes that did not come from a
        // sidecar carry no stamp, which clears xmp_stamp.
        TRY_VOID(stamp.execute(t, outcome.stamp, item.id));
      }
      // Asked for with the stamps: once stamped, no later sync reads these
      // sidecars again, so a kill before the write-back would leave them behind.
      if (settings.write) TRY_VOID(note_sidecars_waiting(c, group_back));
      return {};
    }));
    stats.read += group.read;
    stats.conflicts += group.conflicts;
    stats.errors += group.errors;
    std::ranges::move(group.conflicted, std::back_inserter(stats.conflicted));
    write_back.insert(write_back.end(), group_back.begin(), group_back.end());
  }
  sidecars.unlock();

  // With writing off the gathered ids are dropped here, and none were noted as waiting.
  if (settings.write && !write_back.empty()) {
    // An error returned from here does not undo the values taken in, which are already committed.
    const XmpWriteCounts counts = TRY(write_item_xmp_sidecars(db, write_back));
    stats.written = counts.written;
    stats.errors += counts.failed;
  }
  stats.elapsed_ms = elapsed_ms(started);
  return stats;
}

Result<XmpSyncStats> sync_folder_from_xmp_locked(LibraryDb& db, const platform::VolumeProvider& volumes,
                                                 std::int64_t folder_id) {
  // Taken before the sidecar write lock, which the call below acquires; code needing both must
  // keep this order or risk a deadlock.
  std::lock_guard scan_lock(db.folder_work_lock());
  return sync_folder_from_xmp(db, volumes, folder_id, std::nullopt);
}

// Takes no folder work lock of its own. The stats are dropped, so conflicts found here are not
// reported to the caller.
void sync_item_from_xmp(LibraryDb& db, const platform::VolumeProvider& volumes, std::int64_t folder_id,
                        std::int64_t item_id) {
  if (auto synced = sync_folder_from_xmp(db, volumes, folder_id, item_id); !synced)
    diag::warn(fmt::format("xmp sync item {}: {}", item_id, synced.error().display()));
}

}  // namespace marlun
