/*
 * Checks, with fixed input and output pairs, how text is folded for search, split into full-text
 * query terms and reduced to file extensions or name words. Most tests call the C++ functions
 * directly, while the fixture at the end reaches folding through the SQL function vfold on an
 * in-memory database. The two routes part on bad UTF-8: fold_search_text puts U+FFFD in its place,
 * but vfold fails the statement.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/database/library_db.hpp"
#include "core/database/sqlite.hpp"
#include "core/text/text_fold.hpp"
#include "tests/support/u8_text.hpp"

using namespace marlun;

namespace {

struct FoldCase {
  const char* input;
  const char* expected;
};

// u8 literals are char8_t in C++20; these helpers keep the tables readable.
using marlun::testing::u8;

}  // namespace

// Accents go because canonical decomposition turns them into separate marks. Đ has no such
// decomposition and needs its own mapping to reach "d"; ø and ł have none either and keep their
// stroke. Decomposition also takes Hangul apart, so without composing again 한 would come back as
// three code points.
TEST(FoldSearchText, FoldsCaseAccentsAndStroke) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {u8(u8"Ảnh ĐẸP"), "anh dep"},
      {u8(u8"Ångström"), "angstrom"},
      {u8(u8"İstanbul"), "istanbul"},  // the dot above is a mark and goes
      {u8(u8"Straße"), u8(u8"straße")},
      {u8(u8"Øre"), u8(u8"øre")},
      {u8(u8"Łódź"), u8(u8"łodz")},
      {u8(u8"\uFB01le"), u8(u8"\uFB01le")},                      // no compatibility decomposition
      {u8(u8"\u03A3\u0391\u03A3"), u8(u8"\u03C3\u03B1\u03C3")},  // no final sigma
      {u8(u8"\u304C"), u8(u8"\u304B")},                          // voicing mark dropped
      {u8(u8"한글"), u8(u8"한글")},                              // jamo composed again
      {u8(u8"\u1112\u1161\u11AB"), u8(u8"한")},                  // conjoining jamo compose
      {u8(u8"e\u0301\u0323x"), "ex"},
      {u8(u8"\u212A"), "k"},  // Kelvin sign decomposes to K
      {u8(u8"đi Đà Lạt"), "di da lat"},
      {u8(u8"  Café \t"), u8(u8"  cafe \t")},  // nothing trimmed
      {u8(u8"ÀÉÎ 123 !?"), "aei 123 !?"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(fold_search_text(in), want) << in;
}

TEST(FoldSearchText, AsciiPathLowersOnlyLetters) {
  EXPECT_EQ(fold_search_text(""), "");
  EXPECT_EQ(fold_search_text("ABC-12_x"), "abc-12_x");
  std::string all;
  for (int b = 0; b < 0x80; ++b) all += static_cast<char>(b);
  std::string want = all;
  for (auto& ch : want)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  EXPECT_EQ(fold_search_text(all), want);
}

TEST(FoldSearchText, NonAsciiByteAnywhereInLongTextTakesUnicodePath) {
  // The ASCII test reads in blocks; a non-ASCII character in any block or in the tail must be seen.
  for (std::size_t len : {7u, 8u, 9u, 63u, 64u, 65u, 130u, 200u}) {
    for (std::size_t at = 0; at < len; at += 5) {
      std::string text(len, 'A');
      std::string want(len, 'a');
      // É is two bytes and replaces one, so a text of len 7 goes in as 8 bytes and comes out as 7.
      text.replace(at, 1, u8(u8"É"));
      want.replace(at, 1, "e");
      ASSERT_EQ(fold_search_text(text), want) << "len " << len << " at " << at;
    }
  }
}

TEST(FoldSearchText, InvalidUtf8BecomesReplacementCharacter) {
  // The literal is split because a hex escape takes in every hex digit after it, and B is one.
  EXPECT_EQ(fold_search_text("A\xff"
                             "B"),
            u8(u8"a\uFFFDb"));
}

TEST(FtsPrefixTerms, SplitsAtEveryNonWordCharacter) {
  EXPECT_EQ(fts_prefix_terms("new-york 2024!"), (std::vector<std::string>{"\"new\"*", "\"york\"*", "\"2024\"*"}));
  EXPECT_TRUE(fts_prefix_terms(" - -- ").empty());
  EXPECT_TRUE(fts_prefix_terms("").empty());
  // The double quote separates too, so input cannot close the quotes around a term.
  EXPECT_EQ(fts_prefix_terms("a_b\"c"), (std::vector<std::string>{"\"a\"*", "\"b\"*", "\"c\"*"}));
  // Unicode letters and numbers (Nd, Nl, No) join words; symbols split them.
  EXPECT_EQ(fts_prefix_terms(u8(u8"đà lạt²€ⅻ 東京")),
            (std::vector<std::string>{u8(u8"\"đà\"*"), u8(u8"\"lạt²\"*"), u8(u8"\"ⅻ\"*"), u8(u8"\"東京\"*")}));
}

TEST(FtsPrefixTerms, IteratorEndsAndStaysEnded) {
  FtsPrefixTerms terms("one");
  EXPECT_EQ(terms.next(), "\"one\"*");
  EXPECT_EQ(terms.next(), std::nullopt);
  EXPECT_EQ(terms.next(), std::nullopt);
}

TEST(NormalizedExtensions, TrimsDotsAndLowerCases) {
  // " .JPG " loses its spaces, then its dot, then its capitals; " . " has nothing left after that
  // and gives no entry.
  std::vector<std::string> list = {" .JPG ", "..Png", "", " . ", "tiff"};
  EXPECT_EQ(normalized_extensions(list), (std::vector<std::string>{"jpg", "png", "tiff"}));
  // Unicode white space is trimmed, duplicates stay, whole-string lower case applies final sigma.
  std::vector<std::string> more = {u8(u8"\u3000.HEIC\u00A0"), "heic", u8(u8"\u039F\u0394\u039F\u03A3"), "a b"};
  // The closing capital sigma becomes U+03C2 here but U+03C3 in fold_search_text, so results of
  // the two functions do not compare equal for such words.
  EXPECT_EQ(normalized_extensions(more),
            (std::vector<std::string>{"heic", "heic", u8(u8"\u03BF\u03B4\u03BF\u03C2"), "a b"}));
  EXPECT_TRUE(normalized_extensions({}).empty());
}

TEST(NameWords, SplitsAtWhiteSpaceHyphenAndUnderscore) {
  EXPECT_EQ(name_words("my-photo_final  take2"), (std::vector<std::string_view>{"my", "photo", "final", "take2"}));
  EXPECT_TRUE(name_words("-_-__").empty());
  EXPECT_TRUE(name_words("").empty());
  std::string text = u8(u8"\u2003a\u00A0b\u3000c\u0085d\u200Be");  // U+200B is not white space
  EXPECT_EQ(name_words(text), (std::vector<std::string_view>{"a", "b", "c", u8(u8"d\u200Be")}));
  // Words are views into the given text.
  std::string name = "x-y";
  auto words = name_words(name);
  ASSERT_EQ(words.size(), 2u);
  // Comparing addresses shows that nothing was copied: "y" is byte 2 of "x-y". The string must
  // therefore outlive its words.
  EXPECT_EQ(words[1].data(), name.data() + 2);
}

TEST(Utf8TextOrNone, AcceptsOnlyValidUtf8) {
  EXPECT_EQ(utf8_text_or_none(""), std::string_view(""));
  EXPECT_EQ(utf8_text_or_none(u8(u8"Ảnh 😀")), u8(u8"Ảnh 😀"));
  // The overlong, surrogate and out-of-range entries have the right pattern of lead and
  // continuation bytes; they are refused for what they encode: U+002F in two bytes, U+D800 and
  // U+110000.
  const std::vector<std::string> bad = {
      "\xff",
      "a\xc3",
      "\xc0\xaf",                      // stray byte, truncated, overlong
      "\xed\xa0\x80",                  // surrogate
      "\xf4\x90\x80\x80",              // above U+10FFFF
      std::string(100, 'a') + "\x80",  // bad byte after the block scan
  };
  for (const auto& b : bad) EXPECT_EQ(utf8_text_or_none(b), std::nullopt);
}

// SQLite keeps application functions per connection, so vfold has to be registered on the same
// connection that runs the queries.
class VfoldSql : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = db::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // If opening fails, this leaves SetUp before the result is dereferenced, and GoogleTest does
    // not run the test body.
    ASSERT_TRUE(c);
    conn_ = std::move(*c);
    ASSERT_TRUE(register_vfold_function(conn_));
  }
  db::Connection conn_;
};

TEST_F(VfoldSql, NullGivesEmptyTextAndTextIsFolded) {
  auto null_fold = conn_.query_scalar<db::SqlValue>("SELECT vfold(NULL)");
  ASSERT_TRUE(null_fold);
  auto as_text = conn_.query_scalar<std::string>("SELECT vfold(NULL)");
  ASSERT_TRUE(as_text);
  EXPECT_EQ(*as_text, "");
  auto folded = conn_.query_scalar<std::string>("SELECT vfold(?)", u8(u8"Ảnh ĐẸP"));
  ASSERT_TRUE(folded);
  EXPECT_EQ(*folded, "anh dep");
  // instr counts from 1 and gives 0 for no match. In the folded "da lat 2024", "lat" starts at 4,
  // so the comparison gives 1.
  auto found = conn_.query_scalar<std::int64_t>("SELECT instr(vfold(?),?)>0", u8(u8"Đà Lạt 2024"), std::string("lat"));
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, 1);
}

TEST_F(VfoldSql, OtherTypesAndInvalidTextFail) {
  // Nothing is converted to text on the way in: even the blob x'4142' fails, though its bytes
  // spell AB. The cast in the last statement keeps its bytes, so vfold meets the invalid 0xFF.
  for (const char* sql :
       {"SELECT vfold(12)", "SELECT vfold(1.5)", "SELECT vfold(x'4142')", "SELECT vfold(CAST(x'41ff' AS TEXT))"}) {
    auto r = conn_.query_scalar<std::string>(sql);
    ASSERT_FALSE(r) << sql;
    EXPECT_TRUE(r.error().is(CoreError::Kind::Sqlite)) << sql;
    EXPECT_NE(r.error().display().find("vfold"), std::string::npos) << r.error().display();
  }
  auto r = conn_.query_scalar<std::string>("SELECT vfold(12)");
  EXPECT_NE(r.error().display().find("index 0"), std::string::npos) << r.error().display();
}

TEST_F(VfoldSql, TextWithEmbeddedNulIsFoldedWhole) {
  // On text, length() stops at the first NUL and would give 1. As a blob all the bytes count: a,
  // NUL, b and c make 4.
  auto r = conn_.query_scalar<std::int64_t>("SELECT length(CAST(vfold(CAST(x'41004243' AS TEXT)) AS BLOB))");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 4);
}
