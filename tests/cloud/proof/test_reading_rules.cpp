// The reading rules every proofing reply shares: value kinds and numbers,
// the syntax faults inside a record, and which of two failures comes first.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cloud/proof/messages.hpp"
#include "core/json/value.hpp"
#include "tests/cloud/proof/reply_cases.hpp"

using namespace marlun::proof;
using marlun::json::Value;
using marlun::testing::expect_replies;
using marlun::testing::read_ok;

TEST(ProofReadingRules, ValueKindsAndNumbers) {
  expect_replies<std::int64_t>({
      {"-9223372036854775808", "ok"},
      {R"("5")", "invalid type: string \"5\", expected i64 at line 1 column 3"},
      {"5.0", "invalid type: floating point `5.0`, expected i64 at line 1 column 3"},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {"18446744073709551616",
       "invalid type: floating point `1.8446744073709552e19`, expected i64 at line 1 column 20"},
      {"null", "invalid type: null, expected i64 at line 1 column 4"},
      {"1e999", "number out of range at line 1 column 5"},
  });
  expect_replies<std::optional<std::uint64_t>>({
      {"18446744073709551615", "ok"},
      {"null", "ok"},
      {"-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {"1.5", "invalid type: floating point `1.5`, expected u64 at line 1 column 3"},
  });
  EXPECT_EQ(read_ok<double>("3"), 3.0);
  EXPECT_EQ(read_ok<double>("-0.5e1"), -5.0);
  // The integer literal -0 is the integer 0 for every integer member.
  EXPECT_EQ(read_ok<std::int64_t>("-0"), 0);
  EXPECT_EQ(read_ok<std::optional<std::uint64_t>>("-0"), std::optional<std::uint64_t>(0));
  EXPECT_EQ(read_ok<MessageList>(R"({"messages":[],"unread":-0})").unread, 0);
  expect_replies<std::optional<std::string>>({
      {"null", "ok"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulL", "expected ident at line 1 column 4"},
      {"5", "invalid type: integer `5`, expected a string at line 1 column 1"},
  });
  expect_replies<std::vector<std::string>>({
      {"[]", "ok"},
      {"null", "invalid type: null, expected a sequence at line 1 column 4"},
      {R"(["a",1])", "invalid type: integer `1`, expected a string at line 1 column 6"},
      {"[\"a\",]", "trailing comma at line 1 column 6"},
      {"[\"a\" \"b\"]", "expected `,` or `]` at line 1 column 8"},
      {"[\"a\"", "EOF while parsing a list at line 1 column 4"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
  });
  expect_replies<bool>({{"true", "ok"}, {"null", "invalid type: null, expected a boolean at line 1 column 4"}});
}

TEST(ProofReadingRules, SyntaxFaultsInsideARecord) {
  expect_replies<StudioRef>({
      {R"({"id":"s","name":"n"})", "ok"},
      {"{\"id\":\"s\",\"name\":\"n\"}\n \t\r\n", "ok"},
      {R"({"id":"s","name":"n"}{})", "trailing characters at line 1 column 22"},
      {R"({"id":"s","name":"n",})", "trailing comma at line 1 column 22"},
      {R"({"id":"s","name""n"})", "expected `:` at line 1 column 19"},
      {R"({"id":"s",5:"n"})", "key must be a string at line 1 column 11"},
      {R"({"id":"a\q","name":"n"})", "invalid escape at line 1 column 10"},
      {R"({"id":"\uD800x","name":"n"})", "unexpected end of hex escape at line 1 column 14"},
      {"{\"id\":\"a\x01\",\"name\":\"n\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
      {"{\"id\":\"\xC3\",\"name\":\"n\"}", "invalid unicode code point at line 1 column 9"},
      {R"({"id":"s","name":"n","x":1e999})", "number out of range at line 1 column 30"},
      {R"({"id":"s","name":"n","x":[1,2,]})", "trailing comma at line 1 column 31"},
      {R"({"id":"s","name":"n","x":[01]})", "invalid number at line 1 column 28"},
      {R"({"id":"s","name":"n")", "EOF while parsing an object at line 1 column 20"},
  });
}

TEST(ProofReadingRules, TheFailureEarlierInTheTextWins) {
  expect_replies<StudioRef>({
      // A repeated field is refused before its value is read.
      {R"({"id":"s","name":"n","name":[1,)", "duplicate field `name` at line 1 column 27"},
      {R"({"id":"s","id":"s","name":"n"})", "duplicate field `id` at line 1 column 14"},
      // A type error before a later syntax fault.
      {R"({"id":5,"name":"n" "x"})", "invalid type: integer `5`, expected a string at line 1 column 7"},
      // A syntax fault before the fields that would be missing.
      {R"({"id":"s" "name":"n"})", "expected `,` or `}` at line 1 column 16"},
      // Reading stops at the first failure: the later one is never seen.
      {R"({"name":1,"id":2})", "invalid type: integer `1`, expected a string at line 1 column 9"},
  });
}

TEST(ProofReadingRules, UntypedValues) {
  const Value v = read_ok<Value>(R"({"z":1,"a":{"y":-2,"b":3.0,"y":[true,null,"s"]},"":18446744073709551616})");
  EXPECT_EQ(marlun::json::to_text(v), R"({"":1.8446744073709552e19,"a":{"b":3.0,"y":[true,null,"s"]},"z":1})");
  EXPECT_EQ(v.find("z")->kind(), Value::Kind::UInt);
  EXPECT_EQ(v.find("a")->find("b")->kind(), Value::Kind::Float);
  EXPECT_EQ(read_ok<Value>("-3").kind(), Value::Kind::Int);
}

TEST(ProofReadingRules, TenMebibytesOfBracketsAreRefusedWithoutHarm) {
  // The body limit of the client: the nesting is passed over by a count,
  // and the reply fails where its first member is read.
  const std::string text(10u << 20, '[');
  EXPECT_EQ(marlun::testing::reply_outcome<StudioRef>(text),
            "invalid type: sequence, expected a string at line 1 column 1");
}
