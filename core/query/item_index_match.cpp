// Which rows a query selects: the conditions the columns hold, the rest
// asked of the library as id sets.

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/query/conditions.hpp"
#include "core/query/item_index.hpp"
#include "core/query/item_index_internal.hpp"
#include "core/text/text_util.hpp"

namespace marlun {

namespace item_index_detail {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // Changes A to Z alone and leaves the bytes of other letters as they are, so tag names differing
  // in the case of an accented letter stay distinct.
  for (auto& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

bool any_member_of(std::span<const std::int32_t> list, const std::unordered_set<std::int64_t>& set) {
  for (auto m : list)
    if (set.contains(m)) return true;
  return false;
}

}  // namespace item_index_detail

namespace {

// An absent bound stays at the type's extreme, so admits needs no case for it: a minimum of 100
// alone gives 100 up to the largest value. active tells a range with a bound from one without.
struct Range {
  std::int64_t lo = std::numeric_limits<std::int64_t>::min();
  std::int64_t hi = std::numeric_limits<std::int64_t>::max();
  bool active = false;
  explicit Range(const RangeI64& r) {
    if (r.min) lo = *r.min, active = true;
    if (r.max) hi = *r.max, active = true;
  }
  template <class T>
  bool admits(T v, T null) const {
    // A row without a value fails even when the range would include the null marker itself. A
    // minimum above the maximum admits nothing.
    return v != null && static_cast<std::int64_t>(v) >= lo && static_cast<std::int64_t>(v) <= hi;
  }
};

// A code set over a vocabulary: allowed[code].
std::vector<char> code_set(const Vocabulary& vocab, const std::vector<std::string>& names) {
  // Names the vocabulary does not know are skipped, and entry 0, the code for no value, stays 0.
  // If no name is known the set is all zeros: as an inclusion it matches no row, as an exclusion
  // it drops none.
  std::vector<char> out(vocab.names.size(), 0);
  for (const auto& n : names)
    if (auto code = vocab.find(n)) out[code] = 1;
  return out;
}

// Everything of the query the columns can answer, prepared once.
struct Plan {
  // Set when a wanted tag does not exist; match then returns the empty set without looking at the
  // other fields.
  bool empty = false;  // selects nothing
  bool trash = false;
  // scope
  bool untagged = false, uncategorized = false, recently_used = false;
  std::optional<std::int64_t> folder;
  std::optional<std::string> dir_prefix;
  std::vector<char> dir_ok;
  // For the optional sets here, nullopt means no condition, while a set that is present but empty
  // is a condition no row meets, such as the scope of a folder that does not exist.
  std::optional<std::unordered_set<std::int64_t>> scope_vfolders;
  std::optional<std::int64_t> scope_tag;
  // filter
  std::optional<std::array<char, 256>> ratings, exclude_ratings;
  std::optional<std::vector<char>> labels, exclude_labels, exts, exclude_exts, cameras, exclude_cameras, lenses,
      exclude_lenses;
  // A row needs every tag of all_tags but just one of any_tags; make_plan fills one or the other.
  std::vector<std::int64_t> all_tags;
  std::optional<std::unordered_set<std::int64_t>> any_tags;
  std::unordered_set<std::int64_t> exclude_tags;
  std::uint8_t shapes = 0, exclude_shapes = 0;
  std::optional<std::unordered_set<std::int64_t>> vfolders;
  std::unordered_set<std::int64_t> exclude_vfolders;
  std::uint8_t client_marks = 0;
  Range width{{}}, height{{}}, duration{{}}, size{{}}, added{{}}, mtime{{}};
  std::optional<std::unordered_set<std::int64_t>> only_ids;
  std::unordered_set<std::int64_t> not_ids;
};

// An empty list means no condition, hence nullopt rather than a set that would refuse every
// rating.
std::optional<std::array<char, 256>> rating_set(const std::vector<std::uint8_t>& list) {
  if (list.empty()) return std::nullopt;
  std::array<char, 256> out{};
  for (auto r : list) out[r] = 1;
  return out;
}

// Negative ratings belong to no set, so an inclusion drops them and an exclusion keeps them. The
// sign test must come first, as the cast would turn -1 into a huge index.
bool rating_in(const std::array<char, 256>& set, std::int8_t r) { return r >= 0 && set[static_cast<std::size_t>(r)]; }

// An empty list is no condition; a list of unknown names is one, with no code allowed.
std::optional<std::vector<char>> maybe_codes(const Vocabulary& vocab, const std::vector<std::string>& names) {
  if (names.empty()) return std::nullopt;
  return code_set(vocab, names);
}

// Strips the outer slashes and adds one at the end: "/a/b/" becomes "a/b/", which "a/bc/" does not
// start with. Empty text or slashes alone give nullopt, and the scope is then the whole folder.
std::optional<std::string> folder_sub_path_prefix(const std::string& sub_path) {
  std::size_t b = 0, e = sub_path.size();
  while (b < e && sub_path[b] == '/') ++b;
  while (e > b && sub_path[e - 1] == '/') --e;
  if (b == e) return std::nullopt;
  return sub_path.substr(b, e - b) + "/";
}

Plan make_plan(const ItemQuery& query, std::optional<FacetKind> skip, const ItemColumns& cols, const TableMaps& maps) {
  Plan p;
  const ItemFilter& f = query.filter;
  // True for the one facet being counted, whose conditions stay out of the plan.
  auto skipped = [&](FacetKind k) { return skip && *skip == k; };
  p.trash = std::holds_alternative<Scope::Trash>(query.scope.value);
  // Scopes without a branch here add nothing to the plan: a smart folder goes through
  // residual_query, and trash was taken on the line above.
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, Scope::Uncategorized>) {
          p.uncategorized = true;
        } else if constexpr (std::is_same_v<S, Scope::Untagged>) {
          p.untagged = true;
        } else if constexpr (std::is_same_v<S, Scope::RecentlyUsed>) {
          p.recently_used = true;
        } else if constexpr (std::is_same_v<S, Scope::Folder>) {
          p.folder = s.folder_id;
          if (s.sub_path) {
            if (auto prefix = folder_sub_path_prefix(*s.sub_path)) {
              // The prefix is tested once for each distinct directory name; apply_plan then needs
              // one lookup by the row's directory code.
              p.dir_ok.assign(cols.dirs.names.size(), 0);
              for (std::size_t k = 0; k < cols.dirs.names.size(); ++k)
                p.dir_ok[k] = cols.dirs.names[k].starts_with(*prefix) ? 1 : 0;
              p.dir_prefix = std::move(prefix);
            }
          }
        } else if constexpr (std::is_same_v<S, Scope::VFolder>) {
          p.scope_vfolders = maps.subtree({s.id});
        } else if constexpr (std::is_same_v<S, Scope::Tag>) {
          auto id = maps.tag_id(trim_unicode_white_space(s.name));
          if (!id)
            p.empty = true;
          else
            p.scope_tag = *id;
        }
      },
      query.scope.value);
  if (!skipped(FacetKind::rating)) {
    p.ratings = rating_set(f.ratings);
    p.exclude_ratings = rating_set(f.exclude_ratings);
  }
  if (!skipped(FacetKind::label)) {
    p.labels = maybe_codes(cols.labels, trimmed_nonempty(f.labels));
    p.exclude_labels = maybe_codes(cols.labels, trimmed_nonempty(f.exclude_labels));
  }
  if (!skipped(FacetKind::tag)) {
    const auto tags = trimmed_nonempty(f.tags);
    // With tags_any, unknown names are ignored as long as one is known; without it, a single
    // unknown name empties the result. For "red" and a name no tag has, the first gives the items
    // tagged red, the second none.
    if (f.tags_any) {
      if (!tags.empty()) {
        p.any_tags.emplace();
        for (const auto& t : tags)
          if (auto id = maps.tag_id(t)) p.any_tags->insert(*id);
        if (p.any_tags->empty()) p.empty = true;
      }
    } else {
      for (const auto& t : tags) {
        auto id = maps.tag_id(t);
        if (!id)
          p.empty = true;
        else
          p.all_tags.push_back(*id);
      }
    }
    // An unknown name excludes nothing, so it leaves the plan as it is.
    for (const auto& t : trimmed_nonempty(f.exclude_tags))
      if (auto id = maps.tag_id(t)) p.exclude_tags.insert(*id);
  }
  if (!skipped(FacetKind::ext)) {
    p.exts = maybe_codes(cols.exts, normalize_extension_list(f.exts));
    p.exclude_exts = maybe_codes(cols.exts, normalize_extension_list(f.exclude_exts));
  }
  if (!skipped(FacetKind::shape)) {
    // The enum value is the bit position in the shape column: value 2 sets bit 4. The facet count
    // reads the same bits, so the two must agree.
    for (auto s : f.shapes) p.shapes |= static_cast<std::uint8_t>(1U << static_cast<int>(s));
    for (auto s : f.exclude_shapes) p.exclude_shapes |= static_cast<std::uint8_t>(1U << static_cast<int>(s));
  }
  if (!skipped(FacetKind::vFolder)) {
    // subtree adds the sub-folders that each folder shows. If none of the given ids exists the set
    // is empty, and the condition matches no row.
    if (!f.vfolders.empty()) p.vfolders = maps.subtree(f.vfolders);
    if (!f.exclude_vfolders.empty()) p.exclude_vfolders = maps.subtree(f.exclude_vfolders);
  }
  if (!skipped(FacetKind::camera)) {
    p.cameras = maybe_codes(cols.cameras, trimmed_nonempty(f.cameras));
    p.exclude_cameras = maybe_codes(cols.cameras, trimmed_nonempty(f.exclude_cameras));
  }
  if (!skipped(FacetKind::lens)) {
    p.lenses = maybe_codes(cols.lenses, trimmed_nonempty(f.lenses));
    p.exclude_lenses = maybe_codes(cols.lenses, trimmed_nonempty(f.exclude_lenses));
  }
  if (!skipped(FacetKind::clientMark)) {
    const bool regions = std::find(f.client_marks.begin(), f.client_marks.end(), "regions") != f.client_marks.end();
    const bool notes = std::find(f.client_marks.begin(), f.client_marks.end(), "notes") != f.client_marks.end();
    if (regions) p.client_marks |= kRowRegion;
    if (notes) p.client_marks |= kRowNote;
  }
  p.width = Range(f.width);
  p.height = Range(f.height);
  p.duration = Range(f.duration_ms);
  p.size = Range(f.size);
  p.added = Range(f.date_added);
  p.mtime = Range(f.date_modified);
  // A list that is given but empty selects nothing, unlike one that is absent. For not_ids, empty
  // simply excludes nothing.
  if (f.only_ids) p.only_ids.emplace(f.only_ids->begin(), f.only_ids->end());
  p.not_ids.insert(f.not_ids.begin(), f.not_ids.end());
  return p;
}

// Narrows the set by each condition of the plan in turn, one column at a time.
void apply_plan(const Plan& p, const ItemColumns& c, ItemSet& set) {
  const std::uint8_t* flags = c.flags.data();
  if (p.recently_used) set.keep_if([&](std::size_t r) { return (flags[r] & kRowViewed) != 0; });
  if (p.untagged) set.keep_if([&](std::size_t r) { return c.tag_count[r] == 0; });
  if (p.uncategorized) set.keep_if([&](std::size_t r) { return c.vfolder_count[r] == 0; });
  // The folder, tag and virtual-folder conditions are the row lists' (listed_rows).
  if (p.folder && p.dir_prefix) set.keep_if([&](std::size_t r) { return p.dir_ok[c.dir[r]] != 0; });
  if (p.ratings) set.keep_if([&](std::size_t r) { return rating_in(*p.ratings, c.rating[r]); });
  if (p.exclude_ratings) set.keep_if([&](std::size_t r) { return !rating_in(*p.exclude_ratings, c.rating[r]); });
  // want tells an inclusion from an exclusion. A row without a value has code 0, which code_set
  // leaves unmarked, so it fails an inclusion and passes an exclusion. The codes index the set
  // unchecked, so the plan must come from the same columns.
  auto in_codes = [&](const std::optional<std::vector<char>>& codes, const std::vector<std::uint16_t>& column,
                      bool want) {
    if (!codes) return;
    const char* ok = codes->data();
    const std::uint16_t* col = column.data();
    set.keep_if([&](std::size_t r) { return (ok[col[r]] != 0) == want; });
  };
  in_codes(p.labels, c.label, true);
  in_codes(p.exclude_labels, c.label, false);
  if (!p.exclude_tags.empty()) set.keep_if([&](std::size_t r) { return !any_member_of(c.tags_of(r), p.exclude_tags); });
  in_codes(p.exts, c.ext, true);
  in_codes(p.exclude_exts, c.ext, false);
  // One shared bit is enough to keep a row, or below to drop it: a mask of 5 (bits 1 and 4)
  // matches a shape of 4.
  if (p.shapes) set.keep_if([&](std::size_t r) { return (c.shape[r] & p.shapes) != 0; });
  if (p.exclude_shapes) set.keep_if([&](std::size_t r) { return (c.shape[r] & p.exclude_shapes) == 0; });
  if (!p.exclude_vfolders.empty())
    set.keep_if([&](std::size_t r) { return !any_member_of(c.vfolders_of(r), p.exclude_vfolders); });
  in_codes(p.cameras, c.camera, true);
  in_codes(p.exclude_cameras, c.camera, false);
  in_codes(p.lenses, c.lens, true);
  in_codes(p.exclude_lenses, c.lens, false);
  // Each column brings its own null marker, since the 32-bit and 64-bit columns use different
  // ones.
  auto in_range = [&](const Range& range, const auto& column, auto null) {
    if (!range.active) return;
    const auto* col = column.data();
    set.keep_if([&](std::size_t r) { return range.admits(col[r], null); });
  };
  in_range(p.width, c.width, kNullI32);
  in_range(p.height, c.height, kNullI32);
  in_range(p.duration, c.duration_ms, kNullI64);
  in_range(p.size, c.size, kNullI64);
  in_range(p.added, c.added_at_ms, kNullI64);
  in_range(p.mtime, c.mtime_ms, kNullI64);
  // With both marks asked for, a row with either one stays.
  if (p.client_marks) set.keep_if([&](std::size_t r) { return (flags[r] & p.client_marks) != 0; });
  if (p.only_ids) set.keep_if([&](std::size_t r) { return p.only_ids->contains(c.id[r]); });
  if (!p.not_ids.empty()) set.keep_if([&](std::size_t r) { return !p.not_ids.contains(c.id[r]); });
}

using RowLists = std::unordered_map<std::int32_t, ItemColumns::RowList>;

// Narrows `out` (nullopt: every row) to the rows listed under any of `keys`.
template <class Keys>
void narrow_to_lists(std::optional<ItemSet>& out, const RowLists& lists, const Keys& keys, std::size_t rows) {
  // Rows listed under any of the keys are gathered first, then intersected with `out`. So keys
  // within one call are alternatives, while successive calls each add a condition.
  ItemSet listed(rows);
  for (const std::int64_t key : keys) {
    // The lists have 32-bit keys. Without this check the cast would wrap a larger id onto another
    // one: 4294967297 would find the rows of 1.
    if (key < std::numeric_limits<std::int32_t>::min() || key > std::numeric_limits<std::int32_t>::max()) continue;
    auto it = lists.find(static_cast<std::int32_t>(key));
    if (it == lists.end()) continue;
    for (auto r : it->second) listed.set(r);
  }
  // With no keys, or none found, `listed` is empty and so is the result; it must not stay nullopt,
  // which means every row.
  if (out)
    out->intersect(listed);
  else
    out = std::move(listed);
}

// The rows that the plan's folder, tag and virtual-folder conditions admit,
// from the row lists; nullopt when it has none of them.
std::optional<ItemSet> listed_rows(const Plan& p, const ItemColumns& c) {
  std::optional<ItemSet> out;
  const std::size_t n = c.rows();
  if (p.folder) narrow_to_lists(out, c.folder_rows, std::array{*p.folder}, n);
  if (p.scope_vfolders) narrow_to_lists(out, c.vfolder_rows, *p.scope_vfolders, n);
  if (p.scope_tag) narrow_to_lists(out, c.tag_rows, std::array{*p.scope_tag}, n);
  // One call per tag, so that a row must be in every list. Passing all the tags in one call would
  // accept a row with any of them.
  for (auto t : p.all_tags) narrow_to_lists(out, c.tag_rows, std::array{t}, n);
  if (p.any_tags) narrow_to_lists(out, c.tag_rows, *p.any_tags, n);
  if (p.vfolders) narrow_to_lists(out, c.vfolder_rows, *p.vfolders, n);
  return out;
}

// The part of the query the columns do not hold, as a query of its own; nullopt when nothing is left.
std::optional<ItemQuery> residual_query(const ItemQuery& query) {
  const ItemFilter& f = query.filter;
  ItemQuery r;
  bool any = false;
  if (std::holds_alternative<Scope::SmartFolder>(query.scope.value)) {
    r.scope = query.scope;
    any = true;
  } else if (std::holds_alternative<Scope::Trash>(query.scope.value)) {
    // Trash alone needs no SQL, because match starts from the trashed rows, so `any` stays false.
    // The scope is still carried along for when another condition does need the query.
    r.scope = query.scope;
  }
  if (!f.colors.empty()) r.filter.colors = f.colors, any = true;
  if (f.note) r.filter.note = f.note, any = true;
  if (f.url) r.filter.url = f.url, any = true;
  if (f.comment) r.filter.comment = f.comment, any = true;
  // A range equal to a default one has no bounds and asks for nothing.
  if (f.iso != RangeI64{}) r.filter.iso = f.iso, any = true;
  if (f.focal_mm != RangeI64{}) r.filter.focal_mm = f.focal_mm, any = true;
  if (!any) return std::nullopt;
  return r;
}

}  // namespace

// ---- View ----

const VisibleItemRows& ItemIndexView::visible_rows() const {
  // Computed on first use and then returned as it stands, so the stored sets must be cleared
  // whenever the flags, folder memberships or closed locks change.
  if (index_.visible_) return *index_.visible_;
  const ItemColumns& c = cols_;
  VisibleItemRows v{ItemSet(c.rows()), ItemSet(c.rows()), ItemSet(c.rows())};
  std::unordered_set<std::int64_t> locked;
  if (!tables_.closed_locks.empty()) locked = TableMaps(tables_).locked(tables_.closed_locks);
  for (std::size_t r = 0; r < c.rows(); ++r) {
    if (c.flags[r] & (kRowMissing | kRowCompanion | kRowDeleted)) continue;
    // One locked folder hides the item, even if it is also in folders that are open.
    if (!locked.empty() && any_member_of(c.vfolders_of(r), locked)) continue;
    v.all.set(r);
    // Each visible row goes into exactly one of trashed and kept, so together they make up `all`.
    if (c.flags[r] & kRowTrashed)
      v.trashed.set(r);
    else
      v.kept.set(r);
  }
  index_.visible_ = std::move(v);
  return *index_.visible_;
}

const ItemSet& ItemIndexView::visible() const { return visible_rows().all; }

Result<ItemSet> ItemIndexView::match(const ItemQuery& query, std::optional<FacetKind> skip) const {
  const ItemColumns& c = cols_;
  const TableMaps maps(tables_);
  const Plan plan = make_plan(query, skip, c, maps);
  ItemSet out(c.rows());
  std::optional<ItemSet> residual;
  // The full-text index alone gives the search's rows: the conditions SQL
  // would add to it are the index's own.
  if (auto fts = search_match_expression(query.filter)) residual = TRY(search_rows(*fts));
  if (auto rq = residual_query(query)) {
    ItemSet ids(c.rows());
    TRY_VOID(db_.read([&](db::Connection& conn) -> Status {
      const QueryContext ctx = TRY(resolve_query_context(conn, *rq, db_.now_ms()));
      const SqlConditions where = filter_to_sql(*rq, ctx);
      auto st =
          TRY(conn.prepare_cached(fmt::format("SELECT i.id FROM items i WHERE {}", fmt::join(where.conds, " AND "))));
      std::vector<db::Param> params(where.params.begin(), where.params.end());
      TRY_VOID(st.bind(params));
      for (;;) {
        if (!TRY(st.step())) break;
        // An id the columns have no row for is passed over.
        if (auto row = c.row_of(sqlite3_column_int64(st.handle(), 0))) ids.set(*row);
      }
      return {};
    }));
    if (residual)
      residual->intersect(ids);
    else
      residual = std::move(ids);
  }
  // Tested after the search and the SQL, so an error from either is returned even when the plan
  // selects nothing. `out` has no rows set yet.
  if (plan.empty) return out;
  // The trash condition is the visible set's, split once by it.
  const ItemSet& base = plan.trash ? visible_rows().trashed : visible_rows().kept;
  // With listed rows the start is their intersection with the base, otherwise the base itself.
  // apply_plan does not test these folder and tag conditions again, so leaving this step out would
  // lose them.
  if (auto listed = listed_rows(plan, c)) {
    out = std::move(*listed);
    out.intersect(base);
  } else {
    out = base;
  }
  if (residual) out.intersect(*residual);
  apply_plan(plan, c, out);
  return out;
}

Result<ItemSet> ItemIndexView::search_rows(const std::string& expression) const {
  // The latest searches, least recently used first. They hold row positions, so they are valid
  // just as long as the rows and the indexed text stay the same.
  auto& recent = index_.search_rows_;
  for (auto it = recent.begin(); it != recent.end(); ++it)
    if (it->expression == expression) {
      // Moves the hit to the end and closes the gap: with A, B, C a hit on A leaves B, C, A. `it`
      // then points at B, which is why the result is read from back().
      std::rotate(it, it + 1, recent.end());
      return recent.back().rows;
    }
  const ItemColumns& c = cols_;
  ItemSet rows(c.rows());
  TRY_VOID(db_.read([&](db::Connection& conn) -> Status {
    auto st = TRY(conn.prepare_cached("SELECT rowid FROM items_fts WHERE items_fts MATCH ?"));
    TRY_VOID(st.bind_args(std::string_view(expression)));
    while (TRY(st.step()))
      if (auto row = c.row_of(sqlite3_column_int64(st.handle(), 0))) rows.set(*row);
    return {};
  }));
  // At the limit the front entry, the least recently used, makes room. A search that failed has
  // already returned above, so no partial result is stored.
  if (recent.size() == ItemIndex::kRecentSearches) recent.erase(recent.begin());
  recent.push_back(ItemIndex::SearchRows{expression, rows});
  return rows;
}

Result<std::int64_t> ItemIndexView::count(const ItemQuery& query) const {
  // No facet is skipped here, so every condition of the query counts.
  return static_cast<std::int64_t>(TRY(match(query)).count());
}

}  // namespace marlun
