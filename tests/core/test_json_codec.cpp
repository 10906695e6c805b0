/*
 * Exercises a codec in which one field table per record drives the JSON writer, the reader, the
 * decoding of command arguments and the TypeScript declarations. Node and Args carry such tables
 * in json_record overloads, whose unnamed pointer parameter serves just to pick the overload by
 * type. The tests write a tree and read it back, compare refusal texts word for word, and collect
 * declarations in a TsTypes that grows as types are asked for.
 */
#include "core/json/codec.hpp"

#include <gtest/gtest.h>

#include "core/records/library_rows.hpp"
#include "core/records/smart_node.hpp"

namespace marlun::json {
namespace {

// The enumerators index kShadeNames, light 0 and dark 1, so a change of order here must be made
// there too.
enum class Shade : std::uint8_t { light, dark };
constexpr std::array<std::string_view, 2> kShadeNames{"light", "dark"};
constexpr std::span<const std::string_view> json_enum_names(const Shade*) { return kShadeNames; }

struct Node {
  std::string name;
  std::optional<std::int64_t> size;
  std::optional<std::string> note;
  Shade shade = Shade::light;
  std::vector<Node> children;
  friend bool operator==(const Node&, const Node&) = default;
};
// size and note are both optional, yet an empty size is written as null while skip_none leaves an
// empty note out. name is required; shade and children fall back to their defaults when the key is
// absent.
constexpr auto json_record(const Node*) {
  return record<Node>("struct Node", field<&Node::name>("name"), field<&Node::size>("size"),
                      field<&Node::note>("note", skip_none), field<&Node::shade>("shade", Missing::Default),
                      field<&Node::children>("children", Missing::Default));
}

struct Args {
  std::optional<std::string> lib;
  std::int64_t id = 0;
  std::optional<std::vector<std::optional<Shade>>> shades;
};
constexpr auto json_record(const Args*) {
  return record<Args>("struct Args", field<&Args::lib>("lib"), field<&Args::id>("id"), field<&Args::shades>("shades"));
}

// Dereferences the parse result unchecked, so the text must be well-formed JSON; the failures
// tested here come from the reader, not the parser.
Value parse(std::string_view text) { return *parse_value(text); }

TEST(JsonCodec, OneTableWritesAndReadsBackTheSameRecord) {
  Node tree{"root", 5, std::nullopt, Shade::dark, {Node{"leaf", std::nullopt, "n", Shade::light, {}}}};
  const std::string text = to_json(tree);
  EXPECT_EQ(text, R"({"name":"root","size":5,"shade":"dark","children":[)"
                  R"({"name":"leaf","size":null,"note":"n","shade":"light","children":[]}]})");
  auto back = Codec<Node>::read(parse(text), Source());
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, tree);
}

TEST(JsonCodec, ReadingKeepsTheStrictTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"size":1})", "missing field `name`"},
      {R"({"name":"a","shade":"dim"})", "unknown variant `dim`, expected `light` or `dark`"},
      {R"({"name":"a","size":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"([])", "invalid length 0, expected struct Node with 5 elements"},
  };
  for (auto [text, want] : cases) {
    auto r = Codec<Node>::read(parse(text), Source());
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().reason, want) << text;
  }
  // A missing optional member is nothing; a present null too.
  auto r = Codec<Node>::read(parse(R"({"name":"a","note":null})"), Source());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->size, std::nullopt);
  EXPECT_EQ(r->note, std::nullopt);
}

TEST(JsonCodec, CommandArgumentsAreReadKeyByKeyInTableOrder) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", "invalid args `id` for command `cmd`: command cmd missing required key id"},
      {R"({"id":null})", "invalid args `id` for command `cmd`: invalid type: null, expected i64"},
      // The first row in the table fails first, whatever the order in the call.
      {R"({"id":"x","lib":5})", "invalid args `lib` for command `cmd`: invalid type: integer `5`, expected a string"},
      {R"({"id":1,"shades":["dim"]})",
       "invalid args `shades` for command `cmd`: unknown variant `dim`, expected `light` or `dark`"},
  };
  for (auto [text, want] : cases) {
    Value v = parse(text);
    Args a;
    // decode_args fills a in place, and its error is already the finished message, without the
    // separate reason that Codec's read gives.
    auto r = decode_args(a, record_of<Args>, CommandArgs(v), "cmd");
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), want) << text;
  }
  // The unlisted key extra is passed over, and the null inside shades becomes an empty element, so
  // the list keeps its length of 2.
  Value v = parse(R"({"lib":null,"id":7,"shades":["dark",null],"extra":true})");
  Args a;
  ASSERT_TRUE(decode_args(a, record_of<Args>, CommandArgs(v), "cmd"));
  EXPECT_EQ(a.lib, std::nullopt);
  EXPECT_EQ(a.id, 7);
  ASSERT_TRUE(a.shades);
  EXPECT_EQ(*a.shades, (std::vector<std::optional<Shade>>{Shade::dark, std::nullopt}));
}

TEST(JsonCodec, TypeScriptDeclaresEachNamedRecordOnce) {
  TsTypes types;
  // Asking for a type's name also records its declaration, so these calls come before text(), and
  // their order is the order of the output. Node[] reuses Node and adds no third interface.
  EXPECT_EQ(Codec<Node>::ts(types), "Node");
  EXPECT_EQ(Codec<Args>::ts(types), "Args");
  EXPECT_EQ(Codec<std::vector<Node>>::ts(types), "Node[]");
  EXPECT_EQ(types.text(),
            "export interface Node {\n"
            "  name: string;\n"
            "  size?: number | null;\n"
            "  note?: string | null;\n"
            "  shade?: \"light\" | \"dark\";\n"
            "  children?: Node[];\n"
            "}\n\n"
            "export interface Args {\n"
            "  lib?: string | null;\n"
            "  id: number;\n"
            "  shades?: (\"light\" | \"dark\" | null)[] | null;\n"
            "}\n\n");
}

TEST(JsonCodec, TwoTypesUnderOneNameAreRefused) {
  // The address of this static stands for a type other than Node, so declaring the name again
  // under it has to throw.
  static const int identity = 0;
  TsTypes types;
  (void)Codec<Node>::ts(types);
  EXPECT_THROW(types.declare("Node", &identity, [](TsTypes&) { return std::string("{}"); }), std::logic_error);
}

TEST(JsonCodec, TaggedTreesGetAUnionOfTheirVariants) {
  TsTypes types;
  // Asking for the row also declares SmartNode, which its rules member refers to. The checks look
  // for fragments, so other parts of the output may change.
  EXPECT_EQ(Codec<records::SmartFolderRow>::ts(types), "SmartFolderRow");
  const std::string text = types.text();
  EXPECT_NE(text.find("export type SmartNode = {\n  kind: \"group\";\n  mode: \"all\" | \"any\";\n"
                      "  children: SmartNode[];\n  negate?: boolean;\n} | {\n  kind: \"rule\";\n"
                      "  field: string;\n  op: string;\n  value?: unknown;\n};"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  rules?: SmartNode | null;\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace marlun::json
