#include "core/xmp/xmp_read_back.hpp"

#include <algorithm>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "core/editing/event_payloads.hpp"
#include "core/editing/item_edits.hpp"
#include "core/text/text_util.hpp"

namespace marlun {

namespace {

constexpr std::string_view kActor = "xmp";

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

Status apply_changes(LibraryDb& db, db::Connection& c, ReadBackTags& tags, const XmpScanItem& item, const Changes& ch) {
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

// Takes out of `ch` what would undo an edit made since the item's last sync
// whose sidecar is still to be written: the sidecar was saved elsewhere
// before the library wrote that edit into it, so its old value is no choice
// of the other program. True when anything was kept.
bool keep_unwritten_edits(Changes& ch, const UnwrittenEdits& edits, std::optional<std::int64_t> synced_ms) {
  // Edits after the newest one the sidecar is known to hold are unwritten
  // whatever their times. Without that mark, an edit in the very millisecond
  // of the last sync counts as newer: the item still waits for its sidecar,
  // so that sync did not carry every edit, and a sidecar's time may even
  // trail the clock the edit was stamped by.
  auto newer = [&](const std::optional<std::int64_t>& at) {
    return at && (edits.since_write || !synced_ms || *at >= *synced_ms);
  };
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

}  // namespace

Result<std::unordered_map<std::int64_t, UnwrittenEdits>> load_unwritten_edits(LibraryDb& db, std::int64_t folder_id) {
  return db.read([&](db::Connection& c) -> Result<std::unordered_map<std::int64_t, UnwrittenEdits>> {
    auto st =
        TRY(c.prepare_cached("SELECT e.item_id, e.kind, MAX(e.at_ms), w.events_through IS NOT NULL FROM xmp_pending p "
                             "JOIN items i ON i.id=p.item_id JOIN events e ON e.item_id=p.item_id "
                             "LEFT JOIN xmp_written w ON w.item_id=p.item_id WHERE i.folder_id=? AND e.actor<>'xmp' "
                             "AND e.kind IN ('rating','label','tags_added','tags_removed','tag_renamed') "
                             "AND (w.events_through IS NULL OR e.id > w.events_through) GROUP BY e.item_id, e.kind"));
    TRY_VOID(st.bind_args(folder_id));
    std::unordered_map<std::int64_t, UnwrittenEdits> out;
    using Row = std::tuple<std::int64_t, std::string, std::int64_t, bool>;
    auto rows = TRY(st.collect([](const db::Row& r) -> Result<Row> {
      return Row{TRY(r.i64(0)), TRY(r.text(1)), TRY(r.i64(2)), TRY(r.i64(3)) != 0};
    }));
    for (const auto& [item, kind, at, since_write] : rows) {
      UnwrittenEdits& e = out[item];
      std::optional<std::int64_t>& slot = kind == "rating" ? e.rating : kind == "label" ? e.label : e.tags;
      slot = std::max(slot.value_or(at), at);
      e.since_write = since_write;
    }
    return out;
  });
}

Result<TagNameMap*> ReadBackTags::get(db::Connection& c) {
  if (!map) map = TRY(load_tag_name_map(c));
  return &*map;
}

Result<ReadBackOutcome> read_back_record(LibraryDb& db, db::Connection& c, ReadBackTags& tags, const XmpScanItem& item,
                                         const XmpRecord& record, std::int64_t record_ms,
                                         std::optional<std::int64_t> local_edit, const UnwrittenEdits* unwritten) {
  ReadBackOutcome out;
  Changes ch = TRY(decide_changes(c, item, record));
  if (!ch.any()) return out;
  if (unwritten != nullptr && keep_unwritten_edits(ch, *unwritten, item.xmp_mtime_ms)) {
    // What the other program changed besides comes in; the sidecar is then
    // written with both. The item stays unstamped, so that until that write
    // succeeds its edits are still newer than its last sync and a later save
    // elsewhere cannot undo them either.
    if (ch.any()) {
      TRY_VOID(apply_changes(db, c, tags, item, ch));
      out.read = true;
    }
    out.conflict = out.write_back = true;
    out.stamp = false;
    return out;
  }
  const bool local_older = !local_edit || (item.xmp_mtime_ms && *local_edit <= *item.xmp_mtime_ms);
  if (local_older || *local_edit <= record_ms) {
    // Equal times favour the XMP.
    TRY_VOID(apply_changes(db, c, tags, item, ch));
    out.read = true;
    out.conflict = !local_older;
  } else {
    out.conflict = out.write_back = true;
  }
  return out;
}

Result<bool> record_differs(db::Connection& c, const XmpScanItem& item, const XmpRecord& record) {
  return TRY(decide_changes(c, item, record)).any();
}

}  // namespace marlun
