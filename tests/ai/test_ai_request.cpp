// The agent's request line: what decodes, what is refused, and what the
// bridge hands on after normalising it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/request.hpp"

namespace marlun::ai {
namespace {

// A fragment without braces, to be set between the version and the request.
constexpr const char* kTok = R"("token":"t","library":"L")";

// The request is pasted in as raw JSON and not checked, so a case can pass something malformed or
// of the wrong type. keyed("[]") gives {"v":1,"token":"t","library":"L","request":[]}.
std::string keyed(const std::string& request) {
  return std::string(R"({"v":1,)") + kTok + R"(,"request":)" + request + "}";
}

// Builds a line whose deepest bracket lies at the given depth. The depth must be at least 2, as
// the difference is cast to an unsigned type: 127 gives 125 arrays, and 125 + 2 is 127 again.
std::string nested(int depth) {
  // The envelope and the request are two levels; the ids list and what it
  // nests are the rest.
  const auto arrays = static_cast<std::size_t>(depth - 2);
  std::string inner = std::string(arrays, '[') + std::string(arrays, ']');
  return keyed(R"({"op":"addTags","tags":[],"ids":)" + inner + "}");
}

// One line and whether it becomes a record at all. Decoding checks shape and type, not meaning:
// rating 6 and v 2 fit their fields and decode, and the plan is what refuses a rating above 5.
struct Case {
  const char* name;
  std::string line;
  bool decodes;
};

// An integer must be written as one and fit its field: 256 is too large for the rating, and 3.0,
// 1e0 and -0 are refused although their values are whole. The object form takes its keys in any
// order, but each once and none unknown. The array form goes by position, so the folder stands
// before the ids and a label must be given, if only as null, where the object form may leave it
// out.
TEST(AiRequestDecode, TableOfLines) {
  const std::vector<Case> cases = {
      {"op first", keyed(R"({"op":"addTags","ids":[1,2],"tags":["a"]})"), true},
      {"op last", keyed(R"({"ids":[1,2],"tags":["a"],"op":"addTags"})"), true},
      {"folder array form", keyed(R"(["addToFolder",7,[1,2]])"), true},
      {"folder array, ids first", keyed(R"(["addToFolder",[1,2],7])"), false},
      {"label absent", keyed(R"({"op":"setColorLabel","ids":[4]})"), true},
      {"label null", keyed(R"({"op":"setColorLabel","ids":[4],"label":null})"), true},
      {"label array without label", keyed(R"(["setColorLabel",[4]])"), false},
      {"label array with null", keyed(R"(["setColorLabel",[4],null])"), true},
      {"empty lists", keyed(R"({"op":"addTags","ids":[],"tags":[]})"), true},
      {"repeated ids", keyed(R"({"op":"addTags","ids":[1,1],"tags":["a"]})"), true},
      {"rating 6", keyed(R"({"op":"setRating","ids":[1],"rating":6})"), true},
      {"rating 256", keyed(R"({"op":"setRating","ids":[1],"rating":256})"), false},
      {"rating -1", keyed(R"({"op":"setRating","ids":[1],"rating":-1})"), false},
      {"rating 3.0", keyed(R"({"op":"setRating","ids":[1],"rating":3.0})"), false},
      {"rating 1e0", keyed(R"({"op":"setRating","ids":[1],"rating":1e0})"), false},
      {"rating \"3\"", keyed(R"({"op":"setRating","ids":[1],"rating":"3"})"), false},
      {"id i64 max", keyed(R"({"op":"setRating","ids":[9223372036854775807],"rating":1})"), true},
      {"id i64 max + 1", keyed(R"({"op":"setRating","ids":[9223372036854775808],"rating":1})"), false},
      {"negative id", keyed(R"({"op":"setRating","ids":[-5],"rating":1})"), true},
      {"id -0", keyed(R"({"op":"setRating","ids":[-0],"rating":1})"), false},
      {"op case", keyed(R"({"op":"AddTags","ids":[1],"tags":["a"]})"), false},
      {"two op", keyed(R"({"op":"addTags","op":"addTags","ids":[1],"tags":["a"]})"), false},
      {"no op", keyed(R"({"ids":[1],"tags":["a"]})"), false},
      {"op not a string", keyed(R"({"op":0,"ids":[1],"tags":["a"]})"), false},
      {"empty request array", keyed(R"([])"), false},
      {"extra request key", keyed(R"({"op":"addTags","ids":[1],"tags":["a"],"note":"x"})"), false},
      {"key of another variant", keyed(R"({"op":"addTags","ids":[1],"tags":["a"],"rating":1})"), false},
      {"key in other case", keyed(R"({"op":"addTags","IDS":[1],"tags":["a"]})"), false},
      {"repeated request key", keyed(R"({"op":"addTags","ids":[1],"ids":[1],"tags":["a"]})"), false},
      {"missing tags", keyed(R"({"op":"addTags","ids":[1]})"), false},
      {"three elements for two fields", keyed(R"(["setRating",[1],2,3])"), false},
      {"request a string", keyed(R"("addTags")"), false},
      {"extra envelope key", R"({"v":1,"token":"t","library":"L","x":1,"request":["setRating",[1],2]})", false},
      {"repeated envelope key", R"({"v":1,"v":1,"token":"t","library":"L","request":["setRating",[1],2]})", false},
      {"missing library", R"({"v":1,"token":"t","request":["setRating",[1],2]})", false},
      {"envelope array form", R"([1,"t","L",["setRating",[1],2]])", true},
      {"envelope array short", R"([1,"t","L"])", false},
      {"envelope array long", R"([1,"t","L",["setRating",[1],2],0])", false},
      {"v 2", R"({"v":2,"token":"t","library":"L","request":["setRating",[1],2]})", true},
      {"v 1.0", R"({"v":1.0,"token":"t","library":"L","request":["setRating",[1],2]})", false},
      {"v \"1\"", R"({"v":"1","token":"t","library":"L","request":["setRating",[1],2]})", false},
      {"v above u32", R"({"v":4294967296,"token":"t","library":"L","request":["setRating",[1],2]})", false},
      {"white space around", " \t" + keyed(R"(["setRating",[1],2])") + " \r\n", true},
      {"a second value", keyed(R"(["setRating",[1],2])") + " {}", false},
      {"a byte-order mark", "\xEF\xBB\xBF" + keyed(R"(["setRating",[1],2])"), false},
      {"a number", "1", false},
      {"trailing comma", R"({"v":1,"token":"t","library":"L","request":["setRating",[1],2],})", false},
      {"cut short", keyed(R"(["setRating",[1],2])").substr(0, 30), false},
  };
  for (const Case& c : cases) {
    auto decoded = decode_envelope(c.line);
    // Only the outcome is compared, and the decoder's message is added when a line that should
    // decode does not.
    EXPECT_EQ(decoded.has_value(), c.decodes) << c.name << (decoded ? "" : ": " + decoded.error());
  }
}

// No field takes nested arrays, so both fail; only the deeper one on its depth.
TEST(AiRequestDecode, NestingPast127IsRefusedAsSuch) {
  // 125 arrays inside the two objects: still within the limit, so the failure must come from the
  // ids having the wrong type.
  auto at_limit = decode_envelope(nested(127));
  auto past = decode_envelope(nested(128));
  ASSERT_FALSE(at_limit.has_value());
  ASSERT_FALSE(past.has_value());
  // Both lines fail, so the wording alone tells the cases apart. Without this check a limit that
  // struck one level too early would go unnoticed.
  EXPECT_EQ(at_limit.error().find("recursion limit"), std::string::npos) << at_limit.error();
  EXPECT_NE(past.error().find("recursion limit"), std::string::npos) << past.error();
}

TEST(AiRequestDecode, BothFormsGiveTheSameRecord) {
  // The operation comes last here, after the fields whose meaning depends on it, so the decoder
  // cannot count on reading it first.
  auto keyed_form = decode_envelope(keyed(R"({"ids":[1,2],"tags":["x"],"op":"addTags"})"));
  auto array_form = decode_envelope(R"([1,"t","L",["addTags",[1,2],["x"]]])");
  ASSERT_TRUE(keyed_form && array_form);
  // The whole records are compared, which also covers the fields this operation leaves at their
  // defaults.
  EXPECT_EQ(keyed_form->request, array_form->request);
  EXPECT_EQ(keyed_form->request.op, EditOp::AddTags);
  EXPECT_EQ(keyed_form->request.ids, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(keyed_form->request.tags, std::vector<std::string>{"x"});
  EXPECT_EQ(array_form->library, "L");

  auto folder = decode_envelope(keyed(R"(["addToFolder",7,[1,2]])"));
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->request.op, EditOp::AddToFolder);
  // 7 is the folder because it comes first; the list after it holds the items.
  EXPECT_EQ(folder->request.folder_id, 7);
  EXPECT_EQ(folder->request.ids, (std::vector<std::int64_t>{1, 2}));

  auto escaped = decode_envelope(R"({"v":1,"token":"\u0074","library":"L\n","request":["setColorLabel",[1],"Re\"d"]})");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->token, "t");
  EXPECT_EQ(escaped->library, "L\n");
  // The capital R stays: decoding keeps the label as sent, and lower case is the work of
  // normalize_edit_request.
  EXPECT_EQ(escaped->request.label, std::optional<std::string>("Re\"d"));
}

// Normalising does not refuse anything; it returns a tidied copy. An unknown label or an empty
// list is left for the plan to turn down.
TEST(AiRequestNormalize, IdsTagsAndLabels) {
  EditRequest tags;
  tags.op = EditOp::AddTags;
  // Repeats go and the first of each id keeps its place: 3, 1, 3, 2, 1 becomes 3, 1, 2. The order
  // matters because the preview names the first five items.
  tags.ids = {3, 1, 3, 2, 1};
  // " Sky " is trimmed to "Sky", and "sky" then counts as its repeat, so the first spelling stays.
  // The empty tag and the one made of a tab and a no-break space vanish, so trimming knows more
  // than ASCII spaces. The last two differ only in the case of accented letters and become one, so
  // case is ignored beyond ASCII as well.
  tags.tags = {" Sky ", "sky", "", "Sea", "\t\u00a0", "SEA", "\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89"};
  const EditRequest n = normalize_edit_request(tags);
  EXPECT_EQ(n.ids, (std::vector<std::int64_t>{3, 1, 2}));
  EXPECT_EQ(n.tags, (std::vector<std::string>{"Sky", "Sea", "\xC3\x89t\xC3\xA9"}));

  EditRequest label;
  label.op = EditOp::SetColorLabel;
  // Unlike a tag, a label loses its capitals, since the plan accepts only the lower-case names.
  label.label = " Red ";
  EXPECT_EQ(normalize_edit_request(label).label, std::optional<std::string>("red"));
  label.label = "Purple ";
  EXPECT_EQ(normalize_edit_request(label).label, std::optional<std::string>("purple"));
  // A label of spaces only becomes nullopt, the same as none given, and so asks for the label to
  // be cleared.
  label.label = "   ";
  EXPECT_EQ(normalize_edit_request(label).label, std::nullopt);
  label.label = std::nullopt;
  EXPECT_EQ(normalize_edit_request(label).label, std::nullopt);
}

}  // namespace
}  // namespace marlun::ai
