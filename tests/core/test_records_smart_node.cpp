/*
 * Checks how trees of groups and rules are read from JSON and written back in one canonical form.
 * Two readers are exercised: deserialize_smart_node takes an already parsed json::Value, and its
 * expected failures show no place; smart_node_from_json_text takes raw text and gives line and
 * column for some faults. Many tests read a text, write the tree with smart_node_to_json and
 * compare strings, so one comparison covers both directions. The last tests cover command
 * arguments and the shape of a rule value.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/args.hpp"
#include "core/json/value.hpp"
#include "core/records/smart_node.hpp"
#include "tests/support/json_cases.hpp"

namespace json = marlun::json;
using namespace marlun::records;
using marlun::testing::accepted;
using marlun::testing::expect_failures;
using marlun::testing::parse_json;

namespace {

// The canonical text of what `text` reads as.
std::string rewritten(std::string_view text) { return smart_node_to_json(accepted(deserialize_smart_node, text)); }

// Success and failure share one string result, so a test that expects a tree shows the error text
// when reading fails.
std::string from_text(std::string_view text) {
  auto r = smart_node_from_json_text(text);
  return r ? smart_node_to_json(*r) : r.error().display();
}

// Groups nested `levels` deep, the innermost with no children.
std::string nested_groups(int levels) {
  // With levels 2, the first loop leaves two open groups. The last [ is then swapped for [], and
  // the second loop adds }] twice, giving []}]}]. The final ] closes nothing and is dropped,
  // leaving []}]}. levels must be at least 1, since pop_back on an empty string is undefined.
  std::string text;
  for (int i = 0; i < levels; ++i) text += R"({"kind":"group","mode":"all","children":[)";
  text.pop_back();
  text += "[]";
  for (int i = 0; i < levels; ++i) text += "}]";
  text.pop_back();
  return text;
}

}  // namespace

TEST(SmartNodeRecord, DefaultsAreWrittenBack) {
  // negate and value may be left out of the input, but the writer puts them in as false and null,
  // so the output of each kind has a fixed set of keys.
  EXPECT_EQ(rewritten(R"({"kind":"group","mode":"any","children":[]})"),
            R"({"kind":"group","mode":"any","children":[],"negate":false})");
  EXPECT_EQ(rewritten(R"({"kind":"rule","field":"rating","op":"gt"})"),
            R"({"kind":"rule","field":"rating","op":"gt","value":null})");
}

TEST(SmartNodeRecord, KeysMayComeInAnyOrderAndUnknownKeysDisappear) {
  // kind decides how the other keys are read, yet here it comes last, so the reader cannot depend
  // on meeting it first.
  EXPECT_EQ(rewritten(R"({"op":"is","value":"jpg","field":"ext","kind":"rule"})"),
            R"({"kind":"rule","field":"ext","op":"is","value":"jpg"})");
  EXPECT_EQ(rewritten(R"({"children":[],"extra":1,"mode":"all","kind":"group","id":7})"),
            R"({"kind":"group","mode":"all","children":[],"negate":false})");
  // mode and children belong to groups. On a rule they count as unknown keys and are dropped
  // without a look at their values, though both values would be refused on a group.
  EXPECT_EQ(rewritten(R"({"kind":"rule","field":"f","op":"o","mode":"bogus","children":5})"),
            R"({"kind":"rule","field":"f","op":"o","value":null})");
}

TEST(SmartNodeRecord, RuleValuesAreCarriedUnchangedWithObjectKeysSorted) {
  // Sorting applies to object keys; array elements, such as those of rgb, keep their order.
  EXPECT_EQ(
      rewritten(R"({"kind":"rule","field":"color","op":"is","value":{"rgb":[1,2,3],"tolerance":20,"minRatio":0.1}})"),
      R"({"kind":"rule","field":"color","op":"is","value":{"minRatio":0.1,"rgb":[1,2,3],"tolerance":20}})");
  // 18446744073709551615 is the largest unsigned 64-bit integer, which a double cannot hold
  // exactly, and 2.0 must not turn into 2.
  EXPECT_EQ(rewritten(R"({"kind":"rule","field":"d","op":"between","value":[-5,18446744073709551615,2.0,null,[]]})"),
            R"({"kind":"rule","field":"d","op":"between","value":[-5,18446744073709551615,2.0,null,[]]})");
}

TEST(SmartNodeRecord, TextsAreEscapedAndReadBackEqual) {
  SmartNode tree{SmartNode::Group{GroupMode::any,
                                  {SmartNode{SmartNode::Rule{"na\"me\n", "contains", json::Value("a\\b\x01")}},
                                   SmartNode{SmartNode::Group{GroupMode::all, {}, true}}},
                                  false}};
  std::string text = smart_node_to_json(tree);
  EXPECT_EQ(text,
            R"({"kind":"group","mode":"any","children":[{"kind":"rule","field":"na\"me\n","op":"contains",)"
            R"("value":"a\\b\u0001"},{"kind":"group","mode":"all","children":[],"negate":true}],"negate":false})");
  // Comparing trees and not just texts shows that the writer lost nothing, and both readers have
  // to arrive at the same tree.
  EXPECT_EQ(accepted(deserialize_smart_node, text), tree);
  auto again = smart_node_from_json_text(text);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, tree);
}

// Index 0 stands for group and 1 for rule. The index is accepted for nodes inside children but not
// for the top node in object form, where ArgumentFailures expects integer 0 to be refused.
TEST(SmartNodeRecord, ExtraFormsOfTheArgumentReader) {
  // mode as a one-member object; kinds by index inside children; array forms
  EXPECT_EQ(rewritten(R"({"kind":"group","mode":{"any":null},"children":[{"kind":1,"field":"f","op":"o"},)"
                      R"({"kind":0,"mode":"all","children":[]}]})"),
            R"({"kind":"group","mode":"any","children":[{"kind":"rule","field":"f","op":"o","value":null},)"
            R"({"kind":"group","mode":"all","children":[],"negate":false}],"negate":false})");
  // In the array form the kind comes first and the fields follow by position: mode, children,
  // negate for a group, and field, op, value for a rule. The last field may be left out, so
  // ["rule","f","o"] gets a null value.
  EXPECT_EQ(rewritten(R"(["group","any",[["rule","f","o"],["rule","g","p",5],[1,"h","q"]],true])"),
            R"({"kind":"group","mode":"any","children":[{"kind":"rule","field":"f","op":"o","value":null},)"
            R"({"kind":"rule","field":"g","op":"p","value":5},{"kind":"rule","field":"h","op":"q","value":null}],)"
            R"("negate":true})");
}

// The mode's one-member object form takes null or an empty object as its
// (absent) content, in the argument reader and the text reader alike.
TEST(SmartNodeRecord, ModeObjectsWithNoContent) {
  const std::string any = R"({"kind":"group","mode":"any","children":[],"negate":false})";
  // The third spelling differs from the second in whitespace alone, which matters to a reader
  // working on raw text.
  for (const char* mode : {R"({"any":null})", R"({"any":{}})", R"({"any": { }})"}) {
    const std::string text = std::string(R"({"kind":"group","mode":)") + mode + R"(,"children":[]})";
    EXPECT_EQ(rewritten(text), any) << mode;
    EXPECT_EQ(from_text(text), any) << mode;
    // Two of a group's three fields are given, so negate falls back to false.
    EXPECT_EQ(rewritten(std::string(R"(["group",)") + mode + ",[]]"), any) << mode;
  }
  // The object form has to work for a group below the top level too.
  EXPECT_EQ(from_text(R"({"kind":"group","mode":"all","children":[{"kind":"group","mode":{"any":{}},"children":[]}]})"),
            R"({"kind":"group","mode":"all","children":[)" + any + R"(],"negate":false})");
  EXPECT_EQ(from_text(R"({"kind":"group","mode":{"any":false},"children":[]})"),
            "invalid type: boolean `false`, expected unit");
  EXPECT_EQ(from_text(R"({"kind":"group","mode":{"any":{"x":1}},"children":[]})"), "invalid type: map, expected unit");
  // An empty array is refused although an empty object passes, so being empty is not enough.
  EXPECT_EQ(from_text(R"({"kind":"group","mode":{"any":[]},"children":[]})"), "invalid type: sequence, expected unit");
}

TEST(SmartNodeRecord, ArgumentFailures) {
  // negate may be absent, but an explicit null is refused. Fields are checked in order, so
  // {"kind":"group"} names mode and not children. Lengths in the array form leave out the kind:
  // ["group","any"] has length 1 and ["rule","f","o",1,2] has length 4. Inside children, an index
  // of 2 gets a range message, while at the top an integer kind is refused for its type.
  expect_failures(
      deserialize_smart_node,
      {
          {"null", "invalid type: null, expected internally tagged enum SmartNode"},
          {"\"group\"", "invalid type: string \"group\", expected internally tagged enum SmartNode"},
          {R"({"mode":"all","children":[]})", "missing field `kind`"},
          {R"({"kind":"Group"})", "unknown variant `Group`, expected `group` or `rule`"},
          {R"({"kind":0,"mode":"all","children":[]})", "invalid type: integer `0`, expected variant identifier"},
          {R"({"kind":"group"})", "missing field `mode`"},
          {R"({"kind":"group","mode":"all"})", "missing field `children`"},
          {R"({"kind":"group","children":[]})", "missing field `mode`"},
          {R"({"kind":"group","mode":"some","children":[]})", "unknown variant `some`, expected `all` or `any`"},
          {R"({"kind":"group","mode":5,"children":[]})", "invalid type: integer `5`, expected string or map"},
          {R"({"kind":"group","mode":{},"children":[]})", "invalid value: map, expected map with a single key"},
          {R"({"kind":"group","mode":"all","children":{}})", "invalid type: map, expected a sequence"},
          {R"({"kind":"group","mode":"all","children":[],"negate":"yes"})",
           "invalid type: string \"yes\", expected a boolean"},
          {R"({"kind":"group","mode":"all","children":[],"negate":null})", "invalid type: null, expected a boolean"},
          {R"({"kind":"rule"})", "missing field `field`"},
          {R"({"kind":"rule","field":"f"})", "missing field `op`"},
          {R"({"kind":"rule","field":1,"op":"o"})", "invalid type: integer `1`, expected a string"},
          {R"({"kind":"group","mode":"all","children":[{"kind":2}]})",
           "invalid value: integer `2`, expected variant index 0 <= i < 2"},
          {R"({"kind":"group","mode":"all","children":[{"kind":"rule","field":"f","op":null}]})",
           "invalid type: null, expected a string"},
          {R"(["group","any"])", "invalid length 1, expected struct variant SmartNode::Group with 3 elements"},
          {R"(["rule"])", "invalid length 0, expected struct variant SmartNode::Rule with 3 elements"},
          {R"(["rule","f","o",1,2])", "invalid length 4, expected 3 elements in sequence"},
          {"[]", "missing field `kind`"},
      });
}

TEST(SmartNodeRecord, TextReaderPlacesScanFaultsOnly) {
  // Faults met while scanning the text, in its syntax or in kind, carry a place; those found when
  // the fields are turned into a node do not. So a repeated kind is placed at column 21, the
  // closing quote of the second key, but a repeated field has no place.
  EXPECT_EQ(from_text(""), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(from_text("5"), "invalid type: integer `5`, expected internally tagged enum SmartNode at line 1 column 1");
  // That kind is missing is certain once the object closes, hence column 28, its last brace.
  EXPECT_EQ(from_text(R"({"mode":"all","children":[]})"), "missing field `kind` at line 1 column 28");
  EXPECT_EQ(from_text(R"({"kind":"Group"})"),
            "unknown variant `Group`, expected `group` or `rule` at line 1 column 15");
  EXPECT_EQ(from_text(R"({"kind":"rule","kind":"rule"})"), "duplicate field `kind` at line 1 column 21");
  EXPECT_EQ(from_text(R"({"kind":"group"})"), "missing field `mode`");
  EXPECT_EQ(from_text(R"({"kind":"group","mode":"all","children":[],"negate":null})"),
            "invalid type: null, expected a boolean");
  EXPECT_EQ(from_text(R"({"kind":"rule","field":"a","field":"b","op":"o"})"), "duplicate field `field`");
  // The object takes 36 characters and a space follows, so x stands at column 38.
  EXPECT_EQ(from_text(R"({"kind":"rule","field":"f","op":"o"} x)"), "trailing characters at line 1 column 38");
  // Blank space and line breaks after the object are accepted.
  EXPECT_EQ(from_text("{\"kind\":\"rule\",\"field\":\"f\",\"op\":\"o\"}\n  \n"),
            R"({"kind":"rule","field":"f","op":"o","value":null})");
  // a repeated key inside a value keeps its last occurrence
  EXPECT_EQ(from_text(R"({"kind":"rule","field":"f","op":"o","value":{"b":1,"a":2,"b":3}})"),
            R"({"kind":"rule","field":"f","op":"o","value":{"a":2,"b":3}})");
}

TEST(SmartNodeRecord, NestingLimit) {
  // each level costs an object and its children array
  EXPECT_TRUE(smart_node_from_json_text(nested_groups(63)).has_value());
  auto too_deep = smart_node_from_json_text(nested_groups(64));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error().reason, "recursion limit exceeded");

  // A tree built in code is bounded as well.
  json::Value node = parse_json(R"({"kind":"rule","field":"f","op":"o"})");
  // Each pass wraps the previous node in a new group, ending with 200 groups around one rule.
  // These layers never go through the text parser, so the bound has to come from
  // deserialize_smart_node itself.
  for (int i = 0; i < 200; ++i)
    node = json::Value::object({{"kind", "group"}, {"mode", "all"}, {"children", json::Value::array({node})}});
  auto r = deserialize_smart_node(node, json::Source());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().reason, "recursion limit exceeded");
}

TEST(SmartNodeRecord, CommandArguments) {
  json::Value without = parse_json(R"({"name":"x"})");
  // The required form reports the missing key by name; the optional form takes the same arguments
  // to mean no rules.
  EXPECT_EQ(deserialize_smart_node_arg(json::CommandArgs(without), "count_smart_rules").error(),
            "invalid args `rules` for command `count_smart_rules`: command count_smart_rules missing required key "
            "rules");
  EXPECT_EQ(deserialize_optional_smart_node_arg(json::CommandArgs(without), "create_smart_folder").value(),
            std::nullopt);
  json::Value null_rules = parse_json(R"({"rules":null})");
  EXPECT_EQ(deserialize_optional_smart_node_arg(json::CommandArgs(null_rules), "update_smart_folder").value(),
            std::nullopt);
  // With null the key is present, so the required form gets as far as reading a node, and the
  // message is the one the node reader gives for null.
  EXPECT_EQ(deserialize_smart_node_arg(json::CommandArgs(null_rules), "count_smart_rules").error(),
            "invalid args `rules` for command `count_smart_rules`: invalid type: null, expected internally tagged enum "
            "SmartNode");
  // Arguments that are an array hold no rules key, which the optional form treats like absence.
  json::Value not_object = parse_json("[1]");
  EXPECT_EQ(deserialize_optional_smart_node_arg(json::CommandArgs(not_object), "create_smart_folder").value(),
            std::nullopt);
  // Optional covers absence and null. Rules that are given but malformed still fail, and the error
  // names both the argument and the command.
  json::Value bad = parse_json(R"({"rules":{"kind":"rule","field":"f"}})");
  EXPECT_EQ(deserialize_optional_smart_node_arg(json::CommandArgs(bad), "update_smart_folder").error(),
            "invalid args `rules` for command `update_smart_folder`: missing field `op`");
  // With a bytes payload even the optional form gives an error instead of nullopt.
  EXPECT_EQ(deserialize_optional_smart_node_arg(json::CommandArgs::bytes_payload(), "create_smart_folder").error(),
            "invalid args `rules` for command `create_smart_folder`: command create_smart_folder expected a value for "
            "key rules but the IPC call used a bytes payload");
}

TEST(SmartNodeRecord, ShapeOfARuleValue) {
  // A shape can be written in the same two ways as a group's mode: a plain string, or a one-member
  // object with null as its content.
  EXPECT_EQ(shape_from_json_value(parse_json("\"portrait\"")), Shape::portrait);
  EXPECT_EQ(shape_from_json_value(parse_json(R"({"portrait":null})")), Shape::portrait);
  // Refused in turn: a different letter case, content other than null, an object with two members,
  // and a number.
  for (const char* bad : {"\"Portrait\"", R"({"portrait":1})", R"({"square":null,"portrait":null})", "3"})
    EXPECT_FALSE(shape_from_json_value(parse_json(bad)).has_value()) << bad;
}
