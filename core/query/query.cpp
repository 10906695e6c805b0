/*
 * Turns an ItemQuery into SQL and runs it as item rows, as ids or as a count.
 * resolve_query_context comes first and does the database reads the conditions depend on: the lock
 * flag, smart folder rules and colour matches. filter_to_sql then builds the conditions from query
 * and context alone, with the parameters in the order of their placeholders, and the compile
 * functions join them with AND. Rows and ids share sort_to_sql, so both come in the same order.
 */
#include "core/query/query.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/database/folder_locks.hpp"
#include "core/database/row_readers.hpp"
#include "core/query/colour_match.hpp"
#include "core/query/conditions.hpp"
#include "core/query/smart_rules.hpp"
#include "core/records/smart_node.hpp"
#include "core/text/text_fold.hpp"
#include "core/text/text_util.hpp"
#include "core/text/utf8.hpp"

namespace marlun {

namespace {

// Signed copy of the limit, in the type that query_item_ids binds.
constexpr std::int64_t kMaxQueryIds = static_cast<std::int64_t>(kMaxQueryItemIds);

// True when the query has a simple scope and no filter, which lets sort_expression name bare
// columns that an index can serve. A filter field missing from this test would let a filtered
// query count as plain; that affects how SQLite runs the query, not which items match. An empty
// only_ids counts as plain here although filter_to_sql still adds a condition for it.
bool is_plain_query(const ItemQuery& query) {
  const bool plain_scope = std::visit(
      [](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, Scope::All> || std::is_same_v<S, Scope::Trash>)
          return true;
        else if constexpr (std::is_same_v<S, Scope::Folder>)
          return !s.sub_path.has_value();
        else
          return false;
      },
      query.scope.value);
  if (!plain_scope) return false;
  const ItemFilter& f = query.filter;
  // A default range stands for one without bounds.
  const RangeI64 none{};
  return (!f.search || f.search->empty()) && f.search_fields.empty() && f.ratings.empty() && f.labels.empty() &&
         f.tags.empty() && f.exts.empty() && f.shapes.empty() && f.exclude_tags.empty() && f.exclude_exts.empty() &&
         f.exclude_ratings.empty() && f.exclude_labels.empty() && f.exclude_shapes.empty() && f.colors.empty() &&
         f.vfolders.empty() && f.exclude_vfolders.empty() && f.width == none && f.height == none &&
         f.duration_ms == none && f.size == none && !f.note && !f.url && !f.comment && f.date_added == none &&
         f.date_modified == none && f.cameras.empty() && f.exclude_cameras.empty() && f.lenses.empty() &&
         f.exclude_lenses.empty() && f.iso == none && f.focal_mm == none && !f.tags_any && f.client_marks.empty() &&
         (!f.only_ids || f.only_ids->empty()) && f.not_ids.empty();
}

// Orders items by a hash of their id: h mixes id and key, and the square of h is reduced again. h
// stays below 2147483647 in size, so its square fits SQLite's signed 64-bit integers. Two ids can
// get the same value, since h and 2147483647 - h have equal squares under the modulus; the id
// tie-break in sort_to_sql settles those. The key is written into the text, so each key makes a
// different statement.
std::string random_order_expression(std::uint64_t key) {
  const std::string h = fmt::format("((i.id * 2654435761 + {}) % 2147483647)", key);
  return fmt::format("(({} * {}) % 2147483647)", h, h);
}

std::string sort_expression(const ItemQuery& query) {
  // The random scope overrides query.sort; only the direction is still taken from the query.
  if (const auto* r = std::get_if<Scope::Random>(&query.scope.value))
    return random_order_expression(random_order_key(r->seed));
  const bool plain = is_plain_query(query);
  switch (query.sort) {
    case SortField::name:
      // Adding '' or 0 keeps the value but turns the column into an expression, so SQLite can't
      // walk a plain index on that column to get the order. A filtered query is then driven by its
      // conditions rather than by reading the library in sort order. COLLATE stays outside the
      // parentheses so that it applies to the comparison.
      return plain ? "i.name COLLATE NOCASE" : "(i.name || '') COLLATE NOCASE";
    case SortField::dateAdded:
      // In this scope the date means when the item was viewed; push_scope has already dropped the
      // rows where it is null.
      if (std::holds_alternative<Scope::RecentlyUsed>(query.scope.value)) return "(i.viewed_at_ms + 0)";
      return plain ? "i.added_at_ms" : "(i.added_at_ms + 0)";
    case SortField::dateModified:
      return plain ? "i.mtime_ms" : "(i.mtime_ms + 0)";
    case SortField::dateCreated:
      return "COALESCE(i.created_ms, i.mtime_ms)";
    case SortField::size:
      return plain ? "i.size" : "(i.size + 0)";
    case SortField::rating:
      return plain ? "i.rating" : "(i.rating + 0)";
    case SortField::extension:
      return plain ? "i.ext" : "(i.ext || '')";
    case SortField::dimensions:
      // Sorts by pixel count: 200 x 100 and 100 x 200 both give 20000 and fall back to the id, and
      // an item without a width or height counts as 0.
      return "(COALESCE(i.width,0) * COALESCE(i.height,0))";
    case SortField::title:
      // An empty or null title sorts under the item's name.
      return plain ? "COALESCE(NULLIF(i.title,''), i.name) COLLATE NOCASE"
                   : "(COALESCE(NULLIF(i.title,''), i.name) || '') COLLATE NOCASE";
    case SortField::duration:
      return "COALESCE(i.duration_ms,0)";
    case SortField::random:
      // With a fixed key the order is the same on each run, unlike the random scope, whose order
      // follows its seed.
      return random_order_expression(0);
  }
  return "i.id";
}

// Adds one condition with a placeholder per value, and the values in the same order. The tail must
// close every parenthesis the head opens. An empty list adds nothing, which means no restriction
// rather than no match.
void push_text_list(SqlConditions& out, std::string_view head, std::string_view tail,
                    const std::vector<std::string>& values) {
  if (values.empty()) return;
  out.conds.push_back(fmt::format("{}{}{}", head, sql_placeholders(values.size()), tail));
  for (const auto& v : values) out.params.push_back(text_value(v));
}

// The head must end just after its opening parenthesis; the closing one is added here.
void push_rating_list(SqlConditions& out, std::string_view head, const std::vector<std::uint8_t>& ratings) {
  if (ratings.empty()) return;
  out.conds.push_back(fmt::format("{}{})", head, sql_placeholders(ratings.size())));
  for (auto r : ratings) out.params.push_back(int_value(r));
}

// The two closing parentheses end the inner IN and the one opened by the head. vfolder_subtree_sql
// is given the number of ids, and one parameter per id follows.
void push_vfolder_list(SqlConditions& out, std::string_view head, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return;
  out.conds.push_back(fmt::format("{}SELECT item_id FROM vfolder_items WHERE vfolder_id IN ({}))", head,
                                  vfolder_subtree_sql(ids.size())));
  for (auto id : ids) out.params.push_back(int_value(id));
}

// The result has no outer parentheses. Callers must add them, because AND binds tighter than OR
// and would otherwise split the list, and must not pass an empty list, which gives an empty text.
std::string joined_shapes(const std::vector<Shape>& shapes) {
  std::string s;
  for (std::size_t k = 0; k < shapes.size(); ++k) {
    if (k) s += " OR ";
    s += shape_predicate_sql(shapes[k]);
  }
  return s;
}

// Relative paths separate folders with "/": the prefix of a sub-folder is its
// path without outer slashes, followed by one.
std::optional<std::string> sub_path_prefix(const std::string& sub_path) {
  std::size_t b = 0, e = sub_path.size();
  while (b < e && sub_path[b] == '/') ++b;
  while (e > b && sub_path[e - 1] == '/') --e;
  // An empty path, or one of slashes only, names no sub-folder, so push_scope keeps just the
  // folder condition.
  if (b == e) return std::nullopt;
  // The final slash stops partial names from matching: "/a/b/" becomes "a/b/", which fits
  // "a/b/x.jpg" but not "a/bc/x.jpg".
  return sub_path.substr(b, e - b) + "/";
}

// Adds the condition of the scope. All, Trash and Random add none here: filter_to_sql handles the
// trash, and the random scope only changes the order.
void push_scope(SqlConditions& out, const ItemQuery& query, const QueryContext& ctx) {
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, Scope::Uncategorized>) {
          out.conds.emplace_back("NOT EXISTS (SELECT 1 FROM vfolder_items vi WHERE vi.item_id=i.id)");
        } else if constexpr (std::is_same_v<S, Scope::Untagged>) {
          out.conds.emplace_back("NOT EXISTS (SELECT 1 FROM item_tags it WHERE it.item_id=i.id)");
        } else if constexpr (std::is_same_v<S, Scope::RecentlyUsed>) {
          out.conds.emplace_back("i.viewed_at_ms IS NOT NULL");
        } else if constexpr (std::is_same_v<S, Scope::Folder>) {
          out.conds.emplace_back("i.folder_id=?");
          out.params.push_back(int_value(s.folder_id));
          if (s.sub_path) {
            if (auto prefix = sub_path_prefix(*s.sub_path)) {
              // Comparing a cut-out prefix, unlike LIKE, gives "%" and "_" in folder names no
              // special meaning. substr counts characters, not bytes, hence char_count: "é/" has 3
              // bytes in UTF-8 but 2 characters.
              out.conds.emplace_back("substr(i.rel_path,1,?)=?");
              // The length must be taken before the next line moves the prefix away.
              out.params.push_back(int_value(static_cast<std::int64_t>(utf8::char_count(*prefix))));
              out.params.push_back(text_value(std::move(*prefix)));
            }
          }
        } else if constexpr (std::is_same_v<S, Scope::VFolder>) {
          out.conds.push_back(fmt::format("i.id IN (SELECT item_id FROM vfolder_items WHERE vfolder_id IN ({}))",
                                          vfolder_subtree_sql(1)));
          out.params.push_back(int_value(s.id));
        } else if constexpr (std::is_same_v<S, Scope::Tag>) {
          // For an unknown tag name the inner SELECT gives NULL, the comparison is not true, and
          // no item matches.
          out.conds.emplace_back(
              "i.id IN (SELECT it.item_id FROM item_tags it WHERE it.tag_id=(SELECT id FROM tags WHERE name=?))");
          out.params.push_back(text_value(std::string(trim_unicode_white_space(s.name))));
        } else if constexpr (std::is_same_v<S, Scope::SmartFolder>) {
          // The rules need their own parentheses because they may contain OR. Their parameters go
          // in at this point, to line up with the placeholders in the text. Without resolved rules
          // the condition is 0, so a context that skipped resolve_query_context gives no items
          // instead of the whole library.
          if (ctx.smart_rules) {
            out.conds.push_back("(" + ctx.smart_rules->sql + ")");
            out.params.insert(out.params.end(), ctx.smart_rules->params.begin(), ctx.smart_rules->params.end());
          } else {
            out.conds.emplace_back("0");
          }
        }
      },
      query.scope.value);
}

// A search text that yields no terms adds no condition, so the query is not narrowed;
// search_item_rows, by contrast, returns an empty list for such a text.
void push_search(SqlConditions& out, const ItemFilter& f) {
  auto match = search_match_expression(f);
  if (!match) return;
  out.conds.emplace_back("i.id IN (SELECT rowid FROM items_fts WHERE items_fts MATCH ?)");
  out.params.push_back(text_value(std::move(*match)));
}

// Comments are rows of their own, so each is tested separately and one match is enough.
// notContains rejects an item if any of its comments matches, and so keeps items without comments.
void push_comment_cond(SqlConditions& out, const TextCond& cond) {
  switch (cond.op) {
    case TextOp::contains:
      out.conds.emplace_back("i.id IN (SELECT item_id FROM comments WHERE instr(vfold(text),?)>0)");
      out.params.push_back(text_value(fold_search_text(cond.value)));
      break;
    case TextOp::notContains:
      out.conds.emplace_back("i.id NOT IN (SELECT item_id FROM comments WHERE instr(vfold(text),?)>0)");
      out.params.push_back(text_value(fold_search_text(cond.value)));
      break;
    case TextOp::isEmpty:
      out.conds.emplace_back("NOT EXISTS (SELECT 1 FROM comments cm WHERE cm.item_id=i.id)");
      break;
    case TextOp::isNotEmpty:
      out.conds.emplace_back("EXISTS (SELECT 1 FROM comments cm WHERE cm.item_id=i.id)");
      break;
  }
}

// True for the one facet, if any, whose include and exclude conditions this context leaves out.
bool skipped(const QueryContext& ctx, FacetKind facet) { return ctx.skip_facet && *ctx.skip_facet == facet; }

void append_params(std::vector<db::Param>& out, const std::vector<db::SqlValue>& values) {
  for (const auto& v : values) out.emplace_back(v);
}

}  // namespace

// ---- The compiler ----

std::optional<std::string> search_match_expression(const ItemFilter& f) {
  // Builds the full-text MATCH expression. Terms separated by a space must all match. With
  // search_fields holding only the name field, the result is "{name_folded title_folded} :
  // (terms)"; without usable fields it is the bare terms, which search every column.
  if (!f.search) return std::nullopt;
  const std::string folded = fold_search_text(*f.search);
  std::string terms;
  FtsPrefixTerms cursor(folded);
  while (auto term = cursor.next()) {
    if (!terms.empty()) terms += ' ';
    terms += *term;
  }
  if (terms.empty()) return std::nullopt;
  std::vector<std::string_view> columns;
  // Keeps each column once, even if a field is listed twice.
  auto add = [&](std::string_view col) {
    if (std::find(columns.begin(), columns.end(), col) == columns.end()) columns.push_back(col);
  };
  for (const auto& entry : f.search_fields) {
    // The arguments refuse an unknown entry; one in a filter made here adds no column.
    const auto field = records::search_field_named(entry);
    if (!field) continue;
    switch (*field) {
      case records::SearchField::name:
        add("name_folded");
        add("title_folded");
        break;
      case records::SearchField::tags:
        add("tags_folded");
        break;
      case records::SearchField::note:
        add("note_folded");
        break;
      case records::SearchField::url:
        add("url_folded");
        break;
      case records::SearchField::comment:
        add("comments_folded");
        break;
    }
  }
  if (columns.empty()) return terms;
  // Doubled braces are literal ones to fmt. The parentheses make the column list apply to the
  // whole group of terms; without them it would cover only the first.
  return fmt::format("{{{}}} : ({})", fmt::join(columns, " "), terms);
}

// Gathers what filter_to_sql can't work out from the query alone. Smart rules must be resolved
// before the colours, because the colour step builds its own conditions from them.
Result<QueryContext> resolve_query_context(db::Connection& c, const ItemQuery& query, std::int64_t now_ms) {
  QueryContext ctx;
  ctx.has_locked_folders = TRY(has_locked_folders(c));
  if (const auto* smart = std::get_if<Scope::SmartFolder>(&query.scope.value)) {
    auto st = TRY(c.prepare_cached("SELECT is_group, rules_json FROM smart_folders WHERE id=?"));
    TRY_VOID(st.bind_args(smart->id));
    struct Stored {
      bool is_group;
      std::optional<std::string> rules;
    };
    auto row = TRY(st.query_optional([](db::Row r) -> Result<Stored> {
      return Stored{TRY(r.flag(0)), TRY(r.opt_text(1))};
    }));
    // A missing smart folder is an error, not an empty result.
    if (!row) return fail(CoreError::not_found(fmt::format("smart folder {}", smart->id)));
    // A group has no rules of its own and matches nothing, while a folder whose rules are null or
    // blank matches everything the other conditions allow.
    if (row->is_group) {
      ctx.smart_rules = SqlFragment{"0", {}};
    } else if (!row->rules || row->rules->find_first_not_of(" \t\n\r") == std::string::npos) {
      ctx.smart_rules = SqlFragment{"1", {}};
    } else {
      auto tree = records::smart_node_from_json_text(*row->rules);
      if (!tree)
        return fail(CoreError::invalid_argument(
            fmt::format("smart folder {}: broken rules: {}", smart->id, tree.error().display())));
      SmartSqlContext sctx;
      sctx.conn = &c;
      sctx.now_ms = now_ms;
      // Fills sctx.params while it writes the text, so the two are moved into the fragment
      // together.
      auto sql = smart_node_to_sql(sctx, *tree, 1);
      if (!sql) return fail(wrap_smart_folder_error(smart->id, sql.error()));
      ctx.smart_rules = SqlFragment{std::move(*sql), std::move(sctx.params)};
    }
  }
  // Colours are compared in code rather than in SQL. The remaining conditions first narrow the
  // candidates, then for_each_colour_match reports the ids that fit the targets.
  if (!query.filter.colors.empty()) {
    std::vector<ColorTarget> targets;
    targets.reserve(query.filter.colors.size());
    for (const auto& cond : query.filter.colors) targets.push_back(prepare_color_target(cond));
    // This context has no color_ids, so filter_to_sql only asks for a stored palette or primary
    // colour. The lock flag and rules must be copied: without the rules, a smart folder scope
    // would turn into 0 and leave no candidates.
    QueryContext candidates_ctx;
    candidates_ctx.has_locked_folders = ctx.has_locked_folders;
    candidates_ctx.smart_rules = ctx.smart_rules;
    const SqlConditions where = filter_to_sql(query, candidates_ctx);
    auto st = TRY(c.prepare_cached(fmt::format("SELECT i.id, i.palette_json, i.primary_rgb FROM items i WHERE {}",
                                               fmt::join(where.conds, " AND "))));
    std::vector<db::Param> params;
    append_params(params, where.params);
    TRY_VOID(st.bind(params));
    std::vector<std::int64_t> ids;
    TRY_VOID(for_each_colour_match(st, targets, [&](std::int64_t id) { ids.push_back(id); }));
    // Set even when nothing matched, since filter_to_sql tells an empty list, which matches no
    // item, from an unset one.
    ctx.color_ids = id_list_json(ids);
  }
  return ctx;
}

// Conditions may refer only to the alias i, because the id and count queries don't join folders.
// The list is never empty, so callers can put it straight after WHERE. Each placeholder takes the
// next parameter, so moving a condition means moving its parameters with it.
SqlConditions filter_to_sql(const ItemQuery& query, const QueryContext& ctx) {
  SqlConditions out;
  const ItemFilter& f = query.filter;
  out.conds.emplace_back("i.missing=0");
  out.conds.emplace_back("i.companion_of IS NULL");
  if (ctx.has_locked_folders) out.conds.emplace_back(LOCK_EXCLUSION_SQL);
  out.conds.emplace_back(std::holds_alternative<Scope::Trash>(query.scope.value) ? "i.trashed_at_ms IS NOT NULL"
                                                                                 : "i.trashed_at_ms IS NULL");
  push_scope(out, query, ctx);
  push_search(out, f);
  if (!skipped(ctx, FacetKind::rating)) {
    push_rating_list(out, "i.rating IN (", f.ratings);
    push_rating_list(out, "i.rating NOT IN (", f.exclude_ratings);
  }
  if (!skipped(ctx, FacetKind::label)) {
    push_text_list(out, "i.label IN (", ")", trimmed_nonempty(f.labels));
    // NOT IN gives NULL for a null label, which WHERE treats as false; the IS NULL test keeps
    // unlabelled items. Cameras and lenses below do the same.
    push_text_list(out, "(i.label IS NULL OR i.label NOT IN (", "))", trimmed_nonempty(f.exclude_labels));
  }
  if (!skipped(ctx, FacetKind::tag)) {
    const auto tags = trimmed_nonempty(f.tags);
    // With tags_any one of the tags is enough and unknown names are ignored. Otherwise each tag
    // adds its own condition, so for tags a and b an item needs both, and an unknown name leaves
    // no match.
    if (f.tags_any) {
      push_text_list(
          out, "i.id IN (SELECT it.item_id FROM item_tags it WHERE it.tag_id IN (SELECT id FROM tags WHERE name IN (",
          ")))", tags);
    } else {
      for (const auto& t : tags) {
        out.conds.emplace_back(
            "i.id IN (SELECT it.item_id FROM item_tags it WHERE it.tag_id=(SELECT id FROM tags WHERE name=?))");
        out.params.push_back(text_value(t));
      }
    }
    push_text_list(
        out, "i.id NOT IN (SELECT it.item_id FROM item_tags it WHERE it.tag_id IN (SELECT id FROM tags WHERE name IN (",
        ")))", trimmed_nonempty(f.exclude_tags));
  }
  if (!skipped(ctx, FacetKind::ext)) {
    push_text_list(out, "i.ext IN (", ")", normalize_extension_list(f.exts));
    push_text_list(out, "i.ext NOT IN (", ")", normalize_extension_list(f.exclude_exts));
  }
  if (!skipped(ctx, FacetKind::shape)) {
    if (!f.shapes.empty()) out.conds.push_back("(" + joined_shapes(f.shapes) + ")");
    // If the shape test gives NULL, for instance because a size is missing, COALESCE makes it 0
    // and the item is kept.
    if (!f.exclude_shapes.empty()) out.conds.push_back("NOT COALESCE((" + joined_shapes(f.exclude_shapes) + "), 0)");
  }
  if (!skipped(ctx, FacetKind::vFolder)) {
    push_vfolder_list(out, "i.id IN (", f.vfolders);
    push_vfolder_list(out, "i.id NOT IN (", f.exclude_vfolders);
  }
  if (!skipped(ctx, FacetKind::camera)) {
    push_text_list(out, "i.camera IN (", ")", trimmed_nonempty(f.cameras));
    push_text_list(out, "(i.camera IS NULL OR i.camera NOT IN (", "))", trimmed_nonempty(f.exclude_cameras));
  }
  if (!skipped(ctx, FacetKind::lens)) {
    push_text_list(out, "i.lens IN (", ")", trimmed_nonempty(f.lenses));
    push_text_list(out, "(i.lens IS NULL OR i.lens NOT IN (", "))", trimmed_nonempty(f.exclude_lenses));
  }
  // The ranges and the note, url and comment conditions belong to no facet and apply whatever
  // skip_facet says.
  push_range_conditions(out, "i.iso", f.iso);
  push_range_conditions(out, "i.focal_mm", f.focal_mm);
  push_range_conditions(out, "i.width", f.width);
  push_range_conditions(out, "i.height", f.height);
  push_range_conditions(out, "i.duration_ms", f.duration_ms);
  push_range_conditions(out, "i.size", f.size);
  push_range_conditions(out, "i.added_at_ms", f.date_added);
  push_range_conditions(out, "i.mtime_ms", f.date_modified);
  if (f.note) text_cond_to_sql(out, "i.note", *f.note);
  if (f.url) text_cond_to_sql(out, "i.url", *f.url);
  if (f.comment) push_comment_cond(out, *f.comment);
  if (!skipped(ctx, FacetKind::clientMark)) {
    // Both marks together mean either one is enough. Other strings in the list are ignored, and a
    // list with only such strings adds no condition.
    const bool regions = std::find(f.client_marks.begin(), f.client_marks.end(), "regions") != f.client_marks.end();
    const bool notes = std::find(f.client_marks.begin(), f.client_marks.end(), "notes") != f.client_marks.end();
    if (regions && notes)
      out.conds.push_back(fmt::format("({} OR {})", kClientRegionSql, kClientNoteSql));
    else if (regions || notes)
      out.conds.push_back(fmt::format("({})", regions ? kClientRegionSql : kClientNoteSql));
  }
  // A list that is present but empty matches nothing, while an absent one doesn't restrict. The
  // ids travel as one JSON parameter, so the statement text stays the same for any number of them.
  if (f.only_ids) {
    out.conds.emplace_back("i.id IN (SELECT value FROM json_each(?))");
    out.params.push_back(text_value(id_list_json(*f.only_ids)));
  }
  if (!f.not_ids.empty()) {
    out.conds.emplace_back("i.id NOT IN (SELECT value FROM json_each(?))");
    out.params.push_back(text_value(id_list_json(f.not_ids)));
  }
  if (!f.colors.empty()) {
    // Without color_ids this is the looser test that resolve_query_context uses to collect its
    // candidates.
    if (ctx.color_ids) {
      out.conds.emplace_back("i.id IN (SELECT value FROM json_each(?))");
      out.params.push_back(text_value(*ctx.color_ids));
    } else {
      out.conds.emplace_back("(i.palette_json IS NOT NULL OR i.primary_rgb IS NOT NULL)");
    }
  }
  return out;
}

// Both factors are below 2^32, so the product fits 64 unsigned bits. Seed 1 gives 2246822519 -
// 2147483647 = 99338872; seed 0 gives 0, the key that SortField::random uses.
std::uint64_t random_order_key(std::uint32_t seed) {
  return (static_cast<std::uint64_t>(seed) * 2246822519ULL) % 2147483647ULL;
}

// The id makes the order total. Without it, items with equal values could change places between
// two pages and be repeated or skipped.
std::string sort_to_sql(const ItemQuery& query) {
  const char* dir = query.asc ? "ASC" : "DESC";
  return fmt::format("{} {}, i.id {}", sort_expression(query), dir, dir);
}

Result<CompiledQuery> compile_item_rows_query(db::Connection& c, const ItemQuery& query, std::int64_t now_ms,
                                              std::int64_t offset, std::int64_t limit) {
  const QueryContext ctx = TRY(resolve_query_context(c, query, now_ms));
  SqlConditions where = filter_to_sql(query, ctx);
  CompiledQuery out;
  // The page is chosen on the ids alone, and only its rows are read in full:
  // sorting thousands of matches with all twenty columns cost twice as much.
  // Same conditions, order and values as the one-level form.
  const std::string order = sort_to_sql(query);
  // IN doesn't carry over the order of the inner SELECT, so the outer one sorts again. The same
  // order text works in both because each level has its own i.
  out.sql = fmt::format(
      "SELECT {} FROM items i JOIN folders f ON f.id=i.folder_id\n             WHERE i.id IN (SELECT i.id FROM items i "
      "WHERE {} ORDER BY {} LIMIT ? OFFSET ?) ORDER BY {}",
      ITEM_ROW_COLUMNS, fmt::join(where.conds, " AND "), order, order);
  out.params = std::move(where.params);
  // Limit goes before offset, after the filter's parameters, to match the order of the last two
  // placeholders.
  out.params.push_back(int_value(std::max<std::int64_t>(limit, 0)));
  out.params.push_back(int_value(std::max<std::int64_t>(offset, 0)));
  return out;
}

// ---- Running queries ----

Result<std::vector<ItemRow>> query_item_rows(LibraryDb& db, const ItemQuery& query, std::int64_t offset,
                                             std::int64_t limit) {
  // Compiling happens inside the read because resolving the context runs statements on the same
  // connection.
  return db.read([&](db::Connection& c) -> Result<std::vector<ItemRow>> {
    const CompiledQuery q = TRY(compile_item_rows_query(c, query, db.now_ms(), offset, limit));
    std::vector<db::Param> params;
    append_params(params, q.params);
    auto st = TRY(c.prepare_cached(q.sql));
    TRY_VOID(st.bind(params));
    return collect_item_rows(st);
  });
}

// Returns the ids in sort order, cut off after kMaxQueryIds without telling the caller.
Result<std::vector<std::int64_t>> query_item_ids(LibraryDb& db, const ItemQuery& query) {
  return db.read([&](db::Connection& c) -> Result<std::vector<std::int64_t>> {
    const QueryContext ctx = TRY(resolve_query_context(c, query, db.now_ms()));
    const SqlConditions where = filter_to_sql(query, ctx);
    auto st = TRY(c.prepare_cached(fmt::format("SELECT i.id FROM items i WHERE {} ORDER BY {} LIMIT ?",
                                               fmt::join(where.conds, " AND "), sort_to_sql(query))));
    std::vector<db::Param> params;
    append_params(params, where.params);
    params.emplace_back(kMaxQueryIds);
    TRY_VOID(st.bind(params));
    return collect_rows(st, next_id_row);
  });
}

// Uses the same conditions as the rows query but needs no order or page, so the count covers the
// full result rather than one page.
Result<CompiledQuery> compile_count_query(db::Connection& c, const ItemQuery& query, std::int64_t now_ms) {
  const QueryContext ctx = TRY(resolve_query_context(c, query, now_ms));
  SqlConditions where = filter_to_sql(query, ctx);
  return CompiledQuery{fmt::format("SELECT COUNT(*) FROM items i WHERE {}", fmt::join(where.conds, " AND ")),
                       std::move(where.params)};
}

// For callers that already hold a connection; the LibraryDb overload opens a read and calls this
// one. COUNT(*) gives one row even when nothing matches, so an empty result is 0, not an error.
Result<std::int64_t> count_query_items(db::Connection& c, const ItemQuery& query, std::int64_t now_ms) {
  const CompiledQuery q = TRY(compile_count_query(c, query, now_ms));
  auto st = TRY(c.prepare_cached(q.sql));
  std::vector<db::Param> params;
  append_params(params, q.params);
  TRY_VOID(st.bind(params));
  return st.query_row([](db::Row r) { return r.i64(0); });
}

Result<std::int64_t> count_query_items(LibraryDb& db, const ItemQuery& query) {
  return db.read([&](db::Connection& c) { return count_query_items(c, query, db.now_ms()); });
}

}  // namespace marlun
