// bench-query: times the library's queries (sidebar counts, counts of a
// query, first pages in every sort order, text search, facet counts, the
// directory tree of a folder) on a library file against the plain SQL those
// queries compile to, run by the sqlite3 shell on the same file, and prints
// the ratios.
//
//   bench-query PATH [--limit 200] [--repeat 7] [--sqlite3 /usr/bin/sqlite3] [--dump] [--only TEXT]
//                    [--search TEXT] [--common WORD] [--sql]
//
// --dump prints each case's statements and values as a sqlite3 shell script;
// --only runs the cases whose name holds TEXT; --search replaces the words of
// the text-search cases, --common the word of search_items ("img"); --sql times the SQL paths without the item index.
//
// The last line is "ratio: R", R the worst of our time over the shell's among
// the sidebar, count, first-page, search and facet cases (not the smart
// folder's page, whose rules SQL evaluates on both paths, nor dir_tree, nor the
// commands' rows, whose targets are times: list_tags, list_folders,
// list_tag_infos, list_vfolders and count_items under 50 ms, the deep list_items page and search_items of a
// common word under 100 ms, wall). Both are CPU times,
// ours of the whole process as work may run on other threads.
//
// The library gets one smart folder ("bench: three rules") if it has none.
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/shell_timing.hpp"
#include "core/database/folder_locks.hpp"
#include "core/database/folders.hpp"
#include "core/database/items.hpp"
#include "core/database/library_db.hpp"
#include "core/editing/tags.hpp"
#include "core/editing/vfolders.hpp"
#include "core/query/dir_tree.hpp"
#include "core/query/facets.hpp"
#include "core/query/indexed_pages.hpp"
#include "core/query/item_index.hpp"
#include "core/query/item_pages.hpp"
#include "core/query/query.hpp"
#include "core/query/smart_folders.hpp"

using namespace marlun;

namespace {

using bench::median;
using bench::thread_cpu_seconds;

// CPU time summed over the threads of the process, in seconds. A query that hands work to other
// threads is charged for that work too, which a per-thread clock would miss.
double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A round runs the raw SQL, our call and the shell in turn. With the default 7 repeats a case has
// 3 * 7 = 21 samples on each side.
constexpr int kRounds = 3;

// make_cases walks this list twice, in both directions each time, which gives 22 cases for the
// filtered pages and 22 for the text search.
constexpr std::array<SortField, 11> kSorts = {
    SortField::name,  SortField::dateAdded, SortField::dateModified, SortField::dateCreated,
    SortField::size,  SortField::rating,    SortField::extension,    SortField::dimensions,
    SortField::title, SortField::duration,  SortField::random,
};

// Which cases the closing ratio covers.
enum class Kind { sidebar, count, page, search, facet, tree, rules, command };

// The shell binds only numbered parameters: "?" becomes "?1", "?2", ...
// (the compiled texts hold no "?" inside literals).
std::string numbered(const std::string& sql) {
  // Numbers follow the order of appearance: "a=? AND b=?" becomes "a=?1 AND b=?2". shell_setup
  // counts q.params from 1 in the same order, so the two must stay in step.
  std::string out;
  int n = 0;
  for (char ch : sql) {
    out += ch;
    if (ch == '?') out += std::to_string(++n);
  }
  return out;
}

// Writes a value as SQL text. Single quotes inside a string are doubled, so it's becomes 'it''s'.
// A value that is no integer, real or string comes out as NULL.
std::string shell_literal(const db::SqlValue& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v.v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v.v)) return fmt::format("{}", *d);
  if (const auto* s = std::get_if<std::string>(&v.v)) {
    std::string q = "'";
    for (char ch : *s) q += ch == '\'' ? std::string("''") : std::string(1, ch);
    return q + "'";
  }
  return "NULL";
}

// The clear comes first so that bindings from an earlier case cannot stay behind when several
// scripts run in one shell session, as they can with the output of --dump. Parameter k of the
// vector is bound as ?k+1.
std::string shell_setup(const CompiledQuery& q) {
  std::string s = ".parameter clear\n";
  for (std::size_t k = 0; k < q.params.size(); ++k)
    s += fmt::format(".parameter set ?{} {}\n", k + 1, shell_literal(q.params[k]));
  return s;
}

std::string shell_script(const CompiledQuery& q) { return shell_setup(q) + bench::shell_sql(numbered(q.sql)); }

// The shell's CPU seconds for each run of all the statements together.
std::vector<double> shell_times(const std::string& shell, const std::string& db,
                                const std::vector<CompiledQuery>& statements, int repeat) {
  // Indexed by statement, then by run. The sums below go the other way: two statements with runs
  // {1, 2} and {3, 4} give {4, 6}, one total for each run.
  std::vector<std::vector<double>> each;
  for (const auto& q : statements) {
    each.push_back(bench::sqlite3_cpu_times(shell, db, shell_setup(q), numbered(q.sql), repeat, "bench-query"));
  }
  std::vector<double> out;
  for (std::size_t r = 0; !each.empty() && r < each.front().size(); ++r) {
    double sum = 0;
    // The first statement sets the number of runs; a run that another statement lacks adds 0 to
    // the sum.
    for (const auto& e : each) sum += r < e.size() ? e[r] : 0;
    out.push_back(sum);
  }
  return out;
}

// One line of the report. compile yields the plain SQL, which is timed both on our own connection
// and in the shell; run makes our call and returns a count for the rows column. The closures hold
// a reference to the library and a raw index pointer, so both must outlive the cases.
struct Case {
  std::string name;
  Kind kind;
  std::function<Result<std::vector<CompiledQuery>>(db::Connection&)> compile;  // the plain SQL
  std::function<Result<std::size_t>()> run;                                    // rows or entries produced
};

// Builds a query without filters for a scope. Left at the defaults, it sorts by date added, newest
// first.
template <class S>
ItemQuery scoped(S s, SortField sort = SortField::dateAdded, bool asc = false) {
  ItemQuery q;
  q.scope.value = std::move(s);
  q.sort = sort;
  q.asc = asc;
  return q;
}

// Looks the folder up by name before inserting it, so repeated runs on one library reuse the same
// row. The first run does write to the library file.
Result<std::int64_t> bench_smart_folder(LibraryDb& lib) {
  auto rows = TRY(load_smart_folders(lib));
  for (const auto& r : rows)
    if (r.name == "bench: three rules") return r.id;
  using records::SmartNode;
  SmartNode::Group g;
  // The three rules are joined by "all": an item must be rated above 2, have the extension cr3 and
  // be landscape.
  g.mode = records::GroupMode::all;
  g.children.emplace_back(SmartNode::Rule{"rating", "gt", json::Value(2)});
  g.children.emplace_back(SmartNode::Rule{"ext", "is", json::Value("cr3")});
  g.children.emplace_back(SmartNode::Rule{"shape", "is", json::Value("landscape")});
  auto row = TRY(insert_smart_folder(lib, std::nullopt, "bench: three rules", false, SmartNode(std::move(g))));
  return row.id;
}

// What the data offers for the cases: a mid-sized and the largest source
// folder, the largest virtual folder, the most used camera and tag.
struct Picks {
  // The ids and names are chosen from the library itself, so the cases have something to match
  // whatever data it was filled with.
  std::int64_t folder = 0;
  std::string folder_ext;
  std::int64_t largest_folder = 0;
  std::int64_t vfolder = 0;
  std::string camera;
  std::string tag;
  std::int64_t items = 0;
};

Result<Picks> pick(LibraryDb& lib) {
  return lib.read([](db::Connection& c) -> Result<Picks> {
    Picks p;
    // OFFSET 10 skips the ten largest folders and takes the eleventh, so a row comes back only if
    // at least eleven folders hold items. The folder id breaks ties, which keeps the choice the
    // same from run to run.
    p.folder = TRY(c.query_scalar<std::int64_t>(
        "SELECT folder_id FROM items GROUP BY folder_id ORDER BY COUNT(*) DESC, folder_id LIMIT 1 OFFSET 10"));
    // The commonest extension of the chosen folder, leaving companions out. The
    // "folder+rating+ext" case filters by it, so its filter fits that folder's files.
    p.folder_ext = TRY(c.query_scalar<std::string>(
        "SELECT ext FROM items WHERE folder_id=? AND companion_of IS NULL GROUP BY ext ORDER BY COUNT(*) DESC LIMIT 1",
        p.folder));
    p.largest_folder = TRY(c.query_scalar<std::int64_t>(
        "SELECT folder_id FROM items GROUP BY folder_id ORDER BY COUNT(*) DESC, folder_id LIMIT 1"));
    p.vfolder = TRY(c.query_scalar<std::int64_t>(
        "SELECT vfolder_id FROM vfolder_items GROUP BY vfolder_id ORDER BY COUNT(*) DESC, vfolder_id LIMIT 1"));
    p.camera = TRY(c.query_scalar<std::string>(
        "SELECT camera FROM items WHERE camera IS NOT NULL GROUP BY camera ORDER BY COUNT(*) DESC, camera LIMIT 1"));
    // Counts each row, including missing, trashed and companion items. It serves only to place the
    // deep page of the list_items case.
    p.items = TRY(c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM items"));
    p.tag = TRY(c.query_scalar<std::string>(
        "SELECT t.name FROM item_tags it JOIN tags t ON t.id=it.tag_id GROUP BY t.id ORDER BY COUNT(*) DESC, t.id "
        "LIMIT 1"));
    return p;
  });
}

// The four statements count_sidebar_entries runs in SQL.
Result<std::vector<CompiledQuery>> sidebar_statements(db::Connection& c) {
  // The lock condition is added only when the library has locked folders; otherwise the statements
  // go without it. The three that take it name the items table i, and a change to them should keep
  // that alias.
  const bool locked = TRY(has_locked_folders(c));
  const std::string lock = locked ? fmt::format(" AND {}", LOCK_EXCLUSION_SQL) : std::string();
  std::vector<CompiledQuery> out;
  // One pass over the items gives three counts. A CASE without ELSE yields NULL when its condition
  // fails, and COUNT skips NULLs.
  out.push_back({fmt::format("SELECT COUNT(CASE WHEN trashed_at_ms IS NULL THEN 1 END),\n"
                             "       COUNT(CASE WHEN trashed_at_ms IS NULL AND viewed_at_ms IS NOT NULL THEN 1 END),\n"
                             "       COUNT(CASE WHEN trashed_at_ms IS NOT NULL THEN 1 END)\n"
                             "       FROM items i WHERE missing=0 AND companion_of IS NULL{}",
                             lock),
                 {}});
  // DISTINCT because an item can be in several virtual folders and must count once. The tag
  // statement below needs it for the same reason.
  out.push_back({fmt::format("SELECT COUNT(DISTINCT vi.item_id) FROM vfolder_items vi JOIN items i ON i.id=vi.item_id\n"
                             "       WHERE i.missing=0 AND i.trashed_at_ms IS NULL AND i.companion_of IS NULL{}",
                             lock),
                 {}});
  out.push_back({fmt::format("SELECT COUNT(DISTINCT it.item_id) FROM item_tags it JOIN items i ON i.id=it.item_id\n"
                             "       WHERE i.missing=0 AND i.trashed_at_ms IS NULL AND i.companion_of IS NULL{}",
                             lock),
                 {}});
  // Counts the tags used by at least one item row. It does not look at whether that item is
  // missing, trashed or locked, so it takes no lock condition.
  out.push_back({"SELECT COUNT(*) FROM tags t WHERE EXISTS (SELECT 1 FROM item_tags it WHERE it.tag_id=t.id)", {}});
  return out;
}

// The statement build_dir_tree reads the paths with.
Result<std::vector<CompiledQuery>> dir_tree_statements(db::Connection& c, std::int64_t folder_id) {
  // Like the sidebar statements, this gets the lock condition only if the library has locked
  // folders. The folder id is bound as a parameter and not written into the text.
  const bool locked = TRY(has_locked_folders(c));
  std::string sql =
      "SELECT rel_path FROM items i WHERE folder_id=? AND missing=0 AND trashed_at_ms IS NULL AND companion_of IS NULL";
  if (locked) sql += fmt::format(" AND {}", LOCK_EXCLUSION_SQL);
  return std::vector<CompiledQuery>{{sql, {db::SqlValue{folder_id}}}};
}

// The enum value is used as an index into the names, so the name array has to follow the order of
// SortField. Case names carry this label, so --only can pick a sort order, for example "rating
// desc".
std::string sort_label(const ItemQuery& q) {
  return fmt::format("{} {}", records::kSortFieldNames[static_cast<std::size_t>(q.sort)], q.asc ? "asc" : "desc");
}

// Defaults for a run without options. main also uses repeat as an error mark: a value below 1
// leads to the usage text.
struct Options {
  std::string path;
  std::string shell = "/usr/bin/sqlite3";
  std::string search = "hoàng hôn";
  std::string common = "img";  // a word of about a quarter of the names
  std::int64_t limit = 200;
  int repeat = 7;
  bool dump = false;
  bool sql_only = false;
  std::string only;
};

// index is null under --sql. The closures that use it then take the SQL path, so one list of cases
// serves both modes.
std::vector<Case> make_cases(LibraryDb& lib, ItemIndex* index, const Options& o, const Picks& p,
                             std::int64_t smart_id) {
  std::vector<Case> cases;
  const std::int64_t limit = o.limit;
  // The query is captured by value because the closures run long after the caller's q is gone.
  // Both sides ask for the same page, offset 0 and limit rows, so they do comparable work.
  auto page_case = [&](std::string name, ItemQuery q, Kind kind = Kind::page) {
    cases.push_back(Case{std::move(name), kind,
                         [&lib, q, limit](db::Connection& c) -> Result<std::vector<CompiledQuery>> {
                           return std::vector<CompiledQuery>{
                               TRY(compile_item_rows_query(c, q, lib.now_ms(), 0, limit))};
                         },
                         [&lib, index, q, limit]() -> Result<std::size_t> {
                           return TRY(query_item_rows(index, lib, q, 0, limit)).size();
                         }});
  };
  auto count_case = [&](std::string name, ItemQuery q) {
    cases.push_back(Case{std::move(name), Kind::count,
                         [&lib, q](db::Connection& c) -> Result<std::vector<CompiledQuery>> {
                           return std::vector<CompiledQuery>{TRY(compile_count_query(c, q, lib.now_ms()))};
                         },
                         [&lib, index, q]() -> Result<std::size_t> {
                           // The index may decline a query by returning an empty optional, and
                           // then SQL does the count. An error from the index is different: TRY
                           // passes it on and there is no fallback.
                           if (index)
                             if (auto n = index->count(q)) return static_cast<std::size_t>(TRY(std::move(*n)));
                           return static_cast<std::size_t>(TRY(count_query_items(lib, q)));
                         }});
  };
  auto facet_case = [&](std::string name, ItemQuery q, std::vector<FacetKind> facets) {
    // A case may cover several facets. Each has a statement of its own, and shell_times adds them
    // up, so the shell's figure covers the same set as our loop.
    cases.push_back(Case{std::move(name), Kind::facet,
                         [&lib, q, facets](db::Connection& c) -> Result<std::vector<CompiledQuery>> {
                           std::vector<CompiledQuery> out;
                           for (auto f : facets) out.push_back(TRY(compile_facet_query(c, q, lib.now_ms(), f)));
                           return out;
                         },
                         [&lib, index, q, facets]() -> Result<std::size_t> {
                           std::size_t n = 0;
                           for (auto f : facets) {
                             // Left empty when there is no index or when it declines the facet;
                             // count_facet_values then fills it. The returned number is the sum of
                             // the distinct values found over the facets.
                             std::optional<Result<FacetCounts>> counted;
                             if (index) counted = index->facet(q, f);
                             if (!counted) counted = count_facet_values(lib, q, f);
                             n += TRY(std::move(*counted)).size();
                           }
                           return n;
                         }});
  };
  // The usual filter of the cases: three to five stars, and jpg or arw. It takes a copy, so the
  // query passed in stays unfiltered.
  auto filtered = [&](ItemQuery q) {
    q.filter.ratings = {3, 4, 5};
    q.filter.exts = {"jpg", "arw"};
    return q;
  };

  // The rows measured before, under their old names.
  page_case("all by date added", scoped(Scope::All{}));
  {
    auto q = scoped(Scope::Folder{p.folder, std::nullopt});
    q.filter.ratings = {3, 4, 5};
    q.filter.exts = {p.folder_ext};
    page_case("folder+rating+ext", q);
  }
  {
    auto q = scoped(Scope::All{});
    q.filter.search = o.search;
    page_case("text search", q, Kind::search);
  }
  page_case("tag scope", scoped(Scope::Tag{p.tag}));
  // Smart-folder rules run in SQL on either path; outside the ratio.
  page_case("smart folder 3 rules", scoped(Scope::SmartFolder{smart_id}), Kind::rules);

  // The four statements of sidebar_statements stand against a single call on our side. The rows
  // column shows the "all" count, not a number of rows.
  cases.push_back(Case{"sidebar counts", Kind::sidebar, sidebar_statements, [&lib, index]() -> Result<std::size_t> {
                         if (index)
                           if (auto s = index->sidebar()) return static_cast<std::size_t>(s->all);
                         const auto s = TRY(count_sidebar_entries(lib));
                         return static_cast<std::size_t>(s.all);
                       }});
  count_case("count all", scoped(Scope::All{}));
  count_case("count folder", scoped(Scope::Folder{p.folder, std::nullopt}));
  count_case("count vfolder", scoped(Scope::VFolder{p.vfolder}));
  count_case("count tag", scoped(Scope::Tag{p.tag}));
  count_case("count all filtered", filtered(scoped(Scope::All{})));

  // Every sort order of the filter bar's usual case, and of a text search.
  for (SortField sort : kSorts)
    for (bool asc : {true, false}) {
      const auto q = filtered(scoped(Scope::All{}, sort, asc));
      page_case("all r3-5 jpg,arw " + sort_label(q), q);
    }
  for (SortField sort : kSorts)
    for (bool asc : {true, false}) {
      auto q = scoped(Scope::All{}, sort, asc);
      q.filter.search = o.search;
      page_case("search " + sort_label(q), q, Kind::search);
    }
  // Other scopes and filters, in the default order and by name.
  for (auto [sort, asc] : {std::pair{SortField::dateAdded, false}, std::pair{SortField::name, true}}) {
    // The scope does not matter here, as sort_label reads only the field and the direction.
    const std::string by = sort_label(scoped(Scope::All{}, sort, asc));
    page_case("folder r3-5 jpg,arw " + by, filtered(scoped(Scope::Folder{p.folder, std::nullopt}, sort, asc)));
    page_case("vfolder r3-5 jpg,arw " + by, filtered(scoped(Scope::VFolder{p.vfolder}, sort, asc)));
    // The lambda is called on the spot. It builds the query in place with a rating filter but no
    // extensions, unlike what filtered() would give.
    page_case("tag scope r3-5 " + by, [&] {
      auto q = scoped(Scope::Tag{p.tag}, sort, asc);
      q.filter.ratings = {3, 4, 5};
      return q;
    }());
    page_case("all tag filter " + by, [&] {
      auto q = scoped(Scope::All{}, sort, asc);
      q.filter.tags = {p.tag};
      return q;
    }());
    page_case("all camera " + by, [&] {
      auto q = scoped(Scope::All{}, sort, asc);
      q.filter.cameras = {p.camera};
      return q;
    }());
    page_case("all camera+tag+r3-5 jpg,arw " + by, [&] {
      auto q = filtered(scoped(Scope::All{}, sort, asc));
      q.filter.cameras = {p.camera};
      q.filter.tags = {p.tag};
      return q;
    }());
    page_case(
        "all camera r3-5 jpg,arw search " + by,
        [&] {
          auto q = filtered(scoped(Scope::All{}, sort, asc));
          q.filter.cameras = {p.camera};
          q.filter.search = o.search;
          return q;
        }(),
        Kind::search);
  }

  // Facets: the names measured before are those of the open scope.
  std::vector<FacetKind> all_facets;
  // The position in the name array is cast to FacetKind, so the two must be in the same order.
  // all_facets is filled along the way for the combined cases below.
  for (std::size_t k = 0; k < records::kFacetKindNames.size(); ++k) {
    const auto facet = static_cast<FacetKind>(k);
    all_facets.push_back(facet);
    facet_case(fmt::format("facet {}", records::kFacetKindNames[k]), scoped(Scope::All{}), {facet});
  }
  for (std::size_t k = 0; k < records::kFacetKindNames.size(); ++k)
    facet_case(fmt::format("facet {} filtered", records::kFacetKindNames[k]), filtered(scoped(Scope::All{})),
               {static_cast<FacetKind>(k)});
  facet_case("facets all nine", scoped(Scope::All{}), all_facets);
  facet_case("facets all nine filtered", filtered(scoped(Scope::All{})), all_facets);

  // The sidebar's and the grid's own commands, as they answer.
  auto visible = [](db::Connection& c) -> Result<std::string> {
    // Gives the lock condition or an empty string. The closures below copy this lambda, since they
    // are called after make_cases has returned.
    return TRY(has_locked_folders(c)) ? fmt::format(" AND {}", LOCK_EXCLUSION_SQL) : std::string();
  };
  // The inner joins leave out tags without a visible item, and the grouping is by tag id, so two
  // tags with the same name would stay two rows.
  cases.push_back(Case{"list_tags", Kind::command,
                       [visible](db::Connection& c) -> Result<std::vector<CompiledQuery>> {
                         return std::vector<CompiledQuery>{
                             {fmt::format("SELECT t.name, COUNT(*) FROM tags t JOIN item_tags it ON it.tag_id=t.id "
                                          "JOIN items i ON i.id=it.item_id WHERE i.missing=0 AND i.trashed_at_ms IS "
                                          "NULL AND i.companion_of IS NULL{} GROUP BY t.id ORDER BY t.name COLLATE "
                                          "NOCASE, t.id",
                                          TRY(visible(c))),
                              {}}};
                       },
                       [&lib, index]() -> Result<std::size_t> { return TRY(load_tag_counts(lib, index)).size(); }});
  // The count is a subquery for each folder, so a folder without visible items still gives a row,
  // with 0.
  cases.push_back(Case{"list_folders", Kind::command,
                       [visible](db::Connection& c) -> Result<std::vector<CompiledQuery>> {
                         return std::vector<CompiledQuery>{
                             {fmt::format("SELECT f.id, f.path, (SELECT COUNT(*) FROM items i WHERE i.folder_id=f.id "
                                          "AND i.missing=0 AND i.trashed_at_ms IS NULL AND i.companion_of IS NULL{}) "
                                          "FROM folders f ORDER BY f.id",
                                          TRY(visible(c))),
                              {}}};
                       },
                       [&lib, index]() -> Result<std::size_t> {
                         // With an index, the folder rows come from SQL without counts and the
                         // counts come from the index in one map. A folder missing from the map
                         // keeps the count it was loaded with. If the index gives no counts, the
                         // counted SQL listing is used.
                         if (index) {
                           auto counts = index->with_view([](const ItemIndexView& v) { return v.folder_counts(); });
                           if (counts) {
                             auto rows = TRY(list_source_folders_uncounted(lib));
                             for (FolderRow& row : rows)
                               if (auto it = counts->find(row.id); it != counts->end()) row.item_count = it->second;
                             return rows.size();
                           }
                         }
                         return TRY(list_source_folders(lib)).size();
                       }});
  // Unlike the list_tags statement, this counts in a subquery and so keeps tags that no visible
  // item carries, with a count of 0.
  cases.push_back(Case{"list_tag_infos", Kind::command,
                       [visible](db::Connection& c) -> Result<std::vector<CompiledQuery>> {
                         return std::vector<CompiledQuery>{
                             {fmt::format("SELECT t.id, t.name, t.starred, (SELECT COUNT(*) FROM item_tags it JOIN "
                                          "items i ON i.id=it.item_id WHERE it.tag_id=t.id AND i.missing=0 AND "
                                          "i.trashed_at_ms IS NULL AND i.companion_of IS NULL{}) FROM tags t ORDER BY "
                                          "t.name COLLATE NOCASE, t.id",
                                          TRY(visible(c))),
                              {}}};
                       },
                       [&lib, index]() -> Result<std::size_t> { return TRY(load_tag_infos(lib, index)).size(); }});
  // The recursion pairs each folder with itself, then climbs to a parent as long as that parent
  // shows subfolder content. For C inside B inside A, with both parents showing, C gives (C,C),
  // (C,B) and (C,A). If B does not show it, C stops at (C,C), and A does not get C's items either.
  // COUNT(DISTINCT) counts an item once when it is in both a folder and its subfolder, and UNION
  // drops repeated pairs.
  cases.push_back(Case{"list_vfolders", Kind::command,
                       [visible](db::Connection& c) -> Result<std::vector<CompiledQuery>> {
                         return std::vector<CompiledQuery>{
                             {fmt::format("WITH RECURSIVE anc(desc_id, anc_id) AS (SELECT id, id FROM vfolders UNION "
                                          "SELECT a.desc_id, v.parent_id FROM anc a JOIN vfolders v ON v.id=a.anc_id "
                                          "JOIN vfolders p ON p.id=v.parent_id AND p.show_subfolder_content=1 WHERE "
                                          "v.parent_id IS NOT NULL) SELECT anc.anc_id, COUNT(DISTINCT vi.item_id) FROM "
                                          "anc JOIN vfolder_items vi ON vi.vfolder_id=anc.desc_id JOIN items i ON "
                                          "i.id=vi.item_id AND i.missing=0 AND i.trashed_at_ms IS NULL AND "
                                          "i.companion_of IS NULL{} GROUP BY anc.anc_id",
                                          TRY(visible(c))),
                              {}}};
                       },
                       [&lib, index]() -> Result<std::size_t> { return TRY(load_vfolder_tree(lib, index)).size(); }});
  cases.push_back(Case{"count_items", Kind::command,
                       [visible](db::Connection& c) -> Result<std::vector<CompiledQuery>> {
                         return std::vector<CompiledQuery>{
                             {fmt::format("SELECT COUNT(*) FROM items i WHERE i.missing=0 AND i.trashed_at_ms IS NULL "
                                          "AND i.companion_of IS NULL{}",
                                          TRY(visible(c))),
                              {}}};
                       },
                       [&lib, index]() -> Result<std::size_t> {
                         // A default ItemQuery stands for the unfiltered view here. Without an
                         // index, or if it declines, count_visible_items answers from SQL.
                         if (index)
                           if (auto n = index->count(ItemQuery{})) return static_cast<std::size_t>(TRY(std::move(*n)));
                         return static_cast<std::size_t>(TRY(count_visible_items(lib, std::nullopt)));
                       }});
  // An offset at 60% of the item rows: 100,000 items give 60,000. The multiplication comes first,
  // as 6 / 10 alone would be 0 in integers.
  const std::int64_t deep = p.items * 6 / 10;
  cases.push_back(Case{fmt::format("list_items by name at {}", deep), Kind::command,
                       [deep, limit](db::Connection&) -> Result<std::vector<CompiledQuery>> {
                         // The values are bound by position: no folder, then the limit, then the
                         // offset. The empty SqlValue is the counterpart of the nullopt that our
                         // own call passes as its folder.
                         return std::vector<CompiledQuery>{{item_page_sql(SortField::name, true),
                                                            {db::SqlValue{}, db::SqlValue{limit}, db::SqlValue{deep}}}};
                       },
                       [&lib, index, deep, limit]() -> Result<std::size_t> {
                         if (index)
                           if (auto rows = indexed_list_page(*index, std::nullopt, SortField::name, true, deep, limit))
                             return TRY(std::move(*rows)).size();
                         return TRY(list_item_rows_page(lib, std::nullopt, SortField::name, true, deep, limit)).size();
                       }});
  {
    // The shell side is compiled from a query over the whole library by name, ascending, because
    // search_item_rows below is given only the word and the limit.
    ItemQuery q = scoped(Scope::All{}, SortField::name, true);
    q.filter.search = o.common;
    const std::string common = o.common;
    cases.push_back(Case{fmt::format("search_items \"{}\"", common), Kind::command,
                         [&lib, q, limit](db::Connection& c) -> Result<std::vector<CompiledQuery>> {
                           return std::vector<CompiledQuery>{
                               TRY(compile_item_rows_query(c, q, lib.now_ms(), 0, limit))};
                         },
                         [&lib, index, common, limit]() -> Result<std::size_t> {
                           return TRY(search_item_rows(index, lib, common, limit)).size();
                         }});
  }

  // The largest folder is copied into a local so that the closures do not refer to p. This case
  // has no index path, and its rows column shows the items in the tree.
  const std::int64_t largest = p.largest_folder;
  cases.push_back(Case{"dir_tree largest folder", Kind::tree,
                       [largest](db::Connection& c) { return dir_tree_statements(c, largest); },
                       [&lib, largest]() -> Result<std::size_t> {
                         return static_cast<std::size_t>(TRY(build_dir_tree(lib, largest)).item_count);
                       }});
  return cases;
}

// Decides what enters the closing ratio. The kinds left out are still timed and still show a ratio
// of their own in the table.
bool in_ratio(Kind k) { return k != Kind::tree && k != Kind::rules && k != Kind::command; }

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--limit" && i + 1 < argc)
      o.limit = std::atoll(argv[++i]);
    else if (a == "--repeat" && i + 1 < argc)
      o.repeat = std::atoi(argv[++i]);
    else if (a == "--only" && i + 1 < argc)
      o.only = argv[++i];
    else if (a == "--common" && i + 1 < argc)
      o.common = argv[++i];
    else if (a == "--search" && i + 1 < argc)
      o.search = argv[++i];
    else if (a == "--dump")
      o.dump = true;
    else if (a == "--sql")
      o.sql_only = true;
    else if (a == "--sqlite3" && i + 1 < argc)
      o.shell = argv[++i];
    else if (a.starts_with("-") || !o.path.empty())
      o.repeat = 0;  // an unknown option or a second path: the usage below
    else
      o.path = a;
  }
  // Wrong usage exits with 2 and a failure while running exits with 1, so a calling script can
  // tell them apart.
  if (o.path.empty() || o.repeat < 1) {
    std::fprintf(stderr,
                 "usage: bench-query PATH [--limit N] [--repeat N] [--sqlite3 PATH] [--dump] [--only TEXT] "
                 "[--search TEXT] [--sql]\n");
    return 2;
  }
  // Opening a path that is not there would make an empty library of it.
  if (std::error_code ec; !std::filesystem::is_regular_file(o.path, ec)) {
    std::fprintf(stderr, "bench-query: no library at %s\n", o.path.c_str());
    return 1;
  }
  auto opened = open_library(o.path);
  if (!opened) {
    std::fprintf(stderr, "bench-query: %s\n", opened.error().display().c_str());
    return 1;
  }
  // The reference points into opened, which has to live until the cases are done.
  LibraryDb& lib = **opened;
  // Done before the cases are made, as make_cases needs the folder's id.
  auto smart_id = bench_smart_folder(lib);
  auto picks = pick(lib);
  if (!smart_id || !picks) {
    std::fprintf(stderr, "bench-query: %s\n", (!smart_id ? smart_id.error() : picks.error()).display().c_str());
    return 1;
  }
  // The index is built as the application builds it after opening; --sql
  // leaves it out and times the SQL paths alone.
  std::unique_ptr<ItemIndex> index;
  if (!o.sql_only) {
    // Opening the index and building it are separate steps, and the clock covers only the build.
    // If opening fails, built takes over that error, so one check handles both and the move out of
    // made below is reached only with a valid index.
    auto made = ItemIndex::open(*opened);
    const auto t0 = std::chrono::steady_clock::now();
    Status built = made ? (*made)->build() : Status(fail(made.error()));
    if (!built) {
      std::fprintf(stderr, "bench-query: item index: %s\n", built.error().display().c_str());
      return 1;
    }
    index = std::move(*made);
    const auto stats = index->stats();
    std::printf("item index: %zu rows, %.1f MB, built in %.0f ms\n", stats.rows,
                static_cast<double>(stats.memory_bytes) / 1e6,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  // The cases keep the raw pointer from index.get() and a reference to lib; both are declared
  // earlier in main and so are destroyed after the cases.
  const std::vector<Case> cases = make_cases(lib, index.get(), o, *picks, *smart_id);

  std::printf(
      "%s, first pages of %lld, median of %d rounds of %d runs (ms; ours: process CPU and wall; raw here: our "
      "connection stepping the SQL; the shell's CPU)\n",
      o.path.c_str(), static_cast<long long>(o.limit), kRounds, o.repeat);
  std::printf("%-44s %8s %9s %9s %9s %9s %7s\n", "case", "rows", "ours cpu", "ours wall", "raw here", "sqlite3",
              "ratio");
  double worst_ratio = 0, worst_page_ms = 0, worst_page_cpu_ms = 0;
  std::string worst_case;
  for (const auto& c : cases) {
    if (!o.only.empty() && c.name.find(o.only) == std::string::npos) continue;
    // Compiled once, before the rounds, so the cost of compiling is not in the raw or shell times.
    // Our own call does its full work on each run.
    auto compiled = lib.read([&](db::Connection& conn) { return c.compile(conn); });
    if (!compiled) {
      std::fprintf(stderr, "bench-query: %s: %s\n", c.name.c_str(), compiled.error().display().c_str());
      return 1;
    }
    // In this mode nothing is timed: the script is printed and the loop goes on to the next case.
    if (o.dump) {
      std::printf("-- %s\n", c.name.c_str());
      for (const auto& q : *compiled) std::printf("%s;\n", shell_script(q).c_str());
      continue;
    }
    // Rounds of ours then the shell's, so that load from elsewhere on the
    // machine falls on both sides alike.
    std::vector<double> cpu, wall, theirs, here;
    std::size_t rows = 0;
    for (int round = 0; round < kRounds; ++round) {
      // The same statements stepped on our own read connection, rows not mapped.
      for (int r = 0; r < o.repeat + 1; ++r) {
        // The thread's own CPU clock is enough here, as the SQL is stepped on the calling thread.
        // Our full call further down is measured with the process clock instead.
        const double t0 = thread_cpu_seconds();
        auto n = lib.read([&](db::Connection& conn) -> Result<std::size_t> {
          std::size_t k = 0;
          for (const auto& q : *compiled) {
            // The statement comes from a cache, so preparing it falls mostly on the first run,
            // which is not recorded.
            auto st = TRY(conn.prepare_cached(q.sql));
            std::vector<db::Param> ps(q.params.begin(), q.params.end());
            TRY_VOID(st.bind(ps));
            while (TRY(st.step())) ++k;
            // SQLite refuses new bindings on a statement that has been stepped until it is reset,
            // and this cached one is bound again on the next run.
            st.reset();
          }
          return k;
        });
        const double t1 = thread_cpu_seconds();
        if (!n) {
          std::fprintf(stderr, "bench-query: %s: %s\n", c.name.c_str(), n.error().display().c_str());
          return 1;
        }
        // Run 0 is a warm-up and is dropped. That is why the loop goes to repeat + 1: 7 repeats
        // make 8 runs and 7 samples.
        if (r) here.push_back(t1 - t0);
      }
      for (int r = 0; r < o.repeat + 1; ++r) {
        // The wall clock is read outside the CPU clock on both ends, so the wall time spans the
        // whole CPU interval.
        const auto w0 = std::chrono::steady_clock::now();
        const double t0 = process_cpu_seconds();
        auto n = c.run();
        const double t1 = process_cpu_seconds();
        const auto w1 = std::chrono::steady_clock::now();
        if (!n) {
          std::fprintf(stderr, "bench-query: %s: %s\n", c.name.c_str(), n.error().display().c_str());
          return 1;
        }
        rows = *n;
        if (r) {
          cpu.push_back(t1 - t0);
          wall.push_back(std::chrono::duration<double>(w1 - w0).count());
        }
      }
      // The shell opens the same library file and gets the same statements and values, once in
      // each round after our runs.
      auto t = shell_times(o.shell, o.path, *compiled, o.repeat);
      theirs.insert(theirs.end(), t.begin(), t.end());
    }
    const double a = median(cpu) * 1000, aw = median(wall) * 1000, b = median(theirs) * 1000, h = median(here) * 1000;
    // Below 0.05 ms the shell's time is too short to divide by. The row then shows "-" and does
    // not count towards the worst ratio. For example, 0.9 ms of ours against 0.6 ms gives 1.50,
    // while against 0.03 ms no ratio is given.
    const bool measurable = b >= 0.05;
    const double ratio = measurable ? a / b : 0;
    if (measurable && in_ratio(c.kind) && ratio > worst_ratio) {
      worst_ratio = ratio;
      worst_case = c.name;
    }
    // Smart-folder pages count here although they are left out of the ratio. The two maxima are
    // kept apart, so the slowest CPU time and the slowest wall time can come from different cases.
    if (c.kind == Kind::page || c.kind == Kind::search || c.kind == Kind::rules) {
      worst_page_ms = std::max(worst_page_ms, aw);
      worst_page_cpu_ms = std::max(worst_page_cpu_ms, a);
    }
    // The string made by fmt::format lives until the end of the full expression, so its c_str() is
    // still valid while printf reads it.
    std::printf("%-44s %8zu %9.3f %9.3f %9.3f %9.3f %7s\n", c.name.c_str(), rows, a, aw, h, b,
                measurable ? fmt::format("{:.2f}", ratio).c_str() : "-");
    // Shows a row as soon as its case is done, also when the output goes to a pipe or a file.
    std::fflush(stdout);
  }
  // A dump has no timings, so the summary lines are skipped.
  if (o.dump) return 0;
  std::printf("slowest first page: %.3f ms CPU, %.3f ms wall; worst ratio in: %s\n", worst_page_cpu_ms, worst_page_ms,
              worst_case.c_str());
  // Stays 0.00 when no case in the ratio was measurable, for instance when --only leaves just
  // command cases.
  std::printf("ratio: %.2f\n", worst_ratio);
  return 0;
}
