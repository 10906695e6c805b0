// The messages of the rules and palette text readers of the proof store.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/colour/palette.hpp"
#include "core/records/smart_node.hpp"

using namespace marlun;

namespace {

// Writes the node back as JSON on success, so the expected text shows what the reader filled in: a
// missing value becomes null and a missing negate becomes false. On failure the displayed error
// takes its place.
std::string rules_text_result(std::string_view text) {
  auto r = records::smart_node_from_json_text(text);
  return r ? records::smart_node_to_json(*r) : r.error().display();
}

// Lists each colour as "(r,g,b ratio) " with a trailing space, so an empty palette gives an empty
// string. Failures come from the error's text(), not from display() as in the rules helper.
std::string palette_result(std::string_view text) {
  auto r = deserialize_palette_color(text);
  if (!r) return r.error().text();
  std::string out;
  for (const auto& c : *r) out += fmt::format("({},{},{} {}) ", c.rgb[0], c.rgb[1], c.rgb[2], c.ratio);
  return out;
}

TEST(ProofRuleTextMessages, Table) {
  // Reordered keys, a key spelled with an escape and the positional array must all come out in
  // this one written form.
  const std::string rule = R"({"kind":"rule","field":"f","op":"o","value":null})";
  // Syntax faults and faults in the outermost kind carry a place; those in mode or in a child do
  // not. An integer kind is refused in the outermost object, while in a child 0 selects group and
  // 2 is out of range. A mode is a string or a map with a single key holding null, so {"any":null}
  // reads as any.
  struct Case {
    std::string text;
    std::string want;  // the node's written form, or the message
  } cases[] = {
      {R"({"field":"f","op":"o","kind":"rule"})", rule},
      {"{\"\\u006bind\":\"rule\",\"field\":\"f\",\"op\":\"o\"}", rule},
      {"[\"rule\",\"f\",\"o\"]", rule},
      {R"({"kind":"Group"})", "unknown variant `Group`, expected `group` or `rule` at line 1 column 15"},
      {R"({"kind":0})", "invalid type: integer `0`, expected variant identifier at line 1 column 9"},
      {R"("group")", "invalid type: string \"group\", expected internally tagged enum SmartNode at line 1 column 7"},
      {"null", "invalid type: null, expected internally tagged enum SmartNode at line 1 column 4"},
      {"[]", "missing field `kind` at line 1 column 2"},
      {R"({"mode":"all"})", "missing field `kind` at line 1 column 14"},
      {R"({"kind":"rule","kind":"rule"})", "duplicate field `kind` at line 1 column 21"},
      {rule + "\n", rule},
      {R"({"kind":"rule","field":"f","op":"o"} {})", "trailing characters at line 1 column 38"},
      {R"({"kind":"group","mode":"all","children":[{"kind":0,"mode":"any","children":[]}]})",
       R"({"kind":"group","mode":"all","children":[{"kind":"group","mode":"any","children":[],"negate":false}],"negate":false})"},
      {R"({"kind":"group","mode":"all","children":[{"kind":2}]})",
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"({"kind":"group","mode":{"any":null},"children":[]})",
       R"({"kind":"group","mode":"any","children":[],"negate":false})"},
      {R"({"kind":"group","mode":{"any":false},"children":[]})", "invalid type: boolean `false`, expected unit"},
      {R"({"kind":"group","mode":{"all":null,"any":null},"children":[]})",
       "invalid value: map, expected map with a single key"},
      {R"({"kind":"group","mode":1,"children":[]})", "invalid type: integer `1`, expected string or map"},
      {R"({"kind":"group","mode":"some","children":[]})", "unknown variant `some`, expected `all` or `any`"},
      {R"({"kind":"group","children":[]})", "missing field `mode`"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"kind\":\"rule\"", "EOF while parsing an object at line 1 column 14"},
  };
  for (const auto& c : cases) EXPECT_EQ(rules_text_result(c.text), c.want) << c.text;
}

TEST(ProofPaletteTextMessages, Table) {
  // A colour is an object or a two-element array with rgb before ratio. Its rgb needs exactly
  // three values that fit a u8, so 256 fails. Too few and too many give different messages: [1,2]
  // is an invalid length, whereas the fourth value of [1,2,3,4] counts as trailing characters.
  // Unknown keys are skipped together with their nested values.
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"[]", ""},
      {R"([{"ratio":0.5,"x":[1,{}],"rgb":[1,2,3]}])", "(1,2,3 0.5) "},
      {R"([{"rgb":[1,2,3],"ratio":1}])", "(1,2,3 1) "},
      {R"([[[4,5,6],0.25]])", "(4,5,6 0.25) "},
      {R"([{}])", "missing field `rgb` at line 1 column 3"},
      {R"([{"rgb":[256,0,0],"ratio":1}])", "invalid value: integer `256`, expected u8 at line 1 column 12"},
      {R"([{"rgb":[1,2],"ratio":1}])", "invalid length 2, expected an array of length 3 at line 1 column 13"},
      {R"([{"rgb":[1,2,3,4],"ratio":1}])", "trailing characters at line 1 column 16"},
      {R"([[[1,2,3]]])", "invalid length 1, expected struct PaletteColor with 2 elements at line 1 column 10"},
      {R"([[[1,2,3],1,2]])", "trailing characters at line 1 column 13"},
      {R"([{"rgb":[1,2,3],"ratio":1,"ratio":2}])", "duplicate field `ratio` at line 1 column 33"},
      {R"([{"ratio":1}])", "missing field `rgb` at line 1 column 12"},
      {"[] x", "trailing characters at line 1 column 4"},
  };
  // The table has no labels, so the input text is printed to identify a failing row.
  for (const auto& c : cases) EXPECT_EQ(palette_result(c.text), c.want) << c.text;
}

}  // namespace
