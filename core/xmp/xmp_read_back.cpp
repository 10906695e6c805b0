#include "core/xmp/xmp_read_back.hpp"

#include <algorithm>
#include <iterator>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "core/base/diag.hpp"
#include "core/database/merge.hpp"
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

// What a parsed record changes on one item.
struct Changes {
  std::optional<std::int64_t> rating;
  bool label_changes = false;
  std::optional<std::string> label;  // the new code, none to clear
  std::vector<std::string> add_tags;
  std::vector<std::string> remove_tags;
  bool any() const { return rating || label_changes || !add_tags.empty() || !remove_tags.empty(); }
  bool tags_change() const { return !add_tags.empty() || !remove_tags.empty(); }
};

// What the record would change with nothing known of its past: on a first
// sync it merges (a positive rating, a label, added keywords), later it mirrors.
Changes decide_changes(const XmpScanItem& item, const std::vector<std::string>& current, const XmpRecord& record) {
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
    std::unordered_set<std::string> current_keys;
    for (const auto& n : current) current_keys.insert(tag_lookup_key(n));
    std::size_t pos = 0;
    while (auto name = next_new_tag_name(*wanted, pos, current_keys)) ch.add_tags.emplace_back(*name);
    if (synced_before) {
      std::unordered_set<std::string> wanted_keys;
      for (const auto& n : *wanted) wanted_keys.insert(tag_lookup_key(n));
      for (const auto& n : current)
        if (!wanted_keys.contains(tag_lookup_key(n))) ch.remove_tags.push_back(n);
    }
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
  if (ch.tags_change() && newer(edits.tags)) {
    ch.add_tags.clear();
    ch.remove_tags.clear();
    kept = true;
  }
  return kept;
}

// ---- The values as people read them, for the conflicts told ----

std::string rating_text(std::int64_t r) { return std::to_string(r); }

// A label's XMP name, or the text another program wrote when it has no code.
std::string label_text(std::string_view key, const XmpRecord* record) {
  if (key.empty()) return {};
  if (key.front() == '?') return record && record->label ? std::string(trim_unicode_white_space(*record->label)) : "";
  return std::string(label_to_xmp(key).value_or(key));
}

std::string names_text(std::span<const std::string> names) {
  std::vector<std::string> sorted(names.begin(), names.end());
  std::ranges::sort(sorted);
  std::string out;
  for (const std::string& n : sorted) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// ---- The rule with a common ground ----

// The two sides of the ground a record is read against.
struct Ground {
  XmpSays sidecar;  // what the sidecar said
  XmpSays library;  // what the library held of it
};

// What one value of the merge decided.
struct FieldMerge {
  bool take = false;      // the record's value comes in
  bool conflict = false;  // both sides changed it, apart
  bool behind = false;    // the library changed it and the sidecar did not
};

// `theirs` none: the record says nothing of the value, which is then only
// the library's to change.
template <class T>
FieldMerge merge_field(const std::optional<T>& ground_sidecar, const std::optional<T>& ground_library,
                       const std::optional<T>& theirs, const T& ours) {
  FieldMerge m;
  const bool ours_changed = ours != ground_library;
  if (!theirs) {
    m.behind = ours_changed;
    return m;
  }
  const bool theirs_changed = theirs != ground_sidecar;
  if (!theirs_changed) {
    m.behind = ours_changed && ours != *theirs;
  } else if (!ours_changed) {
    m.take = ours != *theirs;
  } else if (ours != *theirs) {
    m.conflict = m.behind = true;
  }
  return m;
}

struct Merged {
  Changes ch;
  bool behind = false;
  bool counted = false;  // a conflict is counted that no one value names
  std::vector<XmpConflict> conflicts;
  // Where the library's values after the merge differ from the record's,
  // what the library's side of the next ground holds.
  XmpSays unreconciled;
  XmpSays sidecar_before;  // the sidecar's side of the ground read against
};

XmpConflict conflict_of(const XmpScanItem& item, std::string field, std::string kept, std::string other) {
  return XmpConflict{item.id, item.name, std::move(field), std::move(kept), std::move(other)};
}

std::vector<std::string> keys_or_none(const std::optional<std::vector<std::string>>& keys) {
  return keys.value_or(std::vector<std::string>{});
}

// Which values of the record the ground speaks for: with one made up from
// the library's values, not one whose ground is unknown.
struct Parts {
  bool rating = true, label = true, tags = true;
};

Merged merge_with_ground(const XmpScanItem& item, const std::vector<std::string>& current, const XmpRecord& record,
                         const XmpSays& theirs, const Ground& ground, Parts parts = {}) {
  Merged out;
  out.unreconciled = ground.library;
  out.sidecar_before = ground.sidecar;
  const XmpSays ours = says_of_values(item.rating, item.label, current);

  if (parts.rating) {
    const FieldMerge m = merge_field(ground.sidecar.rating, ground.library.rating, theirs.rating, *ours.rating);
    if (m.take && *theirs.rating != item.rating) out.ch.rating = *theirs.rating;
    if (m.conflict)
      out.conflicts.push_back(conflict_of(item, "rating", rating_text(*ours.rating), rating_text(*theirs.rating)));
    out.behind = out.behind || m.behind;
  }

  if (parts.label) {
    const bool theirs_has_code = !theirs.label || theirs.label->empty() || theirs.label->front() != '?';
    const FieldMerge m = merge_field(ground.sidecar.label, ground.library.label, theirs.label, *ours.label);
    if (m.take && theirs_has_code && *theirs.label != item.label.value_or("")) {
      out.ch.label_changes = true;
      if (!theirs.label->empty()) out.ch.label = *theirs.label;
    }
    if (m.conflict)
      out.conflicts.push_back(
          conflict_of(item, "label", label_text(*ours.label, nullptr), label_text(*theirs.label, &record)));
    // A name without a code stays as it is until the library writes a label of its own.
    out.behind = out.behind || (m.behind && !(ours.label->empty() && !theirs_has_code));
  }

  if (parts.tags) {
    // One keyword at a time: each side's additions and removals since the
    // ground hold, and no keyword can be changed apart on both sides.
    const std::vector<std::string> had_s = keys_or_none(ground.sidecar.tag_keys);
    const std::vector<std::string> had_l = keys_or_none(ground.library.tag_keys);
    const std::unordered_set<std::string> sidecar_had(had_s.begin(), had_s.end());
    const std::unordered_set<std::string> library_had(had_l.begin(), had_l.end());
    const std::unordered_set<std::string> ours_keys(ours.tag_keys->begin(), ours.tag_keys->end());
    std::unordered_set<std::string> result = ours_keys;
    if (theirs.tag_keys) {
      const std::unordered_set<std::string> now(theirs.tag_keys->begin(), theirs.tag_keys->end());
      for (const std::string& n : collect_sidecar_tags(record).value_or(std::vector<std::string>{})) {
        std::string key = tag_lookup_key(trim_unicode_white_space(n));
        // Added elsewhere, and neither here already nor taken away here since.
        if (sidecar_had.contains(key) || result.contains(key) || library_had.contains(key)) continue;
        out.ch.add_tags.push_back(n);
        result.insert(std::move(key));
      }
      for (const std::string& n : current) {
        std::string key = tag_lookup_key(trim_unicode_white_space(n));
        // Taken away elsewhere, and not given here since.
        if (!sidecar_had.contains(key) || now.contains(key) || !library_had.contains(key)) continue;
        out.ch.remove_tags.push_back(n);
        result.erase(key);
      }
      // The sidecar lacks a keyword change of the library's.
      for (const std::string& k : result)
        if (!now.contains(k) && !library_had.contains(k)) out.behind = true;
      for (const std::string& k : library_had)
        if (!result.contains(k) && now.contains(k)) out.behind = true;
    } else if (ours_keys != library_had) {
      out.behind = true;
    }
  }
  return out;
}

// A record read where the library last wrote a text it never saw land: the
// ground is that text when the record carries what that write changed.
bool carries_write(const XmpSays& theirs, const XmpSays& confirmed_said, const XmpSays& written) {
  // A value the record leaves out says nothing either way, and one the
  // confirmed text left out was none.
  const XmpSays confirmed = as_held(confirmed_said);
  int for_write = 0, for_confirmed = 0;
  auto vote = [&](bool said, bool differs, bool as_written, bool as_confirmed) {
    if (!said || !differs) return;
    for_write += as_written ? 1 : 0;
    for_confirmed += as_confirmed ? 1 : 0;
  };
  vote(theirs.rating.has_value(), written.rating != confirmed.rating, theirs.rating == written.rating,
       theirs.rating == confirmed.rating);
  vote(theirs.label.has_value(), written.label != confirmed.label, theirs.label == written.label,
       theirs.label == confirmed.label);
  vote(theirs.tag_keys.has_value(), written.tag_keys != confirmed.tag_keys, theirs.tag_keys == written.tag_keys,
       theirs.tag_keys == confirmed.tag_keys);
  return for_write > for_confirmed;
}

// Without any ground: the same, when the record is that text with at most one value changed.
bool mostly_written(const XmpSays& theirs, const XmpSays& written) {
  const int same = (!theirs.rating || theirs.rating == written.rating) +
                   (!theirs.label || theirs.label == written.label) +
                   (!theirs.tag_keys || theirs.tag_keys == written.tag_keys);
  return same >= 2;
}

// ---- An item synced by an older build ----

// The item's edits since its last sync, from its event log.
struct EditsSince {
  struct Field {
    bool edited = false;                   // by any actor but the read-back
    bool from_known = false;               // the first edit says what it changed from
    std::optional<std::int64_t> from_i;    // a rating's
    std::optional<std::string> from_s;     // a label's; none for no label
    std::optional<std::int64_t> local_at;  // the newest of the user's own
  };
  Field rating, label, tags;
};

Result<EditsSince> load_edits_since(db::Connection& c, std::int64_t item_id, std::int64_t since_ms) {
  auto st = TRY(c.prepare_cached(
      "SELECT kind, actor, at_ms, CASE WHEN json_valid(payload_json) THEN json_type(payload_json,'$.from') END, "
      "CASE WHEN json_valid(payload_json) THEN json_extract(payload_json,'$.from') END FROM events "
      "WHERE item_id=? AND at_ms>? AND actor<>'xmp' "
      "AND kind IN ('rating','label','tags_added','tags_removed','tag_renamed') ORDER BY id"));
  TRY_VOID(st.bind_args(item_id, since_ms));
  EditsSince out;
  using Row = std::tuple<std::string, std::string, std::int64_t, std::optional<std::string>, db::SqlValue>;
  auto rows = TRY(st.collect([](const db::Row& r) -> Result<Row> {
    return Row{TRY(r.text(0)), TRY(r.text(1)), TRY(r.i64(2)), TRY(r.opt_text(3)), TRY(r.value(4))};
  }));
  for (const auto& [kind, actor, at, type, from] : rows) {
    EditsSince::Field& f = kind == "rating" ? out.rating : kind == "label" ? out.label : out.tags;
    if (!f.edited) {
      f.edited = true;
      if (kind == "rating" && type == "integer") {
        f.from_known = true;
        f.from_i = std::get<std::int64_t>(from.v);
      } else if (kind == "label" && (type == "text" || type == "null")) {
        f.from_known = true;
        if (type == "text") f.from_s = std::get<std::string>(from.v);
      }
    }
    if (actor == "local") f.local_at = std::max(f.local_at.value_or(at), at);
  }
  return out;
}

// Without a ground of its own, one is made up from the event log: the
// library's values before its edits since the last sync. A value whose edit
// does not say what it changed from is judged by time: the newer of the
// user's edit and the sidecar's save wins, and either way it is a conflict.
Result<Merged> merge_without_ground(db::Connection& c, const XmpScanItem& item, const std::vector<std::string>& current,
                                    const XmpRecord& record, const XmpSays& theirs, std::int64_t record_ms) {
  const EditsSince since = TRY(load_edits_since(c, item.id, *item.xmp_mtime_ms));
  std::optional<std::string> base_label = item.label;
  if (since.label.edited && since.label.from_known) base_label = since.label.from_s;
  const std::int64_t base_rating = since.rating.edited && since.rating.from_known ? *since.rating.from_i : item.rating;
  const XmpSays base = says_of_values(base_rating, base_label, current);
  Parts known;
  known.rating = record.rating && (!since.rating.edited || since.rating.from_known);
  known.label = record.label && (!since.label.edited || since.label.from_known);
  const auto sidecar_tags = collect_sidecar_tags(record);
  known.tags = sidecar_tags && !since.tags.edited;
  Merged out = merge_with_ground(item, current, record, theirs, Ground{base, base}, known);

  const Changes mirror = decide_changes(item, current, record);
  // Kept by time: the library's value stays an edit the sidecar lacks.
  auto by_time = [&](const EditsSince::Field& f, std::string field, std::string ours, std::string other) -> bool {
    if (!f.local_at) return true;
    out.counted = true;
    if (*f.local_at <= record_ms) return true;
    out.conflicts.push_back(conflict_of(item, std::move(field), std::move(ours), std::move(other)));
    out.behind = true;
    return false;
  };
  if (record.rating && !known.rating && mirror.rating) {
    if (by_time(since.rating, "rating", rating_text(item.rating), rating_text(*mirror.rating)))
      out.ch.rating = mirror.rating;
    else
      out.unreconciled.rating = theirs.rating;
  }
  if (record.label && !known.label && mirror.label_changes) {
    if (by_time(since.label, "label", label_text(xmp_label_key(item.label), nullptr),
                label_text(xmp_label_key(mirror.label), nullptr))) {
      out.ch.label_changes = true;
      out.ch.label = mirror.label;
    } else {
      out.unreconciled.label = theirs.label;
    }
  }
  if (sidecar_tags && !known.tags && mirror.tags_change()) {
    if (by_time(since.tags, "keywords", names_text(current), names_text(*sidecar_tags))) {
      out.ch.add_tags = mirror.add_tags;
      out.ch.remove_tags = mirror.remove_tags;
    } else {
      out.unreconciled.tag_keys = theirs.tag_keys;
    }
  }
  return out;
}

// The item's newest local edit of what a sidecar holds.
Result<std::optional<std::int64_t>> newest_local_edit(db::Connection& c, std::int64_t item_id) {
  auto st =
      TRY(c.prepare_cached("SELECT MAX(at_ms) FROM events WHERE item_id=? AND actor='local' "
                           "AND kind IN ('rating','label','tags_added','tags_removed','tag_renamed')"));
  TRY_VOID(st.bind_args(item_id));
  auto row = TRY(st.query_optional([](db::Row r) { return r.opt_i64(0); }));
  return row ? *row : std::nullopt;
}

// The library's values once the merge's changes are in.
XmpSays values_after(const XmpScanItem& item, const std::vector<std::string>& current, const Changes& ch) {
  std::vector<std::string> tags;
  std::unordered_set<std::string> removed;
  for (const std::string& n : ch.remove_tags) removed.insert(tag_lookup_key(trim_unicode_white_space(n)));
  for (const std::string& n : current)
    if (!removed.contains(tag_lookup_key(trim_unicode_white_space(n)))) tags.push_back(n);
  tags.insert(tags.end(), ch.add_tags.begin(), ch.add_tags.end());
  return says_of_values(ch.rating.value_or(item.rating), ch.label_changes ? ch.label : item.label, tags);
}

// The library's side of the next ground: the record where the library now
// agrees with it, else what `unreconciled` holds there. A value the record
// leaves out keeps the library's side as it was.
XmpSays reconcile(const XmpSays& after, const XmpSays& theirs, const XmpSays& unreconciled) {
  XmpSays out;
  out.rating = theirs.rating && after.rating == theirs.rating ? theirs.rating : unreconciled.rating;
  out.label = theirs.label && after.label == theirs.label ? theirs.label : unreconciled.label;
  if (!theirs.tag_keys) {
    out.tag_keys = unreconciled.tag_keys;
    return out;
  }
  // The keys are sorted and each once: a key is in where both sides now
  // have it, and where only one does as the library's side had it.
  static const std::vector<std::string> kNone;
  const std::vector<std::string>& a = after.tag_keys ? *after.tag_keys : kNone;
  const std::vector<std::string>& t = *theirs.tag_keys;
  const std::vector<std::string>& u = unreconciled.tag_keys ? *unreconciled.tag_keys : kNone;
  std::vector<std::string> agreed, apart, kept;
  std::ranges::set_intersection(a, t, std::back_inserter(agreed));
  std::ranges::set_symmetric_difference(a, t, std::back_inserter(apart));
  std::ranges::set_intersection(apart, u, std::back_inserter(kept));
  out.tag_keys.emplace();
  std::ranges::set_union(agreed, kept, std::back_inserter(*out.tag_keys));
  return out;
}

// Each value a first sync's record would change, told as a conflict that
// the user's newer edit won.
std::vector<XmpConflict> whole_record_conflicts(const XmpScanItem& item, const std::vector<std::string>& current,
                                                const XmpRecord& record, const Changes& ch) {
  std::vector<XmpConflict> out;
  if (ch.rating) out.push_back(conflict_of(item, "rating", rating_text(item.rating), rating_text(*ch.rating)));
  if (ch.label_changes)
    out.push_back(conflict_of(item, "label", label_text(xmp_label_key(item.label), nullptr),
                              label_text(xmp_label_key(ch.label), nullptr)));
  if (ch.tags_change())
    out.push_back(conflict_of(item, "keywords", names_text(current),
                              names_text(collect_sidecar_tags(record).value_or(std::vector<std::string>{}))));
  return out;
}

ReadBackOutcome settle(LibraryDb& db, db::Connection& c, ReadBackTags& tags, const XmpScanItem& item,
                       const std::vector<std::string>& current, const XmpSays& theirs, Merged m, Status& applied) {
  ReadBackOutcome out;
  if (m.ch.any()) {
    applied = apply_changes(db, c, tags, item, m.ch);
    out.read = true;
  }
  for (const XmpConflict& k : m.conflicts)
    diag::warn(fmt::format("xmp {}: {} changed here and elsewhere; the library's {} kept, {} not taken", item.name,
                           k.field, k.kept.empty() ? "none" : k.kept, k.other.empty() ? "none" : k.other));
  out.conflict = m.counted || !m.conflicts.empty();
  out.write_back = m.behind || !m.conflicts.empty();
  out.ground_library = reconcile(values_after(item, current, m.ch), theirs, m.unreconciled);
  out.ground_sidecar = theirs;
  if (!out.ground_sidecar.rating) out.ground_sidecar.rating = m.sidecar_before.rating;
  if (!out.ground_sidecar.label) out.ground_sidecar.label = m.sidecar_before.label;
  if (!out.ground_sidecar.tag_keys) out.ground_sidecar.tag_keys = m.sidecar_before.tag_keys;
  out.conflicts = std::move(m.conflicts);
  return out;
}

}  // namespace

Result<std::optional<UnwrittenEdits>> load_unwritten_edits(db::Connection& c, std::int64_t item_id) {
  auto st = TRY(c.prepare_cached(
      "SELECT e.kind, MAX(e.at_ms), w.events_through IS NOT NULL FROM xmp_pending p "
      "JOIN events e ON e.item_id=p.item_id LEFT JOIN xmp_written w ON w.item_id=p.item_id "
      "WHERE p.item_id=? AND e.actor<>'xmp' AND e.kind IN ('rating','label','tags_added','tags_removed','tag_renamed') "
      "AND (w.events_through IS NULL OR e.id > w.events_through) GROUP BY e.kind"));
  TRY_VOID(st.bind_args(item_id));
  using Row = std::tuple<std::string, std::int64_t, bool>;
  auto rows = TRY(st.collect([](const db::Row& r) -> Result<Row> {
    return Row{TRY(r.text(0)), TRY(r.i64(1)), TRY(r.i64(2)) != 0};
  }));
  if (rows.empty()) return std::optional<UnwrittenEdits>();
  UnwrittenEdits e;
  for (const auto& [kind, at, since_write] : rows) {
    std::optional<std::int64_t>& slot = kind == "rating" ? e.rating : kind == "label" ? e.label : e.tags;
    slot = std::max(slot.value_or(at), at);
    e.since_write = since_write;
  }
  return std::optional<UnwrittenEdits>(e);
}

Result<XmpKnown> load_xmp_known(db::Connection& c, std::int64_t item_id) {
  auto st = TRY(c.prepare_cached(
      "SELECT t.text_hash, t.says, t.library_says, w.on_disk, w.writing, w.writing_says, p.seq IS NOT NULL "
      "FROM items i LEFT JOIN xmp_taken t ON t.item_id=i.id LEFT JOIN xmp_written w ON w.item_id=i.id "
      "LEFT JOIN xmp_pending p ON p.item_id=i.id WHERE i.id=?"));
  TRY_VOID(st.bind_args(item_id));
  auto row = TRY(st.query_optional([](db::Row r) -> Result<XmpKnown> {
    XmpKnown k;
    if (auto says = TRY(r.opt_text(1))) {
      const auto library = TRY(r.opt_text(2));
      k.taken =
          decode_taken(TRY(r.opt_i64(0)), *says, library ? std::optional<std::string_view>(*library) : std::nullopt);
    }
    k.own = OwnSidecarTexts{TRY(r.opt_i64(3)), TRY(r.opt_i64(4))};
    if (auto writing = TRY(r.opt_text(5))) k.writing = decode_says(*writing);
    k.pending = TRY(r.i64(6)) != 0;
    return k;
  }));
  return row.value_or(XmpKnown{});
}

Result<TagNameMap*> ReadBackTags::get(db::Connection& c) {
  if (!map) map = TRY(load_tag_name_map(c));
  return &*map;
}

Result<ReadBackOutcome> read_back_record(LibraryDb& db, db::Connection& c, ReadBackTags& tags,
                                         const ReadBackInput& in) {
  const XmpScanItem& item = *in.item;
  const XmpRecord& record = *in.record;
  const std::vector<std::string> current = TRY(current_tag_names(c, item.id));
  const XmpSays own_theirs = in.theirs ? XmpSays{} : says_of_record(record);
  const XmpSays& theirs = in.theirs ? *in.theirs : own_theirs;
  Status applied;
  auto done = [&](Merged m) -> Result<ReadBackOutcome> {
    ReadBackOutcome out = settle(db, c, tags, item, current, theirs, std::move(m), applied);
    TRY_VOID(std::move(applied));
    return out;
  };

  if (in.taken) {
    Ground ground{in.taken->says, in.taken->library};
    if (in.writing && carries_write(theirs, ground.sidecar, *in.writing)) ground = Ground{*in.writing, *in.writing};
    return done(merge_with_ground(item, current, record, theirs, ground));
  }
  if (in.writing && mostly_written(theirs, *in.writing))
    return done(merge_with_ground(item, current, record, theirs, Ground{*in.writing, *in.writing}));

  // A last look that found no XMP at all (its time is the photo's own, as
  // for a packet inside the photo): the ground is a sidecar saying nothing.
  if (item.xmp_mtime_ms && *item.xmp_mtime_ms == item.mtime_ms)
    return done(merge_with_ground(item, current, record, theirs, Ground{XmpSays{}, as_held(XmpSays{})}));

  const auto unwritten = in.pending ? TRY(load_unwritten_edits(c, item.id)) : std::nullopt;
  if (unwritten) {
    // The edits still to be written decide alone: every change of the
    // record they do not cover comes in, whatever the times.
    Merged m;
    m.ch = decide_changes(item, current, record);
    const Changes before = m.ch;
    m.behind = keep_unwritten_edits(m.ch, *unwritten, item.xmp_mtime_ms);
    // What they kept stays an edit the sidecar lacks.
    m.unreconciled = values_after(item, current, m.ch);
    if (before.rating && !m.ch.rating) m.unreconciled.rating = theirs.rating;
    if (before.label_changes && !m.ch.label_changes) m.unreconciled.label = theirs.label;
    if (before.tags_change() && !m.ch.tags_change()) m.unreconciled.tag_keys = theirs.tag_keys;
    return done(std::move(m));
  }

  if (item.xmp_mtime_ms) return done(TRY(merge_without_ground(c, item, current, record, theirs, in.record_ms)));

  // A first sync with nothing known: the whole record against the user's newest edit.
  Merged m;
  m.ch = decide_changes(item, current, record);
  m.unreconciled = values_after(item, current, m.ch);
  if (!m.ch.any()) return done(std::move(m));
  const auto local = TRY(newest_local_edit(c, item.id));
  if (!local) return done(std::move(m));
  m.counted = true;
  // Equal times favour the XMP.
  if (*local <= in.record_ms) return done(std::move(m));
  m.conflicts = whole_record_conflicts(item, current, record, m.ch);
  m.ch = Changes{};
  m.behind = true;
  m.unreconciled = theirs;
  return done(std::move(m));
}

Result<bool> record_differs(db::Connection& c, const XmpScanItem& item, const XmpRecord& record) {
  const std::vector<std::string> current = TRY(current_tag_names(c, item.id));
  return decide_changes(item, current, record).any();
}

}  // namespace marlun
