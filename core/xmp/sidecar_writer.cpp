#include "core/xmp/sidecar_writer.hpp"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/base/diag.hpp"
#include "core/database/folders.hpp"
#include "core/paths/paths.hpp"
#include "core/sidecars/sidecar_names.hpp"
#include "core/text/text_util.hpp"
#include "core/xmp/sidecar_index.hpp"
#include "core/xmp/sidecar_journal.hpp"
#include "core/xmp/xmp_read_back.hpp"
#include "core/xmp/xmp_reader.hpp"
#include "core/xmp/xmp_settings.hpp"
#include "core/xmp/xmp_taken.hpp"
#include "core/xmp/xmp_writer.hpp"

namespace marlun {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kTimesPerTransaction = 1000;

struct SidecarWriteItem {
  std::int64_t id = 0;
  std::int64_t folder_id = 0;
  std::string folder;  // the source folder's path
  fs::path full_path;
  std::string name;
  std::int64_t rating = 0;
  std::optional<std::string> label;
  std::vector<std::string> tags;        // by name, NOCASE
  std::optional<std::int64_t> pending;  // its ask, read with its values
  OwnSidecarTexts own;
  std::optional<std::int64_t> synced_ms;     // xmp_mtime_ms: the XMP last taken in
  std::optional<std::int64_t> synced_stamp;  // xmp_stamp: that sidecar's stamp
  std::optional<XmpTaken> taken;             // what the last read or write took in
  std::optional<std::int64_t> newest_event;  // the last event its values hold
  bool reads_back = false;                   // the sync reads its sidecar: no companion, not in the trash
};

struct SidecarGroup {
  fs::path target;
  std::optional<fs::path> existing;
  std::vector<std::size_t> members;  // input order
  std::size_t primary = 0;           // the last member
};

// What one call leaves behind for an item.
struct ItemOutcome {
  std::int64_t id = 0;
  std::optional<std::int64_t> mtime_ms;  // the sidecar's time, to record
  std::optional<std::int64_t> in_place;  // the library's text now on disk
  std::optional<std::int64_t> settles;   // the ask it answers
  std::optional<std::int64_t> through;   // the newest event the sidecar now holds
  std::optional<std::int64_t> stamp;     // the sidecar's, recorded with its time
  std::optional<XmpTaken> taken;         // what the sidecar now says
  bool retry = false;                    // waits for a later write
};

// Relative, no drive letter, no leading separator, no ".." component: the
// item's file stays inside its folder.
bool is_safe_relative_path(std::string_view p) {
  if (p.empty() || p.front() == '/' || p.front() == '\\') return false;
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) return false;
  std::size_t pos = 0;
  while (pos <= p.size()) {
    std::size_t sep = p.find_first_of("/\\", pos);
    if (sep == std::string_view::npos) sep = p.size();
    if (p.substr(pos, sep - pos) == "..") return false;
    pos = sep + 1;
  }
  return true;
}

std::int64_t clamp_rating(std::int64_t r) { return std::clamp<std::int64_t>(r, 0, 5); }

std::optional<std::string> xmp_label_name(std::optional<std::string_view> code) {
  if (!code) return std::nullopt;
  auto name = label_to_xmp(*code);
  if (!name) return std::nullopt;
  return lowercase_text(*name);
}

// Whether the sidecar's text already says what the primary item holds.
bool sidecar_agrees(std::string_view existing, const std::string& rendered, const SidecarWriteItem& p) {
  if (existing == rendered) return true;
  auto record = read_xmp_record(existing);
  if (!record) return false;
  if (clamp_rating(record->rating.value_or(0)) != clamp_rating(p.rating)) return false;
  std::optional<std::string_view> theirs;
  if (record->label) theirs = label_from_xmp(*record->label);
  if (xmp_label_name(p.label) != xmp_label_name(theirs)) return false;
  return folded_text_set_nonempty(p.tags) ==
         folded_text_set_nonempty(collect_sidecar_tags(*record).value_or(std::vector<std::string>{}));
}

bool same_values(const SidecarWriteItem& a, const SidecarWriteItem& b) {
  return a.rating == b.rating && a.label == b.label &&
         folded_text_set_nonempty(a.tags) == folded_text_set_nonempty(b.tags);
}

struct LoadedItems {
  std::vector<SidecarWriteItem> items;
  // Asks of items that are never written (missing, in an import folder, an
  // unsafe path): nothing later will write them either. An offline folder's
  // keep theirs until it is back.
  std::vector<ItemOutcome> dropped;
};

Result<LoadedItems> load_items(LibraryDb& db, std::span<const std::int64_t> ids) {
  auto folders = TRY(list_source_folders(db));
  std::unordered_set<std::int64_t> writable, offline;
  for (const FolderRow& f : folders) {
    if (f.kind == "import") continue;
    (f.online ? writable : offline).insert(f.id);
  }

  return db.read([&](db::Connection& c) -> Result<LoadedItems> {
    LoadedItems out;
    // The ask and the values in one statement: an ask it sees was made after
    // an edit that these values hold.
    auto item_st = TRY(c.prepare(
        "SELECT i.folder_id, i.rel_path, i.name, i.rating, i.label, i.missing, f.path, p.seq, w.on_disk, w.writing, "
        "i.xmp_mtime_ms, i.companion_of IS NULL AND i.trashed_at_ms IS NULL, "
        "(SELECT MAX(e.id) FROM events e WHERE e.item_id = i.id), i.xmp_stamp, t.text_hash, t.says, t.library_says "
        "FROM items i JOIN folders f ON f.id = i.folder_id LEFT JOIN xmp_pending p ON p.item_id = i.id "
        "LEFT JOIN xmp_written w ON w.item_id = i.id LEFT JOIN xmp_taken t ON t.item_id = i.id WHERE i.id = ?"));
    auto tags_st =
        TRY(c.prepare("SELECT t.name FROM tags t JOIN item_tags it ON it.tag_id = t.id WHERE it.item_id = ? "
                      "ORDER BY t.name COLLATE NOCASE"));
    for (std::int64_t id : ids) {
      TRY_VOID(item_st.bind_args(id));
      // None: no such item. A written item, or the ask of one that is not.
      auto row = TRY(item_st.query_optional([&](db::Row r) -> Result<std::variant<SidecarWriteItem, ItemOutcome>> {
        const std::int64_t folder = TRY(r.i64(0));
        const std::string rel = TRY(r.text(1));
        const auto pending = TRY(r.opt_i64(7));
        const bool missing = TRY(r.i64(5)) != 0;
        if (missing || !writable.contains(folder) || !is_safe_relative_path(rel)) {
          ItemOutcome dropped;
          dropped.id = id;
          if (missing || !offline.contains(folder)) dropped.settles = pending;
          return dropped;
        }
        SidecarWriteItem it;
        it.id = id;
        it.folder_id = folder;
        it.name = TRY(r.text(2));
        it.rating = TRY(r.i64(3));
        it.label = TRY(r.opt_text(4));
        it.folder = TRY(r.text(6));
        it.full_path = fs::path(it.folder) / rel;
        it.pending = pending;
        it.own = OwnSidecarTexts{TRY(r.opt_i64(8)), TRY(r.opt_i64(9))};
        it.synced_ms = TRY(r.opt_i64(10));
        it.reads_back = TRY(r.i64(11)) != 0;
        it.newest_event = TRY(r.opt_i64(12));
        it.synced_stamp = TRY(r.opt_i64(13));
        if (auto says = TRY(r.opt_text(15))) {
          const auto library = TRY(r.opt_text(16));
          it.taken = decode_taken(TRY(r.opt_i64(14)), *says,
                                  library ? std::optional<std::string_view>(*library) : std::nullopt);
        }
        return it;
      }));
      if (!row) continue;
      if (auto* dropped = std::get_if<ItemOutcome>(&*row)) {
        if (dropped->settles) out.dropped.push_back(*dropped);
        continue;
      }
      SidecarWriteItem item = std::get<SidecarWriteItem>(std::move(*row));
      TRY_VOID(tags_st.bind_args(id));
      item.tags = TRY(tags_st.collect([](db::Row r) { return r.text(0); }));
      out.items.push_back(std::move(item));
    }
    return out;
  });
}

std::vector<SidecarGroup> group_items(const std::vector<SidecarWriteItem>& items) {
  std::unordered_map<std::string, SidecarIndex> indexes;  // folder key -> its sidecars
  std::unordered_map<std::string, std::size_t> by_key;
  std::vector<SidecarGroup> groups;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const SidecarWriteItem& it = items[i];
    const fs::path folder = it.full_path.parent_path();
    auto [slot, fresh] = indexes.try_emplace(make_path_key(folder.native()));
    if (fresh) {
      slot->second = index_folder_sidecars(folder);
      clear_dead_working_files(slot->second);
    }
    const SidecarIndex& index = slot->second;

    fs::path target;
    std::optional<fs::path> existing;
    if (const fs::path* by_stem = find_sidecar_for_stem(index, it.name)) {
      target = *by_stem;
      existing = *by_stem;
    } else if (count_media_with_stem(index, it.name) <= 1) {
      if (const fs::path* by_name = find_sidecar_for_file_name(index, it.name)) {
        target = *by_name;
        existing = *by_name;
      } else {
        target = build_sidecar_path(folder, it.name);
      }
    } else {
      // A shared stem: the stem form is written, a full-name sidecar only read.
      target = build_sidecar_path(folder, it.name);
      if (const fs::path* by_name = find_sidecar_for_file_name(index, it.name)) existing = *by_name;
    }

    std::string key = lowercase_text(make_path_key(target.native()));
    auto [g, added] = by_key.try_emplace(std::move(key), groups.size());
    if (added) {
      groups.push_back(SidecarGroup{std::move(target), std::move(existing), {i}, i});
    } else {
      SidecarGroup& group = groups[g->second];
      group.members.push_back(i);
      group.primary = i;
      if (existing) group.existing = std::move(existing);
    }
  }
  return groups;
}

void warn(std::string text) { diag::warn(text); }

// A sidecar given up for a reason a later try may not meet again (the disk
// full, the folder not writable for now) is tried again; one whose text
// cannot be edited, or that another program changed meanwhile, is not.
bool worth_retrying(const CoreError& e) { return e.kind() == CoreError::Kind::Io; }

// The system's words for a failure worth retrying, without the kind in front.
std::string retry_reason(const CoreError& e) {
  return e.kind() == CoreError::Kind::Io ? e.io_error().display() : e.display();
}

void note_folder_wait(std::vector<XmpFolderWait>& waiting, const SidecarWriteItem& item, const CoreError& e) {
  if (std::ranges::any_of(waiting, [&](const XmpFolderWait& w) { return w.folder_id == item.folder_id; })) return;
  waiting.push_back(XmpFolderWait{item.folder_id, item.folder, retry_reason(e)});
}

// A group's text, ready to be put in place.
struct PlannedWrite {
  std::size_t group = 0;
  std::string text;
  std::optional<FileStamp> stamp;
  std::int64_t hash = 0;
  std::optional<std::int64_t> replaced_hash;  // of the target's text, when it is read
  std::string says;                           // encode_says of what the text says
};

enum class GroupEnd { Unchanged, Written, Settled, Retry };

// What a group's sidecar was when it was read.
struct SidecarRead {
  bool ok = false;  // read, or none to read
  bool reads_target = false;
  std::optional<FileStamp> stamp;  // of the target, when the target is what is read
  std::optional<std::string> text;
};

// A sidecar text that is neither one the library wrote nor the one its
// last read-back took in: another program saved it.
struct ChangedSidecar {
  std::size_t group = 0;
  XmpRecord record;
  XmpSays says;  // says_of_record of it
  std::int64_t time_ms = 0;
  std::int64_t hash = 0;
  std::optional<std::int64_t> stamp;
};

std::optional<ChangedSidecar> changed_elsewhere(const SidecarGroup& g, const SidecarRead& read,
                                                const std::vector<SidecarWriteItem>& items, std::size_t gi) {
  if (!read.ok || !read.text || !g.existing) return std::nullopt;
  std::int64_t time_ms = 0;
  std::optional<std::int64_t> stamp;
  if (read.reads_target && read.stamp) {
    time_ms = std::max<std::int64_t>(read.stamp->mtime_ns, 0) / 1'000'000;
    stamp = sidecar_stamp(*read.stamp);
  } else if (auto t = file_mtime_ms(*g.existing)) {
    time_ms = *t;
    stamp = read_sidecar_stamp(*g.existing).value_or(std::nullopt);
  } else {
    return std::nullopt;
  }
  const std::int64_t hash = sidecar_text_hash(*read.text);
  for (std::size_t m : g.members) {
    const SidecarWriteItem& it = items[m];
    if (it.own.holds(hash)) return std::nullopt;
    // The text the last read took in: judged by its hash, whatever its time.
    if (it.taken && it.taken->text_hash == hash) return std::nullopt;
    // An item synced by an older build knows only the sidecar's time.
    if (!it.taken && it.synced_ms == time_ms && !it.synced_stamp) return std::nullopt;
  }
  auto record = read_xmp_record(*read.text);
  if (!record) return std::nullopt;
  XmpSays says = says_of_record(*record);
  return ChangedSidecar{gi, std::move(*record), std::move(says), time_ms, hash, stamp};
}

// The item's values as they are now, inside the read-back's transaction.
Result<std::optional<XmpScanItem>> current_scan_item(db::Connection& c, std::int64_t id) {
  auto st =
      TRY(c.prepare_cached("SELECT rating, label, xmp_mtime_ms, name, mtime_ms, xmp_stamp FROM items WHERE id=?"));
  TRY_VOID(st.bind_args(id));
  return st.query_optional([&](db::Row r) -> Result<XmpScanItem> {
    XmpScanItem it;
    it.id = id;
    it.rating = TRY(r.i64(0));
    it.label = TRY(r.opt_text(1));
    it.xmp_mtime_ms = TRY(r.opt_i64(2));
    it.name = TRY(r.text(3));
    it.mtime_ms = TRY(r.i64(4));
    it.xmp_stamp = TRY(r.opt_i64(5));
    return it;
  });
}

Status reload_values(db::Connection& c, SidecarWriteItem& item) {
  auto values = TRY(c.prepare_cached(
      "SELECT rating, label, (SELECT MAX(e.id) FROM events e WHERE e.item_id = items.id) FROM items WHERE id=?"));
  TRY_VOID(values.bind_args(item.id));
  auto row = TRY(values.query_optional(
      [&](db::Row r) -> Result<std::tuple<std::int64_t, std::optional<std::string>, std::optional<std::int64_t>>> {
        return std::tuple{TRY(r.i64(0)), TRY(r.opt_text(1)), TRY(r.opt_i64(2))};
      }));
  if (!row) return {};
  item.rating = std::get<0>(*row);
  item.label = std::move(std::get<1>(*row));
  item.newest_event = std::get<2>(*row);
  auto tags =
      TRY(c.prepare_cached("SELECT t.name FROM tags t JOIN item_tags it ON it.tag_id = t.id WHERE it.item_id = ? "
                           "ORDER BY t.name COLLATE NOCASE"));
  TRY_VOID(tags.bind_args(item.id));
  item.tags = TRY(tags.collect([](db::Row r) { return r.text(0); }));
  return {};
}

// What the read-back before a write met.
struct ReadBackBeforeWrite {
  std::uint64_t told = 0;  // sidecars whose changes met the library
  std::vector<XmpConflict> conflicts;
};

// Before a sidecar that another program saved is written over, its text is
// read back as the sync would read it: its changes come in, and the
// library's edits since the last read stay. The group's members then hold
// what is rendered. Nothing is read back with reading switched off.
Result<ReadBackBeforeWrite> read_back_changed_sidecars(LibraryDb& db, const std::vector<SidecarGroup>& groups,
                                                       const std::vector<SidecarRead>& reads,
                                                       std::vector<SidecarWriteItem>& items) {
  ReadBackBeforeWrite out;
  std::vector<ChangedSidecar> changed;
  for (std::size_t gi = 0; gi < groups.size(); ++gi)
    if (auto c = changed_elsewhere(groups[gi], reads[gi], items, gi)) changed.push_back(std::move(*c));
  if (changed.empty()) return out;
  if (!TRY(load_xmp_settings(db)).read) return out;

  // The sidecars whose changes met the library: taken in, or kept out by its edits.
  std::vector<bool> met(changed.size(), false);
  for (std::size_t start = 0; start < changed.size(); start += kTimesPerTransaction) {
    const std::size_t end = std::min(changed.size(), start + kTimesPerTransaction);
    TRY_VOID(db.write_transaction([&](db::Connection& c) -> Status {
      auto stamp = TRY(c.prepare_cached("UPDATE items SET xmp_mtime_ms=?, xmp_stamp=? WHERE id=?"));
      ReadBackTags tags;
      for (std::size_t i = start; i < end; ++i) {
        const ChangedSidecar& ch = changed[i];
        const SidecarGroup& g = groups[ch.group];
        for (std::size_t m : g.members) {
          SidecarWriteItem& member = items[m];
          if (!member.reads_back) continue;
          auto item = TRY(current_scan_item(c, member.id));
          if (!item) continue;
          XmpKnown known = TRY(load_xmp_known(c, member.id));
          const bool unconfirmed = known.own.writing.has_value();
          ReadBackInput in{
              &*item,       &ch.record, &ch.says, ch.time_ms, std::move(known.taken), std::move(known.writing),
              known.pending};
          ReadBackOutcome r = TRY(read_back_record(db, c, tags, in));
          if (unconfirmed) TRY_VOID(forget_unconfirmed_write(c, member.id));
          const XmpTaken now{ch.hash, r.ground_sidecar, r.ground_library};
          TRY_VOID(store_xmp_taken(c, member.id, now));
          member.taken = now;
          // Only what came in is stamped: a never-synced item that the
          // sidecar said nothing new to keeps its first read for later.
          if (r.read) TRY_VOID(stamp.execute(ch.time_ms, ch.stamp, member.id));
          if (r.read) TRY_VOID(reload_values(c, member));
          if (r.read || r.conflict) met[i] = true;
          std::ranges::move(r.conflicts, std::back_inserter(out.conflicts));
        }
      }
      return {};
    }));
  }
  for (std::size_t i = 0; i < changed.size(); ++i) {
    if (!met[i]) continue;
    warn(fmt::format("xmp {}: changed elsewhere; read back before writing",
                     groups[changed[i].group].existing->string()));
    ++out.told;
  }
  return out;
}

Status store_outcomes(LibraryDb& db, std::span<const ItemOutcome> outcomes) {
  for (std::size_t start = 0; start < outcomes.size(); start += kTimesPerTransaction) {
    const std::size_t end = std::min(outcomes.size(), start + kTimesPerTransaction);
    TRY_VOID(db.write_transaction([&](db::Connection& c) -> Status {
      auto time = TRY(c.prepare_cached("UPDATE items SET xmp_mtime_ms = ? WHERE id = ?"));
      auto placed = TRY(c.prepare_cached(
          "UPDATE xmp_written SET on_disk = ?, writing = NULL, writing_says = NULL WHERE item_id = ?"));
      auto stamped = TRY(c.prepare_cached("UPDATE items SET xmp_stamp = ? WHERE id = ?"));
      auto settle = TRY(c.prepare_cached("DELETE FROM xmp_pending WHERE item_id = ? AND seq <= ?"));
      auto wait = TRY(c.prepare_cached("INSERT OR IGNORE INTO xmp_pending(item_id) SELECT id FROM items WHERE id = ?"));
      auto through =
          TRY(c.prepare_cached("INSERT INTO xmp_written(item_id, events_through) SELECT id, ? FROM items WHERE id = ? "
                               "ON CONFLICT(item_id) DO UPDATE SET events_through = excluded.events_through"));
      for (std::size_t i = start; i < end; ++i) {
        const ItemOutcome& o = outcomes[i];
        if (o.mtime_ms) {
          TRY(time.execute(*o.mtime_ms, o.id));
          TRY(stamped.execute(o.stamp, o.id));
        }
        if (o.taken) TRY_VOID(store_xmp_taken(c, o.id, *o.taken));
        if (o.in_place) TRY(placed.execute(*o.in_place, o.id));
        if (o.settles) TRY(settle.execute(o.id, *o.settles));
        if (o.retry) TRY(wait.execute(o.id));
        if (o.through) TRY(through.execute(*o.through, o.id));
      }
      return {};
    }));
  }
  return {};
}

}  // namespace

Result<XmpWriteCounts> write_item_xmp_sidecars(LibraryDb& db, std::span<const std::int64_t> ids,
                                               const SidecarFileSeams& seams) {
  std::lock_guard lock(db.sidecar_write_lock());
  LoadedItems loaded = TRY(load_items(db, ids));
  const std::vector<SidecarWriteItem>& items = loaded.items;
  const std::vector<SidecarGroup> groups = group_items(items);

  XmpWriteCounts counts;
  std::vector<GroupEnd> ends(groups.size(), GroupEnd::Settled);
  std::vector<SidecarRead> reads(groups.size());
  for (std::size_t gi = 0; gi < groups.size(); ++gi) {
    const SidecarGroup& g = groups[gi];
    SidecarRead& read = reads[gi];
    auto give_up = [&](std::string text, const CoreError& e) {
      warn(std::move(text));
      ++counts.failed;
      ends[gi] = worth_retrying(e) ? GroupEnd::Retry : GroupEnd::Settled;
      if (ends[gi] == GroupEnd::Retry) note_folder_wait(counts.waiting, items[g.primary], e);
    };
    // Taken before anything is read: a change after this point is noticed at the rename.
    auto stamp = read_file_stamp(g.target);
    if (!stamp) {
      give_up(fmt::format("xmp write {}: {}", g.target.string(), stamp.error().display()), stamp.error());
      continue;
    }
    // A target that is not the sidecar being read must not exist: one that
    // appeared since the folder was listed would be replaced unread.
    read.reads_target = g.existing && paths_equal(g.existing->native(), g.target.native());
    if (!read.reads_target) stamp->reset();
    read.stamp = *stamp;
    if (g.existing) {
      auto text = read_sidecar_text(*g.existing);
      if (!text) {
        give_up(fmt::format("xmp {}: {}; not overwritten", g.existing->string(), text.error().display()), text.error());
        continue;
      }
      read.text = std::move(*text);
    }
    read.ok = true;
  }

  ReadBackBeforeWrite met = TRY(read_back_changed_sidecars(db, groups, reads, loaded.items));
  counts.read_back = met.told;
  counts.conflicts = std::move(met.conflicts);

  std::vector<PlannedWrite> planned;
  std::vector<bool> holds_values(groups.size(), false);             // the sidecar ends holding its holders' values
  std::vector<std::optional<std::int64_t>> on_disk(groups.size());  // the hash of the text it then holds
  for (std::size_t gi = 0; gi < groups.size(); ++gi) {
    if (!reads[gi].ok) continue;
    const SidecarGroup& g = groups[gi];
    const SidecarWriteItem& p = items[g.primary];
    const bool reads_target = reads[gi].reads_target;
    const std::optional<std::string>& existing_text = reads[gi].text;
    const std::optional<FileStamp>& stamp = reads[gi].stamp;
    auto give_up = [&](std::string text, const CoreError& e) {
      warn(std::move(text));
      ++counts.failed;
      ends[gi] = worth_retrying(e) ? GroupEnd::Retry : GroupEnd::Settled;
      if (ends[gi] == GroupEnd::Retry) note_folder_wait(counts.waiting, p, e);
    };
    XmpUpdate update{p.tags, p.rating, p.label};
    auto rendered =
        update_xmp_packet(existing_text ? std::optional<std::string_view>(*existing_text) : std::nullopt, update);
    if (!rendered) {
      give_up(fmt::format("xmp {}: {}", g.target.string(), rendered.error().display()), rendered.error());
      continue;
    }
    const bool up_to_date = reads_target && sidecar_agrees(*existing_text, *rendered, p);
    if (up_to_date) {
      ends[gi] = g.members.size() == 1 ? GroupEnd::Settled : GroupEnd::Unchanged;
      holds_values[gi] = true;
      on_disk[gi] = sidecar_text_hash(*existing_text);
      continue;
    }
    PlannedWrite w{gi, std::move(*rendered), stamp,
                   0,  std::nullopt,         encode_says(says_of_values(p.rating, p.label, p.tags))};
    w.hash = sidecar_text_hash(w.text);
    if (reads_target) w.replaced_hash = sidecar_text_hash(*existing_text);
    planned.push_back(std::move(w));
  }

  // The members whose values the group's sidecar holds.
  auto holders = [&](const SidecarGroup& g) {
    std::vector<std::size_t> out;
    for (std::size_t m : g.members)
      if (m == g.primary || same_values(items[m], items[g.primary])) out.push_back(m);
    return out;
  };

  // Before any rename, so that a sidecar the library put in place is known
  // as its own whatever happens after it.
  for (std::size_t start = 0; start < planned.size(); start += kTimesPerTransaction) {
    const std::size_t end = std::min(planned.size(), start + kTimesPerTransaction);
    TRY_VOID(db.write_transaction([&](db::Connection& c) -> Status {
      auto st = TRY(
          c.prepare_cached("INSERT INTO xmp_written(item_id, on_disk, writing, writing_says) VALUES(?, ?, ?, ?) "
                           "ON CONFLICT(item_id) DO UPDATE SET on_disk = excluded.on_disk, writing = excluded.writing, "
                           "writing_says = excluded.writing_says"));
      for (std::size_t i = start; i < end; ++i) {
        const PlannedWrite& w = planned[i];
        for (std::size_t m : holders(groups[w.group])) {
          const SidecarWriteItem& it = items[m];
          // The text in place stays known as the library's only when it is.
          std::optional<std::int64_t> on_disk;
          if (w.replaced_hash && it.own.holds(*w.replaced_hash)) on_disk = w.replaced_hash;
          TRY(st.execute(it.id, on_disk, w.hash, w.says));
        }
      }
      return {};
    }));
  }

  std::vector<std::optional<std::int64_t>> written_hash(groups.size());
  std::set<std::string> written_folders;
  for (PlannedWrite& w : planned) {
    const SidecarGroup& g = groups[w.group];
    auto replaced = replace_sidecar_file(g.target, w.text, w.stamp, seams, FolderSync::ByCaller);
    if (!replaced) {
      warn(fmt::format("xmp write {}: {}", g.target.string(), replaced.error().display()));
      ++counts.failed;
      ends[w.group] = worth_retrying(replaced.error()) ? GroupEnd::Retry : GroupEnd::Settled;
      if (ends[w.group] == GroupEnd::Retry) note_folder_wait(counts.waiting, items[g.primary], replaced.error());
      continue;
    }
    if (*replaced == SidecarReplace::ChangedMeanwhile) {
      // The other program's text is read back by the next sync, which also
      // decides whether the library's values go in again.
      warn(fmt::format("xmp {}: changed while writing; not overwritten", g.target.string()));
      ++counts.failed;
      ends[w.group] = GroupEnd::Settled;
      continue;
    }
    ++counts.written;
    ends[w.group] = GroupEnd::Written;
    holds_values[w.group] = true;
    written_hash[w.group] = w.hash;
    on_disk[w.group] = w.hash;
    written_folders.insert(g.target.parent_path().native());
  }

  // Once per folder rather than per file, and before any time is recorded:
  // a recorded time always belongs to a sidecar that is on disk.
  for (const std::string& folder : written_folders) sync_folder(folder);

  std::vector<ItemOutcome> outcomes = std::move(loaded.dropped);
  for (std::size_t gi = 0; gi < groups.size(); ++gi) {
    const SidecarGroup& g = groups[gi];
    std::vector<std::size_t> timed;
    std::optional<std::int64_t> mtime, stamp;
    if (ends[gi] == GroupEnd::Written || ends[gi] == GroupEnd::Unchanged) {
      timed = holders(g);
      if (auto t = file_mtime_ms(g.target)) {
        mtime = *t;
        stamp = read_sidecar_stamp(g.target).value_or(std::nullopt);
      }
    }
    for (std::size_t m : g.members) {
      ItemOutcome o;
      o.id = items[m].id;
      const bool holds = std::find(timed.begin(), timed.end(), m) != timed.end();
      if (holds) {
        o.mtime_ms = mtime;
        o.stamp = stamp;
        o.in_place = written_hash[gi];
      }
      if (holds_values[gi] && (m == g.primary || same_values(items[m], items[g.primary]))) {
        o.through = items[m].newest_event;
        const SidecarWriteItem& p = items[g.primary];
        const XmpSays says = says_of_values(p.rating, p.label, p.tags);
        o.taken = XmpTaken{on_disk[gi], says, says};
      }
      if (ends[gi] == GroupEnd::Retry)
        o.retry = true;
      else
        o.settles = items[m].pending;
      if (o.mtime_ms || o.in_place || o.settles || o.retry || o.through || o.taken) outcomes.push_back(o);
    }
  }
  TRY_VOID(store_outcomes(db, outcomes));
  return counts;
}

Result<std::uint64_t> write_xmp_if_enabled(LibraryDb& db, std::span<const std::int64_t> ids) {
  const XmpSettings settings = TRY(load_xmp_settings(db));
  if (ids.empty() || !settings.write) return std::uint64_t{0};
  return TRY(write_item_xmp_sidecars(db, ids)).written;
}

}  // namespace marlun
