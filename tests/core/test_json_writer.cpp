/*
 * Checks JSON text output by comparing exact strings, for single numbers and strings as well as
 * for nested documents. The small helpers each produce one fragment, through a new Writer or a
 * direct append to a string, so no state passes between cases. Other tests drive one Writer
 * through a whole begin, key, value and end sequence, or parse text, write it and parse it again
 * to compare values.
 */
#include <cfloat>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/value.hpp"
#include "core/json/writer.hpp"

namespace json = marlun::json;
using json::Value;

namespace {

std::string f64_text(double d) {
  json::Writer w;
  w.value(d);
  return w.take();
}

// The argument must stay a float: widened to double, 0.1f would need the digits
// 0.10000000149011612 to read back, not "0.1".
std::string f32_text(float f) {
  json::Writer w;
  w.value(f);
  return w.take();
}

std::string json_quoted(std::string_view s) {
  std::string out;
  json::append_quoted(out, s);
  return out;
}

}  // namespace

TEST(JsonWriter, DoublesTakeTheShortestFormThatReadsBack) {
  struct Case {
    double value;
    const char* text;
  };
  // The rows sit on both sides of each change of notation: 1e15 is written out but 1e16 is not,
  // and 0.00001 is written out but 1e-6 is not. Comparing text also tells -0.0 from 0.0, which
  // compare equal as numbers.
  const Case cases[] = {
      {8.0, "8.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1.0 / 3.0, "0.3333333333333333"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {1e21, "1e21"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1.5e300, "1.5e300"},
      {DBL_MAX, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(f64_text(c.value), c.text) << c.text;
}

TEST(JsonWriter, SinglePrecisionFloatsUseTheirOwnShortestForm) {
  struct Case {
    float value;
    const char* text;
  };
  // The upper switch comes earlier than for doubles: 1e12f is written out, 1e13f takes an
  // exponent.
  const Case cases[] = {
      {0.1f, "0.1"},
      {0.3f, "0.3"},
      {8.0f, "8.0"},
      {0.25f, "0.25"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {0.000001f, "0.000001"},
      {1e-7f, "1e-7"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(f32_text(c.value), c.text) << c.text;
}

TEST(JsonWriter, WrittenDoublesReadBackExactly) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the literal is already
  // 9007199254740992 before it is written.
  const double values[] = {0.1, 1.0 / 3.0, 2.0 / 3.0, 1e-300, 123456789.123456789, 9007199254740993.0, 6.02214076e23};
  for (double d : values) {
    auto back = json::parse_value(f64_text(d));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->as_float(), d);
  }
}

TEST(JsonWriter, StringsAreEscapedAndKeptValidUtf8) {
  struct Case {
    std::string text;
    std::string json;
  };
  // The control-character row passes a length of 3 because its first byte is NUL, which would end
  // a plain C string. The literals around \xff are split since a following b would be read as
  // another hex digit.
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"del\x7f", "\"del\x7f\""},
      {"\xE1\xBA\xA3nh \xF0\x9F\x93\xB7", "\"\xE1\xBA\xA3nh \xF0\x9F\x93\xB7\""},
      // invalid bytes become U+FFFD, one per broken sequence
      {"a\xff"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"cut\xE1\xBA", "\"cut\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // encoded surrogate
      {"", R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_quoted(c.text), c.json);
}

TEST(JsonWriter, CommasAndNesting) {
  json::Writer w(4);  // grows as it goes
  w.begin_array();
  w.begin_object();
  w.field("a", 1);
  w.key("b");
  w.begin_array();
  w.end_array();
  // An empty optional keeps its key and writes null.
  w.field("c", std::optional<std::string>{});
  w.field("d", std::vector<std::int64_t>{-1, 2});
  w.end_object();
  w.begin_object();
  w.end_object();
  w.value(true);
  // The largest 64-bit unsigned value, which would come out as -1 if it passed through a signed
  // type.
  w.value(std::uint64_t{18446744073709551615u});
  w.value("s");
  w.end_array();
  EXPECT_EQ(w.view(), R"([{"a":1,"b":[],"c":null,"d":[-1,2]},{},true,18446744073709551615,"s"])");
}

TEST(JsonWriter, ValuesAreWrittenCompactlyAndRoundTrip) {
  const char* text = R"({"a":[1,-2,2.5,8.0,null,true,"x\n"],"b":{},"c":[],"d":{"e":1e21}})";
  // Keys arrive as d, c, b, a and are written as a, b, c, d.
  auto v = json::parse_value(
      " {\"d\": {\"e\": 1e21}, \"c\": [], \"b\": {}, \"a\": [1, -2, 2.5, 8.0, null, true, \"x\\n\"]} ");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(json::to_text(*v), text);
  auto again = json::parse_value(json::to_text(*v));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *v);
}

TEST(JsonWriter, WritesOnAfterGivenTextAndEscapesDynamicKeys) {
  json::Writer w(std::string("prefix "));
  w.begin_object();
  w.field(std::string_view("k\"ey"), 1);
  w.field("n", -0.0);
  w.end_object();
  EXPECT_EQ(w.take(), R"(prefix {"k\"ey":1,"n":-0.0})");
  // The first take empties the writer, prefix included.
  EXPECT_EQ(w.take(), "");
}

TEST(JsonWriter, ObjectsMadeInCodeAreKeyOrdered) {
  // With a repeated key the later entry wins: zeta ends as 2.0, not 1.
  Value v = Value::object({{"zeta", Value(std::int64_t{1})}, {"alpha", Value("a")}, {"zeta", Value(2.0)}});
  EXPECT_EQ(json::to_text(v), R"({"alpha":"a","zeta":2.0})");
}
