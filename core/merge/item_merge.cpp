#include "core/merge/item_merge.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/database/name_keys.hpp"
#include "core/database/search_rows.hpp"
#include "core/editing/item_edits.hpp"
#include "core/editing/ratings.hpp"
#include "core/merge/attached_source.hpp"
#include "core/merge/item_rows.hpp"
#include "core/merge/merge_checks.hpp"
#include "core/paths/paths.hpp"
#include "core/text/text_util.hpp"

namespace marlun {

namespace {

using merge_rows::apply_merge_rules;
using merge_rows::checked_missing_flag;
using merge_rows::decide_row;
using merge_rows::find_target;
using merge_rows::folder_path_of;
using merge_rows::import_id_taken;
using merge_rows::insert_new_item;
using merge_rows::PageLookups;
using merge_rows::place_row;
using merge_rows::Placement;
using merge_rows::RowFate;
using merge_rows::run_cached;
using merge_rows::tag_name_of;
using merge_rows::TargetItem;
using merge_rows::text_of;
using merge_rows::text_or_empty;

struct RowOutcome {
  RowFate fate = RowFate::Add;
  std::int64_t target_id = 0;     // the item found, or the new one
  bool changed = false;           // its search row needs building again
  bool companion_linked = false;  // a new item that arrived with its companion link
  bool unlinked = false;          // a matched item without a primary
  std::size_t corrected = 0;      // values brought within the commands' rules
  // A new item's tags and comments as written, for its search row.
  std::vector<std::int64_t> tag_ids;
  std::vector<std::string> comments;

  bool added() const { return fate == RowFate::Add; }
  // Whether the row writes its values, tags and comments.
  bool writes() const { return fate == RowFate::Add || fate == RowFate::Merge; }
};

// A row's outcome as its fate starts it, before anything is written.
RowOutcome start_outcome(RowFate fate, const std::optional<TargetItem>& found) {
  RowOutcome out;
  out.fate = fate;
  out.changed = fate == RowFate::Add;
  if (found) {
    out.target_id = found->id;
    out.unlinked = fate == RowFate::Merge && !found->companion_of;
  }
  return out;
}

// The writer's count of changed rows and the file's data version: both stay
// as they are while no one else writes to the library.
Result<WriterMark> writer_mark(db::Connection& c) {
  auto version = TRY(c.prepare_cached("PRAGMA data_version"));
  const std::int64_t v = TRY(version.query_row([](db::Row r) { return r.i64(0); }));
  return WriterMark{static_cast<std::int64_t>(sqlite3_total_changes64(c.handle())), v};
}

std::uint64_t place_hash(std::int64_t folder, std::string_view text) {
  return std::hash<std::string_view>{}(text) ^ (static_cast<std::uint64_t>(folder) * 0x9E3779B97F4A7C15ULL);
}

using TagLinks = std::vector<std::pair<std::int64_t, std::int64_t>>;  // (item, tag)

// The row's tags and comments onto out.target_id. With `later`, a new item's
// tag links are handed back to be written together: an item that has none
// yet gains every tag it is given once.
Status add_tags_and_comments(db::Connection& c, const MergeItemPage& page, MergeState& state, std::int64_t source_id,
                             RowOutcome& out, TagLinks* later = nullptr) {
  if (auto tags = page.tags.find(source_id); tags != page.tags.end()) {
    for (const std::string& name : tags->second) {
      if (name_refusal(name)) {
        ++out.corrected;
        continue;
      }
      const std::int64_t tag_id = TRY(get_or_create_tag_id(state.tags, c, name));
      if (later && out.added()) {
        if (std::ranges::find(out.tag_ids, tag_id) != out.tag_ids.end()) continue;
        out.tag_ids.push_back(tag_id);
        later->emplace_back(out.target_id, tag_id);
        continue;
      }
      auto link = TRY(c.prepare_cached("INSERT OR IGNORE INTO item_tags(item_id,tag_id) VALUES(?,?)"));
      const bool linked = TRY(link.execute(out.target_id, tag_id)) > 0;
      out.changed |= linked;
      if (linked && out.added()) out.tag_ids.push_back(tag_id);
    }
  }
  if (auto comments = page.comments.find(source_id); comments != page.comments.end()) {
    for (MergeCommentRow cm : comments->second) {
      if (cut_to_free_text(cm.text)) ++out.corrected;
      auto exists =
          TRY(c.prepare_cached("SELECT EXISTS(SELECT 1 FROM comments WHERE item_id=? AND text=? AND created_ms=?)"));
      TRY_VOID(exists.bind_args(out.target_id, cm.text, cm.created_ms));
      if (TRY(exists.query_row([](db::Row r) { return r.flag(0); }))) continue;
      auto ins = TRY(c.prepare_cached("INSERT INTO comments(item_id,text,x,y,w,h,created_ms) VALUES(?,?,?,?,?,?,?)"));
      TRY(ins.execute(out.target_id, cm.text, cm.x, cm.y, cm.w, cm.h, cm.created_ms));
      out.changed = true;
      if (out.added()) out.comments.push_back(cm.text);
    }
  }
  return {};
}

// What a written row brings once its item is there: a matched item takes
// the merge rules, and either gets the row's tags and comments.
Status write_row_catalogue(db::Connection& c, const MergeItemPage& page, MergeState& state, const SourceItemRow& row,
                           const std::optional<TargetItem>& found, RowOutcome& out, TagLinks* later = nullptr) {
  if (out.fate == RowFate::Merge) out.changed = TRY(apply_merge_rules(c, *found, row));
  return add_tags_and_comments(c, page, state, std::get<std::int64_t>(row[source_item::kId].v), out, later);
}

// One placed row without its search row; `shown` is the relative path the error line names.
Result<RowOutcome> merge_one_row(db::Connection& c, PageLookups& seen, SourceItemRow& row, const Placement& place,
                                 const MergeItemPage& page, MergeState& state, std::string& shown) {
  auto found = TRY(find_target(c, place));
  RowOutcome out = start_outcome(TRY(decide_row(c, seen, page.hidden, found)), found);
  out.corrected = correct_item_values(row);
  if (!out.writes()) return out;
  if (out.added()) {
    shown = place.rel;
    out.target_id = TRY(insert_new_item(c, seen, place.folder, row, place.rel, place.key));
  }
  TRY_VOID(write_row_catalogue(c, page, state, row, found, out));
  return out;
}

std::string error_line(const std::string& shown, const CoreError& e) {
  return fmt::format("item {}: {}", shown, e.display());
}

// What a page's rows did, kept aside until its savepoint is released.
struct PageRows {
  std::vector<std::string> errors;
  std::vector<std::pair<const SourceItemRow*, RowOutcome>> done;
  // Rows as they were written when they differ from the page's, which
  // `done` points into: reserved once, never grown past it.
  std::vector<SourceItemRow> written;
  bool in_bulk = false;
};

// The page beside the library's other writers: whether nothing but the merge
// wrote since its last page, and the places it gives new items in the
// merge's own folders, which only such a page can know.
struct PageWriters {
  bool alone = false;
  std::vector<std::uint64_t> own_places;
};

// The page's part in the search rows that the merge holds back.
struct PageSearchRows {
  bool hold = false;                                           // the new items' rows are held back
  std::vector<std::pair<std::int64_t, FoldedSearchRow>> held;  // this page's
  bool wrote_held = false;            // every row held, the page's too, is written in its transaction
  std::optional<std::int64_t> noted;  // the note of owed rows that the page wrote
  bool note_taken = false;            // another writer's note was there: nothing is held
};

struct PageWork {
  PageRows rows;
  PageWriters writers;
  PageSearchRows search;
};

void record_row(MergeState& state, const SourceItemRow& row, const RowOutcome& outcome) {
  namespace si = source_item;
  if (outcome.fate == RowFate::LeaveAlone) return;
  state.items[std::get<std::int64_t>(row[si::kId].v)] = outcome.target_id;
  if (outcome.fate == RowFate::LinkOnly) {
    ++state.report.items_merged;
    return;
  }
  state.report.corrected += outcome.corrected;
  if (outcome.added())
    ++state.report.items_added;
  else
    ++state.report.items_merged;
  // A matched item without a primary takes the source's link too: a merge
  // run again after a kill matches the companions that the killed run added
  // before their primaries came.
  const bool wants_link = outcome.added() ? !outcome.companion_linked : outcome.unlinked;
  if (const auto* primary = std::get_if<std::int64_t>(&row[si::kCompanionOf].v); primary && wants_link)
    state.companions.emplace_back(outcome.target_id, *primary);
}

// A tag that was rolled back must not be handed out by the cache.
void forget_rolled_back_tags(MergeState& state, std::size_t tags_before, std::uint64_t created_before) {
  if (state.tags.ids.size() == tags_before) return;
  state.tags.ids.clear();
  state.tags.loaded = false;
  state.tags.created = created_before;
}

// A new item's search fields from what the page wrote, without reading
// them back; none when a field is not what the row would read back as.
// The fields point into the row, the outcome and `tags`.
Result<std::optional<ItemSearchFields>> new_search_fields(db::Connection& c, PageLookups& seen,
                                                          const SourceItemRow& row, RowOutcome& outcome,
                                                          std::vector<std::string>& tags) {
  namespace si = source_item;
  const std::string* name = text_of(row[si::kName]);
  const std::string* note = text_of(row[si::kNote]);
  const std::string* url = text_of(row[si::kUrl]);
  const std::string* title = text_of(row[si::kTitle]);
  if (!name || !note || !url || (!title && !row[si::kTitle].is_null())) return std::nullopt;
  std::ranges::sort(outcome.tag_ids);
  tags.reserve(outcome.tag_ids.size());
  for (std::int64_t id : outcome.tag_ids) tags.push_back(*TRY(tag_name_of(c, seen, id)));
  return ItemSearchFields{*name,           title ? std::string_view(*title) : std::string_view(), *note, *url, tags,
                          outcome.comments};
}

// A new item's search row as above, or held back in `held`; false when the
// row must be built from what is stored. `cleared`: the caller removed any
// row under the item's id beforehand.
Result<bool> write_new_search_row(db::Connection& c, PageLookups& seen, const SourceItemRow& row, RowOutcome& outcome,
                                  bool cleared = false,
                                  std::vector<std::pair<std::int64_t, FoldedSearchRow>>* held = nullptr) {
  std::vector<std::string> tags;
  const auto fields = TRY(new_search_fields(c, seen, row, outcome, tags));
  if (!fields) return false;
  if (held)
    held->emplace_back(outcome.target_id, fold_item_search_row(*fields));
  else
    TRY_VOID(cleared ? add_item_search_row(c, outcome.target_id, *fields)
                     : write_item_search_row(c, outcome.target_id, *fields));
  return true;
}

// Writes the rows held back by the merge and by the page, inside the page's
// transaction.
Status write_held_search_rows(db::Connection& c, const MergeState& state, PageSearchRows& search) {
  if (search.wrote_held) return {};
  for (const auto& [id, row] : state.held.rows) TRY_VOID(add_folded_search_row(c, id, row));
  for (const auto& [id, row] : search.held) TRY_VOID(add_folded_search_row(c, id, row));
  search.wrote_held = true;
  return {};
}

// Each item's search row built again from what is stored, once per item.
Status refresh_search_rows(db::Connection& c, std::vector<std::int64_t>& ids) {
  std::ranges::sort(ids);
  const auto [from, to] = std::ranges::unique(ids);
  ids.erase(from, to);
  for (std::int64_t id : ids) TRY_VOID(refresh_item_search_row(c, id));
  return {};
}

// The whole page under one savepoint, search rows built once at its end. An
// error means a row failed to write: the caller undoes the page and takes it
// row by row. Rows that cannot be placed become lines without a write.
Status merge_rows_together(db::Connection& c, const MergeItemPage& page, MergeState& state, PageRows& work) {
  namespace si = source_item;
  PageLookups seen;
  std::vector<std::int64_t> stale;
  stale.reserve(page.rows.size());
  std::vector<SourceItemRow>& written = work.written;
  written.clear();
  written.reserve(page.rows.size());
  for (const SourceItemRow& source : page.rows) {
    const std::string* rel = text_of(source[si::kRelPath]);
    std::string shown = rel ? *rel : "?";
    auto place = place_row(source, state);
    if (!place) {
      work.errors.push_back(error_line(shown, place.error()));
      continue;
    }
    SourceItemRow& row = written.emplace_back(source);
    auto outcome = TRY(merge_one_row(c, seen, row, *place, page, state, shown));
    if (outcome.changed && !outcome.added()) stale.push_back(outcome.target_id);
    work.done.emplace_back(&row, std::move(outcome));
  }
  // New items first: a later row of the page that merged into one of them
  // is in `stale` and rebuilds it from what is stored.
  for (auto& [source, outcome] : work.done)
    if (outcome.added() && !TRY(write_new_search_row(c, seen, *source, outcome))) stale.push_back(outcome.target_id);
  TRY_VOID(refresh_search_rows(c, stale));
  return {};
}

// Tag links by statements of many rows each.
Status write_tag_links(db::Connection& c, const TagLinks& links) {
  std::vector<db::Param> ps;
  ps.reserve(links.size() * 2);
  for (const auto& [item, tag] : links) {
    ps.emplace_back(item);
    ps.emplace_back(tag);
  }
  TRY(db::insert_rows(c, "INSERT OR IGNORE INTO item_tags(item_id,tag_id)", 2, ps, 100));
  return {};
}

// A placed row of a page taken in bulk, the target item it matched and what
// it does there; a new item's outcome holds the id it is given.
struct BulkRow {
  const SourceItemRow* source;
  Placement place;
  std::optional<TargetItem> found;
  RowOutcome outcome;
};

// True when two rows go to one file, by key or by path: the later would
// find the item the earlier adds.
bool rows_meet(std::span<const BulkRow> rows) {
  std::vector<std::pair<std::int64_t, std::string_view>> keys, rels;
  keys.reserve(rows.size());
  rels.reserve(rows.size());
  for (const BulkRow& row : rows) {
    keys.emplace_back(row.place.folder, row.place.key);
    rels.emplace_back(row.place.folder, row.place.rel);
  }
  for (auto* seen : {&keys, &rels}) {
    std::ranges::sort(*seen);
    if (std::ranges::adjacent_find(*seen) != seen->end()) return true;
  }
  return false;
}

// The page's rows placed, each with the item at its place; none when the
// page cannot be taken in bulk. Rows that cannot be placed become lines.
Result<std::optional<std::vector<BulkRow>>> place_bulk_rows(db::Connection& c, const MergeItemPage& page,
                                                            const MergeState& state, const PageWriters& writers,
                                                            std::vector<std::string>& errors) {
  namespace si = source_item;
  std::vector<BulkRow> rows;
  rows.reserve(page.rows.size());
  for (const SourceItemRow& source : page.rows) {
    auto place = place_row(source, state);
    if (!place) {
      const std::string* rel = text_of(source[si::kRelPath]);
      errors.push_back(error_line(rel ? *rel : "?", place.error()));
      continue;
    }
    // The copy inside SQLite takes values as stored: a row to correct goes row by row.
    if (SourceItemRow probe = source; correct_item_values(probe) > 0) return std::nullopt;
    rows.push_back(BulkRow{&source, std::move(*place), {}, {}});
  }
  if (rows_meet(rows)) return std::nullopt;
  // A row placed in a folder of the merge's own at none of its items there
  // needs no lookup, while nothing else has written since the last page.
  const bool alone = writers.alone && state.own.complete;
  auto surely_new = [&](const Placement& place) {
    return alone && state.own.folders.contains(place.folder) &&
           !state.own.places.contains(place_hash(place.folder, place.key)) &&
           !state.own.places.contains(place_hash(place.folder, place.rel));
  };
  for (BulkRow& row : rows)
    if (!surely_new(row.place)) row.found = TRY(find_target(c, row.place));
  return std::optional(std::move(rows));
}

constexpr std::string_view kStageRows =
    "INSERT INTO temp.merge_new(tid,src,src_folder,src_rel,folder,rel,key,missing,keep_import,companion,name_key)";
constexpr std::size_t kStageWidth = 11;

// A new item of the page as it is staged for the copy.
struct StagedRow {
  BulkRow* row;
  std::int64_t missing;
  bool keep_import;
};

// Each row's fate, and the ids that inserting the new items one by one
// would give them, from after `last_id`; none when the page cannot be taken
// in bulk.
Result<std::optional<std::vector<StagedRow>>> decide_bulk_rows(db::Connection& c, PageLookups& seen,
                                                               const MergeItemPage& page, const MergeState& state,
                                                               std::vector<BulkRow>& rows, std::int64_t last_id,
                                                               PageWriters& writers) {
  namespace si = source_item;
  const bool alone = writers.alone && state.own.complete;
  std::int64_t next_id = last_id;
  std::set<std::string_view> imports;
  std::vector<StagedRow> staged;
  for (BulkRow& row : rows) {
    row.outcome = start_outcome(TRY(decide_row(c, seen, page.hidden, row.found)), row.found);
    if (!row.outcome.added()) continue;
    if (next_id == std::numeric_limits<std::int64_t>::max()) return std::nullopt;
    row.outcome.target_id = ++next_id;
    bool keep_import = true;
    if (const std::string* import_id = text_of((*row.source)[si::kImportId])) {
      if (!imports.insert(*import_id).second) return std::nullopt;
      keep_import = !TRY(import_id_taken(c, *import_id));
    }
    const std::int64_t source_id = std::get<std::int64_t>((*row.source)[si::kId].v);
    staged.push_back(StagedRow{&row, TRY(checked_missing_flag(c, seen, page.disk, source_id, row.place)), keep_import});
    if (alone && state.own.folders.contains(row.place.folder)) {
      writers.own_places.push_back(place_hash(row.place.folder, row.place.key));
      writers.own_places.push_back(place_hash(row.place.folder, row.place.rel));
    }
  }
  return std::optional(std::move(staged));
}

// The new items copied by one statement from the attached source, those
// whose primary the merge knows already with their companion link.
Status copy_staged_rows(db::Connection& c, const MergeItemPage& page, const MergeState& state,
                        std::span<const BulkRow> rows, std::span<const StagedRow> staged) {
  namespace si = source_item;
  std::unordered_map<std::int64_t, std::int64_t> page_ids;  // source id -> target id
  for (const BulkRow& row : rows)
    if (row.outcome.fate != RowFate::LeaveAlone)
      page_ids[std::get<std::int64_t>((*row.source)[si::kId].v)] = row.outcome.target_id;
  TRY_VOID(run_cached(c, "DELETE FROM temp.merge_new"));
  std::vector<db::Param> stage;
  stage.reserve(staged.size() * kStageWidth);
  std::vector<std::string> name_keys;
  name_keys.reserve(staged.size());
  for (const StagedRow& s : staged) {
    const SourceItemRow& src = *s.row->source;
    const std::int64_t id = s.row->outcome.target_id;
    std::optional<std::int64_t> companion;
    if (const auto* primary = std::get_if<std::int64_t>(&src[si::kCompanionOf].v)) {
      auto known = page_ids.find(*primary);
      if (known != page_ids.end()) {
        if (known->second != id) companion = known->second;
      } else if (auto earlier = state.items.find(*primary); earlier != state.items.end()) {
        if (earlier->second != id) companion = earlier->second;
      }
    }
    s.row->outcome.companion_linked = companion.has_value();
    name_keys.push_back(item_name_key(text_or_empty(src[si::kName])));
    for (db::Param p :
         {db::Param(id), db::Param(src[si::kId]), db::Param(src[si::kFolderId]), db::Param(src[si::kRelPath]),
          db::Param(s.row->place.folder), db::Param(s.row->place.rel), db::Param(s.row->place.key),
          db::Param(s.missing), db::Param(s.keep_import), db::Param(companion), db::Param(name_keys.back())})
      stage.push_back(p);
  }
  TRY(db::insert_rows(c, kStageRows, kStageWidth, stage, 50));
  if (staged.empty()) return {};
  auto copy = TRY(c.prepare_cached(page.source->insert_sql()));
  const std::int64_t copied = TRY(copy.execute());
  if (copied != static_cast<std::int64_t>(staged.size()))
    return fail(db::layer_error("source items changed while the page was read"));
  return {};
}

// The search rows of the page's new items, written or held back, and those
// of changed items built again from what is stored.
Status write_bulk_search_rows(db::Connection& c, PageLookups& seen, const MergeState& state, PageWork& work,
                              std::vector<std::int64_t>& stale) {
  PageSearchRows& search = work.search;
  for (auto& [source, outcome] : work.rows.done)
    if (outcome.added() &&
        !TRY(write_new_search_row(c, seen, *source, outcome, true, search.hold ? &search.held : nullptr)))
      stale.push_back(outcome.target_id);
  if (!search.held.empty() && !state.held.from) {
    // The first page to hold rows back notes them, unless another writer's
    // note is there: whose rows that one owes is not known.
    if (TRY(deferred_search_rows_from(c))) {
      for (const auto& [id, row] : search.held) TRY_VOID(add_folded_search_row(c, id, row));
      search.held.clear();
      search.note_taken = true;
    } else {
      search.noted = search.held.front().first;
      TRY_VOID(defer_search_rows_from(c, *search.noted));
    }
  }
  // An item whose row is held goes into the index before its row is built again.
  if (std::ranges::any_of(stale, [&](std::int64_t id) { return state.held.ids.contains(id); }))
    TRY_VOID(write_held_search_rows(c, state, search));
  return refresh_search_rows(c, stale);
}

// The page with its new items copied by one statement from the attached
// source, each given the id that inserting it alone would have given it, and
// every row's tags, comments and merge rules after that in the page's order;
// so the page ends as merge_rows_together would leave it. False, with nothing
// written, for a page whose rows would meet one another: two rows for one
// file, or two new items with one import id.
Result<bool> merge_rows_in_bulk(db::Connection& c, const MergeItemPage& page, MergeState& state, PageWork& work) {
  if (!TRY(page.source->unchanged(c))) return false;
  PageLookups seen;
  std::vector<std::string> errors;
  auto placed = TRY(place_bulk_rows(c, page, state, work.writers, errors));
  if (!placed) return false;
  std::vector<BulkRow>& rows = *placed;
  const std::int64_t last_id = TRY(c.query_scalar<std::int64_t>("SELECT COALESCE(MAX(id),0) FROM items"));
  const auto staged = TRY(decide_bulk_rows(c, seen, page, state, rows, last_id, work.writers));
  if (!staged) return false;
  TRY_VOID(copy_staged_rows(c, page, state, rows, *staged));

  std::vector<std::int64_t> stale;
  TagLinks links;
  for (BulkRow& row : rows) {
    RowOutcome& out = row.outcome;
    if (out.writes()) TRY_VOID(write_row_catalogue(c, page, state, *row.source, row.found, out, &links));
    if (out.changed && out.fate == RowFate::Merge) stale.push_back(out.target_id);
    work.rows.done.emplace_back(row.source, std::move(out));
  }
  TRY_VOID(write_tag_links(c, links));
  if (!staged->empty()) {
    // The new items' ids run from last_id+1 on with no other item between.
    auto clear = TRY(c.prepare_cached("DELETE FROM items_fts WHERE rowid BETWEEN ? AND ?"));
    TRY(clear.execute(last_id + 1, last_id + static_cast<std::int64_t>(staged->size())));
  }
  TRY_VOID(write_bulk_search_rows(c, seen, state, work, stale));
  work.rows.errors = std::move(errors);
  work.rows.in_bulk = true;
  return true;
}

void keep_page_work(MergeState& state, PageWork& work) {
  for (auto& e : work.rows.errors) state.report.errors.push_back(std::move(e));
  state.own.places.insert(work.writers.own_places.begin(), work.writers.own_places.end());
  for (const auto& [row, outcome] : work.rows.done) record_row(state, *row, outcome);
}

// Each row in its own savepoint, so a bad one is undone alone.
void merge_rows_one_by_one(db::Connection& c, const MergeItemPage& page, MergeState& state) {
  namespace si = source_item;
  PageLookups seen;
  for (const SourceItemRow& source : page.rows) {
    const std::string* rel = text_of(source[si::kRelPath]);
    std::string shown = rel ? *rel : "?";
    auto line = [&](const CoreError& e) { state.report.errors.push_back(error_line(shown, e)); };
    auto place = place_row(source, state);
    if (!place) {
      line(place.error());
      continue;
    }
    SourceItemRow row = source;
    if (auto sp = run_cached(c, "SAVEPOINT merge_one"); !sp) {
      line(sp.error());
      continue;
    }
    const std::size_t tags_before = state.tags.ids.size();
    const std::uint64_t created_before = state.tags.created;
    auto outcome = merge_one_row(c, seen, row, *place, page, state, shown);
    if (outcome && outcome->changed)
      if (auto refreshed = refresh_item_search_row(c, outcome->target_id); !refreshed)
        outcome = fail(std::move(refreshed).error());
    if (!outcome) {
      (void)run_cached(c, "ROLLBACK TO merge_one");
      (void)run_cached(c, "RELEASE merge_one");
      forget_rolled_back_tags(state, tags_before, created_before);
      line(outcome.error());
      continue;
    }
    if (auto rel_ok = run_cached(c, "RELEASE merge_one"); !rel_ok) {
      line(rel_ok.error());
      continue;
    }
    record_row(state, row, *outcome);
  }
}

// New companions whose primary is known by now are linked while their rows
// are still in the cache; the others wait for the companion step.
Status link_known_companions(db::Connection& c, MergeState& state, std::size_t from) {
  auto st = TRY(c.prepare_cached("UPDATE items SET companion_of=? WHERE id=? AND companion_of IS NULL"));
  std::size_t keep = from;
  for (std::size_t i = from; i < state.companions.size(); ++i) {
    const auto [item, primary] = state.companions[i];
    auto mapped = state.items.find(primary);
    if (mapped == state.items.end()) {
      state.companions[keep++] = state.companions[i];
      continue;
    }
    if (mapped->second != item) TRY(st.execute(mapped->second, item));
  }
  state.companions.resize(keep);
  return {};
}

// How a page's writes are framed: a transaction of its own, or a savepoint
// inside the caller's.
struct PageFrame {
  std::string_view begin, undo, end;
  bool own = true;
};
constexpr PageFrame kOwnTransaction{"BEGIN IMMEDIATE", "ROLLBACK", "COMMIT", true};
// ROLLBACK TO keeps the savepoint open for the rows taken one by one.
constexpr PageFrame kInnerSavepoint{"SAVEPOINT merge_page", "ROLLBACK TO merge_page", "RELEASE merge_page", false};

void abandon(db::Connection& c, const PageFrame& frame) {
  if (frame.own) {
    if (c.in_transaction()) (void)c.execute_batch("ROLLBACK");
  } else {
    (void)c.execute_batch("ROLLBACK TO merge_page; RELEASE merge_page");
  }
}

// Rows are held back until this many are: the index then takes them in a
// few runs, and a flush holds the writer for a few milliseconds.
constexpr std::size_t kHeldSearchRows = 16 * kMergePageSize;

// What a committed page leaves to the next: the rows it held back and the
// writer's state after it.
void after_page(db::Connection& c, MergeState& state, PageWork& work) {
  MergeHeldSearchRows& held = state.held;
  PageSearchRows& search = work.search;
  if (search.wrote_held) {
    held.rows.clear();
    held.ids.clear();
  } else {
    for (auto& entry : search.held) {
      held.ids.insert(entry.first);
      held.rows.push_back(std::move(entry));
    }
  }
  if (search.noted) held.from = search.noted;
  if (search.note_taken) held.off = true;
  state.own.complete = state.own.complete && work.rows.in_bulk;
  // Taken after the commit, which writes rows of its own (the search index's).
  auto mark = writer_mark(c);
  state.mark = mark ? std::optional<WriterMark>(*mark) : std::nullopt;
}

// At the start of a page of its own: whether another writer came between
// this page and the last, and what the merge then no longer knows.
Status look_at_writers(db::Connection& c, MergeState& state, PageWork& work) {
  const WriterMark mark = TRY(writer_mark(c));
  const bool alone = state.mark && *state.mark == mark;
  work.writers.alone = alone;
  if (!alone) {
    TRY_VOID(merge_rows::check_merge_folders(c, state));
    // What the other write changed is not known, and any rows held back
    // (noted, so `from` is set) are built from the items instead, after
    // the pages.
    state.held.rows.clear();
    state.held.ids.clear();
    state.held.off = state.held.off || state.held.from.has_value();
    state.own.complete = false;
  }
  work.search.hold = alone && !state.held.off;
  return {};
}

Status merge_framed_page(db::Connection& c, const MergeItemPage& page, MergeState& state,
                         const std::function<Status()>& more, const PageFrame& frame) {
  TRY_VOID(c.execute_batch(frame.begin));
  // The transaction is the page's savepoint: one of its own would copy every
  // database page the rows change once more.
  const std::size_t tags_before = state.tags.ids.size();
  const std::uint64_t created_before = state.tags.created;
  const std::size_t companions_before = state.companions.size();
  PageWork work;
  if (frame.own) {
    if (auto seen = look_at_writers(c, state, work); !seen) {
      abandon(c, frame);
      return seen;
    }
  }
  // The page as the ways that take a row at a time need it: every row whole.
  std::vector<SourceItemRow> whole_rows;
  std::optional<MergeItemPage> whole;
  auto take_whole = [&]() -> Status {
    if (whole) return {};
    if (page.outline) whole_rows = TRY(page.source->read_rows(c, page.rows));
    whole.emplace(MergeItemPage{page.outline ? std::span<const SourceItemRow>(whole_rows) : page.rows, page.tags,
                                page.comments, page.hidden, nullptr, false});
    return {};
  };
  // Rows taken another way may build a held item's row again: the held rows go in first.
  auto together = [&]() -> Status {
    if (page.source && TRY(merge_rows_in_bulk(c, page, state, work))) return {};
    TRY_VOID(take_whole());
    TRY_VOID(write_held_search_rows(c, state, work.search));
    return merge_rows_together(c, *whole, state, work.rows);
  };
  if (together()) {
    keep_page_work(state, work);
  } else {
    auto undone = c.execute_batch(frame.undo);
    forget_rolled_back_tags(state, tags_before, created_before);
    // What a page rolled back leaves to the rows taken one by one.
    work.search = {};
    if (frame.own) {
      TRY_VOID(c.execute_batch(frame.begin));
    } else if (!undone) {
      abandon(c, frame);
      return undone;
    }
    auto read = take_whole();
    if (read) read = write_held_search_rows(c, state, work.search);
    if (!read) {
      abandon(c, frame);
      return read;
    }
    merge_rows_one_by_one(c, *whole, state);
  }
  auto rest = link_known_companions(c, state, companions_before);
  if (rest && more) rest = more();
  if (rest && state.held.rows.size() + work.search.held.size() >= kHeldSearchRows)
    rest = write_held_search_rows(c, state, work.search);
  if (!rest) {
    abandon(c, frame);
    return rest;
  }
  if (auto ended = c.execute_batch(frame.end); !ended) {
    abandon(c, frame);
    return ended;
  }
  if (frame.own) after_page(c, state, work);
  return {};
}

}  // namespace

Status start_item_pages(db::Connection& c, MergeState& state) {
  state.own = {};
  state.held = {};
  state.mark = TRY(writer_mark(c));
  // From here on, a page that follows another's write looks again.
  TRY_VOID(merge_rows::check_merge_folders(c, state));
  auto any = TRY(c.prepare_cached("SELECT EXISTS(SELECT 1 FROM items WHERE folder_id=?)"));
  for (std::int64_t folder : state.report.source_folders) {
    TRY_VOID(any.bind_args(folder));
    if (TRY(any.query_row([](db::Row r) { return r.flag(0); }))) return {};
  }
  state.own.folders.insert(state.report.source_folders.begin(), state.report.source_folders.end());
  state.own.complete = true;
  return {};
}

Status finish_item_pages(db::Connection& c, MergeState& state) {
  MergeHeldSearchRows held = std::move(state.held);
  state.held = {};
  if (!held.from) return {};
  const bool alone = state.mark && *state.mark == TRY(writer_mark(c));
  if (alone && !held.off) {
    for (const auto& [id, row] : held.rows) TRY_VOID(add_folded_search_row(c, id, row));
    return settle_deferred_search_rows(c, *held.from);
  }
  // Built from what the items hold, by the pass every open runs too.
  while (!TRY(fill_deferred_search_rows(c, static_cast<std::int64_t>(kHeldSearchRows)))) {
  }
  return {};
}

Status merge_item_page(db::Connection& c, const MergeItemPage& page, MergeState& state,
                       const std::function<Status()>& more) {
  return merge_framed_page(c, page, state, more, kOwnTransaction);
}

Status merge_item_page_within(db::Connection& c, const MergeItemPage& page, MergeState& state,
                              const std::function<Status()>& more) {
  return merge_framed_page(c, page, state, more, kInnerSavepoint);
}

}  // namespace marlun
