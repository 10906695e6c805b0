/*
 * Checks how a template and the facts of one photo turn into a file name or a folder path.
 * Expansion swaps braced keys for cleaned values; the render functions then sanitize the result,
 * one as a single name and the other part by part between slashes. The parser is asked for the
 * keys it does not know, so expansion and parsing have to agree on what a key is. The calendar
 * test pins the conversion from milliseconds to date fields and its text form.
 */
#include <gtest/gtest.h>
#include "ingest/template/name_template.hpp"
#include "tests/ingest/civil_time.hpp"

namespace marlun::ingest {
namespace {

using testing::ms_of;

// The show date falls on the day before the capture, so mixing up {date} and {showdate} changes
// the expected text.
NameContext sample() {
  NameContext c;
  c.show = "Wedding";
  c.camera = "CAM1";
  c.original = "DSC00001";
  c.captureMs = ms_of(2024, 5, 1, 8, 5, 9);
  c.showDateMs = ms_of(2024, 4, 30, 23, 0, 0);
  c.seq = 12;
  return c;
}

TEST(NameTemplate, WorkedExamples) {
  NameContext c = sample();
  EXPECT_EQ(render_file_name("{date}_{time}_{camera}_{original}", c), "2024-05-01_080509_CAM1_DSC00001");
  // A slash inside a value becomes a dash and adds no folder level, while the slash written in the
  // template still splits the path.
  c.show = " Anh/Em ";
  EXPECT_EQ(render_folder_path("{showdate}_{show}/{camera}", c), "2024-04-30_Anh-Em/CAM1");
}

TEST(NameTemplate, Tokens) {
  struct Case {
    std::string tmpl;
    std::string out;
  };
  NameContext c = sample();
  c.client = "Lan:Huy";
  c.card = "EOS_DIGITAL";
  c.segment = "Lễ";
  c.segmentNo = 3;
  // The {seq} argument is a minimum width: none, or one that is no number or overflows, gives four
  // digits, and 99 is cut down to nine. Unknown keys expand to nothing, but an unclosed brace
  // stays as plain text.
  const Case cases[] = {
      {"{show}", "Wedding"},
      {"{SHOW}", "Wedding"},
      {"{ Show }", "Wedding"},
      {"{client}", "Lan-Huy"},
      {"{card}", "EOS_DIGITAL"},
      {"{segment}", "Lễ"},
      {"{segno}", "03"},
      {"{yyyy}{yy}{mm}{dd}", "2024240501"},
      {"{seq}", "0012"},
      {"{seq:0}", "12"},
      {"{seq:2}", "12"},
      {"{seq:+6}", "000012"},
      {"{seq:x}", "0012"},
      {"{seq:-}", "0012"},
      {"{seq:99}", "000000012"},
      {"{seq:99999999999999999999}", "0012"},
      {"{nope}x", "x"},
      {"{}x", "x"},
      {"a}b", "a}b"},
      {"a{show", "a{show"},
      {"{{show}", ""},  // the key is "{show"
      {"{show:ignored}", "Wedding"},
  };
  for (const Case& k : cases) EXPECT_EQ(expand_name_template(k.tmpl, c), k.out) << k.tmpl;
  c.seq = 123;
  EXPECT_EQ(expand_name_template("{seq:2}", c), "123");
}

TEST(NameTemplate, SegnoEmptyWithoutSegments) {
  NameContext c = sample();
  EXPECT_EQ(expand_name_template("{segno}", c), "");
  EXPECT_EQ(render_folder_path("{segno}_{segment}", c), "_");
}

TEST(NameTemplate, UnknownKeys) {
  // The three spellings of foo fold into one entry, placed where it first appeared, and bar is
  // listed without its argument.
  EXPECT_EQ(parse_name_template("{Foo}{foo}{ FOO }{date}{bar:1}{segno}"), (std::vector<std::string>{"foo", "bar"}));
  EXPECT_EQ(parse_name_template("{}"), (std::vector<std::string>{""}));
  EXPECT_EQ(parse_name_template("{a}{b{c}"), (std::vector<std::string>{"a", "b{c"}));
  EXPECT_EQ(parse_name_template("{a} {zz"), (std::vector<std::string>{"a"}));
}

TEST(NameTemplate, FolderPaths) {
  struct Case {
    std::string tmpl;
    std::string out;
  };
  NameContext c = sample();
  // Parts left empty by sanitizing are dropped, so ".." cannot lead out of the base folder.
  const Case cases[] = {
      {"", ""}, {"../{show}", "Wedding"}, {"a//b", "a/b"}, {"a\\b", "a/b"}, {"./. . /x", "x"}, {"..", ""},
  };
  for (const Case& k : cases) EXPECT_EQ(render_folder_path(k.tmpl, c), k.out) << k.tmpl;
}

TEST(NameTemplate, FileNameFallbacks) {
  NameContext c = sample();
  EXPECT_EQ(render_file_name(" . . ", c), "DSC00001");
  // A colon written in the template stays, though one inside a token value becomes a dash.
  EXPECT_EQ(render_file_name("a/b\\c:d", c), "a-b-c:d");
  c.original = "...";
  EXPECT_EQ(render_file_name("..", c), "file");
}

TEST(NameTemplate, Sanitize) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // The literals are split because a hex escape takes in the hex digits that follow it: "\x01b"
  // would be the single byte 0x1b.
  const Case cases[] = {
      {"  ..name..  ", "name"},
      {"a\x01"
       "b\x7f"
       "c\xc2\x85"
       "d",
       "abcd"},
      {" . ", std::nullopt},
      {"", std::nullopt},
      {"\xe2\x80\x83x\xe3\x80\x80", "x"},
      {"CON", "CON"},
  };
  for (const Case& k : cases) EXPECT_EQ(sanitize_name_part(k.in), k.out) << k.in;
  std::string long_ascii(130, 'a');
  EXPECT_EQ(sanitize_name_part(long_ascii)->size(), 120u);
  std::string long_two_byte;
  for (int i = 0; i < 130; ++i) long_two_byte += "ă";
  // The limit counts characters, not bytes: 120 letters of two bytes each make 240.
  EXPECT_EQ(sanitize_name_part(long_two_byte)->size(), 240u);
}

TEST(NameTemplate, CleanTokenValue) {
  EXPECT_EQ(clean_token_value(" a/b:c\\d\te "), "a-b-c-d-e");
  EXPECT_EQ(clean_token_value("x\xc2\x9fy"), "x-y");
}

TEST(Calendar, FromMillisecondsAndBack) {
  struct Case {
    std::int64_t ms;
    CalendarTime t;
  };
  // Milliseconds round down to the second, so -1 belongs to the last second of 1969; rounding
  // toward zero would give 1970.
  const Case cases[] = {
      {0, {1970, 1, 1, 0, 0, 0}},
      {-1, {1969, 12, 31, 23, 59, 59}},
      {-1000, {1969, 12, 31, 23, 59, 59}},
      {-1001, {1969, 12, 31, 23, 59, 58}},
      {ms_of(2024, 2, 29, 12, 34, 56) + 999, {2024, 2, 29, 12, 34, 56}},
      {ms_of(2000, 3, 1, 0, 0, 0), {2000, 3, 1, 0, 0, 0}},
      {ms_of(2200, 12, 31, 23, 59, 59), {2200, 12, 31, 23, 59, 59}},
  };
  for (const Case& k : cases) EXPECT_EQ(calendar_from_ms(k.ms), k.t) << k.ms;
  EXPECT_EQ(format_date_time(calendar_from_ms(ms_of(2024, 5, 1, 8, 5, 9))), "2024-05-01 08:05:09");
}

}  // namespace
}  // namespace marlun::ingest
