/*
 * Checks the text helpers that compare names, change case, clean client input, escape XML and cut
 * or join strings. They differ in how much they alter: same_folded_path ignores accents,
 * lowercase_text keeps them, and neither lowercase_text nor the set built from trimmed,
 * lower-cased texts normalises. Bad UTF-8 is also handled by purpose, since cleaning replaces it
 * with U+FFFD while xml_escape and collect_first_chars pass it through. Most tests are tables of
 * input and expected output run by one loop.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "core/text/text_util.hpp"
#include "tests/support/u8_text.hpp"

using namespace marlun;

namespace {
using marlun::testing::u8;
}  // namespace

TEST(SameFoldedPath, IgnoresCaseAccentsAndSeparatorRuns) {
  const std::string target = u8(u8"Hoàn thiện");
  EXPECT_TRUE(same_folded_path(u8(u8"HOAN THIEN"), target));
  EXPECT_TRUE(same_folded_path(u8(u8"hoan__thien-"), target));
  // Separators at the ends count for nothing and a run inside counts as one, so this comes down to
  // the two words hoan and thien. A separator must still be there, which is why "hoanthien" does
  // not match.
  EXPECT_TRUE(same_folded_path(u8(u8" -Hoàn - Thiện_ "), target));
  EXPECT_TRUE(same_folded_path(u8(u8"hoa\u0300n thie\u0323\u0302n"), target));  // decomposed spelling
  EXPECT_FALSE(same_folded_path("hoanthien", target));
  EXPECT_FALSE(same_folded_path("hoan thien 2", target));
  EXPECT_FALSE(same_folded_path("", target));
}

TEST(SameFoldedPath, EmptyTargetKeyNeverMatches) {
  // None of these targets has anything left once separators are gone. Two empty keys would compare
  // equal, so this case needs a rule of its own; otherwise a blank name would match a blank
  // target.
  for (const char* target : {"", "  ", "-_-"}) {
    EXPECT_FALSE(same_folded_path("", target)) << target;
    EXPECT_FALSE(same_folded_path("- _", target)) << target;
    EXPECT_FALSE(same_folded_path("x", target)) << target;
  }
}

TEST(LowercaseText, FullMappingWithFinalSigma) {
  EXPECT_EQ(lowercase_text("ABC-def_123"), "abc-def_123");
  EXPECT_EQ(lowercase_text(""), "");
  // Capital sigma after a cased letter and not before one is final; elsewhere it is medial.
  EXPECT_EQ(lowercase_text(u8(u8"\u03A3\u0391\u03A3")), u8(u8"\u03C3\u03B1\u03C2"));
  EXPECT_EQ(lowercase_text(u8(u8"\u039F\u0394\u039F\u03A3 1")), u8(u8"\u03BF\u03B4\u03BF\u03C2 1"));
  // "." is case-ignorable, so the cased J after it keeps the sigma medial.
  EXPECT_EQ(lowercase_text(u8(u8"\u039F\u0394\u039F\u03A3.JPG")), u8(u8"\u03BF\u03B4\u03BF\u03C3.jpg"));
  // A sigma standing alone has no cased letter before it, so it is not final.
  EXPECT_EQ(lowercase_text(u8(u8"\u03A3")), u8(u8"\u03C3"));
  // U+0130 has a two-character full mapping; no language tailoring.
  EXPECT_EQ(lowercase_text(u8(u8"\u0130X")), u8(u8"i\u0307x"));
  EXPECT_EQ(lowercase_text(u8(u8"CAFÉ")), u8(u8"café"));
  // The accent stays a separate code point, so this result and the one above look alike but are
  // not equal as bytes.
  EXPECT_EQ(lowercase_text(u8(u8"CAFE\u0301")), u8(u8"cafe\u0301"));  // no normalisation
}

TEST(SanitizeClientText, DropsControlsAndBidiMarksAndTrims) {
  struct Case {
    std::string in;
    bool keep_newlines;
    std::string want;
  };
  // Dropped characters leave no space behind: "a\tb" becomes "ab", and without keep_newlines two
  // lines run together. The entry with a NUL gives its length, 8, because a plain literal would
  // end at the NUL.
  const std::vector<Case> cases = {
      {" a\tb ", false, "a b"},
      {"line1\nline2", false, "line1line2"},
      {"line1\nline2", true, "line1\nline2"},
      {"\n a \n", true, "a"},  // line feeds at the ends are white space
      {std::string("a\0b\x01\x1f\rc\x7f", 8), false, "abc"},
      {u8(u8"a\u0080\u009Fb"), false, "ab"},
      {u8(u8"x\u061Cy\u200Ez\u200F"), false, "xyz"},
      {u8(u8"\u202Aa\u202Bb\u202Cc\u202Dd\u202Ee"), false, "abcde"},
      {u8(u8"\u2066a\u2067b\u2068c\u2069"), false, "abc"},
      {u8(u8"\u3000 Ảnh \u00A0"), false, u8(u8"Ảnh")},
      {u8(u8"a\u200Bb"), false, u8(u8"a\u200Bb")},  // zero width space is neither control nor bidi mark
      {"\t\t", false, ""},
      {"", true, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_client_text(c.in, c.keep_newlines), c.want) << c.in;
}

TEST(SanitizeClientText, InvalidUtf8IsReplacedNotPassedOn) {
  EXPECT_EQ(sanitize_client_text("a\xff"
                                 "b",
                                 false),
            u8(u8"a\uFFFDb"));
}

TEST(TrimUnicodeWhiteSpace, TrimsBothEndsOnly) {
  // U+2028 and U+0085 count as white space here, while the space between a and b is inside the
  // text and stays.
  EXPECT_EQ(trim_unicode_white_space(u8(u8"\u2028 a b\u0085\t")), "a b");
  EXPECT_EQ(trim_unicode_white_space(" \n "), "");
  EXPECT_EQ(trim_unicode_white_space("x"), "x");
}

TEST(XmlEscape, EscapesMarkupAndDropsInvalidCharacters) {
  EXPECT_EQ(xml_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
  EXPECT_EQ(xml_escape("t\tn\nr\r"), "t\tn\nr\r");
  EXPECT_EQ(xml_escape(std::string("a\0b\x01\x1f"
                                   "c",
                                   6)),
            "abc");
  // XML 1.0 does not allow U+FFFE and U+FFFF even as character references, so they can only be
  // dropped; U+FFFD is allowed.
  EXPECT_EQ(xml_escape(u8(u8"x\uFFFEy\uFFFFz\uFFFDw")), u8(u8"xyz\uFFFDw"));
  EXPECT_EQ(xml_escape(u8(u8"Ảnh \u007F 😀")), u8(u8"Ảnh \u007F 😀"));
  // Existing entities are not recognised, so text must be escaped exactly once; a second pass
  // changes it again.
  EXPECT_EQ(xml_escape("&amp;"), "&amp;amp;");
  EXPECT_EQ(xml_escape(""), "");
}

TEST(XmlEscape, TheWritersRulesKeepLess) {
  const std::string text = u8(u8"O'Neil\t1\n2\r3\u007F4\u00855\uFFFE<&>\"");
  struct Case {
    const char* what;
    // Fields left out of an initializer keep their defaults, so the second case changes carriage
    // returns alone. In the third, U+007F goes as well as U+0085.
    XmlEscapeRules rules;
    std::string want;
  } cases[] = {
      {"by default", {}, u8(u8"O&apos;Neil\t1\n2\r3\u007F4\u00855&lt;&amp;&gt;&quot;")},
      {"no carriage return", {.kept_controls = "\t\n"}, u8(u8"O&apos;Neil\t1\n23\u007F4\u00855&lt;&amp;&gt;&quot;")},
      {"no controls, the apostrophe as it is",
       {.apostrophe_entity = false, .kept_controls = "", .c1_controls = false},
       "O'Neil12345&lt;&amp;&gt;&quot;"},
  };
  for (const Case& c : cases) EXPECT_EQ(xml_escape(text, c.rules), c.want) << c.what;
  // A bad sequence stays byte for byte under every rule; what follows it is still escaped.
  EXPECT_EQ(xml_escape("a\xC3<\xFF\xBF\xBE", {.c1_controls = false}), "a\xC3&lt;\xFF\xBF\xBE");
}

TEST(FoldedTextSet, TrimsLowerCasesAndDropsWhatIsEmpty) {
  const std::vector<std::string> texts = {u8(u8"  Cô Dâu "), u8(u8"cô dâu"), u8(u8"\u00a0"), u8(u8"ΟΔΟΣ"), ""};
  // Five texts leave two entries: the first two become equal, and the no-break space and the empty
  // text drop out.
  EXPECT_EQ(folded_text_set_nonempty(texts),
            (std::unordered_set<std::string>{u8(u8"cô dâu"), u8(u8"\u03bf\u03b4\u03bf\u03c2")}));
  EXPECT_TRUE(folded_text_set_nonempty({}).empty());
}

TEST(JoinStringList, JoinsWithSeparatorBetweenNeighbours) {
  EXPECT_EQ(join_string_list(std::vector<std::string>{}, ","), "");
  EXPECT_EQ(join_string_list(std::vector<std::string>{"7"}, ","), "7");
  // An empty element still gets its separators, so three elements give two of them.
  EXPECT_EQ(join_string_list(std::vector<std::string>{"1", "", "3"}, ", "), "1, , 3");
}

namespace marlun {
namespace {

TEST(FirstCleanText, SkipsTextsThatCleanToNothing) {
  struct Case {
    std::vector<std::string> texts;
    std::vector<std::string> steps;  // what successive calls give until none
  };
  const Case cases[] = {
      {{"", "  ", "two words"}, {"two words"}},
      {{"a\tb"}, {"ab"}},
      {{"\x01\x1f \x7f", "\xc2\x85\xc2\x9f", "x"}, {"x"}},
      {{"\xc2\xa0mid\xc2\xa0"
        "dle\xc2\xa0"},
       {"mid\xc2\xa0"
        "dle"}},
      {{}, {}},
      {{"bad\xff"
        "byte"},
       {"bad\xef\xbf\xbd"
        "byte"}},
      {{" one ", "", "two", "\xe3\x80\x80"}, {"one", "two"}},
      {{"line\nfeed\r"}, {"linefeed"}},
  };
  for (const auto& c : cases) {
    // first_clean_text moves this span past the text it returns and the ones it skipped, which is
    // what lets the loop end. For " one ", "", "two", U+3000 the calls give "one", then "two",
    // then none with the span used up. The span only borrows c.texts.
    std::span<const std::string> rest(c.texts);
    std::vector<std::string> got;
    while (auto t = first_clean_text(rest)) got.push_back(*t);
    EXPECT_EQ(got, c.steps);
    EXPECT_TRUE(rest.empty());
  }
}

}  // namespace
}  // namespace marlun

// The count is in code points: the five characters of "tiếng" take 7 bytes, as ế alone takes 3. A
// count beyond the end gives the whole text.
TEST(CollectFirstChars, CountsCharactersNotBytes) {
  struct Case {
    std::string_view text;
    std::size_t n;
    std::string_view kept;
  } cases[] = {
      {"", 3, ""},
      {"abc", 0, ""},
      {"abc", 3, "abc"},
      {"abc", 10, "abc"},
      {"tiếng Việt", 5, "tiếng"},
      {"\xF0\x9F\x93\xB7 ảnh", 1, "\xF0\x9F\x93\xB7"},
      {"a\xE1\xBA", 2, "a\xE1\xBA"},  // a cut sequence at the end is kept as it came
  };
  for (const auto& c : cases) EXPECT_EQ(marlun::collect_first_chars(c.text, c.n), c.kept) << c.text << " " << c.n;
}
