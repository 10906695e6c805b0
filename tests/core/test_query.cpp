/*
 * Checks item queries at two levels: the SQL they turn into, and the items that SQL selects. The
 * first tests build an ItemQuery, pass it to filter_to_sql or sort_to_sql and compare conditions,
 * bound values and order text literally, so a change in wording or order fails them. The later
 * tests fill a small library with rows chosen to fall on either side of each condition and run
 * queries against it. There, rows, id list and count are compared with each other as well as with
 * the expected ids.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/database/folder_locks.hpp"
#include "core/query/query.hpp"
#include "core/text/text_fold.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/temp_dir.hpp"

using namespace marlun;

namespace {

db::SqlValue T(std::string s) { return db::SqlValue{std::move(s)}; }
db::SqlValue I(std::int64_t v) { return db::SqlValue{v}; }

// These conditions open an ordinary query, in this order, and hide missing files, companions and
// trashed items. For the trash scope the third one is reversed.
const std::vector<std::string> kBase = {"i.missing=0", "i.companion_of IS NULL", "i.trashed_at_ms IS NULL"};

// The argument is the number of starting folders, hence the number of placeholders in the text.
std::string subtree(std::size_t n) { return vfolder_subtree_sql(n); }

// Builds a query with the given scope and a default filter, so that any extra condition comes from
// the scope alone.
template <class S>
ItemQuery scoped(S s) {
  ItemQuery q;
  q.scope.value = std::move(s);
  return q;
}
// The counterpart of scoped: the scope stays at its default and the callback edits the filter in
// place.
template <class F>
ItemQuery filtered(F&& set) {
  ItemQuery q;
  set(q.filter);
  return q;
}

// ---- (query, expected conditions after the base ones, expected values) ----

struct CondCase {
  const char* what;
  ItemQuery query;
  // Conditions expected after the base ones. Their order counts, because the values are bound by
  // position.
  std::vector<std::string> extra;
  // One value per placeholder, in the order the placeholders appear in the conditions.
  std::vector<db::SqlValue> params;
};

std::vector<CondCase> condition_cases() {
  // Looks up one tag by name. The tag scope uses it once, while a filter asking for every tag
  // repeats it per tag, so the conditions narrow each other.
  const std::string tag_eq =
      "i.id IN (SELECT it.item_id FROM item_tags it WHERE it.tag_id=(SELECT id FROM tags WHERE name=?))";
  const std::string region = std::string(kClientRegionSql), note = std::string(kClientNoteSql);
  return {
      {"all", ItemQuery{}, {}, {}},
      {"uncategorized",
       scoped(Scope::Uncategorized{}),
       {"NOT EXISTS (SELECT 1 FROM vfolder_items vi WHERE vi.item_id=i.id)"},
       {}},
      {"untagged", scoped(Scope::Untagged{}), {"NOT EXISTS (SELECT 1 FROM item_tags it WHERE it.item_id=i.id)"}, {}},
      {"recentlyUsed", scoped(Scope::RecentlyUsed{}), {"i.viewed_at_ms IS NOT NULL"}, {}},
      {"random", scoped(Scope::Random{7}), {}, {}},
      {"folder", scoped(Scope::Folder{4, std::nullopt}), {"i.folder_id=?"}, {I(4)}},
      {"folder sub-path with outer slashes",
       scoped(Scope::Folder{4, "/2024/May/"}),
       {"i.folder_id=?", "substr(i.rel_path,1,?)=?"},
       {I(4), I(9), T("2024/May/")}},
      {"folder sub-path counts characters",
       scoped(Scope::Folder{4, "Ảnh"}),
       {"i.folder_id=?", "substr(i.rel_path,1,?)=?"},
       {I(4), I(4), T("Ảnh/")}},
      {"folder sub-path of slashes only", scoped(Scope::Folder{4, "///"}), {"i.folder_id=?"}, {I(4)}},
      {"backslash is a name character",
       scoped(Scope::Folder{4, "a\\b"}),
       {"i.folder_id=?", "substr(i.rel_path,1,?)=?"},
       {I(4), I(4), T("a\\b/")}},
      {"vFolder",
       scoped(Scope::VFolder{9}),
       {"i.id IN (SELECT item_id FROM vfolder_items WHERE vfolder_id IN (" + subtree(1) + "))"},
       {I(9)}},
      {"tag trimmed", scoped(Scope::Tag{"  Beach \t"}), {tag_eq}, {T("Beach")}},
      {"smart folder without compiled rules", scoped(Scope::SmartFolder{3}), {"0"}, {}},
      {"search without fields",
       filtered([](ItemFilter& f) { f.search = "Đà Lạt"; }),
       {"i.id IN (SELECT rowid FROM items_fts WHERE items_fts MATCH ?)"},
       {T(R"("da"* "lat"*)")}},
      {"search in name",
       filtered([](ItemFilter& f) {
         // The text is folded to "da lat" and split, and each word becomes a quoted prefix term.
         // The field "name" stands for two index columns, the name and the title.
         f.search = "Đà Lạt";
         f.search_fields = {"name"};
       }),
       {"i.id IN (SELECT rowid FROM items_fts WHERE items_fts MATCH ?)"},
       {T(R"({name_folded title_folded} : ("da"* "lat"*))")}},
      {"search fields trimmed, ASCII-folded, deduplicated",
       filtered([](ItemFilter& f) {
         f.search = "x";
         // "comments" and "Comment" lead to the same column, the second " NAME "-like entry adds
         // nothing, and bogus is dropped. The columns keep the order of first appearance.
         f.search_fields = {" NAME ", "comments", "Comment", "url", "bogus", "name", "tags", "note"};
       }),
       {"i.id IN (SELECT rowid FROM items_fts WHERE items_fts MATCH ?)"},
       {T(R"({name_folded title_folded comments_folded url_folded tags_folded note_folded} : ("x"*))")}},
      {"search fields all unknown",
       filtered([](ItemFilter& f) {
         // With no known field left, the search runs over the whole index, as if no fields had
         // been given, instead of finding nothing.
         f.search = "x";
         f.search_fields = {"bogus"};
       }),
       {"i.id IN (SELECT rowid FROM items_fts WHERE items_fts MATCH ?)"},
       {T(R"("x"*)")}},
      {"search without letters", filtered([](ItemFilter& f) { f.search = " -!? "; }), {}, {}},
      {"quotes cannot leave their term",
       filtered([](ItemFilter& f) { f.search = R"(a" OR "b)"; }),
       {"i.id IN (SELECT rowid FROM items_fts WHERE items_fts MATCH ?)"},
       {T(R"("a"* "or"* "b"*)")}},
      {"ratings",
       filtered([](ItemFilter& f) {
         f.ratings = {4, 5};
         f.exclude_ratings = {0};
       }),
       {"i.rating IN (?,?)", "i.rating NOT IN (?)"},
       {I(4), I(5), I(0)}},
      {"labels trimmed, blanks dropped",
       filtered([](ItemFilter& f) {
         f.labels = {" red", " "};
         // A NULL label makes NOT IN yield NULL, which WHERE treats as false. Without the IS NULL
         // branch, excluding blue would also drop the unlabelled items.
         f.exclude_labels = {"blue"};
       }),
       {"i.label IN (?)", "(i.label IS NULL OR i.label NOT IN (?))"},
       {T("red"), T("blue")}},
      {"every tag",
       filtered([](ItemFilter& f) {
         f.tags = {"a", " ", "b "};
       }),
       {tag_eq, tag_eq},
       {T("a"), T("b")}},
      {"any tag",
       filtered([](ItemFilter& f) {
         f.tags = {"a"};
         // Any-tag mode folds the list into a single IN, so one matching tag is enough. The
         // excluded tags are always matched that way: having either c or d rules an item out.
         f.tags_any = true;
         f.exclude_tags = {"c", "d"};
       }),
       {"i.id IN (SELECT it.item_id FROM item_tags it WHERE it.tag_id IN (SELECT id FROM tags WHERE name IN (?)))",
        "i.id NOT IN (SELECT it.item_id FROM item_tags it WHERE it.tag_id IN (SELECT id FROM tags WHERE name IN "
        "(?,?)))"},
       {T("a"), T("c"), T("d")}},
      {"blank tags only",
       filtered([](ItemFilter& f) {
         // Nothing is left after trimming, so no condition is added. An empty IN list would have
         // matched no item at all.
         f.tags = {" ", ""};
       }),
       {},
       {}},
      {"extensions normalised",
       filtered([](ItemFilter& f) {
         // Surrounding blanks and leading dots go and letters become lower case. " . " ends up
         // empty and is dropped, which leaves two placeholders for three entries.
         f.exts = {".JPG", "jpeg ", " . "};
         f.exclude_exts = {"..Tif"};
       }),
       {"i.ext IN (?,?)", "i.ext NOT IN (?)"},
       {T("jpg"), T("jpeg"), T("tif")}},
      {"shapes",
       filtered([](ItemFilter& f) {
         f.shapes = {Shape::square, Shape::panoramaV};
         // Missing dimensions make the comparison NULL, and NOT NULL is still NULL. COALESCE turns
         // it into 0, so items without a size survive an exclusion.
         f.exclude_shapes = {Shape::portrait};
       }),
       {"((i.height>0 AND i.width*100 BETWEEN i.height*95 AND i.height*105) OR (i.width>0 AND i.height >= i.width*2))",
        "NOT COALESCE(((i.width>0 AND i.height*100 > i.width*105 AND i.height < i.width*2)), 0)"},
       {}},
      {"virtual folders",
       filtered([](ItemFilter& f) {
         // The two included folders share one subtree query with two starting ids; the excluded
         // one gets its own.
         f.vfolders = {1, 2};
         f.exclude_vfolders = {3};
       }),
       {"i.id IN (SELECT item_id FROM vfolder_items WHERE vfolder_id IN (" + subtree(2) + "))",
        "i.id NOT IN (SELECT item_id FROM vfolder_items WHERE vfolder_id IN (" + subtree(1) + "))"},
       {I(1), I(2), I(3)}},
      {"cameras and lenses",
       filtered([](ItemFilter& f) {
         f.cameras = {"Canon"};
         f.exclude_cameras = {"Nikon"};
         f.lenses = {"50mm"};
         f.exclude_lenses = {"85mm"};
       }),
       {"i.camera IN (?)", "(i.camera IS NULL OR i.camera NOT IN (?))", "i.lens IN (?)",
        "(i.lens IS NULL OR i.lens NOT IN (?))"},
       {T("Canon"), T("Nikon"), T("50mm"), T("85mm")}},
      {"ranges in fixed order",
       filtered([](ItemFilter& f) {
         // The ranges are set here in the reverse of the order in which they appear in the SQL,
         // showing that the output does not depend on assignment. The iso bounds 10 and 9 are
         // inverted and still passed on unchanged.
         f.date_modified = {1, std::nullopt};
         f.date_added = {std::nullopt, 2};
         f.size = {3, 4};
         f.duration_ms = {5, std::nullopt};
         f.height = {6, std::nullopt};
         f.width = {7, std::nullopt};
         f.focal_mm = {8, std::nullopt};
         f.iso = {10, 9};
       }),
       {"i.iso>=?", "i.iso<=?", "i.focal_mm>=?", "i.width>=?", "i.height>=?", "i.duration_ms>=?", "i.size>=?",
        "i.size<=?", "i.added_at_ms<=?", "i.mtime_ms>=?"},
       {I(10), I(9), I(8), I(7), I(6), I(5), I(3), I(4), I(2), I(1)}},
      {"texts",
       filtered([](ItemFilter& f) {
         // The needle is folded like the column, so "ĐÀ" is bound as "da". The isEmpty test below
         // binds nothing, whatever text it carries.
         f.note = TextCond{TextOp::contains, "ĐÀ"};
         f.url = TextCond{TextOp::isEmpty, "ignored"};
         f.comment = TextCond{TextOp::notContains, "Hi"};
       }),
       {"(i.note<>'' AND instr(vfold(i.note),?)>0)", "i.url=''",
        "i.id NOT IN (SELECT item_id FROM comments WHERE instr(vfold(text),?)>0)"},
       {T("da"), T("hi")}},
      {"text operators",
       filtered([](ItemFilter& f) {
         // An item without a note does not contain the text, so the condition lets empty notes
         // through explicitly.
         f.note = TextCond{TextOp::notContains, "x"};
         f.url = TextCond{TextOp::isNotEmpty, ""};
         f.comment = TextCond{TextOp::isEmpty, ""};
       }),
       {"(i.note='' OR instr(vfold(i.note),?)=0)", "i.url<>''",
        "NOT EXISTS (SELECT 1 FROM comments cm WHERE cm.item_id=i.id)"},
       {T("x")}},
      {"client marks in fixed order",
       filtered([](ItemFilter& f) {
         // The unknown mark is ignored, and the region test comes before the note test although
         // notes was listed first.
         f.client_marks = {"notes", "other", "regions"};
       }),
       {"(" + region + " OR " + note + ")"},
       {}},
      {"client notes", filtered([](ItemFilter& f) { f.client_marks = {"notes"}; }), {"(" + note + ")"}, {}},
      {"id lists",
       filtered([](ItemFilter& f) {
         // A list that is present but empty still makes a condition, and "[]" matches no item. An
         // empty not_ids adds none. The ids travel as one JSON text, so the statement has a single
         // placeholder however long the list is.
         f.only_ids = std::vector<std::int64_t>{};
         f.not_ids = {3, 4};
       }),
       {"i.id IN (SELECT value FROM json_each(?))", "i.id NOT IN (SELECT value FROM json_each(?))"},
       {T("[]"), T("[3,4]")}},
      {"empty notIds", filtered([](ItemFilter& f) { f.not_ids = {}; }), {}, {}},
      {"colours before matching",
       filtered([](ItemFilter& f) { f.colors = {ColorCond{}}; }),
       {"(i.palette_json IS NOT NULL OR i.primary_rgb IS NOT NULL)"},
       {}},
  };
}

TEST(QueryConditions, TableOfQueriesAndTheirSql) {
  for (const auto& c : condition_cases()) {
    SCOPED_TRACE(c.what);
    // The default context has no compiled rules and no matched colour ids. That is why the smart
    // folder case expects the condition 0, and the colour case just asks for items that have some
    // colour data.
    const SqlConditions got = filter_to_sql(c.query, QueryContext{});
    std::vector<std::string> want = kBase;
    if (std::holds_alternative<Scope::Trash>(c.query.scope.value)) want[2] = "i.trashed_at_ms IS NOT NULL";
    want.insert(want.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(got.conds, want);
    EXPECT_EQ(got.params, c.params);
  }
}

TEST(QueryConditions, ContextPiecesTakeTheirPlaces) {
  QueryContext locked;
  // The lock condition comes after the companion test and before the trash test, so trashed items
  // in locked folders stay hidden too.
  locked.has_locked_folders = true;
  auto trash = filter_to_sql(scoped(Scope::Trash{}), locked);
  EXPECT_EQ(trash.conds, (std::vector<std::string>{"i.missing=0", "i.companion_of IS NULL",
                                                   std::string(LOCK_EXCLUSION_SQL), "i.trashed_at_ms IS NOT NULL"}));

  QueryContext smart;
  // The rules are put in parentheses, since an OR among them would otherwise bind more loosely
  // than the ANDs joining the conditions.
  smart.smart_rules = SqlFragment{"i.rating>? AND i.ext=?", {I(3), T("jpg")}};
  auto q = scoped(Scope::SmartFolder{1});
  q.filter.ratings = {5};
  q.filter.colors = {ColorCond{}};
  // Once the matching ids are known they replace the test for colour data. Their value comes last,
  // after those of the rules and the rating, as its placeholder does.
  smart.color_ids = "[2,9]";
  auto got = filter_to_sql(q, smart);
  EXPECT_EQ(got.conds, (std::vector<std::string>{"i.missing=0", "i.companion_of IS NULL", "i.trashed_at_ms IS NULL",
                                                 "(i.rating>? AND i.ext=?)", "i.rating IN (?)",
                                                 "i.id IN (SELECT value FROM json_each(?))"}));
  EXPECT_EQ(got.params, (std::vector<db::SqlValue>{I(3), T("jpg"), I(5), T("[2,9]")}));
}

// Skipping rating removes two conditions, the included and the excluded ratings, whereas lens
// removes none because the filter sets no lens. Counting conditions is enough here; the last check
// looks at the values.
TEST(QueryConditions, SkippedFacetDropsOnlyItsOwnKeys) {
  ItemQuery q;
  q.filter.ratings = {4};
  q.filter.exclude_ratings = {1};
  q.filter.labels = {"red"};
  q.filter.exts = {"jpg"};
  q.filter.client_marks = {"regions"};
  const auto all = filter_to_sql(q, QueryContext{});
  struct Case {
    FacetKind facet;
    std::size_t dropped;
  };
  for (auto [facet, dropped] : {Case{FacetKind::rating, 2}, Case{FacetKind::label, 1}, Case{FacetKind::ext, 1},
                                Case{FacetKind::clientMark, 1}, Case{FacetKind::lens, 0}}) {
    SCOPED_TRACE(static_cast<int>(facet));
    QueryContext ctx;
    ctx.skip_facet = facet;
    EXPECT_EQ(filter_to_sql(q, ctx).conds.size(), all.conds.size() - dropped);
  }
  QueryContext no_rating;
  no_rating.skip_facet = FacetKind::rating;
  // The values of a skipped condition must go with it. A leftover 4 or 1 would shift the rest onto
  // the wrong placeholders.
  EXPECT_EQ(filter_to_sql(q, no_rating).params, (std::vector<db::SqlValue>{T("red"), T("jpg")}));
}

TEST(QueryConditions, SmallHelpers) {
  EXPECT_EQ(sql_placeholders(0), "");
  EXPECT_EQ(sql_placeholders(3), "?,?,?");
  EXPECT_EQ(id_list_json({}), "[]");
  EXPECT_EQ(id_list_json({3, -1, 17}), "[3,-1,17]");
  // The no-break space counts as blank and is trimmed away like an ordinary one.
  EXPECT_EQ(trimmed_nonempty({" a ", "", "\u00a0", "b"}), (std::vector<std::string>{"a", "b"}));
  // Starts from the given folders and steps down to a child only where the parent shows its
  // sub-folder content. UNION drops ids already found, so the recursion ends even if folders
  // overlap or form a loop.
  EXPECT_EQ(subtree(2),
            "WITH RECURSIVE d(id) AS (SELECT id FROM vfolders WHERE id IN (?,?)\n"
            "       UNION SELECT v.id FROM vfolders v JOIN d ON v.parent_id=d.id\n"
            "       JOIN vfolders p ON p.id=d.id AND p.show_subfolder_content=1)\n"
            "     SELECT id FROM d");
}

// ---- Sort orders ----

TEST(QuerySort, PlainAndWrappedExpressions) {
  // Adding 0 or an empty text leaves the sort value the same but hides the bare column from
  // SQLite, which then cannot use a plain index on it for the order. Fields such as dateCreated
  // are computed already and read the same in both forms.
  struct Case {
    SortField field;
    const char* plain;
    const char* wrapped;
  };
  const Case cases[] = {
      {SortField::name, "i.name COLLATE NOCASE", "(i.name || '') COLLATE NOCASE"},
      {SortField::dateAdded, "i.added_at_ms", "(i.added_at_ms + 0)"},
      {SortField::dateModified, "i.mtime_ms", "(i.mtime_ms + 0)"},
      {SortField::dateCreated, "COALESCE(i.created_ms, i.mtime_ms)", "COALESCE(i.created_ms, i.mtime_ms)"},
      {SortField::size, "i.size", "(i.size + 0)"},
      {SortField::rating, "i.rating", "(i.rating + 0)"},
      {SortField::extension, "i.ext", "(i.ext || '')"},
      {SortField::dimensions, "(COALESCE(i.width,0) * COALESCE(i.height,0))",
       "(COALESCE(i.width,0) * COALESCE(i.height,0))"},
      {SortField::title, "COALESCE(NULLIF(i.title,''), i.name) COLLATE NOCASE",
       "(COALESCE(NULLIF(i.title,''), i.name) || '') COLLATE NOCASE"},
      {SortField::duration, "COALESCE(i.duration_ms,0)", "COALESCE(i.duration_ms,0)"},
  };
  // These queries keep the bare expression. An empty search text and an empty id list do not count
  // as narrowing filters here.
  std::vector<ItemQuery> plain = {ItemQuery{}, scoped(Scope::Trash{}), scoped(Scope::Folder{1, std::nullopt}),
                                  filtered([](ItemFilter& f) {
                                    f.search = "";
                                    f.only_ids = std::vector<std::int64_t>{};
                                  })};
  // Being set is what counts, not producing a condition: tags_any without any tags is enough to
  // wrap the expression.
  std::vector<ItemQuery> wrapped = {
      scoped(Scope::Folder{1, ""}), scoped(Scope::Tag{"x"}), filtered([](ItemFilter& f) { f.tags_any = true; }),
      filtered([](ItemFilter& f) { f.size.min = 1; }), filtered([](ItemFilter& f) { f.note = TextCond{}; })};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    for (auto q : plain) {
      q.sort = c.field;
      q.asc = true;
      EXPECT_EQ(sort_to_sql(q), fmt::format("{} ASC, i.id ASC", c.plain));
    }
    // The loop copies each query, so the sort field does not leak into the next case. asc is left
    // unset, which shows that descending is the default and that the id follows the same
    // direction.
    for (auto q : wrapped) {
      q.sort = c.field;
      EXPECT_EQ(sort_to_sql(q), fmt::format("{} DESC, i.id DESC", c.wrapped));
    }
  }
  // This scope orders by viewing time and ignores the requested field.
  auto recent = scoped(Scope::RecentlyUsed{});
  recent.sort = SortField::dateAdded;
  EXPECT_EQ(sort_to_sql(recent), "(i.viewed_at_ms + 0) DESC, i.id DESC");
}

TEST(QuerySort, RandomOrderKeys) {
  EXPECT_EQ(random_order_key(0), 0u);
  // 4294967295 is 2 * 2147483647 + 1, so both seeds leave the remainder 1 and share a key. That
  // key is 2246822519 - 2147483647 = 99338872.
  EXPECT_EQ(random_order_key(1), random_order_key(4294967295u));
  EXPECT_EQ(random_order_key(1), 2246822519ull % 2147483647ull);
  // The inner hash stays below 2147483647, so multiplying two of them still fits SQLite's signed
  // 64-bit integers.
  auto h = [](std::uint64_t k) { return fmt::format("((i.id * 2654435761 + {}) % 2147483647)", k); };
  ItemQuery all;
  all.sort = SortField::random;
  all.asc = true;
  EXPECT_EQ(sort_to_sql(all), fmt::format("(({} * {}) % 2147483647) ASC, i.id ASC", h(0), h(0)));
  // The random scope overrides the sort by name, and its seed gives the key. Sorting by random in
  // another scope uses key 0, as the check above shows.
  auto seeded = scoped(Scope::Random{1});
  seeded.sort = SortField::name;
  const auto k = random_order_key(1);
  EXPECT_EQ(sort_to_sql(seeded), fmt::format("(({} * {}) % 2147483647) DESC, i.id DESC", h(k), h(k)));
}

// ---- A small library and the items each query selects ----

struct QueryLib : marlun::testing::TestLibrary {
  // Ordinary queries see items 1, 2, 3, 4 and 8: 5 is trashed, 6 is missing and 7 is a companion
  // of 3. Item 4 has no dimensions and an unreadable primary colour. Folder V1 shows the content
  // of its child V2, while V3 hides that of V4. Many expected lists below depend on these rows, so
  // a change here reaches far.
  QueryLib() {
    sql(R"SQL(
INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p','p',0),(2,'/q','q',0);
INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,width,height,rating,label,camera,lens,
                  note,url,missing,trashed_at_ms,companion_of,viewed_at_ms,palette_json,primary_rgb,duration_ms) VALUES
 (1,1,'2024/May/a.jpg','a.jpg','jpg',100,10,1000,100,100,5,'red','Canon',NULL,'Đà Lạt trip','',0,NULL,NULL,NULL,NULL,'[255,0,0]',NULL),
 (2,1,'2024/b.JPG','b.JPG','jpg',200,20,2000,200,100,4,'blue','Nikon','50mm','','',0,NULL,NULL,NULL,'[{"rgb":[250,5,5],"ratio":0.5}]',NULL,NULL),
 (3,1,'2024/May/c.cr3','c.cr3','cr3',300,30,3000,100,150,0,NULL,NULL,NULL,'','',0,NULL,NULL,5,NULL,NULL,NULL),
 (4,1,'Ảnh/d.png','d.png','png',400,40,4000,NULL,NULL,3,NULL,NULL,NULL,'','',0,NULL,NULL,NULL,'[{"rgb":[0,0,255],"ratio":0.3}]','oops',NULL),
 (5,2,'e.jpg','e.jpg','jpg',500,50,5000,10,10,0,NULL,NULL,NULL,'','',0,77,NULL,NULL,NULL,NULL,NULL),
 (6,2,'f.jpg','f.jpg','jpg',600,60,6000,10,10,0,NULL,NULL,NULL,'','',1,NULL,NULL,NULL,NULL,NULL,NULL),
 (7,1,'2024/May/c.jpg','c.jpg','jpg',700,70,7000,10,10,0,NULL,NULL,NULL,'','',0,NULL,3,NULL,NULL,NULL,NULL),
 (8,2,'h.mp4','h.mp4','mp4',800,80,8000,100,300,0,NULL,NULL,NULL,'','http://x',0,NULL,NULL,NULL,NULL,NULL,5000);
INSERT INTO tags(id,name) VALUES(1,'Beach'),(2,'Sunset');
INSERT INTO item_tags(item_id,tag_id) VALUES(1,1),(2,1),(2,2);
INSERT INTO vfolders(id,parent_id,name,created_ms,show_subfolder_content) VALUES
 (1,NULL,'V1',0,1),(2,1,'V2',0,1),(3,NULL,'V3',0,0),(4,3,'V4',0,1);
INSERT INTO vfolder_items(vfolder_id,item_id) VALUES(1,1),(2,4),(4,8);
INSERT INTO comments(item_id,text,x,created_ms,source) VALUES(2,'crop here',0.5,0,'proof'),(8,'nice',NULL,0,'proof'),
 (1,'Hello World',NULL,0,'local');
)SQL");
    // Fills the search index with the item id as rowid, which the search condition selects. Title,
    // tags and comments stay blank, so in these tests a search can match names, notes and urls
    // only.
    for (int id = 1; id <= 8; ++id) {
      auto r = db->write([&](db::Connection& c) -> Status {
        TRY(c.execute(
            "INSERT INTO items_fts(rowid,name_folded,title_folded,note_folded,tags_folded,url_folded,comments_folded) "
            "SELECT id, vfold(name), '', vfold(note), '', vfold(url), '' FROM items WHERE id=?",
            id));
        return {};
      });
      EXPECT_TRUE(r) << r.error().display();
    }
  }

  // Runs a query as rows, as an id list and as a count, and requires the three to agree before
  // returning the ids. Sorting by name makes the result predictable: the visible items, a.jpg to
  // h.mp4, come out in ascending id order.
  std::vector<std::int64_t> ids(ItemQuery q) {
    q.sort = SortField::name;
    q.asc = true;
    auto rows = query_item_rows(*db, q, 0, 100);
    EXPECT_TRUE(rows) << rows.error().display();
    // The check above does not stop the test, so this return keeps a failed result from being
    // dereferenced.
    if (!rows) return {};
    auto listed = query_item_ids(*db, q);
    EXPECT_TRUE(listed);
    auto ids = marlun::testing::ids_of(*rows);
    if (listed) {
      EXPECT_EQ(*listed, ids);
    }
    auto count = count_query_items(*db, q);
    EXPECT_TRUE(count);
    if (count) {
      EXPECT_EQ(*count, static_cast<std::int64_t>(ids.size()));
    }
    return ids;
  }
};

using Ids = std::vector<std::int64_t>;

struct IdCase {
  const char* what;
  ItemQuery query;
  Ids want;
};

// Fixes the other two settings of a colour condition, so that the colour cases differ in their RGB
// values alone.
ColorCond colour(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return ColorCond{{r, g, b}, 20, 0.0f}; }

std::vector<IdCase> id_cases() {
  return {
      {"all", ItemQuery{}, {1, 2, 3, 4, 8}},
      {"trash", scoped(Scope::Trash{}), {5}},
      {"folder", scoped(Scope::Folder{1, std::nullopt}), {1, 2, 3, 4}},
      {"sub-folder", scoped(Scope::Folder{1, "2024/May"}), {1, 3}},
      {"sub-folder with its sub-folders", scoped(Scope::Folder{1, "/2024/"}), {1, 2, 3}},
      {"sub-folder with non-ASCII name", scoped(Scope::Folder{1, "Ảnh"}), {4}},
      {"sub-folder prefix is a whole name", scoped(Scope::Folder{1, "202"}), {}},
      {"uncategorized", scoped(Scope::Uncategorized{}), {2, 3}},
      {"untagged", scoped(Scope::Untagged{}), {3, 4, 8}},
      {"recently used", scoped(Scope::RecentlyUsed{}), {3}},
      {"virtual folder with shown sub-folder", scoped(Scope::VFolder{1}), {1, 4}},
      {"virtual folder hiding its sub-folders", scoped(Scope::VFolder{3}), {}},
      {"tag without regard to case", scoped(Scope::Tag{" beach "}), {1, 2}},
      {"extensions", filtered([](ItemFilter& f) { f.exts = {".JPG"}; }), {1, 2}},
      {"ratings",
       filtered([](ItemFilter& f) {
         f.ratings = {4, 5};
       }),
       {1, 2}},
      {"excluded ratings", filtered([](ItemFilter& f) { f.exclude_ratings = {0}; }), {1, 2, 4}},
      {"labels", filtered([](ItemFilter& f) { f.labels = {"red"}; }), {1}},
      {"excluded labels keep unlabelled", filtered([](ItemFilter& f) { f.exclude_labels = {"red"}; }), {2, 3, 4, 8}},
      {"every tag",
       filtered([](ItemFilter& f) {
         // Item 2 has both tags and item 1 only Beach, so this gives {2}; the same list with
         // tags_any gives {1, 2}.
         f.tags = {"Beach", "Sunset"};
       }),
       {2}},
      {"any tag",
       filtered([](ItemFilter& f) {
         f.tags = {"Beach", "Sunset"};
         f.tags_any = true;
       }),
       {1, 2}},
      {"excluded tags", filtered([](ItemFilter& f) { f.exclude_tags = {"sunset"}; }), {1, 3, 4, 8}},
      {"shapes",
       filtered([](ItemFilter& f) {
         // Item 1 is 100 by 100 and item 2 is 200 by 100, exactly twice as wide as high, so the
         // panorama limit is inclusive.
         f.shapes = {Shape::square, Shape::panoramaH};
       }),
       {1, 2}},
      {"excluded shape keeps items without size",
       filtered([](ItemFilter& f) { f.exclude_shapes = {Shape::square}; }),
       {2, 3, 4, 8}},
      {"virtual folders", filtered([](ItemFilter& f) { f.vfolders = {1}; }), {1, 4}},
      {"excluded virtual folders", filtered([](ItemFilter& f) { f.exclude_vfolders = {1}; }), {2, 3, 8}},
      {"cameras", filtered([](ItemFilter& f) { f.cameras = {"Canon"}; }), {1}},
      {"excluded cameras keep unknown", filtered([](ItemFilter& f) { f.exclude_cameras = {"Canon"}; }), {2, 3, 4, 8}},
      {"lenses", filtered([](ItemFilter& f) { f.lenses = {"50mm"}; }), {2}},
      {"size range",
       filtered([](ItemFilter& f) {
         // Both ends belong to the range: the items of size 200 and 400 are found.
         f.size = {200, 400};
       }),
       {2, 3, 4}},
      {"inverted range",
       filtered([](ItemFilter& f) {
         // The bounds are not swapped; no size is at least 400 and at most 200.
         f.size = {400, 200};
       }),
       {}},
      {"duration",
       filtered([](ItemFilter& f) {
         f.duration_ms = {1, std::nullopt};
       }),
       {8}},
      {"search everywhere", filtered([](ItemFilter& f) { f.search = "da lat"; }), {1}},
      {"search in names only",
       filtered([](ItemFilter& f) {
         // The words occur in the note of item 1 and in no name, so limiting the same search to
         // names empties the result.
         f.search = "da lat";
         f.search_fields = {"name"};
       }),
       {}},
      {"search by name prefix", filtered([](ItemFilter& f) { f.search = "B"; }), {2}},
      {"note contains, folded",
       filtered([](ItemFilter& f) {
         f.note = TextCond{TextOp::contains, "ĐÀ"};
       }),
       {1}},
      {"note contains nothing",
       filtered([](ItemFilter& f) {
         // An empty needle is found in any text, but the condition also demands a note that is not
         // empty, which leaves item 1.
         f.note = TextCond{TextOp::contains, ""};
       }),
       {1}},
      {"note does not contain",
       filtered([](ItemFilter& f) {
         f.note = TextCond{TextOp::notContains, "da"};
       }),
       {2, 3, 4, 8}},
      {"url set",
       filtered([](ItemFilter& f) {
         f.url = TextCond{TextOp::isNotEmpty, ""};
       }),
       {8}},
      {"comment contains",
       filtered([](ItemFilter& f) {
         f.comment = TextCond{TextOp::contains, "hello"};
       }),
       {1}},
      {"client regions", filtered([](ItemFilter& f) { f.client_marks = {"regions"}; }), {2}},
      {"client notes", filtered([](ItemFilter& f) { f.client_marks = {"notes"}; }), {8}},
      {"both client marks",
       filtered([](ItemFilter& f) {
         f.client_marks = {"notes", "regions"};
       }),
       {2, 8}},
      {"only no ids", filtered([](ItemFilter& f) { f.only_ids = Ids{}; }), {}},
      {"only ids",
       filtered([](ItemFilter& f) {
         // Item 5 exists but is trashed and 99 does not exist; neither is an error. The result
         // follows the sort, not the order of the list.
         f.only_ids = Ids{3, 2, 5, 99};
       }),
       {2, 3}},
      {"not ids",
       filtered([](ItemFilter& f) {
         f.not_ids = {1, 8};
       }),
       {2, 3, 4}},
      {"red by primary or palette", filtered([](ItemFilter& f) { f.colors = {colour(255, 0, 0)}; }), {1, 2}},
      {"blue through the palette behind a broken primary",
       filtered([](ItemFilter& f) { f.colors = {colour(0, 0, 255)}; }),
       {4}},
      {"either colour",
       filtered([](ItemFilter& f) {
         f.colors = {colour(0, 0, 255), colour(255, 0, 0)};
       }),
       {1, 2, 4}},
      {"colour under other conditions",
       filtered([](ItemFilter& f) {
         // Item 1 matches the colour too, but its rating of 5 removes it.
         f.colors = {colour(255, 0, 0)};
         f.ratings = {4};
       }),
       {2}},
      {"no colour matches", filtered([](ItemFilter& f) { f.colors = {colour(0, 255, 0)}; }), {}},
  };
}

TEST(QueryRows, TableOfQueriesAndTheirItems) {
  // One library serves the whole table, because these queries only read.
  QueryLib lib;
  for (const auto& c : id_cases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(lib.ids(c.query), c.want);
  }
}

TEST(QueryRows, ClosedLocksHideItemsOfTheFolderAndItsDescendants) {
  QueryLib lib;
  // Locks V1 in the closed state. Item 1 lies in V1 itself and item 4 in its child V2, so both
  // vanish, even when V1 is the scope.
  lib.sql("INSERT INTO vfolder_locks(vfolder_id,hash,unlocked) VALUES(1,'$argon2id$x',0)");
  EXPECT_EQ(lib.ids(ItemQuery{}), (Ids{2, 3, 8}));
  EXPECT_EQ(lib.ids(scoped(Scope::VFolder{1})), Ids{});
  marlun::testing::open_all_folder_locks(*lib.db);
  EXPECT_EQ(lib.ids(ItemQuery{}), (Ids{1, 2, 3, 4, 8}));
}

TEST(QueryRows, PagingSortingAndTies) {
  QueryLib lib;
  // Equal sort values leave the order to the id, which must keep pages from overlapping or
  // skipping items.
  lib.sql("UPDATE items SET added_at_ms=5");
  ItemQuery q;
  q.sort = SortField::dateAdded;
  q.asc = true;
  auto page = [&](std::int64_t offset, std::int64_t limit) {
    auto rows = query_item_rows(*lib.db, q, offset, limit);
    EXPECT_TRUE(rows);
    return rows ? marlun::testing::ids_of(*rows) : Ids{};
  };
  EXPECT_EQ(page(0, 100), (Ids{1, 2, 3, 4, 8}));
  // A negative offset counts as 0. A negative limit gives an empty page, although SQLite itself
  // would read LIMIT -1 as no limit.
  EXPECT_EQ(page(-4, 2), (Ids{1, 2}));
  EXPECT_EQ(page(2, 2), (Ids{3, 4}));
  EXPECT_EQ(page(0, -1), Ids{});
  EXPECT_EQ(page(9, 10), Ids{});
  q.asc = false;
  EXPECT_EQ(page(0, 100), (Ids{8, 4, 3, 2, 1}));
  auto ids = query_item_ids(*lib.db, q);
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (Ids{8, 4, 3, 2, 1}));
}

TEST(QueryRows, StatementTextAndValues) {
  QueryLib lib;
  ItemQuery q;
  q.scope.value = Scope::Folder{1, "2024"};
  q.filter.ratings = {5};
  q.sort = SortField::size;
  auto compiled =
      lib.db->read([&](db::Connection& c) { return compile_item_rows_query(c, q, lib.db->now_ms(), -3, 50); });
  ASSERT_TRUE(compiled);
  // The inner query picks the ids of one page and the outer one loads the full rows for just
  // those. The order is repeated outside because IN does not preserve it.
  EXPECT_EQ(
      compiled->sql,
      fmt::format("SELECT {} FROM items i JOIN folders f ON f.id=i.folder_id\n             WHERE i.id IN (SELECT "
                  "i.id FROM items i WHERE i.missing=0 AND i.companion_of IS NULL AND i.trashed_at_ms IS NULL AND "
                  "i.folder_id=? AND substr(i.rel_path,1,?)=? AND i.rating IN (?) ORDER BY (i.size + 0) DESC, "
                  "i.id DESC LIMIT ? OFFSET ?) ORDER BY (i.size + 0) DESC, i.id DESC",
                  ITEM_ROW_COLUMNS));
  // "2024" becomes the prefix "2024/", five characters long, hence the first 5. The limit precedes
  // the offset, and the requested offset of -3 is bound as 0.
  EXPECT_EQ(compiled->params, (std::vector<db::SqlValue>{I(1), I(5), T("2024/"), I(5), I(50), I(0)}));
}

TEST(QueryRows, SmartFolderScopes) {
  QueryLib lib;
  lib.sql(R"SQL(INSERT INTO smart_folders(id,name,is_group,rules_json,created_ms) VALUES
    (1,'g',1,NULL,0),(2,'none',0,NULL,0),(3,'blank',0,'  ',0),
    (4,'jpg',0,'{"kind":"rule","field":"ext","op":"is","value":"JPG"}',0),
    (5,'broken',0,'{',0),(6,'bad field',0,'{"kind":"rule","field":"Name","op":"is","value":"x"}',0))SQL");
  // A group selects nothing itself, whereas a smart folder with no rules or blank ones places no
  // limit on the items.
  EXPECT_EQ(lib.ids(scoped(Scope::SmartFolder{1})), Ids{});
  EXPECT_EQ(lib.ids(scoped(Scope::SmartFolder{2})), (Ids{1, 2, 3, 4, 8}));
  EXPECT_EQ(lib.ids(scoped(Scope::SmartFolder{3})), (Ids{1, 2, 3, 4, 8}));
  auto jpg = scoped(Scope::SmartFolder{4});
  EXPECT_EQ(lib.ids(jpg), (Ids{1, 2}));
  // The filter narrows the smart folder: items 1 and 2 satisfy the rule, and only item 2 has
  // rating 4.
  jpg.filter.ratings = {4};
  EXPECT_EQ(lib.ids(jpg), (Ids{2}));

  // Requires the row query and the count to fail alike, then returns the message of the row query.
  auto err = [&](std::int64_t id) {
    auto r = query_item_rows(*lib.db, scoped(Scope::SmartFolder{id}), 0, 10);
    EXPECT_FALSE(r);
    auto n = count_query_items(*lib.db, scoped(Scope::SmartFolder{id}));
    EXPECT_FALSE(n);
    return r ? std::string() : r.error().display();
  };
  EXPECT_EQ(err(99), "not found: smart folder 99");
  // Only the start is compared, since the rest is the rule reader's own message.
  EXPECT_TRUE(err(5).starts_with("invalid argument: smart folder 5: broken rules: ")) << err(5);
  EXPECT_EQ(err(6), "invalid argument: smart folder 6: invalid argument: unknown field Name");
  // The failed reads gave their connections back.
  EXPECT_GE(lib.db->idle_reader_count(), 1u);
}

}  // namespace
