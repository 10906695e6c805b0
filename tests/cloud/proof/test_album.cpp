// The album record and its settings, read from reply texts.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/proof/album.hpp"
#include "tests/cloud/proof/reply_cases.hpp"

using namespace marlun::proof;
using marlun::testing::expect_replies;
using marlun::testing::lines;
using marlun::testing::read_ok;
using marlun::testing::reply_outcome;

namespace {

// The fourteen required members, one a line.
std::vector<std::string> album_lines() {
  // Every row but the last ends in a comma, the first opens the brace and the last closes it.
  // Joined by line feeds, row n becomes line n of the reply, so the line named in a failure
  // message is the number of the row that caused it.
  return {
      R"({"id":"al1",)",
      R"("slug":"wed",)",
      R"("url":"https://proof.example/g/wed",)",
      R"("title":"Wedding",)",
      R"("status":"draft",)",
      R"("hasAccessCode":false,)",
      R"("selectionRule":{"kind":"none"},)",
      R"("package":{"extraPrice":50000,"currency":"VND"},)",
      R"("permissions":{"rating":true,"tags":[],"regions":true,"photoNotes":false,"generalNote":true,"download":"off"},)",
      R"("theme":"",)",
      R"("watermarked":true,)",
      R"("showFileNames":false,)",
      R"("createdAt":1700000000000,)",
      R"("updatedAt":1700000000001})",
  };
}

// The album with line `n` (from 1) replaced.
std::string album_with(std::size_t n, std::string line) {
  auto rows = album_lines();
  // Rows count from 1 and the index is not checked, so n must lie between 1 and 14. The new row
  // has to bring its own trailing comma, and the opening or closing brace if it replaces the first
  // or last row; otherwise the reader reports the broken syntax instead of the case under test.
  rows[n - 1] = std::move(line);
  return lines(rows);
}

// The album with `line` put in before line `n`.
std::string album_plus(std::size_t n, std::string line) {
  auto rows = album_lines();
  rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(n - 1), std::move(line));
  return lines(rows);
}

}  // namespace

TEST(ProofAlbum, RequiredMembersOnlyGiveTheDefaults) {
  // Spaces, line feeds, carriage returns and tabs after the closing brace belong to no value and
  // are accepted. Anything else there is refused as trailing characters.
  Album a = read_ok<Album>(lines(album_lines()) + " \n\r\t");
  EXPECT_EQ(a.id, "al1");
  EXPECT_EQ(a.url, "https://proof.example/g/wed");
  EXPECT_EQ(a.theme, "");
  EXPECT_EQ(a.access_version, 0);
  EXPECT_EQ(a.print_limit, 0);
  // All four are optional in the record, so an absent member stays distinct from a zero or an
  // empty text. The two counters above have no such state: absent reads as 0.
  EXPECT_FALSE(a.expires_at || a.cover_photo_id || a.event_date || a.published_at);
  EXPECT_EQ(a.counts, AlbumCounts{});
  EXPECT_EQ(a.activity, AlbumActivity{});
  EXPECT_EQ(a.selection_rule, (SelectionRule{"none", std::nullopt, std::nullopt}));
  EXPECT_EQ(a.package, (Package{std::nullopt, 50000, "VND", {}, std::nullopt}));
  EXPECT_EQ(a.created_at, 1700000000000);
}

TEST(ProofAlbum, RepliesThatAreRefused) {
  // Messages are compared whole, place included. The column counts the bytes read on that line:
  // "createdAt": takes 12, so 1.0 is refused at column 15, the end of the number, and the 19
  // digits of 9223372036854775808, one more than an i64 holds, at column 31. A wrong string or a
  // fraction is not converted, not even 1.0 or 1e3. A repeated name is reported at the end of its
  // second key, a missing member at the closing brace. Null suits only members that are optional
  // in the record; a counter may be left out but not be null.
  expect_replies<Album>({
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n  ", "EOF while parsing a value at line 2 column 2"},
      {"\xEF\xBB\xBF" + lines(album_lines()), "expected value at line 1 column 1"},
      {lines(album_lines()) + " 1", "trailing characters at line 14 column 28"},
      {lines(album_lines()) + lines(album_lines()), "trailing characters at line 14 column 27"},
      {"null", "invalid type: null, expected struct Album at line 1 column 4"},
      // A member named in another case is someone else's and is skipped.
      {album_with(1, R"({"Id":"al1","ID":2,)"), "missing field `id` at line 14 column 26"},
      {album_with(4, R"("title":"Wedding","title":"Wedding",)"), "duplicate field `title` at line 4 column 25"},
      {album_with(13, R"("createdAt":1.0,)"), "invalid type: floating point `1.0`, expected i64 at line 13 column 15"},
      {album_with(13, R"("createdAt":1e3,)"),
       "invalid type: floating point `1000.0`, expected i64 at line 13 column 15"},
      {album_with(13, R"("createdAt":9223372036854775808,)"),
       "invalid value: integer `9223372036854775808`, expected i64 at line 13 column 31"},
      {album_with(13, R"("createdAt":-5,)"), "ok"},
      {album_with(13, R"("createdAt":"5",)"), "invalid type: string \"5\", expected i64 at line 13 column 15"},
      {album_with(6, R"("hasAccessCode":1,)"), "invalid type: integer `1`, expected a boolean at line 6 column 17"},
      {album_plus(13, R"("printLimit":"5",)"), "invalid type: string \"5\", expected i64 at line 13 column 16"},
      {album_plus(13, R"("printLimit":null,)"), "invalid type: null, expected i64 at line 13 column 17"},
      {album_plus(13, R"("accessVersion":null,)"), "invalid type: null, expected i64 at line 13 column 20"},
      {album_plus(13, R"("counts":null,)"), "invalid type: null, expected struct AlbumCounts at line 13 column 13"},
      {album_plus(13, R"("activity":null,)"), "invalid type: null, expected struct AlbumActivity at line 13 column 15"},
      {album_plus(13, R"("expiresAt":null,"publishedAt":null,"coverPhotoId":null,"eventDate":null,)"), "ok"},
      {album_with(7, R"("selectionRule":null,)"),
       "invalid type: null, expected struct SelectionRule at line 7 column 20"},
      // The first missing one in the table's order is named: slug before updatedAt.
      {[] {
         auto rows = album_lines();
         rows.erase(rows.begin() + 1);
         rows.pop_back();
         rows.back() = R"("createdAt":1700000000000})";
         return lines(rows);
       }(),
       "missing field `slug` at line 12 column 26"},
      // A broken package refuses the whole album.
      {album_with(8, R"("package":{"extraPrice":1.5,"currency":"VND"},)"),
       "invalid type: floating point `1.5`, expected i64 at line 8 column 27"},
      // Free texts are kept whatever they say.
      {album_with(5, R"("status":"Đã lưu trữ?",)"), "ok"},
  });
}

TEST(ProofAlbum, UnknownMembersAreSkippedAtAnyDepth) {
  // 200 levels are more than the reader allows for untyped values that it keeps, such as the
  // submissions of a result, so this passes only because skipping a value does not count its
  // levels.
  const std::string deep = R"("x":)" + marlun::testing::nested_arrays(200) + ",";
  EXPECT_EQ(reply_outcome<Album>(album_plus(2, deep)), "ok");
  // The name extra appears twice and is still accepted: repeats are refused for the record's own
  // members, as with title above, but not for unknown ones. Its two values also differ in kind,
  // which does not matter for a skipped member.
  EXPECT_EQ(reply_outcome<Album>(album_plus(2, R"("extra":{"a":[1,{"b":null}],"c":"d"},"extra":true,)")), "ok");
  // The same nesting in an album's own member is read, and refused where it is.
  EXPECT_EQ(reply_outcome<Album>(album_plus(2, R"("counts":)" + marlun::testing::nested_arrays(200) + ",")),
            "invalid type: sequence, expected i64 at line 2 column 10");
}

TEST(ProofAlbum, ArrayFormCutAtEachPlace) {
  // One value for each of the 22 members, in the order of the record's table, because the array
  // form knows a member only by its position. The indexes 6, 16, 20 and 21 used below count from 0
  // in this list, so a member added to the record shifts them.
  const std::vector<std::string> values = {
      R"("al1")",
      R"("wed")",
      R"("https://proof.example/g/wed")",
      R"("Wedding")",
      R"("draft")",
      "false",
      "3",
      R"(["none",null,null])",
      R"([null,50000,"VND"])",
      R"([true,[],true,false,true,"off"])",
      R"("")",
      "true",
      "false",
      "null",
      "null",
      R"("2024-05-01")",
      "0",
      "1700000000000",
      "1700000000001",
      "null",
      "[1,1]",
      "[]",
  };
  // accessVersion, printLimit, counts and activity may be cut; the
  // optional members, like the required ones, may not.
  for (std::size_t n = 0; n <= values.size(); ++n) {
    // Builds the array with its first n values. For n = 0 this is "[]", which fails with length 0
    // at column 2, since the id has no default.
    std::string text = "[";
    for (std::size_t i = 0; i < n; ++i) text += (i ? "," : "") + values[i];
    text += "]";
    // A missing element that has a default is passed over, and the message gives the index of the
    // first one that cannot be. Cut at n = 6, accessVersion falls back to 0 and the text fails at
    // selectionRule with length 7, not 6. Cut at n = 20, counts and activity both have defaults,
    // so needed reaches 22 and the text is accepted. Cut at n = 19 it fails, although null would
    // do for that element.
    std::size_t needed = n;
    while (needed == 6 || needed == 16 || needed == 20 || needed == 21) ++needed;
    const std::string want = needed >= values.size()
                                 ? "ok"
                                 : "invalid length " + std::to_string(needed) +
                                       ", expected struct Album with 22 elements at line 1 column " +
                                       std::to_string(text.size());
    EXPECT_EQ(reply_outcome<Album>(text), want) << n;
  }
  // Kept without its closing bracket so that the same text can be closed here as a full record and
  // continued below with one element too many.
  std::string whole = "[";
  for (std::size_t i = 0; i < values.size(); ++i) whole += (i ? "," : "") + values[i];
  Album a = read_ok<Album>(whole + "]");
  EXPECT_EQ(a.access_version, 3);
  EXPECT_EQ(a.event_date, "2024-05-01");
  // The inner array was cut after two of its three numbers, so the third falls back to 0.
  EXPECT_EQ(a.counts, (AlbumCounts{1, 1, 0}));
  // A 23rd element is refused, not skipped, unlike an unknown member in the object form. The comma
  // is byte whole.size() + 1, and the place is the first byte of the extra value after it.
  EXPECT_EQ(reply_outcome<Album>(whole + ",null]"),
            "trailing characters at line 1 column " + std::to_string(whole.size() + 2));
}

TEST(ProofAlbumSettings, SelectionRuleAndPackage) {
  // In the object form min and max may be absent, but the array form needs all three elements,
  // with null for an absent one. The reader does not check the numbers against the kind.
  expect_replies<SelectionRule>({
      {R"({"kind":"none"})", "ok"},
      {R"({"min":1,"max":2})", "missing field `kind` at line 1 column 17"},
      {R"(["none"])", "invalid length 1, expected struct SelectionRule with 3 elements at line 1 column 8"},
      {R"(["none",null,null])", "ok"},
      {R"(["range",1,3,4])", "trailing characters at line 1 column 14"},
      {R"({"kind":"exact","min":2,"max":2,"kind":"exact"})", "duplicate field `kind` at line 1 column 38"},
      {R"("none")", "invalid type: string \"none\", expected struct SelectionRule at line 1 column 6"},
  });
  EXPECT_EQ(read_ok<SelectionRule>(R"(["range",1,3])"), (SelectionRule{"range", 1, 3}));
  // Here the array form may end after the currency, since tiers and tierId can both be cut. For
  // tiers, absent means an empty list while null is refused; for tierId, null and absent read
  // alike. Negative prices are accepted.
  expect_replies<Package>({
      {R"({"extraPrice":-1,"currency":"VND"})", "ok"},
      {"{}", "missing field `extraPrice` at line 1 column 2"},
      {R"({"extraPrice":1,"currency":"VND","tiers":null})",
       "invalid type: null, expected a sequence at line 1 column 45"},
      {R"({"extraPrice":1,"currency":"VND","tierId":null})", "ok"},
      {R"([null,5,"VND"])", "ok"},
      {R"([null,5])", "invalid length 2, expected struct Package with 5 elements at line 1 column 8"},
      {R"([null,5,"VND",[["p1","S",1.5,10]]])", "invalid type: floating point `1.5`, expected i64 at line 1 column 28"},
      {R"([null,5,"VND",[["p1","S",9223372036854775808,10]]])",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 44"},
      {R"([null,5,"VND",[["p1","S",10]]])",
       "invalid length 3, expected struct PackageTier with 4 elements at line 1 column 28"},
  });
  // A chosen tier need not be among the tiers.
  EXPECT_EQ(read_ok<Package>(R"({"includedCount":20,"extraPrice":5,"currency":"VND",)"
                             R"("tiers":[{"id":"p1","name":"S","price":-3,"includedCount":20}],"tierId":"p9"})"),
            (Package{20, 5, "VND", {{"p1", "S", -3, 20}}, "p9"}));
}

TEST(ProofAlbumSettings, PermissionsCountsAndActivity) {
  // Held without braces so that the row can put them on; it names all six members, none of which
  // has a default.
  const std::string all =
      R"("rating":true,"tags":[],"regions":true,"photoNotes":false,"generalNote":true,"download":"2048")";
  expect_replies<Permissions>({
      {"{" + all + "}", "ok"},
      {"{}", "missing field `rating` at line 1 column 2"},
      {R"({"rating":true,"tags":[],"regions":true,"photoNotes":false,"generalNote":true})",
       "missing field `download` at line 1 column 78"},
      {R"({"rating":true,"tags":null,"regions":true,"photoNotes":false,"generalNote":true,"download":"off"})",
       "invalid type: null, expected a sequence at line 1 column 26"},
      {R"([true,[["t1","Red"]],true,false,true,"off"])",
       "invalid length 2, expected struct TagOption with 3 elements at line 1 column 19"},
  });
  // Tags given as objects and as arrays may stand side by side in one list, and the members of the
  // object come in any order. A tag object may leave out its color, but a tag array must carry
  // null in that place, as the row with two elements above shows.
  Permissions p = read_ok<Permissions>(
      R"({"download":"off","tags":[{"id":"t1","name":"Red"},["t2","Blue",null],{"id":"t3","name":"X","color":"aqua"}],)"
      R"("rating":false,"regions":false,"photoNotes":true,"generalNote":true})");
  ASSERT_EQ(p.tags.size(), 3u);
  EXPECT_EQ(p.tags[0], (TagOption{"t1", "Red", std::nullopt}));
  EXPECT_EQ(p.tags[1], (TagOption{"t2", "Blue", std::nullopt}));
  EXPECT_EQ(p.tags[2].color, "aqua");

  // Every count has a default, so both empty forms are accepted, yet an explicit null is not a
  // number and is refused. A fourth element is one too many.
  expect_replies<AlbumCounts>({
      {"{}", "ok"},
      {"[]", "ok"},
      {"null", "invalid type: null, expected struct AlbumCounts at line 1 column 4"},
      {R"({"photos":null})", "invalid type: null, expected i64 at line 1 column 14"},
      {"[1,2,3,4]", "trailing characters at line 1 column 8"},
  });
  EXPECT_EQ(read_ok<AlbumActivity>("{}"), AlbumActivity{});
  EXPECT_EQ(read_ok<AlbumActivity>("[3,17]"), (AlbumActivity{3, 17, 0, 0, 0, 0}));
  // lastActivityAt is the one member here shown to take null, and it then stays absent. The
  // numbers that were not sent are 0, and clients refuses null in the next check.
  EXPECT_EQ(read_ok<AlbumActivity>(R"({"lastActivityAt":null,"rev":4})"), (AlbumActivity{0, std::nullopt, 0, 0, 4, 0}));
  EXPECT_EQ(reply_outcome<AlbumActivity>(R"({"clients":null})"),
            "invalid type: null, expected i64 at line 1 column 15");
}
