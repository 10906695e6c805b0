#include "core/xmp/xmp_sync.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base/diag.hpp"
#include "core/database/folders.hpp"
#include "core/database/sidecar_asks.hpp"
#include "core/editing/event_payloads.hpp"
#include "core/editing/item_edits.hpp"
#include "core/editing/tags.hpp"
#include "core/scan/item_upsert.hpp"
#include "core/text/text_util.hpp"
#include "core/xmp/sidecar_journal.hpp"
#include "core/xmp/sidecar_writer.hpp"
#include "core/xmp/xmp_scan.hpp"
#include "core/xmp/xmp_settings.hpp"

namespace marlun {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kActor = "xmp";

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

Result<std::vector<std::string>> current_tag_names(db::Connection& c, std::int64_t item_id) {
  auto st = TRY(c.prepare_cached("SELECT t.name FROM item_tags it JOIN tags t ON t.id=it.tag_id WHERE it.item_id=?"));
  TRY_VOID(st.bind_args(item_id));
  return st.collect([](const db::Row& r) -> Result<std::string> { return r.text(0); });
}

// What a parsed record would change on one item.
struct Changes {
  std::optional<std::int64_t> rating;
  bool label_changes = false;
  std::optional<std::string> label;  // the new code, none to clear
  std::vector<std::string> add_tags;
  std::vector<std::string> remove_tags;
  bool any() const { return rating || label_changes || !add_tags.empty() || !remove_tags.empty(); }
};

Result<Changes> decide_changes(db::Connection& c, const XmpScanItem& item, const XmpRecord& record) {
  const bool synced_before = item.xmp_mtime_ms.has_value();
  Changes ch;
  if (record.rating) {
    const std::int64_t r = std::clamp<std::int64_t>(*record.rating, 0, 5);
    // A first sync never lowers a rating: 0 and "rejected" in a sidecar say little.
    if (r != item.rating && (*record.rating > 0 || synced_before)) ch.rating = r;
  }
  if (record.label) {
    if (trim_unicode_white_space(*record.label).empty()) {
      if (item.label && synced_before) ch.label_changes = true;
    } else if (auto code = label_from_xmp(*record.label)) {
      if (!item.label || *item.label != *code) {
        ch.label_changes = true;
        ch.label = std::string(*code);
      }
    }
  }
  if (auto wanted = collect_sidecar_tags(record)) {
    const std::vector<std::string> current = TRY(current_tag_names(c, item.id));
    std::unordered_set<std::string> current_keys, wanted_keys;
    for (const auto& n : current) current_keys.insert(tag_lookup_key(n));
    for (const auto& n : *wanted) {
      std::string key = tag_lookup_key(n);
      if (!current_keys.contains(key)) ch.add_tags.push_back(n);
      wanted_keys.insert(std::move(key));
    }
    if (synced_before)
      for (const auto& n : current)
        if (!wanted_keys.contains(tag_lookup_key(n))) ch.remove_tags.push_back(n);
  }
  return ch;
}

// The library's tags, read once per transaction and only when a change needs them.
struct GroupTags {
  std::optional<TagNameMap> map;
  Result<TagNameMap*> get(db::Connection& c) {
    if (!map) map = TRY(load_tag_name_map(c));
    return &*map;
  }
};

Status apply_changes(LibraryDb& db, db::Connection& c, GroupTags& tags, const XmpScanItem& item, const Changes& ch) {
  const std::int64_t now = std::max<std::int64_t>(db.now_ms(), 0);
  if (ch.rating) {
    auto update = TRY(c.prepare_cached("UPDATE items SET rating=? WHERE id=?"));
    TRY_VOID(update.execute(*ch.rating, item.id));
    TRY_VOID(
        append_item_event(c, item.id, "rating", json::to_json(RatingChange{item.rating, *ch.rating}, 32), now, kActor));
  }
  if (ch.label_changes) {
    auto update = TRY(c.prepare_cached("UPDATE items SET label=? WHERE id=?"));
    TRY_VOID(update.execute(ch.label, item.id));
    TRY_VOID(append_item_event(c, item.id, "label", json::to_json(TextChange{item.label, ch.label}, 48), now, kActor));
  }
  const std::int64_t ids[] = {item.id};
  if (!ch.add_tags.empty()) TRY(insert_item_tags(c, *TRY(tags.get(c)), ids, ch.add_tags, now, kActor));
  if (!ch.remove_tags.empty()) TRY(delete_item_tags(c, *TRY(tags.get(c)), item.id, ch.remove_tags, now, kActor));
  return {};
}

// The newest local edit of each value of an item whose sidecar the library
// has yet to write.
struct UnwrittenEdits {
  std::optional<std::int64_t> rating, label, tags;
};

Result<std::unordered_map<std::int64_t, UnwrittenEdits>> load_unwritten_edits(LibraryDb& db, std::int64_t folder_id) {
  return db.read([&](db::Connection& c) -> Result<std::unordered_map<std::int64_t, UnwrittenEdits>> {
    auto st = TRY(c.prepare_cached(
        "SELECT e.item_id, e.kind, MAX(e.at_ms) FROM xmp_pending p JOIN items i ON i.id=p.item_id "
        "JOIN events e ON e.item_id=p.item_id WHERE i.folder_id=? AND e.actor='local' "
        "AND e.kind IN ('rating','label','tags_added','tags_removed','tag_renamed') GROUP BY e.item_id, e.kind"));
    TRY_VOID(st.bind_args(folder_id));
    std::unordered_map<std::int64_t, UnwrittenEdits> out;
    auto rows = TRY(st.collect([](const db::Row& r) -> Result<std::tuple<std::int64_t, std::string, std::int64_t>> {
      return std::tuple{TRY(r.i64(0)), TRY(r.text(1)), TRY(r.i64(2))};
    }));
    for (const auto& [item, kind, at] : rows) {
      UnwrittenEdits& e = out[item];
      std::optional<std::int64_t>& slot = kind == "rating" ? e.rating : kind == "label" ? e.label : e.tags;
      slot = std::max(slot.value_or(at), at);
    }
    return out;
  });
}

// Takes out of `ch` what would undo a local edit made since the item's last
// sync whose sidecar is still to be written: the sidecar was saved elsewhere
// before the library wrote that edit into it, so its old value is no choice
// of the other program. True when anything was kept.
bool keep_unwritten_edits(Changes& ch, const UnwrittenEdits& edits, std::optional<std::int64_t> synced_ms) {
  // An edit in the very millisecond of the last sync counts as newer: the
  // item still waits for its sidecar, so that sync did not carry every edit,
  // and a sidecar's time may even trail the clock the edit was stamped by.
  auto newer = [&](const std::optional<std::int64_t>& at) { return at && (!synced_ms || *at >= *synced_ms); };
  bool kept = false;
  if (ch.rating && newer(edits.rating)) {
    ch.rating.reset();
    kept = true;
  }
  if (ch.label_changes && newer(edits.label)) {
    ch.label_changes = false;
    ch.label.reset();
    kept = true;
  }
  if ((!ch.add_tags.empty() || !ch.remove_tags.empty()) && newer(edits.tags)) {
    ch.add_tags.clear();
    ch.remove_tags.clear();
    kept = true;
  }
  return kept;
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
  if (!is_folder_reachable(volumes, folder->path, folder->volume_key))
    return fail(CoreError::folder_offline(folder->path));

  const std::vector<XmpScanItem> items = TRY(read_scan_items(db, folder_id, folder->path, item_id));
  if (items.empty()) return XmpSyncStats{};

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
      GroupTags tags;
      for (std::size_t k = from; k < to; ++k) {
        const XmpScanItem& item = items[pending[k]];
        const XmpScanOutcome& outcome = outcomes[pending[k]];
        const std::int64_t t = outcome.time_ms;
        if (outcome.kind == XmpScanOutcome::Kind::Error) ++group.errors;
        const auto own = outcome.sidecar_hash ? own_texts.find(item.id) : own_texts.end();
        if (own != own_texts.end() && own->second.holds(*outcome.sidecar_hash)) {
          // The library's own text: never an edit made elsewhere. Where the
          // library has changed since, the sidecar is behind and is written again.
          if (TRY(decide_changes(c, item, outcome.record)).any()) group_back.push_back(item.id);
          if (own->second.on_disk != outcome.sidecar_hash)
            TRY_VOID(note_own_sidecar_in_place(c, item.id, *outcome.sidecar_hash));
        } else if (outcome.kind == XmpScanOutcome::Kind::Parsed) {
          Changes ch = TRY(decide_changes(c, item, outcome.record));
          const auto waiting = ch.any() ? unwritten.find(item.id) : unwritten.end();
          if (waiting != unwritten.end() && keep_unwritten_edits(ch, waiting->second, item.xmp_mtime_ms)) {
            // What the other program changed besides comes in; the sidecar
            // is then written with both. The item stays unstamped, so that
            // until that write succeeds its edits are still newer than its
            // last sync and a later save elsewhere cannot undo them either.
            if (ch.any()) {
              TRY_VOID(apply_changes(db, c, tags, item, ch));
              ++group.read;
            }
            ++group.conflicts;
            group_back.push_back(item.id);
            continue;
          }
          if (ch.any()) {
            const auto local = local_edits.find(item.id);
            const bool local_older =
                local == local_edits.end() || (item.xmp_mtime_ms && local->second <= *item.xmp_mtime_ms);
            if (local_older) {
              TRY_VOID(apply_changes(db, c, tags, item, ch));
              ++group.read;
            } else if (local->second <= t) {
              // Equal times favour the XMP.
              TRY_VOID(apply_changes(db, c, tags, item, ch));
              ++group.read;
              ++group.conflicts;
            } else {
              ++group.conflicts;
              group_back.push_back(item.id);
            }
          }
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
