#include "core/merge/item_merge.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "core/editing/item_edits.hpp"
#include "core/paths/paths.hpp"
#include "core/text/text_util.hpp"

namespace marlun {

namespace {

constexpr std::string_view kLabels[] = {"red", "orange", "yellow", "green", "aqua", "blue", "purple", "pink"};

const std::string* text_of(const db::SqlValue& v) { return std::get_if<std::string>(&v.v); }
std::string_view text_or_empty(const db::SqlValue& v) {
  const std::string* s = text_of(v);
  return s ? std::string_view(*s) : std::string_view();
}

struct TargetItem {
  std::int64_t id = 0;
  std::int64_t rating = 0;
  std::optional<std::string> label;
  std::string note;
  std::string url;
  std::optional<std::string> title;
};

// Statements without parameters that every row runs, prepared once.
Status run_cached(db::Connection& c, std::string_view sql) {
  auto st = TRY(c.prepare_cached(sql));
  TRY(st.execute());
  return {};
}

bool path_exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

Result<bool> update_column(db::Connection& c, std::string_view sql, const db::Param& value, std::int64_t id) {
  auto st = TRY(c.prepare_cached(sql));
  const db::Param ps[] = {value, db::Param(id)};
  return TRY(st.execute_params(ps)) > 0;
}

// True when a rule changed the item.
Result<bool> apply_merge_rules(db::Connection& c, const TargetItem& t, const SourceItemRow& row) {
  namespace si = source_item;
  bool changed = false;
  if (t.rating == 0) {
    if (const auto* r = std::get_if<std::int64_t>(&row[si::kRating].v); r && *r >= 1 && *r <= 5)
      changed |= TRY(update_column(c, "UPDATE items SET rating=? WHERE id=?", *r, t.id));
  }
  if (!t.label) {
    const std::string_view label = text_or_empty(row[si::kLabel]);
    for (std::string_view known : kLabels)
      if (text_of(row[si::kLabel]) && label == known) {
        changed |= TRY(update_column(c, "UPDATE items SET label=? WHERE id=?", label, t.id));
        break;
      }
  }
  const std::string_view note = trim_unicode_white_space(text_or_empty(row[si::kNote]));
  if (!note.empty() && t.note.find(note) == std::string::npos) {
    const std::string next =
        trim_unicode_white_space(t.note).empty() ? std::string(note) : fmt::format("{}\n{}", t.note, note);
    changed |= TRY(update_column(c, "UPDATE items SET note=? WHERE id=?", next, t.id));
  }
  const std::string_view url = trim_unicode_white_space(text_or_empty(row[si::kUrl]));
  if (trim_unicode_white_space(t.url).empty() && !url.empty())
    changed |= TRY(update_column(c, "UPDATE items SET url=? WHERE id=?", url, t.id));
  const std::string_view title = trim_unicode_white_space(text_or_empty(row[si::kTitle]));
  if ((!t.title || trim_unicode_white_space(*t.title).empty()) && !title.empty())
    changed |= TRY(update_column(c, "UPDATE items SET title=? WHERE id=?", title, t.id));
  return changed;
}

std::string insert_item_sql() {
  std::string cols, marks;
  for (std::string_view col : kSourceItemColumns) {
    cols += ',';
    cols += col;
    marks += ",?";
  }
  return fmt::format("INSERT INTO items(folder_id{}) VALUES(?{})", cols, marks);
}

// What one page reads of the target more than once; nothing else writes
// while the page holds the writer lock.
struct PageLookups {
  std::unordered_map<std::int64_t, std::string> folder_paths;
  std::unordered_map<std::int64_t, std::string> tag_names;
};

Result<const std::string*> folder_path_of(db::Connection& c, PageLookups& seen, std::int64_t folder_id) {
  if (auto it = seen.folder_paths.find(folder_id); it != seen.folder_paths.end()) return &it->second;
  auto folder = TRY(c.prepare_cached("SELECT path FROM folders WHERE id=?"));
  TRY_VOID(folder.bind_args(folder_id));
  std::string path = TRY(folder.query_row([](db::Row r) { return r.text(0); }));
  return &seen.folder_paths.emplace(folder_id, std::move(path)).first->second;
}

Result<const std::string*> tag_name_of(db::Connection& c, PageLookups& seen, std::int64_t tag_id) {
  if (auto it = seen.tag_names.find(tag_id); it != seen.tag_names.end()) return &it->second;
  auto tag = TRY(c.prepare_cached("SELECT name FROM tags WHERE id=?"));
  TRY_VOID(tag.bind_args(tag_id));
  std::string name = TRY(tag.query_row([](db::Row r) { return r.text(0); }));
  return &seen.tag_names.emplace(tag_id, std::move(name)).first->second;
}

Result<std::int64_t> insert_new_item(db::Connection& c, PageLookups& seen, std::int64_t folder_id, SourceItemRow& row,
                                     const std::string& rel_path, const std::string& key) {
  namespace si = source_item;
  row[si::kRelPath].v = rel_path;
  row[si::kPathKey].v = key;
  const std::string& folder_path = *TRY(folder_path_of(c, seen, folder_id));
  const std::string full = folder_path.ends_with('/') ? folder_path + rel_path : folder_path + "/" + rel_path;
  row[si::kMissing].v = std::int64_t{path_exists(full) ? 0 : 1};
  if (const std::string* import_id = text_of(row[si::kImportId])) {
    // Import ids are unique among the target's items.
    auto taken = TRY(c.prepare_cached("SELECT EXISTS(SELECT 1 FROM items WHERE import_id=?)"));
    TRY_VOID(taken.bind_args(*import_id));
    if (TRY(taken.query_row([](db::Row r) { return r.flag(0); }))) row[si::kImportId].v = std::monostate{};
  }
  static const std::string sql = insert_item_sql();
  auto ins = TRY(c.prepare_cached(sql));
  std::vector<db::Param> ps;
  ps.reserve(kSourceItemColumns.size() + 1);
  ps.emplace_back(folder_id);
  for (std::size_t i = si::kFirstColumn; i < si::kWidth; ++i) ps.emplace_back(row[i]);
  TRY(ins.execute_params(ps));
  return c.last_insert_rowid();
}

struct RowOutcome {
  std::int64_t target_id = 0;
  bool added = false;
  bool left_alone = false;  // a hidden row matched a target item
  bool changed = false;     // its search row needs building again
  // A new item's tags and comments as written, for its search row.
  std::vector<std::int64_t> tag_ids;
  std::vector<std::string> comments;
};

// Where a row goes in the target; refused without a write.
struct Placement {
  std::int64_t folder = 0;
  std::string rel;  // with the folder's prefix
  std::string key;
};

Result<Placement> place_row(const SourceItemRow& row, const MergeState& state) {
  namespace si = source_item;
  const auto* folder_id = std::get_if<std::int64_t>(&row[si::kFolderId].v);
  auto mapped = folder_id ? state.folders.find(*folder_id) : state.folders.end();
  if (mapped == state.folders.end()) return fail(CoreError::invalid_argument("its folder was not merged"));
  const std::string_view rel = text_or_empty(row[si::kRelPath]);
  if (!is_safe_relative_path(rel)) return fail(CoreError::invalid_argument("unsafe file path"));
  std::string new_rel = mapped->second.prefix + std::string(rel);
  if (!is_safe_relative_path(new_rel)) return fail(CoreError::invalid_argument("unsafe file path"));
  std::string key = make_path_key(new_rel);
  return Placement{mapped->second.id, std::move(new_rel), std::move(key)};
}

// One placed row without its search row; `shown` is the relative path the error line names.
Result<RowOutcome> merge_one_row(db::Connection& c, PageLookups& seen, SourceItemRow& row, const Placement& place,
                                 const MergeItemPage& page, MergeState& state, std::string& shown) {
  namespace si = source_item;
  const std::string& new_rel = place.rel;
  const std::string& key = place.key;
  const std::int64_t target_folder = place.folder;

  // Two lookups, each served by its index: together in one OR they scan the folder.
  auto read_target = [](db::Row r) -> Result<TargetItem> {
    return TargetItem{TRY(r.i64(0)),  TRY(r.i64(1)),  TRY(r.opt_text(2)),
                      TRY(r.text(3)), TRY(r.text(4)), TRY(r.opt_text(5))};
  };
  auto by_key = TRY(c.prepare_cached(
      "SELECT id, rating, label, note, url, title FROM items WHERE folder_id=? AND path_key=? LIMIT 1"));
  TRY_VOID(by_key.bind_args(target_folder, key));
  auto found = TRY(by_key.query_optional(read_target));
  if (!found) {
    auto by_path = TRY(c.prepare_cached(
        "SELECT id, rating, label, note, url, title FROM items WHERE folder_id=? AND rel_path=? LIMIT 1"));
    TRY_VOID(by_path.bind_args(target_folder, new_rel));
    found = TRY(by_path.query_optional(read_target));
  }

  RowOutcome out;
  if (found && page.hidden) {
    out.left_alone = true;
    return out;
  }
  if (found) {
    out.changed = TRY(apply_merge_rules(c, *found, row));
    out.target_id = found->id;
  } else {
    shown = new_rel;
    out.target_id = TRY(insert_new_item(c, seen, target_folder, row, new_rel, key));
    out.added = true;
    out.changed = true;
  }

  const std::int64_t source_id = std::get<std::int64_t>(row[si::kId].v);
  if (auto tags = page.tags.find(source_id); tags != page.tags.end()) {
    for (const std::string& name : tags->second) {
      const std::int64_t tag_id = TRY(get_or_create_tag_id(state.tags, c, name));
      auto link = TRY(c.prepare_cached("INSERT OR IGNORE INTO item_tags(item_id,tag_id) VALUES(?,?)"));
      const bool linked = TRY(link.execute(out.target_id, tag_id)) > 0;
      out.changed |= linked;
      if (linked && out.added) out.tag_ids.push_back(tag_id);
    }
  }
  if (auto comments = page.comments.find(source_id); comments != page.comments.end()) {
    for (const MergeCommentRow& cm : comments->second) {
      auto exists =
          TRY(c.prepare_cached("SELECT EXISTS(SELECT 1 FROM comments WHERE item_id=? AND text=? AND created_ms=?)"));
      TRY_VOID(exists.bind_args(out.target_id, cm.text, cm.created_ms));
      if (TRY(exists.query_row([](db::Row r) { return r.flag(0); }))) continue;
      auto ins = TRY(c.prepare_cached("INSERT INTO comments(item_id,text,x,y,w,h,created_ms) VALUES(?,?,?,?,?,?,?)"));
      TRY(ins.execute(out.target_id, cm.text, cm.x, cm.y, cm.w, cm.h, cm.created_ms));
      out.changed = true;
      if (out.added) out.comments.push_back(cm.text);
    }
  }
  return out;
}

std::string error_line(const std::string& shown, const CoreError& e) {
  return fmt::format("item {}: {}", shown, e.display());
}

// What a page did, kept aside until its savepoint is released.
struct PageWork {
  std::vector<std::string> errors;
  std::vector<std::pair<const SourceItemRow*, RowOutcome>> done;
};

void record_row(MergeState& state, const SourceItemRow& row, const RowOutcome& outcome) {
  namespace si = source_item;
  if (outcome.left_alone) return;
  state.items[std::get<std::int64_t>(row[si::kId].v)] = outcome.target_id;
  if (outcome.added) {
    ++state.report.items_added;
    if (const auto* primary = std::get_if<std::int64_t>(&row[si::kCompanionOf].v))
      state.companions.emplace_back(outcome.target_id, *primary);
  } else {
    ++state.report.items_merged;
  }
}

// A tag that was rolled back must not be handed out by the cache.
void forget_rolled_back_tags(MergeState& state, std::size_t tags_before, std::uint64_t created_before) {
  if (state.tags.ids.size() == tags_before) return;
  state.tags.ids.clear();
  state.tags.loaded = false;
  state.tags.created = created_before;
}

// A new item's search row from what the page wrote, without reading it
// back; false when a field is not what the row would read back as.
Result<bool> write_new_search_row(db::Connection& c, PageLookups& seen, const SourceItemRow& row, RowOutcome& outcome) {
  namespace si = source_item;
  const std::string* name = text_of(row[si::kName]);
  const std::string* note = text_of(row[si::kNote]);
  const std::string* url = text_of(row[si::kUrl]);
  const std::string* title = text_of(row[si::kTitle]);
  if (!name || !note || !url || (!title && !row[si::kTitle].is_null())) return false;
  std::ranges::sort(outcome.tag_ids);
  std::vector<std::string> tags;
  tags.reserve(outcome.tag_ids.size());
  for (std::int64_t id : outcome.tag_ids) tags.push_back(*TRY(tag_name_of(c, seen, id)));
  TRY_VOID(write_item_search_row(
      c, outcome.target_id,
      {*name, title ? std::string_view(*title) : std::string_view(), *note, *url, tags, outcome.comments}));
  return true;
}

// The whole page under one savepoint, search rows built once at its end. An
// error means a row failed to write: the caller undoes the page and takes it
// row by row. Rows that cannot be placed become lines without a write.
Status merge_rows_together(db::Connection& c, const MergeItemPage& page, MergeState& state, PageWork& work) {
  namespace si = source_item;
  PageLookups seen;
  std::vector<std::int64_t> stale;
  stale.reserve(page.rows.size());
  for (const SourceItemRow& source : page.rows) {
    const std::string* rel = text_of(source[si::kRelPath]);
    std::string shown = rel ? *rel : "?";
    auto place = place_row(source, state);
    if (!place) {
      work.errors.push_back(error_line(shown, place.error()));
      continue;
    }
    SourceItemRow row = source;
    auto outcome = TRY(merge_one_row(c, seen, row, *place, page, state, shown));
    if (outcome.changed && !outcome.added) stale.push_back(outcome.target_id);
    work.done.emplace_back(&source, std::move(outcome));
  }
  // New items first: a later row of the page that merged into one of them
  // is in `stale` and rebuilds it from what is stored.
  for (auto& [source, outcome] : work.done)
    if (outcome.added && !TRY(write_new_search_row(c, seen, *source, outcome))) stale.push_back(outcome.target_id);
  std::ranges::sort(stale);
  const auto [from, to] = std::ranges::unique(stale);
  stale.erase(from, to);
  for (std::int64_t id : stale) TRY_VOID(refresh_item_search_row(c, id));
  return {};
}

void keep_page_work(MergeState& state, PageWork& work) {
  for (auto& e : work.errors) state.report.errors.push_back(std::move(e));
  for (const auto& [row, outcome] : work.done) record_row(state, *row, outcome);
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

}  // namespace

bool is_safe_relative_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t slash = path.find('/', pos);
    const std::string_view piece = path.substr(pos, slash == std::string_view::npos ? path.npos : slash - pos);
    if (piece == "..") return false;
    if (slash == std::string_view::npos) return true;
    pos = slash + 1;
  }
}

Status merge_item_page(db::Connection& c, const MergeItemPage& page, MergeState& state,
                       const std::function<Status()>& more) {
  TRY_VOID(c.execute_batch("BEGIN IMMEDIATE"));
  // The transaction is the page's savepoint: one of its own would copy every
  // database page the rows change once more.
  const std::size_t tags_before = state.tags.ids.size();
  const std::uint64_t created_before = state.tags.created;
  const std::size_t companions_before = state.companions.size();
  PageWork work;
  if (merge_rows_together(c, page, state, work)) {
    keep_page_work(state, work);
  } else {
    (void)c.execute_batch("ROLLBACK");
    forget_rolled_back_tags(state, tags_before, created_before);
    TRY_VOID(c.execute_batch("BEGIN IMMEDIATE"));
    merge_rows_one_by_one(c, page, state);
  }
  auto rest = link_known_companions(c, state, companions_before);
  if (rest && more) rest = more();
  if (!rest) {
    (void)c.execute_batch("ROLLBACK");
    return rest;
  }
  if (auto committed = c.execute_batch("COMMIT"); !committed) {
    if (c.in_transaction()) (void)c.execute_batch("ROLLBACK");
    return committed;
  }
  return {};
}

}  // namespace marlun
