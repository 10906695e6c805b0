/*
 * Compiles smart rule trees to SQL and checks them in two ways: by their exact text with bound
 * parameters, and by the items they select from a small library. Both go through the compile
 * helper, which fixes the clock and, for the second way, passes a live connection. The table of
 * refused trees also goes through compile_smart_rules, which must give the same message as the
 * helper. Further tests pin the depth and size limits, the JSON form of checked rules, and the
 * lookup of tag groups.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/database/library_db.hpp"
#include "core/query/query.hpp"
#include "core/query/smart_rules.hpp"
#include "tests/core/smart_rule.hpp"
#include "tests/support/library_fixture.hpp"

using namespace marlun;
using records::GroupMode;

namespace {

db::SqlValue T(std::string s) { return db::SqlValue{std::move(s)}; }
db::SqlValue I(std::int64_t v) { return db::SqlValue{v}; }

using marlun::testing::rule;
// Builds a group in code, without JSON. Children are taken by value and moved in, so one vector
// can be passed again, as the size limit test does.
SmartNode group(GroupMode mode, std::vector<SmartNode> children, bool negate = false) {
  return SmartNode{SmartNode::Group{mode, std::move(children), negate}};
}

struct Compiled {
  std::string sql;
  std::vector<db::SqlValue> params;
};
// A constant clock lets withinDays cases state an exact parameter: 7 days are 604,800,000 ms,
// which gives 999,395,200,000.
std::int64_t fixed_now() { return 1'000'000'000'000; }

// Starts at depth 1, the level of the root node. Without a connection a colour rule compiles to
// plain "1", so tests that need real colour matching must pass one.
Result<Compiled> compile(const SmartNode& n, db::Connection* c = nullptr) {
  SmartSqlContext ctx;
  ctx.conn = c;
  ctx.now_ms = fixed_now();
  auto sql = TRY(smart_node_to_sql(ctx, n, 1));
  // The parameters gather in the context while the SQL is built, so they can be moved out only
  // after smart_node_to_sql has returned.
  return Compiled{std::move(sql), std::move(ctx.params)};
}

// Taken from the function itself, so the folder cases pin the SQL around the subtree query and not
// its wording.
const std::string kSubtree = vfolder_subtree_sql(1);

// The parameters stand in the order of the question marks in the SQL, including repeats when one
// value is used twice.
struct SqlCase {
  SmartNode node;
  std::string sql;
  std::vector<db::SqlValue> params;
};

std::vector<SqlCase> sql_cases() {
  // The two slots take an album filter, one for each half of the UNION. With the filter the album
  // id is bound twice; isEmpty and isNotEmpty leave both slots blank and bind nothing.
  const std::string finals =
      "IN (SELECT item_id FROM proof_finals WHERE client_state='changes' AND item_id IS NOT NULL{} "
      "UNION SELECT source_item_id FROM proof_finals WHERE client_state='changes' AND source_item_id IS NOT NULL{})";
  // Covers photos of the album and their twins. Each half tests the album id and the deleted
  // status itself, so the id is bound twice.
  const std::string album =
      "IN (SELECT pp.item_id FROM proof_photos pp JOIN proof_albums pa ON pa.id=pp.album_id WHERE pp.album_id=? AND "
      "pa.status<>'deleted' AND pp.item_id IS NOT NULL UNION SELECT t.item_id FROM proof_photo_twins t JOIN "
      "proof_photos pp ON pp.id=t.photo_id JOIN proof_albums pa ON pa.id=pp.album_id WHERE pp.album_id=? AND "
      "pa.status<>'deleted')";
  // Fractions are rounded down, not towards zero: 3.7 gives 3, -2.5 gives -3, and half a day gives
  // 0 days. A span of 1e15 days would overflow in milliseconds, so it is held at the largest
  // 64-bit value. A between with a null end drops that side, and [50, 10] is kept as given, not
  // swapped. NULL needs care in negations: a negated group wraps its condition in COALESCE(...,
  // 0), since NOT NULL would stay NULL and lose the row, and width isNot accepts NULL outright.
  return {
      {group(GroupMode::all, {}), "1", {}},
      {group(GroupMode::any, {}, true), "0", {}},
      {group(GroupMode::all, {rule("rating", "is", "3")}), "(i.rating=?)", {I(3)}},
      {group(GroupMode::all, {rule("rating", "gt", "1"), rule("iso", "lt", "800")}, true),
       "NOT COALESCE((i.rating>? AND i.iso<?), 0)",
       {I(1), I(800)}},
      {group(GroupMode::any, {rule("name", "contains", R"("Ảnh")"), rule("size", "between", "[1, 2]")}),
       "((instr(vfold(i.name),?)>0 OR instr(vfold(COALESCE(i.title,'')),?)>0) OR (i.size>=? AND i.size<=?))",
       {T("anh"), T("anh"), I(1), I(2)}},
      {rule("name", "is", R"("X")"), "(vfold(i.name)=? OR vfold(COALESCE(i.title,''))=?)", {T("x"), T("x")}},
      {rule("name", "isNot", R"("X")"), "NOT (vfold(i.name)=? OR vfold(COALESCE(i.title,''))=?)", {T("x"), T("x")}},
      {rule("name", "notContains", R"("X")"),
       "NOT (instr(vfold(i.name),?)>0 OR instr(vfold(COALESCE(i.title,'')),?)>0)",
       {T("x"), T("x")}},
      {rule("rating", "gt", "3.7"), "i.rating>?", {I(3)}},
      {rule("rating", "lt", "-2.5"), "i.rating<?", {I(-3)}},
      {rule("width", "isNot", "10"), "(i.width IS NULL OR i.width<>?)", {I(10)}},
      {rule("size", "between", "[null, 1000]"), "(i.size<=?)", {I(1000)}},
      {rule("duration", "between", "[5, null]"), "(i.duration_ms>=?)", {I(5)}},
      {rule("focalLength", "between", "[50, 10]"), "(i.focal_mm>=? AND i.focal_mm<=?)", {I(50), I(10)}},
      {rule("dateAdded", "withinDays", "7"), "i.added_at_ms>=?", {I(fixed_now() - 604'800'000)}},
      {rule("dateModified", "withinDays", "0.5"), "i.mtime_ms>=?", {I(fixed_now())}},
      {rule("dateAdded", "withinDays", "1e15"),
       "i.added_at_ms>=?",
       {I(fixed_now() - std::numeric_limits<std::int64_t>::max())}},
      {rule("dateModified", "gt", "5"), "i.mtime_ms>?", {I(5)}},
      {rule("url", "is", R"(" Đà ")"), "vfold(i.url)=?", {T(" da ")}},
      {rule("note", "isNot", R"("a")"), "vfold(i.note)<>?", {T("a")}},
      {rule("lens", "contains", R"("F")"), "instr(vfold(i.lens),?)>0", {T("f")}},
      {rule("camera", "notContains", R"("F")"), "instr(vfold(i.camera),?)=0", {T("f")}},
      {rule("camera", "isEmpty", "42"), "(i.camera IS NULL OR i.camera='')", {}},
      {rule("note", "isNotEmpty"), "(i.note IS NOT NULL AND i.note<>'')", {}},
      {rule("ext", "is", R"("..TIF ")"), "i.ext=?", {T("tif")}},
      {rule("ext", "isNot", R"("JPG")"), "i.ext<>?", {T("jpg")}},
      {rule("tags", "is", R"("  Beach ")"),
       "i.id IN (SELECT it.item_id FROM item_tags it WHERE it.tag_id=(SELECT id FROM tags WHERE name=?))",
       {T("Beach")}},
      {rule("tags", "isNot", R"("Beach")"),
       "i.id NOT IN (SELECT it.item_id FROM item_tags it WHERE it.tag_id=(SELECT id FROM tags WHERE name=?))",
       {T("Beach")}},
      {rule("tags", "contains", R"("BÉ")"),
       "i.id IN (SELECT it.item_id FROM item_tags it JOIN tags t ON t.id=it.tag_id WHERE instr(vfold(t.name),?)>0)",
       {T("be")}},
      {rule("tags", "notContains", R"("b")"),
       "i.id NOT IN (SELECT it.item_id FROM item_tags it JOIN tags t ON t.id=it.tag_id WHERE instr(vfold(t.name),?)>0)",
       {T("b")}},
      {rule("tags", "isEmpty"), "NOT EXISTS (SELECT 1 FROM item_tags it WHERE it.item_id=i.id)", {}},
      {rule("label", "is", R"("red")"), "i.label=?", {T("red")}},
      {rule("label", "isNot", R"("aqua")"), "(i.label IS NULL OR i.label<>?)", {T("aqua")}},
      {rule("label", "isNotEmpty"), "i.label IS NOT NULL", {}},
      {rule("shape", "is", R"("portrait")"), "(i.width>0 AND i.height*100 > i.width*105 AND i.height < i.width*2)", {}},
      {rule("shape", "isNot", R"({"square":null})"),
       "NOT COALESCE((i.height>0 AND i.width*100 BETWEEN i.height*95 AND i.height*105), 0)",
       {}},
      {rule("color", "is", R"({"rgb":[1,2,3]})"), "1", {}},
      {rule("folders", "is", "4"),
       "i.id IN (SELECT item_id FROM vfolder_items WHERE vfolder_id IN (" + kSubtree + "))",
       {I(4)}},
      {rule("folders", "isNot", "4.9"),
       "i.id NOT IN (SELECT item_id FROM vfolder_items WHERE vfolder_id IN (" + kSubtree + "))",
       {I(4)}},
      {rule("folders", "isEmpty"), "NOT EXISTS (SELECT 1 FROM vfolder_items vi WHERE vi.item_id=i.id)", {}},
      {rule("comment", "is", R"("Ok")"), "i.id IN (SELECT item_id FROM comments WHERE vfold(text)=?)", {T("ok")}},
      {rule("comment", "isNot", R"("Ok")"),
       "i.id NOT IN (SELECT item_id FROM comments WHERE vfold(text)=?)",
       {T("ok")}},
      {rule("comment", "contains", R"("Ok")"),
       "i.id IN (SELECT item_id FROM comments WHERE instr(vfold(text),?)>0)",
       {T("ok")}},
      {rule("comment", "isNotEmpty"), "EXISTS (SELECT 1 FROM comments cm WHERE cm.item_id=i.id)", {}},
      {rule("proofAlbum", "is", "7"), "i.id " + album, {I(7), I(7)}},
      {rule("proofAlbum", "isNot", "7"), "i.id NOT " + album, {I(7), I(7)}},
      {rule("clientNote", "isEmpty"),
       "NOT EXISTS (SELECT 1 FROM comments cm WHERE cm.item_id=i.id AND cm.source='proof')",
       {}},
      {rule("clientNote", "isNotEmpty"),
       "EXISTS (SELECT 1 FROM comments cm WHERE cm.item_id=i.id AND cm.source='proof')",
       {}},
      {rule("finalChanges", "is", "2"),
       "i.id " + fmt::format(fmt::runtime(finals), " AND album_id=?", " AND album_id=?"),
       {I(2), I(2)}},
      {rule("finalChanges", "isNot", "2"),
       "i.id NOT " + fmt::format(fmt::runtime(finals), " AND album_id=?", " AND album_id=?"),
       {I(2), I(2)}},
      {rule("finalChanges", "isEmpty"), "i.id NOT " + fmt::format(fmt::runtime(finals), "", ""), {}},
      {rule("finalChanges", "isNotEmpty"), "i.id " + fmt::format(fmt::runtime(finals), "", ""), {}},
  };
}

TEST(SmartRules, TableOfTreesAndTheirSql) {
  for (const auto& c : sql_cases()) {
    // Names the failing tree in the output, since the rows of the table have no titles.
    SCOPED_TRACE(records::smart_node_to_json(c.node));
    auto got = compile(c.node);
    // Guards the access to the result below. It also ends the whole test, so rows after a tree
    // that fails to compile are not tried.
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(got->sql, c.sql);
    EXPECT_EQ(got->params, c.params);
  }
}

TEST(SmartRules, TableOfRefusals) {
  // The limit is in characters, not bytes: "ă" takes two bytes in UTF-8, so a1000 is 2000 bytes
  // long and still passes at the end of this test, while one more letter is refused.
  std::string a1000, a1001;
  for (int k = 0; k < 1000; ++k) a1000 += "ă";
  a1001 = a1000 + "ă";
  // An empty error marks the colour cases, where only the start of the message is compared.
  struct Case {
    SmartNode node;
    std::string error;
  };
  // Some refusals are easy to misread. 1e16 and 18446744073709551615 are valid JSON numbers but
  // get the same text as a non-number. -0.5 days is refused as negative and not rounded to 0.
  // Names of fields, colours and shapes are case-sensitive, so Name, Red and Portrait fail. A
  // shape may also be an object with one key and a null value, as the SQL table shows; another
  // value or a second key is an error.
  const Case cases[] = {
      {rule("Name", "is", R"("x")"), "invalid argument: unknown field Name"},
      {rule("label", "gt", "1"), "invalid argument: operator gt is not valid for field label"},
      {rule("size", "withinDays", "1"), "invalid argument: operator withinDays is not valid for field size"},
      {rule("clientNote", "is", R"("x")"), "invalid argument: operator is is not valid for field clientNote"},
      {rule("rating", "gt", R"("3")"), "invalid argument: rating gt: value must be a number"},
      {rule("rating", "is", "1e16"), "invalid argument: rating is: value must be a number"},
      {rule("rating", "is", "18446744073709551615"), "invalid argument: rating is: value must be a number"},
      {rule("note", "is", "3"), "invalid argument: note is: value must be text"},
      {rule("note", "contains", "\"" + a1001 + "\""),
       "invalid argument: note contains: text longer than 1000 characters"},
      {rule("size", "between", "[1, 2, 3]"), "invalid argument: size between: value must be [min, max]"},
      {rule("size", "between", "5"), "invalid argument: size between: value must be [min, max]"},
      {rule("size", "between", "[null, null]"), "invalid argument: size between: both ends are empty"},
      {rule("size", "between", R"([1, "2"])"), "invalid argument: size between: value must be a number"},
      {rule("dateAdded", "withinDays", "-1"), "invalid argument: dateAdded withinDays: days must be >= 0"},
      {rule("dateAdded", "withinDays", "-0.5"), "invalid argument: dateAdded withinDays: days must be >= 0"},
      {rule("label", "is", R"("Red")"), "invalid argument: label: unknown colour Red"},
      {rule("shape", "is", R"("Portrait")"), "invalid argument: shape: unknown shape"},
      {rule("shape", "is", R"({"portrait":1})"), "invalid argument: shape: unknown shape"},
      {rule("shape", "is", R"({"square":null,"portrait":null})"), "invalid argument: shape: unknown shape"},
      {rule("color", "is", R"({"rgb":[1,2,3,4]})"), ""},
      {rule("color", "is", R"({"rgb":[256,0,0]})"), ""},
      {rule("color", "is", R"({"rgb":[1,2,3],"tolerance":300})"), ""},
      {rule("color", "is", R"({"tolerance":3})"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(records::smart_node_to_json(c.node));
    auto got = compile(c.node);
    ASSERT_FALSE(got);
    if (c.error.empty())
      EXPECT_TRUE(
          got.error().display().starts_with("invalid argument: color: value must be {rgb, tolerance, minRatio}: "))
          << got.error().display();
    else
      EXPECT_EQ(got.error().display(), c.error);
    // The check used without a context must agree with the compiler word for word, so a rule
    // cannot pass one and fail the other with a different text.
    auto checked = compile_smart_rules(c.node);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().display(), got.error().display());
  }
  // Exactly 1000 characters is still allowed, which fixes the limit as inclusive.
  EXPECT_TRUE(compile(rule("note", "contains", "\"" + a1000 + "\"")));
}

TEST(SmartRules, DepthAndSizeLimits) {
  // Wraps one rule in the given number of groups, which puts the rule at depth groups + 1.
  auto chain = [](int groups) {
    SmartNode n = rule("rating", "is", "1");
    // The list copies n before the assignment replaces it, so each turn adds one level around the
    // previous tree.
    for (int k = 0; k < groups; ++k) n = group(GroupMode::all, {n});
    return n;
  };
  EXPECT_TRUE(compile_smart_rules(chain(7)));  // the rule sits at depth 8
  // Eight groups put the rule at depth 9, one past the limit.
  auto deep = compile_smart_rules(chain(8));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().display(), "invalid argument: rules nested deeper than 8 levels");

  // The group counts as well: 499 rules and their group make 500 nodes, the most allowed.
  std::vector<SmartNode> rules(499, rule("rating", "is", "1"));
  EXPECT_TRUE(compile_smart_rules(group(GroupMode::any, rules)));
  // Now 500 rules and the group make 501, which is refused although the message speaks of rules.
  rules.push_back(rule("rating", "is", "1"));
  auto wide = compile_smart_rules(group(GroupMode::any, rules));
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().display(), "invalid argument: more than 500 rules");

  // The first failing child ends the group; later children are not read.
  auto first = compile_smart_rules(group(GroupMode::all, {rule("x", "is"), rule("y", "is")}));
  // Both children have unknown fields, so the x in the message shows which one was read first.
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().display(), "invalid argument: unknown field x");
}

TEST(SmartRules, RulesToJsonChecksFirst) {
  // The output spells out mode and negate even when negate is false, and keeps the value as typed.
  auto ok = rules_to_json(group(GroupMode::all, {rule("ext", "is", R"("jpg")")}));
  ASSERT_TRUE(ok);
  EXPECT_EQ(
      *ok,
      R"({"kind":"group","mode":"all","children":[{"kind":"rule","field":"ext","op":"is","value":"jpg"}],"negate":false})");
  // The rules are checked before any JSON is produced, so a colour that does not compile gives the
  // compiler's error and no text.
  auto bad = rules_to_json(rule("label", "is", R"("Red")"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "invalid argument: label: unknown colour Red");
  // The wrapper puts the folder id in front and keeps the whole inner message, which is why
  // "invalid argument" appears twice.
  EXPECT_EQ(wrap_smart_folder_error(3, bad.error()).display(),
            "invalid argument: smart folder 3: invalid argument: label: unknown colour Red");
}

// Rules run against a small library: the items each tree selects.
struct SmartRuleLib : marlun::testing::TestLibrary {
  // The rows are chosen to tell near cases apart. Item 1 is square and item 2 is wide, while item
  // 3 has no dimensions. Item 1 has red as its primary colour, item 2 has blue only in its palette
  // with ratio 0.2, and item 3 has blue as its primary colour. Item 4 is red too but trashed, so
  // it would show up if the trash filter were lost. The one comment has source 'proof', so it
  // serves both the comment and the clientNote cases.
  SmartRuleLib() {
    sql(R"SQL(
INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p','p',0);
INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,width,height,rating,label,note,title,lens,
                  primary_rgb,palette_json,missing,trashed_at_ms) VALUES
 (1,1,'a','Ảnh biển.jpg','jpg',1,0,0,100,100,5,'red','Hẹn gặp','Trip',NULL,'[255,0,0]',NULL,0,NULL),
 (2,1,'b','b.jpg','jpg',1,0,0,200,100,3,NULL,'',NULL,'50mm',NULL,'[{"rgb":[0,0,250],"ratio":0.2}]',0,NULL),
 (3,1,'c','c.png','png',1,0,0,NULL,NULL,0,'blue','x',NULL,NULL,'[0,0,255]',NULL,0,NULL),
 (4,1,'d','d.png','png',1,0,0,NULL,NULL,0,NULL,'',NULL,NULL,'[255,0,0]',NULL,0,5);
INSERT INTO tags(id,name) VALUES(1,'Beach');
INSERT INTO item_tags VALUES(2,1);
INSERT INTO comments(item_id,text,x,created_ms,source) VALUES(3,'Đẹp',NULL,0,'proof');
INSERT INTO tag_groups(id,name) VALUES(4,'g');
)SQL");
  }
  std::vector<std::int64_t> ids(const SmartNode& n) {
    auto r = db->read([&](db::Connection& c) -> Result<std::vector<std::int64_t>> {
      // The live connection is passed here because colour rules need it to select by colour.
      auto compiled = TRY(compile(n, &c));
      // The brackets keep the trash test in force over the whole condition, whatever operator it
      // has at the top. The sort makes the result comparable with a plain list.
      auto st = TRY(
          c.prepare("SELECT i.id FROM items i WHERE i.trashed_at_ms IS NULL AND (" + compiled.sql + ") ORDER BY i.id"));
      // Binding is by position, so the parameters must stay in the order in which the compiler
      // added them.
      std::vector<db::Param> ps(compiled.params.begin(), compiled.params.end());
      TRY_VOID(st.bind(ps));
      return st.collect([](db::Row r) { return r.i64(0); });
    });
    // On failure the error is recorded and an empty list returned; a case that expects no items
    // still fails through this check.
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : std::vector<std::int64_t>{};
  }
};

TEST(SmartRules, TreesSelectItems) {
  SmartRuleLib lib;
  using Ids = std::vector<std::int64_t>;
  struct Case {
    SmartNode node;
    Ids want;
  };
  // Items without a value count as "not": shape isNot square keeps item 3, which has no size, and
  // comment isNot keeps items 1 and 2, which have no comments. The list form of a colour is rgb,
  // tolerance and minimum ratio. Near blue, item 2 has a palette share of 0.2, so it passes a
  // minimum of 0.1 and fails 0.5, while item 3 matches both times by its primary colour. A name
  // rule also searches the title, which is how "trip" finds item 1.
  const Case cases[] = {
      {rule("name", "contains", R"("ANH")"), {1}},
      {rule("name", "is", R"("trip")"), {1}},
      {rule("note", "contains", R"("hen")"), {1}},
      {rule("note", "isNot", R"("x")"), {1, 2}},
      {group(GroupMode::all, {rule("note", "is", R"("x")")}, true), {1, 2}},
      {rule("lens", "isEmpty"), {1, 3}},
      {rule("tags", "is", R"("beach")"), {2}},
      {rule("tags", "contains", R"("EAC")"), {2}},
      {rule("tags", "isEmpty"), {1, 3}},
      {rule("label", "isNot", R"("red")"), {2, 3}},
      {rule("shape", "isNot", R"("square")"), {2, 3}},
      {rule("rating", "between", "[3, 5]"), {1, 2}},
      {rule("clientNote", "isNotEmpty"), {3}},
      {rule("comment", "is", R"("dep")"), {3}},
      {rule("comment", "isNot", R"("dep")"), {1, 2}},
      {rule("color", "is", R"({"rgb":[255,0,0]})"), {1}},
      {rule("color", "isNot", R"({"rgb":[255,0,0]})"), {2, 3}},
      {rule("color", "is", R"([[0,0,255], 20, 0.1])"), {2, 3}},
      {rule("color", "is", R"([[0,0,255], 20, 0.5])"), {3}},
      {rule("color", "is", R"({"rgb":[0,255,0]})"), {}},
      {group(GroupMode::any, {rule("ext", "is", R"("PNG")"), rule("rating", "is", "5")}), {1, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(records::smart_node_to_json(c.node));
    // An EXPECT, so a wrong selection in one row does not keep the later rows from running.
    EXPECT_EQ(lib.ids(c.node), c.want);
  }
}

TEST(SmartRules, TagGroupExistence) {
  SmartRuleLib lib;
  // The lookup needs a connection, so it runs inside a read. Group 4 comes from the fixture, and 7
  // does not exist.
  auto check = [&](std::int64_t id) {
    return lib.db->read([&](db::Connection& c) { return ensure_tag_group_exists(c, id); });
  };
  EXPECT_TRUE(check(4));
  auto missing = check(7);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "not found: tag group 7");
}

}  // namespace
