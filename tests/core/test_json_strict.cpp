/*
 * Pins down the strict JSON layer from the bottom up: parsing, the rendering of found and expected
 * values, plain readers, records, tagged enumerations and command arguments. Readers take a Value
 * and a Source, and larger readers are built by passing smaller ones as template arguments or
 * table rows. A failure carries a reason, and a reading that goes through decode_document can add
 * the line and column. Most tests are tables that pair a text with the exact message, or with
 * "accepted", so a change of wording in the library shows up here.
 */
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/args.hpp"
#include "core/json/codec.hpp"
#include "core/json/strict.hpp"
#include "core/json/value.hpp"
#include "tests/support/json_cases.hpp"

namespace json = marlun::json;
using json::Missing;
using json::Value;
using marlun::testing::expect_failures;
using marlun::testing::failure_of;
using marlun::testing::parse_json;

// ---- Parsing ----

TEST(JsonParse, ArgumentFormSortsKeysAndKeepsLastRepeatedKey) {
  // Keys sort by byte, so "B" (0x42) stands before "a" (0x61). Four members go in and three come
  // out, because the second "b" replaces the value 1 with [3].
  Value v = parse_json(R"({"b":1,"a":2,"b":[3],"B":0})");
  const auto& members = v.as_object();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].key, "B");
  EXPECT_EQ(members[1].key, "a");
  EXPECT_EQ(members[2].key, "b");
  EXPECT_EQ(members[2].value, Value::array({Value(std::uint64_t{3})}));
}

TEST(JsonParse, DocumentFormKeepsOrderRepeatsAndPlaces) {
  auto v = json::parse_document("{\"b\":1,\n \"a\":true,\"b\":2}");
  ASSERT_TRUE(v.has_value());
  const auto& members = v->as_object();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].key, "b");
  EXPECT_EQ(members[1].key, "a");
  EXPECT_EQ(members[2].key, "b");
  // Places are byte offsets from 0 with an exclusive end. The newline is byte 7 and the key "a"
  // takes bytes 9 to 11, so key_end is 12, the colon's offset; true takes 13 to 16 and ends at 17.
  // The whole text is 24 bytes long, which is the end of the root.
  EXPECT_EQ(members[1].value.begin, 13u);
  EXPECT_EQ(members[1].value.end, 17u);
  EXPECT_EQ(members[1].key_end, 12u);
  EXPECT_EQ(v->end, 24u);
}

TEST(JsonParse, NumbersKeepTheirKind) {
  struct Case {
    const char* text;
    Value::Kind kind;
  };
  // The kind follows from the spelling and the size. Whole numbers up to 2^64-1 are UInt and
  // negative ones down to -2^63 are Int; one step past either limit gives Float instead of a
  // failure. A fraction or an exponent makes a Float even when the number is whole, as in 1e2, and
  // -0 is a Float because an integer could not hold its sign.
  const Case cases[] = {
      {"0", Value::Kind::UInt},
      {"18446744073709551615", Value::Kind::UInt},
      {"18446744073709551616", Value::Kind::Float},
      {"-1", Value::Kind::Int},
      {"-9223372036854775808", Value::Kind::Int},
      {"-9223372036854775809", Value::Kind::Float},
      {"1.0", Value::Kind::Float},
      {"1e2", Value::Kind::Float},
      {"-0", Value::Kind::Float},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_json(c.text).kind(), c.kind) << c.text;
  EXPECT_EQ(parse_json("18446744073709551615").as_uint(), 18446744073709551615u);
  EXPECT_EQ(parse_json("-9223372036854775808").as_int(), INT64_MIN);
  Value negative_zero = parse_json("[-0]").as_array()[0];
  // signbit is needed because -0.0 == 0.0 is true, so an equality check would not notice a lost
  // sign.
  EXPECT_TRUE(std::signbit(negative_zero.as_float()));
}

TEST(JsonParse, NestingStopsAt128Levels) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The 128th open bracket is the one refused, so 127 levels pass and the fault for 128 stands at
  // column 128, on that bracket.
  EXPECT_TRUE(json::parse_value(nested(127)).has_value());
  auto too_deep = json::parse_value(nested(128));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error().display(), "recursion limit exceeded at line 1 column 128");
  // Arrays and objects share one count: 64 arrays, one object and 63 more arrays make 128 levels,
  // although neither kind reaches the limit alone.
  auto mixed = json::parse_document(std::string(64, '[') + "{\"a\":" + std::string(63, '[') + "1" +
                                    std::string(63, ']') + "}" + std::string(64, ']'));
  ASSERT_FALSE(mixed.has_value());
  EXPECT_EQ(mixed.error().message, "recursion limit exceeded");
}

TEST(JsonParse, SyntaxFaultsAreNamedWithTheirPlace) {
  struct Case {
    const char* text;
    const char* display;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}\n\n  }", "trailing characters at line 3 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 10"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[tru]", "expected ident at line 1 column 5"},
      {"[@]", "expected value at line 1 column 2"},
      {"[1 x]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 x}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" x}", "expected `:` at line 1 column 6"},
      {"{x}", "key must be a string at line 1 column 2"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1e999", "number out of range at line 1 column 5"},
  };
  for (const auto& c : cases) {
    auto r = json::parse_value(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().display(), c.display) << c.text;
  }
}

TEST(JsonParse, RawNulBytesAreFaultsWhereTheyStand) {
  using namespace std::string_literals;
  // The text is a std::string and its literals carry the s suffix so that the length goes with it;
  // a const char* would end at the first NUL, and the bytes under test would be lost.
  struct Case {
    std::string text;
    const char* display;
  };
  // A NUL is neither white space nor the end of the text. The first object takes 24 bytes, so the
  // NUL behind it is the trailing character at column 25, and the fault is placed there rather
  // than at "garbage".
  const Case cases[] = {
      {"{\"cmd\":\"list_libraries\"}\0garbage"s, "trailing characters at line 1 column 25"},
      {"{}\0"s, "trailing characters at line 1 column 3"},
      {"1\0"s, "trailing characters at line 1 column 2"},
      {"{}\n \0"s, "trailing characters at line 2 column 2"},
      {"\0"s, "expected value at line 1 column 1"},
      {"\0{}"s, "expected value at line 1 column 1"},
      {"{\"a\":\0}"s, "expected value at line 1 column 6"},
      {"[1,\0]"s, "expected value at line 1 column 4"},
      {"[1\0]"s, "expected `,` or `]` at line 1 column 3"},
      {"{\"a\":1\0}"s, "expected `,` or `}` at line 1 column 7"},
      {"{\"a\"\0:1}"s, "expected `:` at line 1 column 5"},
      {"{\0}"s, "key must be a string at line 1 column 2"},
      {"tr\0e"s, "expected ident at line 1 column 3"},
      {"\"a\0b\""s, "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{\"a\0\":1}"s, "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
  };
  for (const auto& c : cases) {
    // Both parsers have to name the same fault at the same place, though they keep repeated keys
    // and order differently.
    for (auto parse : {json::parse_value, json::parse_document}) {
      auto r = parse(c.text);
      ASSERT_FALSE(r.has_value()) << ::testing::PrintToString(c.text);
      EXPECT_EQ(r.error().display(), c.display) << ::testing::PrintToString(c.text);
    }
  }
  // Escaped, it is an ordinary character of the string.
  EXPECT_EQ(parse_json(R"(["a\u0000b"])").as_array()[0].as_string(), "a\0b"s);
}

TEST(JsonParse, WhiteSpaceAroundTheValueIsAllowed) {
  EXPECT_TRUE(json::parse_value(" \t\r\n{\"a\":[1, 2 ]}\n\n ").has_value());
}

// ---- Renderings ----

TEST(JsonRendering, FoundValuesAreNamedTheReaderWay) {
  struct Case {
    const char* text;
    const char* name;
  };
  // Scalars show their value while lists and objects show just their kind. Floats keep a mark of
  // being floats: 1.0 keeps its ".0" and -0 shows as -0.0, while very large and very small ones
  // take an exponent, as 0.000001 does with 1e-6. 2^64 no longer fits an integer, so it appears as
  // a rounded float.
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-9223372036854775808", "integer `-9223372036854775808`"},
      {"1.0", "floating point `1.0`"},
      {"4.5", "floating point `4.5`"},
      {"-0", "floating point `-0.0`"},
      {"1e21", "floating point `1e21`"},
      {"0.000001", "floating point `1e-6`"},
      {"18446744073709551616", "floating point `1.8446744073709552e19`"},
      {"[]", "sequence"},
      {"{}", "map"},
      {R"("x")", R"(string "x")"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::describe_value(parse_json(c.text)), c.name) << c.text;
}

TEST(JsonRendering, StringsUseDebugEscapes) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  // Control, combining, no-break and zero-width characters are escaped by code point, while
  // visible letters and emoji stay as they are, and so does a single quote. The explicit length 4
  // keeps the NUL in its string. The no-break space literal is split in two because b is a hex
  // digit and would otherwise be taken into the \xA0 escape.
  const Case cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\tnl\ncr\r", R"("tab\tnl\ncr\r")"},
      {std::string("nul\0", 4), R"("nul\0")"},
      {"esc\x1b del\x7f", R"("esc\u{1b} del\u{7f}")"},
      {"it's", R"("it's")"},
      {"\xC3\xA1nh", "\"\xC3\xA1nh\""},  // á stays
      {"e\xCC\x81", R"("e\u{301}")"},    // combining acute accent
      {"a\xC2\xA0"
       "b",
       R"("a\u{a0}b")"},                             // no-break space
      {"zw\xE2\x80\x8B", R"("zw\u{200b}")"},         // zero-width space
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},  // emoji stays
  };
  for (const auto& c : cases) EXPECT_EQ(json::debug_quoted(c.text), c.quoted);
  EXPECT_EQ(json::describe_value(Value("line\n")), R"(string "line\n")");
}

TEST(JsonRendering, AlternativesAndLengths) {
  std::string_view one[] = {"a"};
  std::string_view two[] = {"a", "b"};
  std::string_view three[] = {"a", "b", "c"};
  // Three forms depend on the count: a bare name for one, "or" between two, and "one of" with
  // commas from three on. The element count below likewise has a singular form for 1.
  EXPECT_EQ(json::expected_names(one), "`a`");
  EXPECT_EQ(json::expected_names(two), "`a` or `b`");
  EXPECT_EQ(json::expected_names(three), "one of `a`, `b`, `c`");
  EXPECT_EQ(json::with_elements("struct X", 1), "struct X with 1 element");
  EXPECT_EQ(json::with_elements("struct X", 4), "struct X with 4 elements");
}

// ---- Plain values ----

TEST(JsonPlainValues, IntegersAreRangeChecked) {
  // A whole number outside the range is an invalid value, since its type is right; a number
  // written with a fraction or an exponent is an invalid type, even if it is whole and would fit,
  // as 4.0 would in a u8.
  expect_failures(json::read_u8, {
                                     {"255", "accepted"},
                                     {"256", "invalid value: integer `256`, expected u8"},
                                     {"-1", "invalid value: integer `-1`, expected u8"},
                                     {"4.0", "invalid type: floating point `4.0`, expected u8"},
                                     {"\"4\"", "invalid type: string \"4\", expected u8"},
                                     {"null", "invalid type: null, expected u8"},
                                 });
  expect_failures(json::read_u32, {
                                      {"4294967295", "accepted"},
                                      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
                                      {"1e3", "invalid type: floating point `1000.0`, expected u32"},
                                      {"[]", "invalid type: sequence, expected u32"},
                                  });
  // The two numbers just past the limits fail differently because the parser has already sorted
  // them. 9223372036854775808 still fits a UInt and reaches the reader as an integer out of range,
  // while -9223372036854775809 fits no integer kind and arrives as a float.
  expect_failures(json::read_i64,
                  {
                      {"-9223372036854775808", "accepted"},
                      {"9223372036854775807", "accepted"},
                      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
                      {"-9223372036854775809", "invalid type: floating point `-9.223372036854776e18`, expected i64"},
                      {"true", "invalid type: boolean `true`, expected i64"},
                      {"{}", "invalid type: map, expected i64"},
                  });
}

TEST(JsonPlainValues, OtherPlainValues) {
  expect_failures(json::read_bool, {{"true", "accepted"}, {"1", "invalid type: integer `1`, expected a boolean"}});
  expect_failures(json::read_string, {{"\"\"", "accepted"}, {"null", "invalid type: null, expected a string"}});
  // Unlike the integer readers, which refuse floats, read_f32 takes both spellings, so the integer
  // 1 passes.
  expect_failures(json::read_f32,
                  {{"1", "accepted"}, {"-2.5e3", "accepted"}, {"null", "invalid type: null, expected f32"}});
  expect_failures(json::read_list<json::read_string>, {{"[]", "accepted"},
                                                       {"{}", "invalid type: map, expected a sequence"},
                                                       {"[\"a\",2]", "invalid type: integer `2`, expected a string"}});
  // Elements are read before a surplus is noticed: [1,-2,3,4] has one element too many, yet the -2
  // is what gets reported. A list that is too short names the length found, here 2, and one that
  // is too long asks for fewer elements.
  expect_failures(json::read_fixed<json::read_u8, 3>,
                  {{"[1,2,3]", "accepted"},
                   {"[1,2]", "invalid length 2, expected an array of length 3"},
                   {"[1,2,3,4]", "invalid length 4, expected fewer elements in array"},
                   {"[1,-2,3,4]", "invalid value: integer `-2`, expected u8"},
                   {"\"rgb\"", "invalid type: string \"rgb\", expected an array of length 3"}});
  // 0.1 has no exact binary form, so the reader must round to the very float that the literal 0.1f
  // denotes; a value left in double precision would not compare equal.
  EXPECT_EQ(marlun::testing::accepted(json::read_f32, "0.1"), 0.1f);
  EXPECT_EQ(marlun::testing::accepted(json::read_optional<json::read_i64>, "null"), std::nullopt);
}

TEST(JsonPlainValues, PathsAreRefusedRatherThanCutOrResolvedHere) {
  // Relative and empty paths pass here, but a NUL does not: a system call that takes a C string
  // would stop at it and reach "/a" instead of the path that was given.
  expect_failures(json::read_path,
                  {
                      {R"("/a/b")", "accepted"},
                      {R"("photos/x")", "accepted"},
                      {R"("")", "accepted"},
                      {R"("/a\u0000/b")", "invalid value: string \"/a\\0/b\", expected a path without NUL bytes"},
                      {"1", "invalid type: integer `1`, expected a string"},
                  });
  expect_failures(json::read_absolute_path,
                  {
                      {R"("/a/b")", "accepted"},
                      {R"("/")", "accepted"},
                      {R"("photos/x")", "invalid value: string \"photos/x\", expected an absolute path"},
                      {R"("..")", "invalid value: string \"..\", expected an absolute path"},
                      {R"("")", "invalid value: string \"\", expected an absolute path"},
                      {R"("/a\u0000/b")", "invalid value: string \"/a\\0/b\", expected a path without NUL bytes"},
                      {R"("a\u0000")", "invalid value: string \"a\\0\", expected a path without NUL bytes"},
                      {"null", "invalid type: null, expected a string"},
                  });
  // One path component is wanted, so a slash anywhere, even at the end, is refused, as are "." and
  // "..". "..m" passes because the dots are just part of a longer name. A NUL gets the same reason
  // as the other refusals here, unlike in the path readers.
  expect_failures(json::read_file_name, {
                                            {R"("m.onnx")", "accepted"},
                                            {R"("..m")", "accepted"},
                                            {R"("../../x")", "invalid value: string \"../../x\", expected a file name"},
                                            {R"("/x")", "invalid value: string \"/x\", expected a file name"},
                                            {R"("a/")", "invalid value: string \"a/\", expected a file name"},
                                            {R"("..")", "invalid value: string \"..\", expected a file name"},
                                            {R"(".")", "invalid value: string \".\", expected a file name"},
                                            {R"("")", "invalid value: string \"\", expected a file name"},
                                            {R"("a\u0000")", "invalid value: string \"a\\0\", expected a file name"},
                                            {"1", "invalid type: integer `1`, expected a string"},
                                        });
  // The "." component must survive reading. Paths compare component by component without being
  // resolved, so a reader that tidied the path to "/a/b" would fail this check.
  EXPECT_EQ(marlun::testing::accepted(json::Codec<std::filesystem::path>::read, R"("/a/./b")"),
            std::filesystem::path("/a/./b"));
  EXPECT_EQ(failure_of(json::Codec<std::filesystem::path>::read, R"("a")"),
            "invalid value: string \"a\", expected an absolute path");
  EXPECT_EQ(json::to_json(std::filesystem::path("/a/\"b\"")), R"("/a/\"b\"")");
}

TEST(JsonPlainValues, AnyValueIsCarriedInKeyOrder) {
  // parse_document leaves the order and the repeated y in place, and read_any is what brings them
  // into the sorted form at each level: y keeps its last value 4, and a moves before z.
  auto doc = json::parse_document(R"({"z":1,"a":{"y":2,"b":3,"y":4}})");
  ASSERT_TRUE(doc.has_value());
  auto carried = json::read_any(*doc, json::Source());
  ASSERT_TRUE(carried.has_value());
  EXPECT_EQ(*carried, parse_json(R"({"a":{"b":3,"y":4},"z":1})"));
}

// File-local: every core test file links into one executable.
namespace {
// The enumerators index kFruitNames, so the two must keep the same order and length.
enum class Fruit : std::uint8_t { apple, pear, plum };
constexpr std::array<std::string_view, 3> kFruitNames{"apple", "pear", "plum"};
}  // namespace

TEST(JsonPlainValues, UnitEnumerationsTakeANameOrASingleKeyMap) {
  auto read = json::read_unit_enum<Fruit, kFruitNames>;
  EXPECT_EQ(marlun::testing::accepted(read, "\"pear\""), Fruit::pear);
  EXPECT_EQ(marlun::testing::accepted(read, R"({"plum":null})"), Fruit::plum);
  // In the map form the key is matched before its content is looked at, so {"kiwi":1} reports the
  // unknown name and not the 1. A known name must carry null, and the map must hold exactly one
  // key. Names are matched with their case, which is why "Pear" fails.
  expect_failures(read, {
                            {"\"Pear\"", "unknown variant `Pear`, expected one of `apple`, `pear`, `plum`"},
                            {R"({"kiwi":1})", "unknown variant `kiwi`, expected one of `apple`, `pear`, `plum`"},
                            {R"({"pear":1})", "invalid type: integer `1`, expected unit"},
                            {"{}", "invalid value: map, expected map with a single key"},
                            {R"({"pear":null,"plum":null})", "invalid value: map, expected map with a single key"},
                            {"2", "invalid type: integer `2`, expected string or map"},
                            {"null", "invalid type: null, expected string or map"},
                        });
}

// ---- Records ----

namespace {

struct Sample {
  std::string name;
  std::optional<std::int64_t> limit;
  bool flag = true;
  std::optional<std::string> note;
  friend bool operator==(const Sample&, const Sample&) = default;
};

// The rows set the order of the array form and the rule for a missing field. limit and note are
// both optional but differ in that form: Default lets limit be left off the end, while Absent
// makes note required there. In the object form, both may be missing.
constexpr json::Record<Sample, 4> kSample{
    "struct Sample",
    {{
        json::field<&Sample::name, json::read_string>("name"),
        json::field<&Sample::limit, json::read_optional<json::read_i64>>("limit", Missing::Default),
        json::field<&Sample::flag, json::read_bool>("flag", Missing::Default),
        json::field<&Sample::note, json::read_optional<json::read_string>>("note", Missing::Absent),
    }}};

json::Decoded<Sample> read_sample(const Value& v, const json::Source& src) {
  return json::decode_record(v, src, kSample);
}

}  // namespace

TEST(JsonRecords, ObjectFormSkipsUnknownKeysAndFillsDefaults) {
  // Keys are matched with their case, so "Name" is just another unknown key and its 5 is not held
  // against the string field. flag comes out true because that is its initialiser in Sample, not
  // because bool defaults to it.
  EXPECT_EQ(marlun::testing::accepted(read_sample, R"({"name":"x","Name":5,"extra":[1,{}]})"),
            (Sample{"x", std::nullopt, true, std::nullopt}));
  EXPECT_EQ(marlun::testing::accepted(read_sample, R"({"flag":false,"limit":-3,"name":"","note":"n"})"),
            (Sample{"", -3, false, "n"}));
}

TEST(JsonRecords, ArrayFormTakesFieldsInDeclaredOrder) {
  EXPECT_EQ(marlun::testing::accepted(read_sample, R"(["x",null,false,"n"])"), (Sample{"x", std::nullopt, false, "n"}));
  // The length reported for ["x"] is 3, not 1: limit and flag are filled from their defaults, and
  // the reading stops at note, which has index 3. In the last row the 5 fails as the name before
  // the surplus fifth element is reached.
  expect_failures(read_sample, {
                                   {"[]", "invalid length 0, expected struct Sample with 4 elements"},
                                   // defaults may be left off, an optional member may not
                                   {R"(["x"])", "invalid length 3, expected struct Sample with 4 elements"},
                                   {R"(["x",1,true,null,0])", "invalid length 5, expected fewer elements in array"},
                                   {R"([5,1,true,null,0])", "invalid type: integer `5`, expected a string"},
                               });
}

TEST(JsonRecords, FirstFailureInKeyOrderWinsAndMissingFieldsComeLast) {
  // parse_json has sorted the keys, so in the second row flag is read before limit and its failure
  // is the one reported, although limit comes first in both the text and the table. name is
  // missing as well, but that is checked after the members present.
  expect_failures(read_sample, {
                                   {"{}", "missing field `name`"},
                                   {R"({"limit":1.5,"flag":"x"})", "invalid type: string \"x\", expected a boolean"},
                                   {R"({"limit":1.5})", "invalid type: floating point `1.5`, expected i64"},
                                   {"null", "invalid type: null, expected struct Sample"},
                                   {"\"s\"", "invalid type: string \"s\", expected struct Sample"},
                               });
}

TEST(JsonRecords, DocumentsRefuseRepeatedFieldsAndPlaceTheirFailures) {
  struct Case {
    const char* text;
    const char* display;
  };
  // The column is the number of bytes of the line read when the failure is noticed. The scalar 7
  // is read first and gives column 9, while a list is refused before its bracket is taken and
  // gives column 8. A repeated key fails where the key ends, and a missing field where the object
  // closes. A surplus array element is reported as trailing characters, not as a length, and
  // repeating an unknown key is no failure.
  const Case cases[] = {
      {R"({"name":"a","extra":1,"extra":2})", "accepted"},
      {"{\"name\":\"a\",\n\"name\":\"b\"}", "duplicate field `name` at line 2 column 6"},
      {"{\n  \"flag\": true\n}", "missing field `name` at line 3 column 1"},
      {R"({"name":7})", "invalid type: integer `7`, expected a string at line 1 column 9"},
      {R"({"name":[7]})", "invalid type: sequence, expected a string at line 1 column 8"},
      {R"(["a",1,true,null, "x"])", "trailing characters at line 1 column 19"},
      {R"(["a"])", "invalid length 3, expected struct Sample with 4 elements at line 1 column 5"},
      {"{\"name\":\"a\"} 1", "trailing characters at line 1 column 14"},
  };
  for (const auto& c : cases) {
    auto r = json::decode_document<Sample>(c.text, read_sample);
    EXPECT_EQ(r ? std::string("accepted") : r.error().display(), c.display) << c.text;
  }
}

// ---- Tagged enumerations ----

namespace {

// read_shape compares the tag's index with 0, so "dot" must stay first.
constexpr std::array<std::string_view, 2> kShapeKinds{"dot", "box"};

struct Box {
  std::int64_t w = 0;
  std::int64_t h = 0;
};
constexpr json::Record<Box, 2> kBox{
    "struct variant Shape::Box",
    {{json::field<&Box::w, json::read_i64>("w"), json::field<&Box::h, json::read_i64>("h")}}};

// "dot" or "box" with its size, as text for the tests.
json::Decoded<std::string> read_shape(const Value& v, const json::Source& src) {
  auto kind = json::read_internal_tag(v, src, "kind", kShapeKinds, "internally tagged enum Shape");
  if (!kind) return std::unexpected(kind.error());
  // Content is read through a set-aside source, whose failures carry no line or column; failures
  // of the tag itself, read through src above, keep theirs.
  auto aside = src.set_aside();
  if (*kind == 0) {
    // Members of an object beside the tag are tolerated for a dot, but further elements of an
    // array are not: {"kind":"dot","w":"ignored"} passes and ["dot",1] fails.
    auto r = json::expect_no_content(v, aside);
    if (!r) return std::unexpected(r.error());
    return std::string("dot");
  }
  Box b;
  // "kind" and 1 account for the tag that has already been read: it is the key of that name in an
  // object and element 0 of an array, so the fields of ["box",4,5] start at index 1 and give w 4
  // and h 5.
  auto r = json::decode_fields(b, kBox, v, aside, "kind", 1);
  if (!r) return std::unexpected(r.error());
  return "box " + std::to_string(b.w) + "x" + std::to_string(b.h);
}

}  // namespace

TEST(JsonTagged, TagMayStandAnywhereAndContentIsReadAfterIt) {
  // With the keys sorted, h stands before kind and w after it, so the tag is found between the
  // fields and not just at the front.
  EXPECT_EQ(marlun::testing::accepted(read_shape, R"({"w":2,"h":3,"kind":"box"})"), "box 2x3");
  EXPECT_EQ(marlun::testing::accepted(read_shape, R"({"kind":"dot","w":"ignored"})"), "dot");
  EXPECT_EQ(marlun::testing::accepted(read_shape, R"(["box",4,5])"), "box 4x5");
  // Lengths leave the tag out: ["box",1] counts as 1 element and ["box",1,2,3] as 3. An empty
  // array has no tag at all and so reports the missing field instead of a length.
  expect_failures(read_shape,
                  {
                      {"{}", "missing field `kind`"},
                      {"[]", "missing field `kind`"},
                      {R"({"kind":"Box"})", "unknown variant `Box`, expected `dot` or `box`"},
                      {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
                      {R"({"kind":"box","w":1})", "missing field `h`"},
                      {R"(["box",1])", "invalid length 1, expected struct variant Shape::Box with 2 elements"},
                      {R"(["box",1,2,3])", "invalid length 3, expected 2 elements in sequence"},
                      {R"(["dot",1])", "invalid length 1, expected 0 elements in sequence"},
                      {"true", "invalid type: boolean `true`, expected internally tagged enum Shape"},
                  });
}

TEST(JsonTagged, OnlyTheTagOfADocumentIsPlaced) {
  auto read = [](std::string_view text) {
    auto r = json::decode_document<std::string>(text, read_shape);
    return r ? *r : r.error().display();
  };
  // The missing tag is placed at the closing brace, the unknown name at the end of its string, and
  // the repeated tag at the end of the second key, column 20.
  EXPECT_EQ(read(R"({"w":1})"), "missing field `kind` at line 1 column 7");
  EXPECT_EQ(read(R"({"kind":"x"})"), "unknown variant `x`, expected `dot` or `box` at line 1 column 11");
  EXPECT_EQ(read(R"({"kind":"box","kind":"dot"})"), "duplicate field `kind` at line 1 column 20");
  // Content read after the tag was set aside and has no place.
  EXPECT_EQ(read(R"({"kind":"box","w":1,"h":true})"), "invalid type: boolean `true`, expected i64");
  // A repeated field in the content is still refused, but without a place.
  EXPECT_EQ(read(R"({"kind":"box","w":1,"w":2,"h":1})"), "duplicate field `w`");
}

TEST(JsonTagged, SetAsideContentAlsoNamesVariantsByIndex) {
  auto aside = json::Source().set_aside();
  // A set-aside source also takes an index for a variant, so 1 means "box". The number must be
  // below the count of names, and -1 is refused by its type rather than its range because it is
  // not an unsigned integer. An ordinary Source refuses the same 1.
  EXPECT_EQ(json::read_variant_tag(parse_json("1"), aside, kShapeKinds), 1u);
  EXPECT_EQ(json::read_variant_tag(parse_json("2"), aside, kShapeKinds).error().reason,
            "invalid value: integer `2`, expected variant index 0 <= i < 2");
  EXPECT_EQ(json::read_variant_tag(parse_json("-1"), aside, kShapeKinds).error().reason,
            "invalid type: integer `-1`, expected variant identifier");
  EXPECT_EQ(json::read_variant_tag(parse_json("1"), json::Source(), kShapeKinds).error().reason,
            "invalid type: integer `1`, expected variant identifier");
}

// ---- Command arguments ----

TEST(JsonArgs, RequiredAndOptionalLookup) {
  Value args = parse_json(R"({"offset":5,"limit":null,"bad":"x"})");
  json::CommandArgs call(args);
  // Comparing the result with a plain value is true only if it holds that value, so this checks
  // success as well.
  EXPECT_EQ(json::read_arg<json::read_i64>(call, "list_items", "offset"), 5);
  EXPECT_EQ(json::read_arg<json::read_i64>(call, "list_items", "asc").error(),
            "invalid args `asc` for command `list_items`: command list_items missing required key asc");
  // A key that is present with null counts as given: the null goes to the integer reader, which
  // refuses it, and the message differs from that of a missing key.
  EXPECT_EQ(json::read_arg<json::read_i64>(call, "list_items", "limit").error(),
            "invalid args `limit` for command `list_items`: invalid type: null, expected i64");
  // For an optional argument null and a missing key both mean nothing was given. A value of the
  // wrong type is still a failure and is not dropped, as the lookup of bad shows.
  EXPECT_EQ(json::read_optional_arg<json::read_i64>(call, "list_items", "limit"), std::nullopt);
  EXPECT_EQ(json::read_optional_arg<json::read_i64>(call, "list_items", "missing"), std::nullopt);
  EXPECT_EQ(json::read_optional_arg<json::read_i64>(call, "list_items", "bad").error(),
            "invalid args `bad` for command `list_items`: invalid type: string \"x\", expected i64");
}

TEST(JsonArgs, ArgumentsThatAreNotAnObjectOrAreBytes) {
  // Arguments that are not an object act as if they had no keys: a required lookup reports the key
  // as missing, and an optional one succeeds with a null pointer.
  Value not_object = parse_json("[1,2]");
  json::CommandArgs call(not_object);
  EXPECT_EQ(json::required_arg(call, "count_query", "query").error(),
            "invalid args `query` for command `count_query`: command count_query missing required key query");
  EXPECT_EQ(json::optional_arg(call, "count_query", "query").value(), nullptr);
  // A bytes payload is different: it cannot be searched for keys, so even the optional lookup
  // fails, with the same message as the required one.
  auto bytes = json::CommandArgs::bytes_payload();
  std::string expected =
      "invalid args `rules` for command `update_smart_folder`: command update_smart_folder expected a value for key "
      "rules but the IPC call used a bytes payload";
  EXPECT_EQ(json::required_arg(bytes, "update_smart_folder", "rules").error(), expected);
  EXPECT_EQ(json::optional_arg(bytes, "update_smart_folder", "rules").error(), expected);
}
