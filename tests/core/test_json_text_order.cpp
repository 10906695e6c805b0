// Reading a record in the order of its text (decode_text_order) beside the
// document reading every other caller keeps (decode_document).
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/codec.hpp"
#include "core/json/strict.hpp"
#include "core/json/value.hpp"

namespace json = marlun::json;
using json::Missing;
using json::Value;

namespace {

struct Probe {
  std::string id;
  std::int64_t n = 0;
  std::vector<std::int64_t> list;
  Value any;
};

constexpr json::Record<Probe, 4> kProbe{
    "struct Probe",
    {{
        json::field<&Probe::id, json::read_string>("id"),
        json::field<&Probe::n, json::read_i64>("n", Missing::Default),
        json::field<&Probe::list, json::read_list<json::read_i64>>("list", Missing::Default),
        json::field<&Probe::any, json::read_any>("any", Missing::Default),
    }}};

json::Decoded<Probe> read_probe(const Value& v, const json::Source& src) { return json::decode_record(v, src, kProbe); }

template <class Read>
std::string text_order(std::string_view text, Read read) {
  auto r = json::decode_text_order<Probe>(text, read);
  return r ? std::string("accepted") : r.error().display();
}
std::string text_order(std::string_view text) { return text_order(text, read_probe); }

std::string document(std::string_view text) {
  auto r = json::decode_document<Probe>(text, read_probe);
  return r ? std::string("accepted") : r.error().display();
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Records read through their codecs, which say what they read.
struct Leaf {
  std::string id;
  std::int64_t n = 0;
};
constexpr auto json_record(const Leaf*) {
  return json::record<Leaf>("struct Leaf", json::field<&Leaf::id>("id"), json::field<&Leaf::n>("n", Missing::Default));
}

struct Crown {
  std::string id;
  std::vector<Leaf> leaves;
  std::optional<Leaf> first;
  std::map<std::string, Leaf> by;
  std::array<std::int64_t, 2> pair{};
  Value any;
};
constexpr auto json_record(const Crown*) {
  return json::record<Crown>(
      "struct Crown", json::field<&Crown::id>("id"), json::field<&Crown::leaves>("leaves", Missing::Default),
      json::field<&Crown::first>("first"), json::field<&Crown::by>("by", Missing::Default),
      json::field<&Crown::pair>("pair", Missing::Default), json::field<&Crown::any>("any", Missing::Default));
}

// The codec's reading, which builds only what it reads, and the same reader
// over the whole tree.
std::string pruned(std::string_view text) {
  auto r = json::decode_text_order<Crown>(text);
  return r ? std::string("accepted") : r.error().display();
}
std::string whole(std::string_view text) {
  auto r = json::decode_text_order<Crown>(text, json::Codec<Crown>::read);
  return r ? std::string("accepted") : r.error().display();
}

std::vector<std::string> keys(const Value& object) {
  std::vector<std::string> out;
  for (const auto& m : object.as_object()) out.push_back(m.key);
  return out;
}

}  // namespace

TEST(JsonTextOrder, EarlierOfTheSyntaxFaultAndTheRecordsFailureWins) {
  struct Case {
    std::string text;
    const char* text_order;  // what this mode says
    const char* document;    // what the document reading says of the same text
  };
  const std::vector<Case> cases = {
      // A repeated field fails where its key ends, before its broken value.
      {R"({"id":"a","id":tru)", "duplicate field `id` at line 1 column 14",
       "EOF while parsing a value at line 1 column 18"},
      {"{\"id\":\"a\",\n\"id\":[1", "duplicate field `id` at line 2 column 4",
       "EOF while parsing a list at line 2 column 7"},
      // A type error before a later syntax fault.
      {R"({"id":5,"n":[2)", "invalid type: integer `5`, expected a string at line 1 column 7",
       "EOF while parsing a list at line 1 column 14"},
      {R"({"id":"a","list":[1,"x",@]})", "invalid type: string \"x\", expected i64 at line 1 column 23",
       "expected value at line 1 column 25"},
      {R"({"id":5} x)", "invalid type: integer `5`, expected a string at line 1 column 7",
       "trailing characters at line 1 column 10"},
      // A value ending where the text ends is read before the missing brace.
      {R"({"id":5)", "invalid type: integer `5`, expected a string at line 1 column 7",
       "EOF while parsing an object at line 1 column 7"},
      // A syntax fault first: the record read so far is no failure, nor are
      // the members an object cut short never got.
      {R"({"n":1 "id":"a"})", "expected `,` or `}` at line 1 column 11", "expected `,` or `}` at line 1 column 11"},
      {R"({"n":1)", "EOF while parsing an object at line 1 column 6", "EOF while parsing an object at line 1 column 6"},
      {R"({"id":"a","n":)", "EOF while parsing a value at line 1 column 14",
       "EOF while parsing a value at line 1 column 14"},
      {R"({"id":"a","n":"x)", "EOF while parsing a string at line 1 column 16",
       "EOF while parsing a string at line 1 column 16"},
      {R"({"id":"a","list":[1,2)", "EOF while parsing a list at line 1 column 21",
       "EOF while parsing a list at line 1 column 21"},
      // A leading zero stops the reading at the second digit.
      {R"({"id":"a","n":01})", "invalid number at line 1 column 16", "expected `,` or `}` at line 1 column 16"},
      {R"({"id":01})", "invalid number at line 1 column 8", "expected `,` or `}` at line 1 column 8"},
      {"", "EOF while parsing a value at line 1 column 0", "EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1", "expected value at line 1 column 1"},
      {R"({"id":"a"})", "accepted", "accepted"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_order(c.text), c.text_order) << c.text;
    EXPECT_EQ(document(c.text), c.document) << c.text;
  }
}

TEST(JsonTextOrder, ARecordClosedBeforeTheFaultStillMissesItsFields) {
  auto read = json::read_list<read_probe>;
  auto r = json::decode_text_order<std::vector<Probe>>(R"([{"n":1},x)", read);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "missing field `id` at line 1 column 8");
  r = json::decode_text_order<std::vector<Probe>>(R"([{"n":1)", read);
  EXPECT_EQ(r.error().display(), "EOF while parsing an object at line 1 column 7");
}

TEST(JsonTextOrder, NestingPastTheLimitFailsOnlyWhereItIsRead) {
  // The object is level 1; its member's first bracket level 2, so the 127th
  // bracket opens level 128 at offset prefix + 126.
  const std::string any = R"({"id":"a","any":)";
  const std::string skip = R"({"id":"a","skip":)";
  const std::string list = R"({"id":"a","list":)";
  struct Case {
    std::string text;
    std::string text_order;
    std::string document;
  };
  const std::vector<Case> cases = {
      {skip + nested(200) + "}", "accepted",
       "recursion limit exceeded at line 1 column " + std::to_string(skip.size() + 127)},
      {skip + "{\"a\":" + nested(300) + ",\"b\":[{}]}}", "accepted",
       "recursion limit exceeded at line 1 column " + std::to_string(skip.size() + 5 + 126)},
      {any + nested(126) + "}", "accepted", "accepted"},
      {any + nested(127) + "}", "recursion limit exceeded at line 1 column " + std::to_string(any.size() + 127),
       "recursion limit exceeded at line 1 column " + std::to_string(any.size() + 127)},
      {any + nested(200) + "}", "recursion limit exceeded at line 1 column " + std::to_string(any.size() + 127),
       "recursion limit exceeded at line 1 column " + std::to_string(any.size() + 127)},
      // An element past the limit read as a number is a type error there, not a level entered.
      {list + "[" + nested(200) + "]}",
       "invalid type: sequence, expected i64 at line 1 column " + std::to_string(list.size() + 1), ""},
      // Past the limit and cut short: still refused where the level opens.
      {any + std::string(300, '['), "recursion limit exceeded at line 1 column " + std::to_string(any.size() + 127),
       "recursion limit exceeded at line 1 column " + std::to_string(any.size() + 127)},
      {skip + std::string(300, '[') + "1",
       "EOF while parsing a list at line 1 column " + std::to_string(skip.size() + 301),
       "recursion limit exceeded at line 1 column " + std::to_string(skip.size() + 127)},
      // A syntax fault inside the skipped brackets is still found.
      {skip + std::string(150, '[') + "1,]" + std::string(150, ']') + "}",
       "trailing comma at line 1 column " + std::to_string(skip.size() + 153),
       "recursion limit exceeded at line 1 column " + std::to_string(skip.size() + 127)},
      // A leading zero there too, at the second digit as above the limit.
      {skip + std::string(150, '[') + "1, 01" + std::string(150, ']') + "}",
       "invalid number at line 1 column " + std::to_string(skip.size() + 155), ""},
      {skip + "[1, 01]}", "invalid number at line 1 column " + std::to_string(skip.size() + 6), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text_order(c.text), c.text_order) << c.text.substr(0, 40);
    if (!c.document.empty()) {
      EXPECT_EQ(document(c.text), c.document) << c.text.substr(0, 40);
    }
  }
}

TEST(JsonTextOrder, TheTreeKeepsPlaceholdersAndWhatCameBeforeAFault) {
  const std::string text = R"({"a":)" + nested(130) + R"(,"b":[1,{"c":)";
  json::TextOrderTree tree = json::parse_text_order(text);
  ASSERT_TRUE(tree.root.has_value());
  ASSERT_TRUE(tree.fault.has_value());
  EXPECT_EQ(tree.fault->display(), "EOF while parsing a value at line 1 column " + std::to_string(text.size()));
  // The 127th bracket of "a" stands for the three levels past it.
  ASSERT_EQ(tree.deep.size(), 1u);
  EXPECT_EQ(tree.deep[0], 5u + 126u);
  const Value* a = tree.root->find("a");
  ASSERT_NE(a, nullptr);
  const Value* level = a;
  for (int i = 0; i < 126; ++i) {
    ASSERT_EQ(level->as_array().size(), 1u);
    level = &level->as_array()[0];
  }
  EXPECT_TRUE(level->as_array().empty());
  EXPECT_EQ(level->begin, 131u);
  EXPECT_EQ(level->end, 131u + 8u);
  // Open containers end at the cut; the key without a value holds a null there.
  EXPECT_EQ(tree.root->end, json::TextOrderTree::kCut);
  const Value* b = tree.root->find("b");
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->as_array().size(), 2u);
  EXPECT_EQ(b->end, json::TextOrderTree::kCut);
  const Value* c = b->as_array()[1].find("c");
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->is_null());
  EXPECT_EQ(c->begin, json::TextOrderTree::kCut);
}

TEST(JsonTextOrder, TenMebibytesOfOpenBracketsAreReadWithoutRecursion) {
  // Passed over with a count, not a stack: the untyped reading is refused at
  // level 128 and nothing past it was built.
  const std::string text(10u << 20, '[');
  auto r = json::decode_text_order<Value>(text, json::read_any);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "recursion limit exceeded at line 1 column 128");
}

TEST(JsonTextOrder, TextsCutShortInsideAWordOrAnEscape) {
  struct Case {
    const char* text;
    const char* display;
  };
  const Case cases[] = {
      {R"("\uD800x")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\uD800")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\uD800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\uDBFF\uDBFF")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\uD800)", "EOF while parsing a string at line 1 column 7"},
      {R"("\uD800\)", "EOF while parsing a string at line 1 column 8"},
      {"[tru", "EOF while parsing a value at line 1 column 4"},
      {"n", "EOF while parsing a value at line 1 column 1"},
      {"[nulx]", "expected ident at line 1 column 5"},
      {R"("\uD800\uDC00")", nullptr},
  };
  for (const auto& c : cases) {
    for (auto parse : {json::parse_value, json::parse_document}) {
      auto r = parse(c.text);
      if (c.display == nullptr) {
        ASSERT_TRUE(r.has_value()) << c.text;
        EXPECT_EQ(r->as_string(), "\xF0\x90\x80\x80");
      } else {
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_EQ(r.error().display(), c.display) << c.text;
      }
    }
    auto tree = json::parse_text_order(c.text);
    EXPECT_EQ(tree.fault ? tree.fault->display() : std::string(), c.display ? c.display : "") << c.text;
  }
}

TEST(JsonTextOrder, UnknownMembersAreNotBuilt) {
  const std::string text =
      R"({"x":[0,0,0],"id":"a","leaves":[{"id":"b","y":{"z":[1]}},[["c"],5,{"q":1}]],)"
      R"("by":{"k":{"id":"d","w":"s"}},"first":{"v":null,"id":"e"},"any":{"u":[1,{"t":2}]},"n":{"m":[]}})";
  const json::TextOrderTree tree = json::parse_text_order(text, json::shape_of<Crown>());
  ASSERT_FALSE(tree.fault.has_value());
  ASSERT_TRUE(tree.root.has_value());
  const Value& root = *tree.root;
  EXPECT_EQ(keys(root), (std::vector<std::string>{"id", "leaves", "by", "first", "any"}));
  const auto& leaves = root.find("leaves")->as_array();
  ASSERT_EQ(leaves.size(), 2u);
  EXPECT_EQ(keys(leaves[0]), (std::vector<std::string>{"id"}));
  // The array form: an element whose reader takes a string holds only its
  // kind and place; one past the record's fields too.
  const auto& row = leaves[1].as_array();
  ASSERT_EQ(row.size(), 3u);
  EXPECT_TRUE(row[0].is_array() && row[0].as_array().empty());
  EXPECT_EQ(text.substr(row[0].begin, row[0].end - row[0].begin), R"(["c"])");
  EXPECT_TRUE(row[2].is_object() && row[2].as_object().empty());
  EXPECT_EQ(keys(root.find("by")->as_object().front().value), (std::vector<std::string>{"id"}));
  EXPECT_EQ(keys(*root.find("first")), (std::vector<std::string>{"id"}));
  // An untyped member is read whole.
  EXPECT_EQ(json::to_text(*root.find("any")), R"({"u":[1,{"t":2}]})");

  // Read through the whole tree, the same text fails alike.
  auto r = json::decode_text_order<Crown>(text);
  ASSERT_FALSE(r.has_value());  // ["c"] is no string
  EXPECT_EQ(r.error().display(), whole(text));
}

TEST(JsonTextOrder, AMemberRepeatedKeepsOnlyItsPlace) {
  const std::string text = R"({"id":"a","first":{"id":"b"},"first":{"id":[1,2],"n":1}})";
  const json::TextOrderTree tree = json::parse_text_order(text, json::shape_of<Crown>());
  ASSERT_TRUE(tree.root.has_value());
  const auto& members = tree.root->as_object();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_TRUE(members[2].value.as_object().empty());
  EXPECT_EQ(pruned(text), "duplicate field `first` at line 1 column 36");
}

TEST(JsonTextOrder, ReadingOnlyWhatIsReadKeepsEveryFailureAndPlace) {
  // A text that reaches every kind of member, with unknown members at each
  // level; each of its prefixes and each of a few bytes put anywhere in it
  // must fail (or pass) alike whether the tree holds everything or only
  // what the record reads.
  const std::string base = R"({"x":[0,{"a":[1,"s",true]},null],"id":"a","leaves":[{"id":"b","y":{"z":[1,2]},"n":3},)"
                           R"(["c",4],["d",5]],"by":{"k":{"w":"s","id":"e"}},"first":{"v":[null],"id":"f"},)"
                           R"("pair":[1,2],"any":{"u":[1,{"t":2}]},"tail":{"m":[{},[]]}})";
  ASSERT_EQ(whole(base), "accepted");
  std::vector<std::string> texts;
  for (std::size_t i = 0; i <= base.size(); ++i) texts.push_back(base.substr(0, i));
  for (std::size_t i = 0; i < base.size(); ++i) {
    for (char c : {'@', ']', '}', ',', '[', '"', '1'}) {
      std::string t = base;
      t[i] = c;
      texts.push_back(t);
    }
  }
  // Kinds refused where they open, fields repeated, missing and too many.
  texts.insert(texts.end(), {
                                R"({"id":[{"a":1}],"x":1})",
                                R"({"id":"a","first":{"id":"b"},"x":{"y":1},"first":{"id":"c"}})",
                                R"({"id":"a","first":{"x":[1,2]}})",
                                R"({"id":"a","first":null,"pair":[1,2,{"z":[3]}]})",
                                R"({"id":"a","first":null,"pair":[1,[2]]})",
                                R"({"id":"a","first":null,"leaves":[["b",1,{"x":1},2]]})",
                                R"({"id":"a","first":null,"by":{"k":[{"id":"b"}]}})",
                                R"({"id":"a","first":null,"leaves":[{"id":"b","x":[1,2,)",
                                R"({"id":"a","first":null,"x":{"y":)" + nested(300) + "}}",
                                R"({"id":"a","first":null,"any":)" + nested(200) + "}",
                                R"({"id":"a","first":null,"leaves":[{"id":"b","x":)" + nested(200) + "}]}",
                                R"({"id":"a","first":null,"leaves":)" + nested(200) + "}",
                            });
  std::size_t accepted = 0;
  for (const auto& t : texts) {
    const std::string outcome = pruned(t);
    EXPECT_EQ(outcome, whole(t)) << t;
    accepted += outcome == "accepted";
  }
  EXPECT_GT(accepted, 0u);
}

TEST(JsonTextOrder, UnknownMembersNestAtAnyDepthUncounted) {
  const std::string head = R"({"id":"a","first":null,"leaves":[{"id":"b","x":)";
  struct Case {
    std::string text;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {head + nested(5000) + "}]}", "accepted"},
      // Cut short deep inside: the fault, at the end of the text.
      {head + std::string(100000, '['),
       "EOF while parsing a value at line 1 column " + std::to_string(head.size() + 100000)},
      // A member the record reads is still held to the limit.
      {R"({"id":"a","first":null,"any":)" + nested(200) + "}",
       "recursion limit exceeded at line 1 column " + std::to_string(29 + 127)},
      {R"({"id":"a","first":null,"leaves":[[)" + nested(200) + "]]}",
       "invalid type: sequence, expected a string at line 1 column 34"},
  };
  for (const auto& c : cases) EXPECT_EQ(pruned(c.text), c.outcome) << c.text.substr(0, 60);
}

// The integer literal -0 in a reply read in text order is the integer 0, so
// an integer member given it never makes the whole reply unreadable; a
// document read any other way keeps it the double it always was.
TEST(JsonTextOrder, TheIntegerLiteralMinusZeroIsTheIntegerZero) {
  EXPECT_EQ(text_order(R"({"id":"a","n":-0,"list":[-0,1]})"), "accepted");
  auto probe = json::decode_text_order<Probe>(R"({"id":"a","n":-0,"list":[-0]})", read_probe);
  ASSERT_TRUE(probe) << probe.error().display();
  EXPECT_EQ(probe->n, 0);
  EXPECT_EQ(probe->list, std::vector<std::int64_t>{0});
  EXPECT_EQ(text_order(R"({"id":"a","n":-0.0})"),
            "invalid type: floating point `-0.0`, expected i64 at line 1 column 18");
  EXPECT_EQ(document(R"({"id":"a","n":-0})"), "invalid type: floating point `-0.0`, expected i64 at line 1 column 16");
}
